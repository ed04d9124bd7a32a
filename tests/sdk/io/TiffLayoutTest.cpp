/*
 * Checks a TIFF reader against a reference written in Python. An embedded script writes the image
 * files into a temporary folder, puts the bytes the reference reads beside the readable ones, and
 * prints one JSON row a file. The test then reads each file through the registered reader and
 * reduces the result to one line of text. That line must equal the text built from the row's
 * expected properties, or be a refusal containing the row's reason. The script has to finish
 * before the first file is read, since both the files and the rows come from it.
 */
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cstring>

using namespace Ombrelix;

namespace {

// Writes a table of TIFF layouts: every photometric interpretation with the sample counts it takes, every sample type
// tifffile writes, contiguous and separate planes, strips and tiles, no, deflate and LZMA compression, one page and
// three; pages that differ; files of PIL (grey with alpha, palettes, CCITT, JPEG) and files whose tags are set by
// hand (packed bits, codecs and layouts that are not read). Each row is either the values, channel type, channels,
// size and spacing the reference reader gives (tifffile's first series, or PIL where tifffile has no decoder here), in
// the order x, y, page (or slice, then frame), channel side by side, or the refusal that names the page, tag and value
// that stop it.
constexpr char const* writeLayouts = R"py(
import itertools, json, logging, struct, sys, warnings
import numpy as np, tifffile
from PIL import Image
warnings.simplefilter("ignore")
logging.getLogger("tifffile").setLevel(logging.CRITICAL)
folder = sys.argv[1]
rows = []
codes = {"int8": 5120, "uint8": 5121, "int16": 5122, "uint16": 5123, "int32": 5124, "uint32": 5125, "float32": 5126}
y, x = np.mgrid[0:20, 0:24]

def values(dtype, samples, pages):
    v = np.stack([np.stack([x * 37 + y * 101 + 1000 * s + 7 * p for s in range(samples)], -1) for p in range(pages)])
    v = v[..., 0] if samples == 1 else v
    v = v[0] if pages == 1 else v
    if dtype == "bool":
        return v % 3 == 0
    if dtype.startswith("float") or dtype.startswith("complex"):
        return (v * 0.01 + 37.78).astype(dtype)
    info = np.iinfo(dtype)
    return (v * 2654435761 % (int(info.max) - int(info.min) + 1) + int(info.min)).astype(dtype)

def expect(name, array, axes, spacing=(1.0, 1.0)):
    if "S" in axes:
        array = np.moveaxis(array, axes.index("S"), -1)
    samples = array.shape[-1] if "S" in axes else 1
    array = array.astype(np.uint8) if array.dtype == bool else array.astype(np.float32) if array.dtype == np.float16 else array
    array.astype(array.dtype.newbyteorder("<")).tofile(folder + "/" + name + ".expected")
    shape = array.shape[:-1] if "S" in axes else array.shape
    pages = shape[0] if len(shape) == 3 else 1
    rows.append(dict(file=name, type=codes[array.dtype.name], channels=samples, size=[shape[-1], shape[-2], pages], spacing=list(spacing)))

def refuse(name, reason):
    rows.append(dict(file=name, refusal=reason))

def tagValue(name, tag, value, page=0):
    with tifffile.TiffFile(folder + "/" + name) as tiff:
        entry = tiff.pages[page].tags[tag]
        offset, count, dtype = entry.valueoffset, entry.count, entry.dtype
    form = {3: "<H", 4: "<I"}[int(dtype)]
    with open(folder + "/" + name, "r+b") as f:
        for i in range(count):
            f.seek(offset + i * struct.calcsize(form))
            f.write(struct.pack(form, value[i] if isinstance(value, tuple) else value))

def expectTifffile(name):
    with tifffile.TiffFile(folder + "/" + name) as tiff:
        page, series = tiff.pages[0], tiff.series[0]
        array, axes = series.asarray(), series.axes
        spacing = (10.0 / page.tags["XResolution"].value[0] * page.tags["XResolution"].value[1],
                   10.0 / page.tags["YResolution"].value[0] * page.tags["YResolution"].value[1])
    bits, form = page.bitspersample, page.sampleformat
    if form > 3:
        return refuse(name, "has SampleFormat %d (" % form)
    if array.dtype.itemsize == 8:
        return refuse(name, "has BitsPerSample %d with SampleFormat %d (" % (bits, form))
    expect(name, array, axes, spacing)

# The sweep: photometric and samples (with the alpha that makes them LA or RGBA) x sample type x planes x tiles, each
# combination with the next of the compressions and page counts in turn, so that every pair of them meets.
layouts = [("minisblack", 1, None), ("minisblack", 2, ["unassalpha"]), ("minisblack", 5, None), ("miniswhite", 1, None),
           ("rgb", 3, None), ("rgb", 4, ["unassalpha"]), ("palette", 1, None), ("separated", 4, None), ("ycbcr", 3, None)]
types = ["bool", "uint8", "int8", "uint16", "int16", "uint32", "int32", "float16", "float32", "float64", "int64", "uint64", "complex64"]
storages = list(itertools.product([None, "zlib", "lzma"], [1, 3]))
for index, ((photometric, samples, extra), dtype, planar, tile) in enumerate(itertools.product(layouts, types, ["contig", "separate"], [None, (16, 16)])):
    compression, pages = storages[index % len(storages)]
    if (planar == "separate" and samples == 1) or (photometric == "palette" and dtype not in ("uint8", "uint16")):
        continue
    data = values(dtype, samples, pages)
    if planar == "separate":
        data = np.moveaxis(data, -1, -3)
    name = "-".join(str(part) for part in (photometric, samples, dtype, planar, "tiles" if tile else "strips", compression, pages)) + ".tif"
    options = dict(photometric=photometric, planarconfig=planar if samples > 1 else None, extrasamples=extra, tile=tile, compression=compression,
                   predictor=compression == "zlib" and np.dtype(dtype).kind in "iu", resolution=(10, 20), resolutionunit="CENTIMETER")
    if photometric == "palette":
        options["colormap"] = np.arange(3 << (8 * data.dtype.itemsize), dtype=np.uint16).reshape(3, -1) % 65536
    try:
        tifffile.imwrite(folder + "/" + name, data, **options)
        tifffile.imread(folder + "/" + name)
    except Exception:
        continue
    expectTifffile(name)

# Pages that differ from the first, in strips and in tiles.
g = values("uint8", 1, 1)
for tile in (None, (16, 16)):
    kind = "tiles" if tile else "strips"
    for second, tag, value, first in ((np.zeros((20, 32), np.uint8), "ImageWidth", 32, 24),
                                      (np.zeros((36, 24), np.uint8), "ImageLength", 36, 20),
                                      (np.zeros((16, 16), np.uint8), "ImageWidth", 16, 24),
                                      (values("uint16", 1, 1), "BitsPerSample", 16, 8),
                                      (values("int8", 1, 1), "SampleFormat", 2, 1),
                                      (values("uint8", 3, 1), "PhotometricInterpretation", 2, 1)):
        name = "second-page-%s-%d-%s.tif" % (tag, value, kind)
        tifffile.imwrite(folder + "/" + name, g, tile=tile)
        tifffile.imwrite(folder + "/" + name, second, tile=tile, append=True, photometric="rgb" if second.ndim == 3 else None)
        refuse(name, "page 2 of the TIFF file has %s %d where page 1 has %d" % (tag, value, first))

# Pages after the main image that are no slices of it, marked by NewSubfileType: a reduced-resolution copy and a
# transparency mask of 1 bit; tifffile's first series is the main image alone.
def tagEntry(name, tag, index, value, page=0):
    with tifffile.TiffFile(folder + "/" + name) as tiff:
        entry = tiff.pages[page].tags[tag]
        form = {3: "<H", 4: "<I", 16: "<Q"}[int(entry.dtype)]
        offset = entry.valueoffset + index * struct.calcsize(form)
    with open(folder + "/" + name, "r+b") as f:
        f.seek(offset)
        f.write(struct.pack(form, value))

for tile in (None, (16, 16)):
    kind = "tiles" if tile else "strips"
    for side, second in (("reduced", g[::2, ::2].copy()), ("mask", g % 3 == 0)):
        name = "%s-page-%s.tif" % (side, kind)
        tifffile.imwrite(folder + "/" + name, g, tile=tile, resolution=(10, 20), resolutionunit="CENTIMETER")
        tifffile.imwrite(folder + "/" + name, second, tile=tile, append=True, subfiletype=1)
        if side == "mask":
            tagEntry(name, "NewSubfileType", 0, 4, page=1)
            tagEntry(name, "PhotometricInterpretation", 0, 4, page=1)
        expectTifffile(name)

# Sparse files: a tile or strip of zeros left out (offset and byte count 0), read by tifffile as zeros.
for tile, entries in (((16, 16), ("TileOffsets", "TileByteCounts")), (None, ("StripOffsets", "StripByteCounts"))):
    name = "sparse-%s.tif" % ("tiles" if tile else "strips")
    tifffile.imwrite(folder + "/" + name, values("uint16", 1, 1), tile=tile, rowsperstrip=None if tile else 4, resolution=(10, 20), resolutionunit="CENTIMETER")
    for tag in entries:
        tagEntry(name, tag, 1, 0)
    expectTifffile(name)

# Series that the first page's description names, as tifffile's first series gives them: ImageJ hyperstacks (their
# channels as channels, slices as slices, frames as frames, the spacing of "spacing=" and the resolution in the unit of
# the description, in mm), saved with one page header ("truncate", as ImageJ saves stacks over 4 GB) or a page a
# plane, and OME images in tifffile's dimension orders. Channels of RGB pages are not read.
UNITS = {"um": 1e-3, "mm": 1.0}

def expectSeries(name):
    with tifffile.TiffFile(folder + "/" + name) as tiff:
        series, page, imagej = tiff.series[0], tiff.pages[0], tiff.imagej_metadata or {}
        array, axes = series.asarray(), series.axes
        resolution = page.tags["XResolution"].value[0] / page.tags["XResolution"].value[1]
        unit = int(page.tags["ResolutionUnit"].value)
    if "S" in axes:    # the samples of RGB pages are the channels
        array, axes = np.moveaxis(array, axes.index("S"), 0), "C" + axes.replace("S", "")
    for axis in "TZC":
        if axis not in axes:
            array, axes = array[np.newaxis], axis + axes
    array = np.moveaxis(array, [axes.index(axis) for axis in "TZCYX"], range(5))
    array = np.moveaxis(array, 2, -1)    # frame, slice, y, x, channel
    factor = {2: 25.4, 3: 10.0}.get(unit, UNITS.get(imagej.get("unit"), 1.0) if imagej else resolution)
    array.astype(array.dtype.newbyteorder("<")).tofile(folder + "/" + name + ".expected")
    rows.append(dict(file=name, type=codes[array.dtype.name], channels=array.shape[-1], size=[array.shape[3], array.shape[2], array.shape[1]],
                     frames=array.shape[0], spacing=[factor / resolution, factor / resolution, imagej["spacing"] * factor if "spacing" in imagej else 1.0]))

def planes(shape, dtype):
    return values(dtype, 1, 1)[tuple(slice(0, n) for n in shape[-2:])] + (np.arange(np.prod(shape[:-2])).reshape(shape[:-2] + (1, 1)) * 3).astype(dtype)

for name, shape, dtype, axes, truncate, metadata in (
        ("imagej-zyx-one-header.tif", (5, 20, 24), "uint16", "ZYX", True, {"spacing": 2.5, "unit": "um"}),
        ("imagej-tzcyx-one-header.tif", (3, 2, 4, 20, 24), "uint8", "TZCYX", True, {"spacing": 3.0, "unit": "mm"}),
        ("imagej-tzcyx.tif", (3, 2, 4, 20, 24), "uint16", "TZCYX", False, {"spacing": 3.0, "unit": "um"}),
        ("imagej-zcyx-float.tif", (3, 4, 20, 24), "float32", "ZCYX", False, {"spacing": 1.5}),
        ("imagej-cyx.tif", (3, 20, 24), "int16", "CYX", False, {}),
        ("imagej-zcyx-one-header-big-endian.tif", (2, 3, 20, 24), "float32", "ZCYX", True, {"spacing": 0.5, "unit": "mm"}),
        ("imagej-zyx-one-header-big-endian.tif", (3, 20, 24), "uint16", "ZYX", True, {})):
    tifffile.imwrite(folder + "/" + name, planes(shape, dtype), imagej=True, truncate=truncate, metadata=dict(metadata, axes=axes), resolution=(4, 4),
                     byteorder=">" if "big-endian" in name else "<")
    expectSeries(name)
for axes, shape in (("CZYX", (4, 2, 20, 24)), ("ZCYX", (2, 3, 20, 24)), ("TZCYX", (2, 2, 3, 20, 24)), ("ZYXS", (2, 20, 24, 3))):
    name = "ome-%s.ome.tif" % axes.lower()
    tifffile.imwrite(folder + "/" + name, planes(shape[:-1], "uint8")[..., np.newaxis] * np.array([1, 2, 3], np.uint8) if "S" in axes else planes(shape, "uint16"),
                     metadata={"axes": axes}, photometric="rgb" if "S" in axes else None, resolution=(10, 10), resolutionunit="CENTIMETER")
    expectSeries(name)
for name, description, reason in (
        ("imagej-counts-disagree.tif", "ImageJ=1.11a\nimages=24\nchannels=2\nslices=3\n", "its ImageJ description gives 24 images of 2 channels, 3 slices and 1 frames, which make 6"),
        ("imagej-too-many-planes.tif", "ImageJ=1.11a\nimages=4\nchannels=2147483648\nslices=2147483648\nframes=4\n", "more planes than a file holds"),
        ("ome-fewer-pages.ome.tif", '<?xml version="1.0"?><OME xmlns="http://www.openmicroscopy.org/Schemas/OME/2016-06"><Image ID="Image:0"><Pixels ID="Pixels:0" '
         'DimensionOrder="XYZCT" Type="uint8" SizeX="24" SizeY="20" SizeZ="5" SizeC="1" SizeT="1"></Pixels></Image></OME>',
         "its OME description gives 5 planes of the axes ZYX, where the file holds 1 pages")):
    tifffile.imwrite(folder + "/" + name, g, description=description, metadata=None)
    refuse(name, reason)
tifffile.imwrite(folder + "/imagej-rgb-channels.tif", np.stack([values("uint8", 3, 1)] * 2), imagej=True, metadata={"axes": "CYXS"}, photometric="rgb")
refuse("imagej-rgb-channels.tif", "its ImageJ series has the axes CYXS: channels (C) of pages that hold 3 samples each are not read")

# PIL's files: grey with alpha, palettes, bilevel CCITT, JPEG in RGB and YCbCr.
def expectPil(name, image, **options):
    image.save(folder + "/" + name, **options)
    with Image.open(folder + "/" + name) as read:
        array = np.asarray(read)
    expect(name, array, "YXS" if array.ndim == 3 else "YX")

rgb = values("uint8", 3, 1)
expectPil("pil-la.tif", Image.fromarray(values("uint8", 2, 1), "LA"))
expectPil("pil-palette.tif", Image.fromarray(rgb).quantize(50))
expectPil("pil-g4.tif", Image.fromarray(g).convert("1"), compression="group4")
expectPil("pil-g3.tif", Image.fromarray(g).convert("1"), compression="group3")
expectPil("pil-jpeg-rgb.tif", Image.fromarray(rgb), compression="jpeg")
expectPil("pil-jpeg-ycbcr.tif", Image.fromarray(rgb).convert("YCbCr"), compression="jpeg")
expectPil("pil-packbits.tif", Image.fromarray(rgb), compression="packbits")
expectPil("pil-lzw.tif", Image.fromarray(g), compression="tiff_lzw")

# Packed bits of 4 and 12 bits a sample, rows padded to whole bytes, as tifffile unpacks them.
for bits in (4, 12):
    unpacked = values("uint16", 1, 1) % (1 << bits)
    packed = np.packbits(((unpacked[..., None] >> np.arange(bits - 1, -1, -1)) & 1).reshape(20, -1), axis=1)
    name = "packed-%d.tif" % bits
    tifffile.imwrite(folder + "/" + name, packed, resolution=(10, 20), resolutionunit="CENTIMETER")
    tagValue(name, "ImageWidth", 24)
    tagValue(name, "BitsPerSample", bits)
    expect(name, unpacked.astype(np.uint8 if bits < 8 else np.uint16), "YX", (1.0, 0.5))

# Layouts that are not read, named by their tags.
def patched(name, data, tag, value, reason, **options):
    tifffile.imwrite(folder + "/" + name, data, **options)
    tagValue(name, tag, value)
    refuse(name, reason)

patched("unknown-compression.tif", g, "Compression", 65000, "page 1 of the TIFF file has Compression 65000 (unknown), which is not read")
patched("old-jpeg.tif", g, "Compression", 6, "page 1 of the TIFF file has Compression 6 (old-style JPEG), which is not read")
patched("ycbcr-subsampled.tif", rgb, "YCbCrSubSampling", (2, 2), "has YCbCrSubSampling 2 x 2 without JPEG compression", photometric="ycbcr")
patched("rgb-two-samples.tif", values("uint8", 2, 1), "PhotometricInterpretation", 2,
        "has SamplesPerPixel 2 with PhotometricInterpretation 2 (RGB), which is not read (RGB takes 3 samples or more)", photometric="minisblack", planarconfig="contig")
for photometric, code, meaning in (("cielab", 8, "CIE L*a*b*"), ("cfa", 32803, "colour filter array"), ("mask", 4, "transparency mask")):
    tifffile.imwrite(folder + "/" + photometric + ".tif", rgb if photometric == "cielab" else g, photometric=photometric)
    refuse(photometric + ".tif", "page 1 of the TIFF file has PhotometricInterpretation %d (%s), which is not read" % (code, meaning))
tifffile.imwrite(folder + "/many-samples.tif", np.zeros((2, 2, 5000), np.uint8), photometric="minisblack", planarconfig="contig")
refuse("many-samples.tif", "has SamplesPerPixel 5000, which is not read (an image holds at most 4096 channels)")
# YCbCr read as RGB from JPEG, then as stored.
Image.fromarray(rgb).convert("YCbCr").save(folder + "/ycbcr-jpeg-then-raw.tif", compression="jpeg")
tifffile.imwrite(folder + "/ycbcr-jpeg-then-raw.tif", rgb, photometric="ycbcr", append=True)
refuse("ycbcr-jpeg-then-raw.tif", "page 2 of the TIFF file has YCbCr samples with Compression 1 where page 1 has 7")

# A JPEG strip cut short, which libjpeg would fill with grey after a warning.
with tifffile.TiffFile(folder + "/pil-jpeg-rgb.tif") as tiff:
    offset, count = tiff.pages[0].dataoffsets[0], tiff.pages[0].databytecounts[0]
damaged = bytearray(open(folder + "/pil-jpeg-rgb.tif", "rb").read())
damaged[offset + count // 2:offset + count - 2] = bytes(count - 2 - count // 2)
open(folder + "/jpeg-damaged.tif", "wb").write(damaged)
refuse("jpeg-damaged.tif", "page 1 of the TIFF file holds damaged data")
print(json.dumps(rows))
)py";

// Holds what reading a row takes: the folder the script fills, the reading itself, and the wording
// in which a result and an expectation are compared. The two helpers stay separate so that both
// sides go through the same formatting.
class TiffLayouts : public ::testing::Test
{
protected:
    // Runs once, ahead of the suite's tests, because `readOf` asks the factory for its reader by
    // name and the name has to be registered by then.
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    // Joins the name to the folder without looking whether the file exists. The script builds its
    // names the same way, as folder, slash and name, so the "file" of a row, or that name with
    // ".expected" added, leads to what it wrote.
    std::string path(QString const& name) const { return m_folder.filePath(name).toStdString(); }

