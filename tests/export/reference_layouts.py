"""A table of image file layouts written by the reference writers, and the checks of what the export made of them.

Commands:
  write FOLDER            writes every layout into FOLDER and prints JSON, one entry per file:
                            {"refusal": text}   the file must be refused with a reason holding the text, or
                            {"type": GL pixel type code, "channels": n, "frames": n, "affine": 4 x 4 voxel-to-world
                             matrix (LPS) or null for bitmaps, "finite": [lowest, highest] finite value of the first
                             frame}, with the values the reference reads (float64, the frames one after another, x
                             fastest, channels side by side) in FOLDER/<file>.values
  same FOLDER LIST         LIST holds a line "NAME<tab>WRITTEN" for each file we exported of the layout NAME of the
                          table in FOLDER (NIfTI, PNG, or DICOM, read with pydicom through its rescale); prints JSON
                          {WRITTEN: what the reference reads other than NAME's values, type, channels, frames and
                          placement, as far as the format holds them; "" when nothing}

NIfTI files are written with nibabel's header and array writers, so that each header field is as set (nibabel's image
writer chooses its own scaling); BMP and PNG files with PIL in each of its modes, and with chunks and headers patched in;
HDF5 files of ITK's layout with h5py; NRRD headers, for which no reference writer is installed, by hand.
"""

import json
import logging
import os
import sys

import numpy as np

GL_TYPES = {"int8": 5120, "uint8": 5121, "int16": 5122, "uint16": 5123, "int32": 5124, "uint32": 5125, "float32": 5126}
# What images hold wider types as: 64-bit floats as 32-bit ones, 64-bit integers as 32-bit ones.
HELD_AS = {"float64": "float32", "int64": "int32", "uint64": "uint32", "bool": "uint8"}
RAS_TO_LPS = np.diag([-1.0, -1.0, 1.0, 1.0])
# nibabel's remarks on the layouts (an odd vox_offset) are no part of the table.
logging.getLogger("nibabel").setLevel(logging.ERROR)

SHAPE = (5, 4, 3)
AFFINE = np.array([[0.0, -0.9, 0.0, 12.0], [0.8, 0.0, 0.0, -30.0], [0.0, 0.0, 2.5, 5.0], [0.0, 0.0, 0.0, 1.0]])


def ramp(shape, dtype, start=0, step=1):
    return (np.arange(np.prod(shape)).reshape(shape, order="F") * step + start).astype(dtype)


def held_type(values):
    name = HELD_AS.get(values.dtype.name, values.dtype.name)
    return GL_TYPES[name]


def nifti_layouts():
    """name: (voxels, header fields, scaling (slope, inter) or None, vox_offset, refusal)."""
    rgb = np.zeros(SHAPE, [("R", "u1"), ("G", "u1"), ("B", "u1")])
    rgb["R"], rgb["G"], rgb["B"] = ramp(SHAPE, np.uint8), ramp(SHAPE, np.uint8, 100), ramp(SHAPE, np.uint8, 3, 2)
    doubles = ramp(SHAPE, np.float64, -2.5, 0.1)
    huge = doubles.copy()
    huge[1, 2, 0] = 1e300
    beyond_float = doubles.copy()
    beyond_float[4, 3, 2] = -3.5e38
    special = doubles.copy()
    special[0, 0, 0], special[1, 0, 0], special[2, 0, 0] = np.inf, -np.inf, np.nan
    special_floats = special.astype(np.float32)
    short = ramp(SHAPE, np.int16, -30, 7)
    layouts = {
        "uint8.nii": (ramp(SHAPE, np.uint8), {}, None, 352, None),
        "int8.nii": (ramp(SHAPE, np.int8, -30), {}, None, 352, None),
        "int16.nii.gz": (short, {}, None, 352, None),
        "uint16.nii": (ramp(SHAPE, np.uint16, 60000, 3), {}, None, 352, None),
        "int32.nii": (ramp(SHAPE, np.int32, -100000, 9999), {}, None, 352, None),
        "uint32.nii": (ramp(SHAPE, np.uint32, 4000000000, 3), {}, None, 352, None),
        "float32.nii.gz": (ramp(SHAPE, np.float32, -1.5, 0.25), {}, None, 352, None),
        "float64.nii": (doubles, {}, None, 352, None),
        "float64-infinities.nii": (special, {}, None, 352, None),
        "float32-infinities.nii.gz": (special_floats, {}, None, 352, None),
        "int64.nii": (ramp(SHAPE, np.int64, -5), {}, None, 352, None),
        "rgb24.nii": (rgb, {}, None, 352, None),
        # Values past what 32-bit floats hold: no image holds them.
        "float64-1e300.nii": (huge, {}, None, 352, "its 64-bit floating-point values reach 1e+300, past the largest 32-bit float"),
        "float64-3.5e38.nii.gz": (beyond_float, {}, None, 352, "its 64-bit floating-point values reach -3.5e+38"),
        # scl_slope and scl_inter: a slope of 0 or one that is not finite scales nothing.
        "int16-scaled.nii": (short, {}, (2.0, -1024.0), 352, None),
        "int16-fraction.nii.gz": (short, {}, (0.5, 0.25), 352, None),
        "int16-slope-1.nii": (short, {}, (1.0, 0.0), 352, None),
        "int16-slope-0.nii": (short, {}, (0.0, 5.0), 352, None),
        "int16-slope-0.nii.gz": (short, {}, (0.0, 5.0), 352, None),
        "int16-slope-nan.nii": (short, {}, (np.nan, 5.0), 352, None),
        "int16-slope-inf.nii": (short, {}, (np.inf, -3.0), 352, None),
        "uint8-slope-0.nii": (ramp(SHAPE, np.uint8), {}, (0.0, 7.0), 352, None),
        "float32-scaled.nii": (ramp(SHAPE, np.float32, -1.5, 0.25), {}, (2.0, 1.0), 352, None),
        "float32-slope-0.nii": (ramp(SHAPE, np.float32, -1.5, 0.25), {}, (0.0, 1.0), 352, None),
        "float64-scaled.nii": (doubles, {}, (4.0, -1.0), 352, None),
        "rgb24-slope-0.nii": (rgb, {}, (0.0, 5.0), 352, None),
        "int16-intercept-nan.nii": (short, {}, (2.0, np.nan), 352, "the header's scl_inter is nan beside a scl_slope of 2"),
        "int16-intercept-inf.nii": (short, {}, (2.0, np.inf), 352, "the header's scl_inter is inf beside a scl_slope of 2"),
        # Scalings past the largest 32-bit float, as values past it in float64 files: no image holds them.
        "int16-slope-1e36.nii": (short, {}, (1e36, 0.0), 352, "run from -3e+37 to 3.83e+38, past the largest 32-bit float"),
        "float32-slope-1e37.nii": (ramp(SHAPE, np.float32), {}, (1e37, 0.0), 352, "run from 0 to 5.9e+38, past the largest 32-bit float"),
        "int16-slope-1e36.nii.gz": (short, {}, (1e36, 0.0), 352, "run from -3e+37 to 3.83e+38, past the largest 32-bit float"),
        # Placement: the sform where its code is above 0, else the qform.
        "sform-only.nii": (short, {"sform": 2, "qform": 0}, None, 352, None),
        "qform-only.nii": (short, {"sform": 0, "qform": 1}, None, 352, None),
        "both-forms.nii": (short, {"sform": 4, "qform": 1}, None, 352, None),
        "sform-singular.nii": (short, {"sform": 1, "qform": 0, "affine": np.diag([2.0, 2.0, 2.0, 1.0]) @ np.array(
            [[1.0, 1.0, 0.0, 0.0], [0.0, 0.0, 0.0, 0.0], [0.0, 0.0, 1.0, 0.0], [0.0, 0.0, 0.0, 1.0]])}, None, 352,
                               "the header's sform is singular"),
        # Shapes and where the voxels start.
        "2d.nii": (ramp((5, 4), np.int16), {}, None, 352, None),
        "4d.nii.gz": (ramp((5, 4, 3, 2), np.float32, 0, 0.5), {}, None, 352, None),
        "offset-1024.nii": (short, {}, None, 1024, None),
        "offset-1024.nii.gz": (short, {}, None, 1024, None),
        "offset-odd.nii": (short, {}, None, 353, None),
        "complex64.nii": (ramp(SHAPE, np.complex64), {}, None, 352, "Pixels of kind complex are not supported"),
    }
    return layouts