    /// What the program reads from `file`: "refused: " and the reason, or the channel type, channels, size and
    /// spacing, and whether the values are the bytes of `expected`.
    std::string readOf(QString const& file, std::string const& expected) const
    {
        // A new reader is made for each file, so a refusal or an image of one row cannot be
        // mistaken for the result of the next. It takes no input data, hence the empty list: the
        // file comes from the location alone.
        auto reader = FactoryRegistry::get().instantiateIoAlgorithm("IO.ImageIo", DataList());
        // The location has to be set before `compute`, which is the step whose outcome the status
        // and message below describe.
        reader->setLocation(path(file));
        reader->compute();
        // Any status but 0 counts as a refusal. The prefix keeps it apart from a description of an
        // image, so a message that happens to quote a type or a size cannot pass for a successful
        // read.
        if (reader->status() != 0)
            return "refused: " + reader->message();
        // Asked for only after the status was found to be 0. The set holds one image a frame,
        // while slices are the third dimension within each image.
        auto images = reader->takeOutput().extractFirstImage();
        // Success without an image gets its own text, which matches neither a refusal nor a
        // description. The row then fails with a readable message, and `get(0)` below is not
        // reached with an empty set.
        if (!images || images->size() < 1)
            return "no image";
        // Type, channels, size and spacing are taken from the first frame alone. A later frame of
        // another byte size would still show, since it changes the length of the values gathered
        // below.
        ImageDescriptor const& descriptor = images->get(0)->descriptor();
        std::string values;
        // Frames are joined in order into one run of bytes, laid out like the ".expected" file:
        // frame, slice, y, x, then channel. For imagej-tzcyx.tif, with 3 frames of 24 x 20 x 2
        // voxels, 4 channels and 2 bytes a sample, each frame gives 7680 bytes and the whole
        // 23040.
        for (int frame = 0; frame < images->size(); ++frame)
            values.append(static_cast<char const*>(images->get(frame)->mem()->data()), images->get(frame)->descriptor().byteSize());
        // The values are compared as bytes, so length, order and every bit of a float count, with
        // no tolerance. The script stores them little-endian whatever the file's byte order, so
        // the big-endian files must arrive swapped, and the comparison presumes a little-endian
        // machine. The pixel type is compared as a number, so its enumerators must have the values
        // in the script's `codes`, such as 5121 for uint8 and 5126 for float32.
        return described(int(descriptor.pixelType()), descriptor.channels(), descriptor.dimensions(), images->size(), descriptor.spacing(), values == expected);
    }