def write_nifti(path, voxels, fields, scaling, offset):
    import nibabel
    from nibabel.volumeutils import array_to_file

    header = nibabel.Nifti1Header()
    header.set_data_dtype(voxels.dtype)
    header.set_data_shape(voxels.shape)
    affine = fields.get("affine", AFFINE)
    header.set_sform(affine, fields.get("sform", 1))
    header.set_qform(AFFINE if "affine" in fields else affine, fields.get("qform", 1))
    header["vox_offset"] = offset
    header["scl_slope"], header["scl_inter"] = scaling if scaling else (np.nan, np.nan)
    opener = nibabel.openers.ImageOpener(path, "wb")
    with opener as out:
        header.write_to(out)
        out.write(b"\0" * (offset - out.tell()))
        array_to_file(voxels, out, voxels.dtype, offset, order="F")


def nifti_expected(path):
    """The values, held type, channels, frames and LPS affine nibabel reads the file with."""
    import nibabel

    image = nibabel.load(path)
    stored = image.get_data_dtype()
    values = np.asanyarray(image.dataobj)
    channels = 1
    if stored.names:
        values = np.stack([values[name] for name in stored.names], -1)
        channels = len(stored.names)
        kind = "uint8"
    elif stored.kind == "f":
        kind = "float32"
    else:
        kind = HELD_AS.get(stored.name, stored.name)    # scaled integers are held as stored, with their scaling
    shape = image.shape
    if len(shape) == 5 and not stored.names:
        channels = shape[4]    # vectors: the channels on the fifth axis
    frames = shape[3] if len(shape) > 3 else 1
    spatial = values.reshape(shape[:3] + (frames, channels) if len(shape) >= 3 else shape[:2] + (1, 1, channels))
    ordered = np.transpose(spatial, (3, 2, 1, 0, 4))    # frame, z, y, x, channel
    return ordered.astype(np.float64), {"type": GL_TYPES[kind], "channels": channels, "frames": frames,
                                        "affine": (RAS_TO_LPS @ image.affine).tolist()}


def bitmap_layouts():
    """name: (PIL mode, refusal). Colours chosen so that every channel differs."""
    return {
        "grey.png": ("L", None), "grey-alpha.png": ("LA", None), "rgb.png": ("RGB", None), "rgba.png": ("RGBA", None),
        "grey16.png": ("I;16", None), "bilevel.png": ("1", None), "palette.png": ("P", None),
        "grey.bmp": ("L", None), "rgb.bmp": ("RGB", None), "rgba.bmp": ("RGBA", None), "bilevel.bmp": ("1", "the BMP file has 1 bit a pixel; BMP files of 8, 24 or 32 bits a pixel are read"),
        "palette.bmp": ("P", None),
    }


def bitmap_pixels(mode):
    from PIL import Image

    y, x = np.mgrid[0:5, 0:7]
    base = (x * 37 + y * 11).astype(np.uint8)
    if mode == "1":
        return Image.fromarray(((x + y) % 3 == 0).astype(np.uint8) * 255).convert("1")
    if mode == "I;16":
        return Image.fromarray((x * 9000 + y * 7 + 3).astype(np.uint16), "I;16")
    if mode == "P":
        image = Image.fromarray(((x + 2 * y) % 6).astype(np.uint8), "P")
        image.putpalette([10, 20, 30, 200, 0, 0, 0, 150, 0, 0, 0, 250, 90, 90, 90, 255, 255, 255] + [0] * 750)
        return image
    channels = {"L": [base], "LA": [base, base // 2 + 50], "RGB": [base, base + 60, 255 - base],
                "RGBA": [base, base + 60, 255 - base, (y * 50 + 5).astype(np.uint8)]}[mode]
    return Image.fromarray(np.stack(channels, -1) if len(channels) > 1 else channels[0], mode)


def bitmap_expected(path):
    """PIL's values: a palette as its colours and a bilevel image as black and white (0 and 255), as a viewer shows
    them; everything else in the file's own mode."""
    from PIL import Image

    image = Image.open(path)
    if image.mode == "P":
        image = image.convert("RGBA" if "transparency" in image.info else "RGB")
    elif image.mode == "1":
        image = image.convert("L")
    values = np.asarray(image)
    kind = "uint16" if image.mode.startswith("I") else HELD_AS.get(values.dtype.name, values.dtype.name)
    channels = values.shape[2] if values.ndim == 3 else 1
    return values.reshape((1,) + values.shape[:2] + (channels,)).astype(np.float64), {"type": GL_TYPES[kind], "channels": channels,
                                                                                     "frames": 1, "affine": None}


def png_chunk(path, kind, data):
    """Puts a chunk after the header chunk of the PNG file (PIL writes no sBIT)."""
    import struct
    import zlib

    raw = open(path, "rb").read()
    chunk = struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    open(path, "wb").write(raw[:33] + chunk + raw[33:])


def bitmap_files():
    """name: (writer of the file at a path, refusal, reading note). Layouts PIL reads but writes only with a chunk or
    header patched in: PNG with significant bits (sBIT) and transparent colours (tRNS, which PIL keeps beside the
    pixels); a CMYK JPEG (PIL gives its inks); BMP info headers of OS/2 1.x (12 bytes) and versions 4 and 5 (108 and 124
    bytes, what ImageMagick writes by default)."""
    from PIL import Image

    y, x = np.mgrid[0:5, 0:7]
    grey16 = Image.fromarray((x * 400 + y * 7 + 1069).astype(np.uint16), "I;16")    # 12 bits, 3469 among them
    rgb = bitmap_pixels("RGB")

    def saved(image, chunk=None, **options):
        def write(path):
            image.save(path, **options)
            if chunk:
                png_chunk(path, *chunk)
        return write

    def cmyk(path):
        inks = np.stack([x * 37 % 256, y * 50, 255 - x * 30, (x + y) * 20], -1).astype(np.uint8)
        Image.fromarray(inks, "CMYK").save(path, quality=95)

    files = {
        "grey16-sbit12.png": (saved(grey16, (b"sBIT", b"\x0c")), None, None),
        "rgb-sbit565.png": (saved(rgb, (b"sBIT", b"\x05\x06\x05")), None, None),
        "grey-trns.png": (saved(bitmap_pixels("L"), transparency=37), None, None),
        "grey16-trns.png": (saved(grey16, (b"tRNS", bytes([3469 >> 8, 3469 & 255]))), None, None),
        "rgb-trns.png": (saved(rgb, transparency=(37, 97, 218)), None, None),
        "palette-trns.png": (saved(bitmap_pixels("P"), transparency=2), None, None),
        "cmyk.jpg": (cmyk, None, "its 4 channels are the inks the file stores (CMYK), not RGB"),
    }
    for size in (12, 108, 124):
        for bits in (24, 8):
            files["header%d-%d.bmp" % (size, bits)] = (lambda path, size=size, bits=bits: write_bmp(path, size, bits), None, None)
    files["header12-grey.bmp"] = (lambda path: write_bmp(path, 12, 8, grey=True), None, None)
    files["header124-rle8.bmp"] = (lambda path: write_bmp(path, 124, 8, rle=True),
                                   "RLE-compressed BMP files are read with the 40-byte header only", None)
    return files


def write_bmp(path, size, bits, grey=False, rle=False):
    """A BMP file of 7 x 5 pixels with an info header of SIZE bytes: 24-bit colours, or 8-bit indices into a palette
    (the grey ramp where GREY), uncompressed or (RLE) as RLE8 runs of one pixel each."""
    import struct

    y, x = np.mgrid[0:5, 0:7]
    if bits == 24:
        pixels = np.stack([(255 - y * 40) % 256, (x * 5 + 60) % 256, (x * 37 + y * 11) % 256], -1).astype(np.uint8)    # B, G, R
        palette = b""
    else:
        pixels = ((x * 37 + y * 11) % 256 if grey else (x + 2 * y) % 6).astype(np.uint8)
        colours = [(i, i, i) for i in range(256)] if grey else [(10, 20, 30), (200, 0, 0), (0, 150, 0), (0, 0, 250), (90, 90, 90), (255, 255, 255)]
        palette = b"".join(bytes(colour) + (b"" if size == 12 else b"\0") for colour in colours)
    stored = pixels[::-1]
    if rle:
        data = b"".join(b"".join(bytes([1, value]) for value in row) + b"\0\0" for row in stored) + b"\0\1"
    else:
        data = b"".join(row.tobytes() + bytes(-len(row.tobytes()) % 4) for row in stored)
    if size == 12:
        info = struct.pack("<IHHHH", 12, 7, 5, 1, bits)
    else:
        colours = len(palette) // 4
        info = struct.pack("<IiiHHIIiiII", size, 7, 5, 1, bits, 1 if rle else 0, len(data), 2835, 2835, colours, 0)
        info += bytes(16) + b"BGRs" + bytes(size - 40 - 20)    # no masks, the sRGB colour space, no end points or gamma
    offset = 14 + len(info) + len(palette)
    with open(path, "wb") as out:
        out.write(struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset) + info + palette + data)