    // Words both what was read and what was expected. As one string holds every property, a single
    // comparison covers them all, and a failure prints the two lines whole, showing at once
    // whether type, shape, spacing or values differ. Something added here is checked only if both
    // callers pass it.
    static std::string described(int type, int channels, Eigen::Vector3i const& size, int frames, Eigen::Vector3d const& spacing, bool sameValues)
    {
        // The doubles are printed with as many digits as they need to be told apart, so spacings
        // have to agree exactly and not merely closely. A change in the order of the reader's
        // arithmetic that moves the last bit shows up here as a failure.
        return fmt::format("type {}, {} channels, {} x {} x {}, {} frame(s), spacing {} x {} x {}, {}", type, channels, size.x(), size.y(), size.z(), frames,
                           spacing.x(), spacing.y(), spacing.z(), sameValues ? "the reference's values" : "other values");
    }

    // Made anew for each test and deleted with its contents when the fixture goes, so the images
    // and their ".expected" files exist only while the test runs.
    QTemporaryDir m_folder;
};

// Every layout of the table is read as the reference gives it or refused naming the page, tag and value that stop
// it: never another channel count or type, an added alpha, the high bytes of wider samples, stored bits as integers,
// or pages cropped to the first.
TEST_F(TiffLayouts, AreReadAsTheReferenceReadsThemOrRefusedByTheTagThatStopsThem)
{
    // The folder reaches the script as its first argument. Everything is written in this one run,
    // and the rows are printed at the very end as a single JSON array, so any other text in the
    // output would spoil the parsing below.
    auto const written = TestSupport::runPython(writeLayouts, {m_folder.path()});
    // In the sweep, a combination that tifffile cannot write or read back is skipped and gets no
    // row. An error anywhere else ends the script before it prints its rows, so the test stops
    // here and shows the output in place of reading a partial table.
    ASSERT_EQ(written.exitCode, 0) << written.output;
    // Text that is not valid JSON gives a null document, whose array is empty, so a failed parse
    // needs no check of its own.
    QJsonArray const rows = QJsonDocument::fromJson(QByteArray::fromStdString(written.output)).array();
    // Catches both unparsable output and a table without rows. Without it the loop would run zero
    // times and the test would pass having read nothing.
    ASSERT_FALSE(rows.isEmpty()) << written.output;
    // The checks inside are expectations and not assertions, so one wrong layout does not hide the
    // rows after it.
    for (QJsonValue const& value : rows)
    {
        QJsonObject const row = value.toObject();
        QString const file = row.value("file").toString();
        // Adds the file name to each failure until the end of this turn of the loop. The sweep's
        // names spell out photometric, samples, type, planes, storage, compression and pages,
        // which is enough to tell the failing combination.
        SCOPED_TRACE(file.toStdString());
        // Read for refusal rows too, although the script writes no ".expected" file for them. That
        // does no harm to their checks: a refusal returns before the values are compared, and a
        // file that is read after all fails on the missing prefix whatever its values are.
        std::string const read = readOf(file, TestSupport::readBytes(path(file + ".expected")));
        // Only the script's `refuse` sets this key, so its presence decides which kind of row this
        // is. Some sweep rows have it as well: samples of 8 bytes, such as float64 or int64, and
        // complex64, whose SampleFormat is above 3, are expected to be refused.
        if (row.contains("refusal"))
        {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for the prefix. If the file was read, the printed text is the description of the
            // image that should not have been returned.
            EXPECT_EQ(read.rfind("refused: ", 0), 0u) << read;
            // The reason may stand anywhere in the message, as many of the script's reasons are
            // fragments, for instance "has YCbCrSubSampling 2 x 2 without JPEG compression". Those
            // ending in an opening bracket, like "has SampleFormat %d (", also fix where the
            // number ends, so a longer number with the same first digits does not match.
            EXPECT_NE(read.find(row.value("refusal").toString().toStdString()), std::string::npos) << read;
            // A refusal row carries no type, size or spacing, so the comparison below would be
            // made against zeros.
            continue;
        }
        // In the order x, y, slices, whereas the script's arrays have the slices first: a sweep
        // file of three pages with the array shape 3 x 20 x 24 gives 24, 20, 3.
        QJsonArray const size = row.value("size").toArray();
        // Holds two numbers from `expect` and three from `expectSeries`, which also knows the
        // distance between slices. Both are in mm: 10 and 20 pixels a centimetre give 10 / 10 = 1
        // and 10 / 20 = 0.5.
        QJsonArray const spacing = row.value("spacing").toArray();
        // Only rows of `expectSeries` name their frames. For the others the default of 1 says that
        // several pages are slices of one image and not frames, and a missing third spacing counts
        // as 1. For imagej-zyx-one-header.tif the unit um makes a "spacing" of 2.5 into 0.0025.
        // The last argument demands the reference's bytes, so equal shapes with other values still
        // fail.
        EXPECT_EQ(read, described(row.value("type").toInt(), row.value("channels").toInt(), {size[0].toInt(), size[1].toInt(), size[2].toInt()},
                                  row.value("frames").toInt(1), {spacing[0].toDouble(), spacing[1].toDouble(), spacing.size() > 2 ? spacing[2].toDouble() : 1.0},
                                  true));
    }
}

}    // namespace