def hdf5_layouts():
    """name: (numpy type of the voxels, shape x fastest, channels, (first value, step), refusal, note). ITK's layout
    written with h5py in big-endian types, which h5py reads as they are meant."""
    return {
        "int16-big-endian.h5": (">i2", SHAPE, 1, (-30, 7), None, None),
        "float32-big-endian-4d.h5": (">f4", SHAPE + (2,), 1, (-30, 7), None, None),
        "uint16-big-endian-3-channels.h5": (">u2", SHAPE, 3, (-30, 7), None, None),
        "float64-big-endian.h5": (">f8", SHAPE, 1, (-30, 7), None, None),
        "float64-big-endian-fractions.h5": (">f8", SHAPE, 1, (-2.5, 0.1), None, "its 64-bit floating-point values are held as 32-bit floats"),
        "int64-big-endian.h5": (">i8", SHAPE, 1, (-30, 7), None, None),
        "uint64-big-endian.h5": (">u8", SHAPE, 1, (0, 7), None, None),
        "int64-big-endian-past-32-bits.h5": (">i8", SHAPE, 1, (2 ** 40, 1), "The value 1099511627776 does not fit into 32 bits", None),
    }


def write_hdf5(path, dtype, shape, channels, start, step):
    import h5py

    axes = len(shape)
    voxels = ramp(shape + (channels,), np.dtype(dtype).newbyteorder("="), start, step)
    spacing = np.linalg.norm(AFFINE[:3, :3], axis=0).tolist() + [1.0] * (axes - 3)
    directions = np.eye(axes)
    directions[:3, :3] = (AFFINE[:3, :3] / np.linalg.norm(AFFINE[:3, :3], axis=0)).T    # row i: the direction of axis i
    origin = AFFINE[:3, 3].tolist() + [0.0] * (axes - 3)
    with h5py.File(path, "w") as out:
        image = out.create_group("ITKImage/0")
        image["Dimension"] = np.array(shape, ">u8")
        image["Origin"], image["Spacing"], image["Directions"] = np.array(origin, ">f8"), np.array(spacing, ">f8"), directions.astype(">f8")
        image["VoxelType"] = "VECTOR" if channels > 1 else "SCALAR"
        image.create_group("MetaData")
        stored = np.transpose(voxels, tuple(reversed(range(axes))) + (axes,))
        image["VoxelData"] = (stored if channels > 1 else stored[..., 0]).astype(dtype)


def hdf5_expected(path):
    """The values h5py reads, in the order frame, z, y, x, channel, and the placement of ITK's layout."""
    import h5py

    with h5py.File(path, "r") as f:
        image = f["ITKImage/0"]
        values, dimension = image["VoxelData"][()], image["Dimension"][()]
        spacing, origin, directions = image["Spacing"][()], image["Origin"][()], image["Directions"][()]
    channels = values.shape[-1] if values.ndim > len(dimension) else 1
    frames = int(dimension[3]) if len(dimension) > 3 else 1
    ordered = values.reshape((frames,) + tuple(int(n) for n in reversed(dimension[:3])) + (channels,))
    affine = np.eye(4)
    affine[:3, :3] = directions[:3, :3].T * spacing[:3]
    affine[:3, 3] = origin[:3]
    return ordered.astype(np.float64), {"type": held_type(values.astype(values.dtype.newbyteorder("="))), "channels": channels, "frames": frames,
                                        "affine": affine.tolist()}


def nrrd_layouts():
    """Headers by hand: a rotated placement, and directions with two equal vectors (singular)."""
    rotated = "(0,0.8,0) (-0.9,0,0) (0,0,2.5)"
    return {
        "rotated.nrrd": (rotated, None),
        "singular.nrrd": ("(1,0,0) (1,0,0) (0,0,2)", "the header's space directions is singular"),
        "zero-axis.nrrd": ("(1,0,0) (0,0,0) (0,0,2)", "the header's space directions is singular"),
    }


def write_nrrd(path, directions):
    voxels = ramp(SHAPE, np.int16, -30, 7)
    header = ("NRRD0004\ntype: short\ndimension: 3\nspace: left-posterior-superior\nsizes: 5 4 3\n"
              "space directions: %s\nspace origin: (1,2,3)\nendian: little\nencoding: raw\n\n" % directions)
    with open(path, "wb") as out:
        out.write(header.encode() + voxels.astype("<i2").tobytes(order="F"))
    matrix = np.eye(4)
    matrix[:3, :3] = np.array([[float(v) for v in axis.strip("()").split(",")] for axis in directions.split()]).T
    matrix[:3, 3] = [1, 2, 3]
    ordered = np.transpose(voxels, (2, 1, 0))[np.newaxis, ..., np.newaxis]
    return ordered.astype(np.float64), {"type": GL_TYPES["int16"], "channels": 1, "frames": 1, "affine": matrix.tolist()}


def write(folder):
    table = {}

    def keep(name, values, description):
        values.astype("<f8").tofile(os.path.join(folder, name + ".values"))
        # The range of the first frame's finite values: what its window and thresholds are made of.
        finite = values[0][np.isfinite(values[0])]
        description["finite"] = [float(finite.min()), float(finite.max())]
        table[name] = description

    for name, (voxels, fields, scaling, offset, refusal) in nifti_layouts().items():
        path = os.path.join(folder, name)
        write_nifti(path, voxels, fields, scaling, offset)
        if refusal:
            table[name] = {"refusal": refusal}
        else:
            keep(name, *nifti_expected(path))
    for name, (mode, refusal) in bitmap_layouts().items():
        path = os.path.join(folder, name)
        bitmap_pixels(mode).save(path)
        if refusal:
            table[name] = {"refusal": refusal}
        else:
            keep(name, *bitmap_expected(path))
    for name, (writer, refusal, note) in bitmap_files().items():
        path = os.path.join(folder, name)
        writer(path)
        if refusal:
            table[name] = {"refusal": refusal}
        else:
            values, description = bitmap_expected(path)
            keep(name, values, dict(description, note=note) if note else description)
    for name, (dtype, shape, channels, (start, step), refusal, note) in hdf5_layouts().items():
        path = os.path.join(folder, name)
        write_hdf5(path, dtype, shape, channels, start, step)
        if refusal:
            table[name] = {"refusal": refusal}
        else:
            values, description = hdf5_expected(path)
            keep(name, values, dict(description, note=note) if note else description)
    for name, (directions, refusal) in nrrd_layouts().items():
        values, description = write_nrrd(os.path.join(folder, name), directions)
        if refusal:
            table[name] = {"refusal": refusal}
        else:
            keep(name, values, description)
    with open(os.path.join(folder, "table.json"), "w") as out:
        json.dump(table, out)
    print(json.dumps(table))


def dicom_expected(path):
    """pydicom's values of the frames through the modality LUT (the rescale), as one volume."""
    import pydicom
    from pydicom.pixel_data_handlers.util import apply_modality_lut

    ds = pydicom.dcmread(path)
    values = np.asarray(apply_modality_lut(ds.pixel_array, ds), np.float64)
    frames = int(ds.get("NumberOfFrames", 1))
    # A decimal string holds 16 characters: the intercept keeps about 10 significant digits.
    tolerance = 1e-9 * abs(float(ds.get("RescaleIntercept", 0.0)))
    return values.reshape((frames,) + values.shape[-2:] + (1,)), {"channels": int(ds.SamplesPerPixel), "tolerance": tolerance}


def difference(folder, table, name, written):
    """How the reference reads WRITTEN other than the layout NAME: its values, type, channels and placement."""
    wanted = table[name]
    values = np.fromfile(os.path.join(folder, name + ".values"), "<f8")
    reader = dicom_expected if written.endswith(".dcm") else bitmap_expected if written.endswith((".png", ".bmp", ".jpg")) else nifti_expected
    found, description = reader(written)
    problems = ["%s %s, not %s" % (key, description[key], wanted[key]) for key in ("type", "channels", "frames")
                if key in description and description[key] != wanted[key]]
    if found.size != values.size or not np.allclose(found.ravel(), values, rtol=1e-6, atol=description.get("tolerance", 0.0), equal_nan=True):
        problems.append("values %s, not %s" % (found.ravel()[:6], values[:6]))
    if description.get("affine") is not None and not np.allclose(description["affine"], wanted["affine"], atol=1e-4):
        problems.append("affine %s, not %s" % (description["affine"], wanted["affine"]))
    return "; ".join(problems)


def same(folder, exports):
    """Prints, as JSON, the difference of every exported file from its layout: {file: difference, "" when none}."""
    with open(os.path.join(folder, "table.json")) as table:
        layouts = json.load(table)
    with open(exports) as listed:
        pairs = [line.rstrip("\n").split("\t") for line in listed if line.strip()]
    print(json.dumps({written: difference(folder, layouts, name, written) for name, written in pairs}))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
    elif sys.argv[1] == "same":
        same(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown command " + sys.argv[1])
