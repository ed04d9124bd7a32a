// ombrelix-fuzz-seeds <folder>: writes the seed corpus of every fuzz target into <folder>/<target>/: small valid
// files made by our own writers (DCMTK for the DICOM images), so that the fuzzer starts from inputs that pass the
// checks and reach the decoders.
#include "tests/fuzz/FuzzSupport.h"

#include "io/ProjectUpgradeJournal.h"
#include "model/ProjectHelpers.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Properties.h"
#include "sdk/dicom/SegmentationIo.h"
#include "sdk/image/DataList.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/MeshFileDecoding.h"
#include "sdk/io/MeshFileJob.h"
#include "sdk/io/RasterFileJob.h"

#include <QDir>
#include <QString>

#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dctk.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

using namespace Ombrelix;

namespace {

// The output folder from the command line. main sets it before the first seed is written, and
// seedPath puts it in front of every path.
std::string g_root;

// Makes the target's folder as well as the path, so writers can open the file at once. With the
// root "seeds", the target "png" and the name "wide.png" it returns "seeds/png/wide.png". An
// existing folder is no error, so several seeds can share one.
std::string seedPath(std::string const& target, std::string const& name)
{
    QDir().mkpath(QString::fromStdString(g_root + "/" + target));
    return g_root + "/" + target + "/" + name;
}

// Builds `frames` images of one size and voxel type, all with the same spacing and matrix. The
// voxels follow a fixed pattern, so every run yields the same content.
template <typename T>
std::unique_ptr<SharedImageSet> makeImages(Eigen::Vector3i const& size, int channels, int frames)
{
    auto images = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < frames; ++frame)
    {
        auto image = std::make_unique<TypedImage<T>>(size, channels);
        // The three spacings differ, and so do the three offsets below, so that an exchange of
        // axes shows in the written header.
        image->setSpacing(Eigen::Vector3d(0.5, 0.75, 2.0), true);
        // The remainder keeps each value below 200, which fits even the 8-bit type. Frame 0 starts
        // 0, 37, 74, 111, 148, 185, 22; frame 1 starts at 11, so the frames of one set differ.
        for (std::size_t i = 0; i < image->elementCount(); ++i)
            static_cast<T*>(image->data())[i] = T((i * 37 + std::size_t(frame) * 11) % 200);
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        // The last column of the 4 x 4 matrix holds the translation; the rotation part stays the
        // identity.
        matrix.block<3, 1>(0, 3) = Eigen::Vector3d(1.5, -2.0, 3.0);
        images->add(std::move(image), matrix);
    }
    return images;
}

// Writes through the writer registered under `identifier`, so Fuzz::prepare must have run. A
// negative `compressionMode` leaves the writer unconfigured; 0 is a mode of its own and is passed
// on. A missing writer or a failed write throws, which ends the whole seed run.
void writeImage(std::string const& identifier, SharedImageSet const& images, std::string const& path, int compressionMode = -1)
{
    // The list takes a non-const pointer to the set, hence the cast. The set stays owned by the
    // caller and has to outlive the writer.
    auto writer = FactoryRegistry::get().instantiateIoAlgorithm(identifier, DataList{const_cast<SharedImageSet*>(&images)});
    if (!writer)
        throw std::runtime_error("No writer " + identifier);
    if (compressionMode >= 0)
    {
        Properties options;
        options.setParam("compressionMode", compressionMode);
        writer->configure(&options);
    }
    // The location and options must be set before compute, which does the writing; the outcome is
    // read from the status afterwards.
    writer->setLocation(path);
    writer->compute();
    if (writer->status() != Algorithm::Success)
        throw std::runtime_error("Cannot write " + path);
}

// Spreads a few tiny sets over the image formats, chosen to differ in channels, voxel type, depth
// and number of frames. Target names must match those ImageFileFuzzer takes from its program name,
// and each extension the one it gives its input.
void writeImageSeeds()
{
    auto const gray = makeImages<std::uint8_t>({8, 6, 1}, 1, 1);
    auto const rgb = makeImages<std::uint8_t>({5, 4, 1}, 3, 1);
    auto const wide = makeImages<std::uint16_t>({6, 5, 1}, 1, 1);
    auto const volume = makeImages<std::int16_t>({5, 4, 3}, 1, 1);
    auto const frames = makeImages<float>({3, 3, 2}, 1, 2);
    auto const bytes = makeImages<std::uint8_t>({4, 3, 2}, 1, 1);
    // The first entry spells out its pair type, from which the type of the whole list is deduced;
    // the braces after it rely on that.
    for (auto const& [target, extension] : {std::pair{"png", "png"}, {"jpeg", "jpg"}, {"bmp", "bmp"}, {"tiff", "tif"}})
    {
        writeImage("IO.ImageIo", *gray, seedPath(target, std::string("gray.") + extension));
        writeImage("IO.ImageIo", *rgb, seedPath(target, std::string("rgb.") + extension));
    }
    // The 16-bit image goes to PNG and TIFF alone, while the two 8-bit ones above go to all four
    // raster formats.
    writeImage("IO.ImageIo", *wide, seedPath("png", "wide.png"));
    writeImage("IO.ImageIo", *wide, seedPath("tiff", "wide.tif"));
    // Each of these formats gets a 16-bit signed volume, a float set of two frames and a flat
    // colour image, so three voxel types and both the channel and the frame dimension are covered.
    for (auto const& [target, identifier, extension] : {std::tuple{"nifti", "IO.NiftiIo", "nii"}, {"nifti-gz", "IO.NiftiIo", "nii.gz"},
                                                         {"nrrd", "IO.NrrdIo", "nrrd"}, {"metaimage", "IO.MetaImageIo", "mha"},
                                                         {"hdf5", "IO.HDF5Io", "h5"}})
    {
        writeImage(identifier, *volume, seedPath(target, std::string("volume.") + extension));
        writeImage(identifier, *frames, seedPath(target, std::string("frames.") + extension));
        writeImage(identifier, *rgb, seedPath(target, std::string("rgb.") + extension));
    }
    // The mode is part of the file name, so the three files don't replace one another: mode 65
    // gives labels-65.oxf.
    for (int mode : {0, 1, 65})
        writeImage("IO.OmbrelixFileIo", *bytes, seedPath("oxf", "labels-" + std::to_string(mode) + ".oxf"), mode);
    writeImage("IO.OmbrelixFileIo", *frames, seedPath("oxf", "frames.oxf"), 1);
}

// What varies between the DICOM seeds; the rest is fixed in writeDicom. `bits` is the allocated
// size and must be 8 or 16, since any value but 16 takes the branch that writes bytes.
struct DicomSeed
{
    char const* name;
    char const* sopClass;
    E_TransferSyntax syntax;
    int bits;
    int samples;
    char const* photometric;
    int frames;
};

// Fills a data set of 6 rows and 5 columns from the seed's description and saves it in the seed's
// transfer syntax. The pixel attributes have to agree with the number and size of the pixels
// inserted at the end, or the file would no longer be a valid start for the fuzzer.
void writeDicom(DicomSeed const& seed, std::string const& target)
{
    int const rows = 6, columns = 5;
    DcmFileFormat file;
    DcmDataset* data = file.getDataset();
    char const* study = "1.2.826.0.1.3680043.8.498.1";
    // The three numbers are joined without a separator: ct.dcm ends in 1611, rgb.dcm in 831 and
    // multiframe.dcm in 1612.
    std::string const instance = std::string("1.2.826.0.1.3680043.8.498.2.") + std::to_string(seed.bits) + std::to_string(seed.samples) + std::to_string(seed.frames);
    data->putAndInsertString(DCM_SOPClassUID, seed.sopClass);
    data->putAndInsertString(DCM_SOPInstanceUID, instance.c_str());
    data->putAndInsertString(DCM_StudyInstanceUID, study);
    data->putAndInsertString(DCM_SeriesInstanceUID, (std::string(study) + ".1").c_str());
    data->putAndInsertString(DCM_Modality, "CT");
    data->putAndInsertString(DCM_PatientName, "Seed^Fuzz");
    data->putAndInsertString(DCM_PatientID, "F1");
    data->putAndInsertString(DCM_InstanceNumber, "1");
    // The doubled backslash is a single one in the file, where it separates the values of an
    // attribute.
    data->putAndInsertString(DCM_ImagePositionPatient, "-10\\-20\\30");
    data->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    data->putAndInsertString(DCM_PixelSpacing, "0.5\\0.75");
    data->putAndInsertString(DCM_SliceThickness, "2");
    data->putAndInsertString(DCM_RescaleSlope, "1");
    // With slope 1 a stored 0 stands for -1024 and the largest 12-bit value, 4095, for 3071.
    data->putAndInsertString(DCM_RescaleIntercept, "-1024");
    data->putAndInsertUint16(DCM_Rows, rows);
    data->putAndInsertUint16(DCM_Columns, columns);
    data->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(seed.samples));
    data->putAndInsertString(DCM_PhotometricInterpretation, seed.photometric);
    data->putAndInsertUint16(DCM_BitsAllocated, Uint16(seed.bits));
    // 16-bit pixels use 12 of their bits, 8-bit ones all of them. The high bit counts from 0, so
    // it is one less than the bits stored: 11 or 7.
    data->putAndInsertUint16(DCM_BitsStored, Uint16(seed.bits == 16 ? 12 : 8));
    data->putAndInsertUint16(DCM_HighBit, Uint16(seed.bits == 16 ? 11 : 7));
    data->putAndInsertUint16(DCM_PixelRepresentation, 0);
    // The attribute belongs only to images of several samples a pixel; 0 means that the samples of
    // a pixel lie together, as R, G, B, R, G, B.
    if (seed.samples > 1)
        data->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    if (seed.frames > 1)
        data->putAndInsertString(DCM_NumberOfFrames, std::to_string(seed.frames).c_str());
    // The comparison goes through std::string because two char pointers would compare by address.
    if (std::string(seed.photometric) == "PALETTE COLOR")
    {
        // The descriptor gives the number of entries, the first pixel value mapped and the bits of
        // an entry. 256 entries from 0 on cover every value an 8-bit pixel can take.
        Uint16 const descriptor[3] = {256, 0, 16};
        std::vector<Uint16> table(256);
        // Multiplying by 257 spreads 8 bits over 16: 1 becomes 257 and 255 becomes 65535, the full
        // range.
        for (int i = 0; i < 256; ++i)
            table[std::size_t(i)] = Uint16(i * 257);
        // The three colours share one table, so the palette is a grey ramp.
        for (auto const& [descriptorTag, dataTag] : {std::pair{DCM_RedPaletteColorLookupTableDescriptor, DCM_RedPaletteColorLookupTableData},
                                                    {DCM_GreenPaletteColorLookupTableDescriptor, DCM_GreenPaletteColorLookupTableData},
                                                    {DCM_BluePaletteColorLookupTableDescriptor, DCM_BluePaletteColorLookupTableData}})
        {
            data->putAndInsertUint16Array(descriptorTag, descriptor, 3);
            data->putAndInsertUint16Array(dataTag, table.data(), 256);
        }
    }
    // Counts samples, not bytes: 30 for ct.dcm, 90 for rgb.dcm with its three samples and 60 for
    // the two frames of multiframe.dcm.
    std::size_t const count = std::size_t(rows * columns * seed.samples * seed.frames);
    if (seed.bits == 16)
    {
        std::vector<Uint16> pixels(count);
        // The remainder keeps the values within the 12 bits stored. In the two-frame seed pixel 42
        // is 4074 and pixel 43 wraps from 4171 to 75.
        for (std::size_t i = 0; i < count; ++i)
            pixels[i] = Uint16((i * 97) % 4096);
        data->putAndInsertUint16Array(DCM_PixelData, pixels.data(), unsigned(count));
    }
    else
    {
        std::vector<Uint8> pixels(count);
        for (std::size_t i = 0; i < count; ++i)
            pixels[i] = Uint8((i * 37) % 256);
        data->putAndInsertUint8Array(DCM_PixelData, pixels.data(), unsigned(count));
    }
    // The pixels were inserted uncompressed, and saving does not compress them, so the RLE form
    // has to be made first. This needs the encoder that writeDicomSeeds registers. For the other
    // syntaxes the first condition is false and saving does the conversion.
    if (seed.syntax == EXS_RLELossless && data->chooseRepresentation(EXS_RLELossless, nullptr).bad())
        throw std::runtime_error(std::string("Cannot encode ") + seed.name);
    OFCondition const saved = file.saveFile(seedPath(target, seed.name).c_str(), seed.syntax);
    if (saved.bad())
        throw std::runtime_error(std::string("Cannot write ") + seed.name + ": " + saved.text());
}

// Writes each seed twice, for the target that reads a whole object and for the one that reads
// headers only. The RLE encoder has to stay registered until the last seed is written.
void writeDicomSeeds()
{
    DcmRLEEncoderRegistration::registerCodecs();
    // Five transfer syntaxes are covered, with ct.dcm as the plain case. The colour, palette and
    // two-frame seeds keep its explicit little-endian syntax and change the pixel layout instead.
    DicomSeed const seeds[] = {
        {"ct.dcm", UID_CTImageStorage, EXS_LittleEndianExplicit, 16, 1, "MONOCHROME2", 1},
        {"implicit.dcm", UID_MRImageStorage, EXS_LittleEndianImplicit, 16, 1, "MONOCHROME2", 1},
        {"big-endian.dcm", UID_CTImageStorage, EXS_BigEndianExplicit, 16, 1, "MONOCHROME2", 1},
        {"rgb.dcm", UID_SecondaryCaptureImageStorage, EXS_LittleEndianExplicit, 8, 3, "RGB", 1},
        {"palette.dcm", UID_SecondaryCaptureImageStorage, EXS_LittleEndianExplicit, 8, 1, "PALETTE COLOR", 1},
        {"multiframe.dcm", UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage, EXS_LittleEndianExplicit, 16, 1, "MONOCHROME2", 2},
        {"rle.dcm", UID_CTImageStorage, EXS_RLELossless, 16, 1, "MONOCHROME2", 1},
        {"deflated.dcm", UID_CTImageStorage, EXS_DeflatedLittleEndianExplicit, 16, 1, "MONOCHROME2", 1},
    };
    for (DicomSeed const& seed : seeds)
    {
        writeDicom(seed, "dicom-object");
        writeDicom(seed, "dicom-series-headers");
    }
    DcmRLEEncoderRegistration::cleanup();
}

/// An 8 x 6 x 2 label map with two labels, the first on slice 0 and the second on slice 1, from column `left` on.
std::unique_ptr<SharedImageSet> labelMap(int left)
{
    // The map starts as all zeros, so voxels outside the two squares stay background.
    auto voxels = TypedImage<std::uint8_t>::zeros(ImageDescriptor(PixelType::UByte, Eigen::Vector3i(8, 6, 2)));
    // Each label fills rows 1 to 4 and four columns. The map is 8 wide, so `left` must lie between
    // 0 and 4; 3 fills columns 3 to 6.
    for (int y = 1; y < 5; ++y)
        for (int x = left; x < left + 4; ++x)
        {
            voxels->setValue(1, x, y, 0);
            voxels->setValue(2, x, y, 1);
        }
    auto labels = std::make_unique<SharedImageSet>(std::move(voxels));
    labels->setModality(Data::Modality::Label);
    LabelDataComponent::LabelConfig liver, spleen;
    liver.name = "Liver";
    spleen.name = "Spleen";
    // The keys are the voxel values set above, which ties each name to its voxels.
    labels->components().getOrCreate<LabelDataComponent>().setLabelConfigs({{1, liver}, {2, spleen}});
    return labels;
}

/// Segmentation objects written by our writer: one label map, and two whose segments overlap (each with the frames
/// that hold its voxels).
void writeSegmentationSeeds()
{
    // The maps cover columns 1 to 4 and 3 to 6, so they share columns 3 and 4 in rows 1 to 4, 8
    // voxels on each slice. The vectors below hold plain pointers, so both maps must live until
    // the writing is done.
    auto const first = labelMap(1);
    auto const second = labelMap(3);
    for (auto const& [name, maps] : {std::pair{"one-map.dcm", std::vector<SharedImageSet const*>{first.get()}},
                                     {"overlapping-maps.dcm", std::vector<SharedImageSet const*>{first.get(), second.get()}}})
        if (auto written = Dicom::writeSegmentation(maps, nullptr, seedPath("dicom-segmentation", name)); !written)
            throw std::runtime_error("Cannot write " + std::string(name) + ": " + written.error());
}

// Binary mode keeps line ends as given, and the string's own length counts, so zero bytes in
// binary seeds are written too.
void writeText(std::string const& path, std::string const& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// A small tree shared by the project file and the upgrade journal. It mixes strings, a number,
// lists and flags.
Properties projectTree()
{
    Properties project("project");
    // The ampersand and angle brackets need escaping in XML, so the seed leads the fuzzer to
    // entities.
    project.setParam("name", std::string("Seed & <fuzz>"));
    project.setParam("lastId", 42);
    Properties* datasets = project.addSubProperties("datasets");
    // Both children carry the name "dataset", so the tree holds siblings that only their contents
    // tell apart.
    for (int i = 0; i < 2; ++i)
    {
        Properties* dataset = datasets->addSubProperties("dataset");
        dataset->setParam("id", std::string("ds") + std::to_string(i));
        dataset->setParam("spacing", std::vector<double>{0.5, 0.75, 2.0});
        // The second tag has a semicolon inside, so the list's written form must keep it apart
        // from the end of an item.
        dataset->setParam("tags", std::vector<std::string>{"a", "b;c"});
        dataset->setParam("visible", i == 0);
    }
    return project;
}

// Writes the project file, the upgrade journal and two data lists. The first two go through the
// application's own writers, so they follow its format when that changes.
void writeProjectSeeds()
{
    ProjectHelpers::ProjectDB db;
    db.project = projectTree();
    db.uiSettings.setParam("layout", 2);
    if (!ProjectHelpers::writeProjectFile(QString::fromStdString(seedPath("project-xml", "project.xml")), std::move(db)))
        throw std::runtime_error("Cannot write project.xml");

    // The journal's steps name paths in the work folder, not in the seed folder. Only Data is
    // created there; old.txt and the others exist just as names in the journal.
    QString const folder = QString::fromStdString(Fuzz::workFolder() + "/seed-project");
    QDir().mkpath(folder + "/Data");
    IO::ProjectUpgradeJournal journal;
    using Kind = IO::ProjectUpgradeJournal::Kind;
    // Six steps of six different kinds, some with a second path, one with a list of names and one
    // with neither, so that filled and empty fields both occur in the file.
    journal.add({Kind::CreateFolders, folder + "/Data", {}, {"a", "b"}, "Cannot create the folders"});
    journal.add({Kind::Rename, folder + "/Data/old.txt", folder + "/Data/new.txt", {}, "Cannot rename"});
    journal.add({Kind::MoveFilesIntoSubfolder, folder + "/Data", "images", {}, "Cannot move"});
    journal.add({Kind::CopyFolderContents, folder + "/Data/a", folder + "/Data/b", {}, "Cannot copy"});
    journal.add({Kind::ConvertAnnotationFiles, folder + "/Data", {}, {}, "Cannot convert"});
    journal.add({Kind::RenameIfPresent, folder + "/x", folder + "/y", {}, "Cannot rename"});
    Properties upgraded("root");
    // The tree stored beside the steps carries the current project version and the same project as
    // the seed above.
    upgraded.setParam("version", int(ProjectHelpers::currentProjectVersion));
    *upgraded.addSubProperties("project") = projectTree();
    if (!journal.save(QString::fromStdString(seedPath("upgrade-journal", "project_upgrade_journal.xml")), folder, upgraded))
        throw std::runtime_error("Cannot write the upgrade journal");

    // The names are those DataListFuzzer creates in its list folder. They are relative and hold no
    // slash, so its check for outside paths lets them through. The lines mix one and two columns,
    // both kinds of line end and an empty line.
    writeText(seedPath("data-list", "plain.txt"), "image.nii\nlabels.nrrd;image.nii\r\ndicom\n\ndetached.nhdr;labels.nrrd\n");
    // The form with a header line and quoted fields. The last field of the first row holds a
    // semicolon and a doubled quote, so unquoted it reads a;b"c; later rows leave columns empty.
    writeText(seedPath("data-list", "exported.txt"),
              "Data;Segmentation;GeometricAnnotations\n\"image.nii\";\"labels.nrrd\";\"a;b\"\"c\"\n\"dicom\";;\n\"empty\";\"fifo.raw\";\n");
}

/// Listings as a DICOMweb server answers them: studies, series with a sequence, and instances.
void writeDicomWebSeeds()
{
    // The first study fills five of the tags DicomWebJsonFuzzer asks for, the second only its UID.
    // The patient name is an object inside the value list, where the other values are plain
    // strings.
    writeText(seedPath("dicomweb-json", "studies.json"),
              R"([{"0020000D": {"vr": "UI", "Value": ["1.2.3"]}, "00100010": {"vr": "PN", "Value": [{"Alphabetic": "Doe^John"}]},)"
              R"( "00100020": {"vr": "LO", "Value": ["P1"]}, "00080020": {"vr": "DA", "Value": ["20260101"]},)"
              R"( "00081030": {"vr": "LO", "Value": ["Chest"]}}, {"0020000D": {"vr": "UI", "Value": ["1.2.4"]}}])");
    writeText(seedPath("dicomweb-json", "series.json"),
              R"([{"0020000E": {"vr": "UI", "Value": ["1.2.3.1"]}, "00080060": {"vr": "CS", "Value": ["CT"]},)"
              R"( "00200011": {"vr": "IS", "Value": [3]}, "00201209": {"vr": "IS", "Value": [120]}, "0008103E": {"vr": "LO", "Value": ["Axial"]},)"
              R"( "00081115": {"vr": "SQ", "Value": [{"0020000E": {"vr": "UI", "Value": ["9.8"]}, "00081140": {"vr": "SQ", "Value": [{}]}}]}}])");
    // The pixel spacing, 00280030, is not among the tags the target asks for, and the second entry
    // is an empty object.
    writeText(seedPath("dicomweb-json", "instances.json"),
              R"([{"00080018": {"vr": "UI", "Value": ["1.2.3.1.1"]}, "00280030": {"vr": "DS", "Value": [0.5, 0.5]}}, {}])");
}

/// A binary little- or big-endian PLY of the tetrahedron, with a property besides the coordinates and a list element
/// besides the faces.
std::string binaryPlySeed(bool bigEndian)
{
    // The header fixes the layout of the bytes that follow: 13 a vertex (three floats and a byte),
    // 13 a face (a count and three ints) and 5 for the edge, 109 in all.
    std::string bytes = std::string("ply\nformat ") + (bigEndian ? "binary_big_endian" : "binary_little_endian") +
                        " 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                        "element face 4\nproperty list uchar int vertex_indices\nelement edge 1\nproperty list uchar ushort vertices\n"
                        "end_header\n";
    // The type of the argument decides how many bytes are written, so each call has to match its
    // property in the header. The bytes are taken in the machine's order, assumed little-endian,
    // and reversed for the big-endian file: a 16-bit 1 becomes 01 00 or 00 01.
    auto put = [&bytes, bigEndian](auto value) {
        char raw[sizeof value];
        std::memcpy(raw, &value, sizeof value);
        for (std::size_t i = 0; i < sizeof value; ++i)
            bytes += raw[bigEndian ? sizeof value - 1 - i : i];
    };
    float const corners[4][3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {0, 0, 10}};
    for (auto const& corner : corners)
    {
        for (float coordinate : corner)
            put(coordinate);
        put(std::uint8_t(255));
    }
    std::int32_t const faces[4][3] = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    for (auto const& face : faces)
    {
        put(std::uint8_t(3));
        for (std::int32_t corner : face)
            put(corner);
    }
    // The single edge: a count of two, then vertices 0 and 1 as 16-bit numbers.
    put(std::uint8_t(2));
    put(std::uint16_t(0));
    put(std::uint16_t(1));
    return bytes;
}

/// Small valid files of each mesh format, the tetrahedron (0,0,0) (10,0,0) (0,10,0) (0,0,10) in most.
void writeMeshSeeds()
{
    writeText(seedPath("stl", "text.stl"),
              "solid tetra\n facet normal 0 0 -1\n  outer loop\n   vertex 0 0 0\n   vertex 0 10 0\n   vertex 10 0 0\n  endloop\n endfacet\n"
              " facet normal 0 -1 0\n  outer loop\n   vertex 0 0 0\n   vertex 10 0 0\n   vertex 0 0 10\n  endloop\n endfacet\nendsolid tetra\n");
    // A binary STL starts with 80 free bytes. The text replaces exactly 12 of the blanks, so the
    // length stays 80, and it doesn't begin with "solid", the word that opens the text form.
    std::string binary(80, ' ');
    binary.replace(0, 12, "binary tetra");
    std::uint32_t const triangles = 2;
    binary.append(reinterpret_cast<char const*>(&triangles), 4);
    // A facet is the normal and three corners, 12 floats or 48 bytes, then a 2-byte attribute
    // count. Two facets of 50 bytes after the 84 of header and count make a file of 184.
    for (std::array<float, 12> const& facet : {std::array<float, 12>{0, 0, -1, 0, 0, 0, 0, 10, 0, 10, 0, 0},
                                               std::array<float, 12>{0, -1, 0, 0, 0, 0, 10, 0, 0, 0, 0, 10}})
    {
        binary.append(reinterpret_cast<char const*>(facet.data()), sizeof facet);
        binary.append(2, '\0');
    }
    writeText(seedPath("stl", "binary.stl"), binary);
    // The faces use the different ways to name a corner: with texture and normal, with a normal
    // only, plain and counted back from the end. With four vertices, -4 -1 -2 means 1 4 3.
    writeText(seedPath("obj", "tetra.obj"), "# tetrahedron\nmtllib tetra.mtl\no tetra\nv 0 0 0\nv 10 0 0\nv 0 10 0\nv 0 0 10 1.0\nvt 0 0\n"
                                            "vn 0 0 1\nusemtl red\ng sides\ns 1\nf 1/1/1 3/1/1 2/1/1\nf 1//1 2//1 4//1\nf -4 -1 -2\nf 2 3 4\n");
    // A face of four corners and a line element, neither of which is in the file above.
    writeText(seedPath("obj", "quads.obj"), "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4\nf 1 2 5\nl 1 2\n");
    writeText(seedPath("ply", "text.ply"), "ply\nformat ascii 1.0\ncomment tetrahedron\nelement vertex 4\nproperty float x\nproperty float y\n"
                                          "property float z\nelement face 4\nproperty list uchar int vertex_indices\nend_header\n"
                                          "0 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n");
    writeText(seedPath("ply", "little.ply"), binaryPlySeed(false));
    writeText(seedPath("ply", "big.ply"), binaryPlySeed(true));
    // The counts are vertices, faces and edges: a tetrahedron has 4, 4 and 6.
    writeText(seedPath("off", "tetra.off"), "OFF\n# tetrahedron\n4 4 6\n0 0 0\n10 0 0\n0 10 0\n0 0 10\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n");
    // Here the counts share the line of the keyword, each vertex carries four colour values after
    // its coordinates, and the first face has a colour after its corners. The second face has four
    // corners.
    writeText(seedPath("off", "colours.off"), "COFF 4 2 0\n0 0 0 1 0 0 1\n10 0 0 1 0 0 1\n0 10 0 0 1 0 1\n0 0 10 0 0 1 1\n3 0 2 1 255 0 0\n4 0 1 3 2\n");
    // USE places the named Transform a second time. In coordIndex each -1 ends a face, and ccw
    // FALSE states that the corners run clockwise.
    writeText(seedPath("vrml", "scene.wrl"),
              "#VRML V2.0 utf8\n# tetrahedron, placed twice\nDEF Tetra Transform {\n translation 1 2 3\n rotation 0 0 1 0.5\n scale 2 2 2\n"
              " children [ Shape {\n  appearance Appearance { material Material { diffuseColor 0.8 0.1 0.1 } }\n"
              "  geometry IndexedFaceSet {\n   ccw FALSE\n   coord DEF Points Coordinate { point [ 0 0 0, 10 0 0, 0 10 0, 0 0 10 ] }\n"
              "   coordIndex [ 0 2 1 -1, 0 1 3 -1, 0 3 2 -1, 1 2 3 -1 ]\n  }\n } ]\n}\nGroup { children [ USE Tetra ] }\n");
}

// Writes the low `bytes` bytes of the value, lowest first, and drops the rest: 0x04034b50 in 4
// bytes becomes 50 4b 03 04. `bytes` may be at most 8, since a larger shift would exceed the
// value's 64 bits.
void appendLittleEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char(std::uint8_t(value >> (8 * i))));
}

// Writes 7 bits a byte, lowest first, with the top bit set on every byte but the last. 300 becomes
// ac 02, and 0 still gives one byte.
void appendProtobufVarint(std::string& out, std::uint64_t value)
{
    for (; value >= 0x80; value >>= 7)
        out.push_back(char(std::uint8_t(value) | 0x80));
    out.push_back(char(value));
}

// A field with a length in front, the form protobuf uses for strings and nested messages alike, so
// calls can be nested. The key is the field number shifted by 3 with wire type 2 in the low bits:
// field 13 gives 0x6a.
std::string protobufBytes(int field, std::string const& bytes)
{
    std::string out;
    appendProtobufVarint(out, std::uint64_t(field) << 3 | 2);
    appendProtobufVarint(out, bytes.size());
    return out + bytes;
}

// A number field has wire type 0, so its key is the shifted field number alone: 0x70 for field 14.
std::string protobufNumber(int field, std::uint64_t value)
{
    std::string out;
    appendProtobufVarint(out, std::uint64_t(field) << 3);
    appendProtobufVarint(out, value);
    return out;
}

/// The checks in front of the ML engines: a stored zip archive of one entry that ends as PyTorch ends its archives
/// (a ZIP64 end record and its locator before the end record), and an ONNX model of one tensor whose data lies
/// outside, in a file beside it.
void writeModelSeeds()
{
    std::string const name = "archive/data.pkl", content = "seed";
    // The checksum is a constant and has to be replaced whenever `content` changes, as both the
    // local header and the directory repeat it.
    std::uint64_t const crc32 = 0x4487e306;    // of "seed"
    std::string zip;
    // The signature takes 4 bytes and the fields after it 2 each. The compression method is 0,
    // stored, which is why the compressed and full sizes below are the same.
    for (std::uint64_t value : {0x04034b50, 20, 0, 0, 0, 0})
        appendLittleEndian(zip, value, value == 0x04034b50 ? 4 : 2);
    for (std::uint64_t value : {crc32, std::uint64_t(content.size()), std::uint64_t(content.size())})
        appendLittleEndian(zip, value, 4);
    appendLittleEndian(zip, name.size(), 2);
    appendLittleEndian(zip, 0, 2);
    zip += name + content;
    // The offset of the central directory: 30 bytes of local header, 16 of name and 4 of content
    // make 50.
    std::uint64_t const directory = zip.size();
    appendLittleEndian(zip, 0x02014b50, 4);
    for (std::uint64_t value : {20, 20, 0, 0, 0, 0})
        appendLittleEndian(zip, value, 2);
    for (std::uint64_t value : {crc32, std::uint64_t(content.size()), std::uint64_t(content.size())})
        appendLittleEndian(zip, value, 4);
    for (std::uint64_t value : {std::uint64_t(name.size()), std::uint64_t(0), std::uint64_t(0), std::uint64_t(0), std::uint64_t(0)})
        appendLittleEndian(zip, value, 2);
    appendLittleEndian(zip, 0, 4);
    // The entry's local header stands at offset 0, the start of the archive.
    appendLittleEndian(zip, 0, 4);
    zip += name;
    // Both are taken before the end records are appended, which must not count towards the
    // directory. Its size is 46 + 16 = 62, so the ZIP64 record starts at 112.
    std::uint64_t const directorySize = zip.size() - directory, zip64End = zip.size();
    appendLittleEndian(zip, 0x06064b50, 4);
    // The record's size leaves out its signature and this field itself: 56 - 12 = 44.
    appendLittleEndian(zip, 44, 8);
    appendLittleEndian(zip, 45, 2);
    appendLittleEndian(zip, 45, 2);
    appendLittleEndian(zip, 0, 8);
    for (std::uint64_t value : {std::uint64_t(1), std::uint64_t(1), directorySize, directory})
        appendLittleEndian(zip, value, 8);
    appendLittleEndian(zip, 0x07064b50, 4);
    appendLittleEndian(zip, 0, 4);
    // The locator points back to the ZIP64 record, so a reader coming from the end of the file can
    // find it.
    appendLittleEndian(zip, zip64End, 8);
    appendLittleEndian(zip, 1, 4);
    appendLittleEndian(zip, 0x06054b50, 4);
    for (std::uint64_t value : {0, 0, 1, 1})
        appendLittleEndian(zip, value, 2);
    // The plain end record repeats the directory's size and offset in 4 bytes each; both have to
    // agree with the ZIP64 record.
    appendLittleEndian(zip, directorySize, 4);
    appendLittleEndian(zip, directory, 4);
    appendLittleEndian(zip, 0, 2);
    writeText(seedPath("torch-archive", "stored.pt"), zip);

    // One dimension of 4 and data type 1, float, need 16 bytes, the length given as text in the
    // external entry. Field 14 set to 1 marks the data as lying outside the model.
    std::string const tensor = protobufNumber(1, 4) + protobufNumber(2, 1) + protobufBytes(8, "weight")
                               + protobufBytes(13, protobufBytes(1, "location") + protobufBytes(2, "weight.bin"))
                               + protobufBytes(13, protobufBytes(1, "length") + protobufBytes(2, "16")) + protobufNumber(14, 1);
    std::string const node = protobufBytes(1, "input") + protobufBytes(1, "weight") + protobufBytes(2, "output") + protobufBytes(4, "Add");
    // The graph holds the node in field 1 and the tensor in field 5. The tensor's name, "weight",
    // is also the node's second input, which links the two.
    writeText(seedPath("onnx-model", "external.onnx"), protobufNumber(1, 7) + protobufBytes(7, protobufBytes(1, node) + protobufBytes(5, tensor)));
}

/// One frame of the worker-channel target's input (tests/fuzz/ReplayingWorker.cpp): the header with job 0 (the job
/// being answered), the payload, and a block's bytes after it.
std::string workerFrame(std::uint32_t type, std::string const& payload, std::string const& block = {})
{
    // The 16 bytes match the Header struct that the replaying worker copies out of the file. The
    // length counts the payload alone; the worker finds the size of the block's bytes in the
    // payload.
    std::string frame;
    appendLittleEndian(frame, type, 4);
    appendLittleEndian(frame, 0, 4);
    appendLittleEndian(frame, payload.size(), 8);
    return frame + payload + block;
}

/// The frames an honest reader sends for the job `kind` on `path`, its blocks as memory files (`shared`) or to copy.
std::string honestWorkerFrames(char const* kind, std::string const& path, std::string const& arguments, bool shared)
{
    // Runs the real job in this process and records its result as frames. The job is looked up by
    // name and used unchecked, so Fuzz::prepare must have registered it.
    WorkerTask task(path, arguments, false);
    if (auto const done = (*findWorkerJob(kind))(task); !done)
        throw std::runtime_error(done.error());
    std::string frames = workerFrame(2, {});
    for (RawBuffer const& block : task.blocks())
    {
        // For a block of 120 bytes the shared form's payload is the number 120, and the copied
        // form's is 0 and 120. The 0 is an offset from the block's start, to which the replaying
        // worker adds its own address.
        std::string const bytes(static_cast<char const*>(block.data()), block.size());
        frames += shared ? workerFrame(3, WorkerMessage().put<std::uint64_t>(block.size()).take(), bytes)
                         : workerFrame(6, WorkerMessage().put<std::uint64_t>(0).put<std::uint64_t>(block.size()).take(), bytes);
    }
    // The done frame comes last, because it ends the answer. Its first byte is 1 for a success,
    // followed by the job's answer.
    return frames + workerFrame(5, "\1" + task.answer().take());
}

/// Inputs of the worker-channel target: its first byte chooses the road (bit 0: mesh) and the blocks (bit 1: memory
/// files), the frames an honest reader sends for the seeds of the NIfTI and STL targets follow. Written after those.
void writeWorkerChannelSeeds()
{
    std::string const raster = WorkerMessage().put(IO::RasterFileFormat::Nifti).put<std::uint64_t>(0).take();
    std::string const mesh = WorkerMessage().put(IO::MeshFileFormat::Stl).take();
    for (bool shared : {false, true})
    {
        // The value of the input's first byte for a raster file: 2 with shared blocks, 0 with
        // copied ones. A mesh adds bit 0, which gives 3 or 1.
        char const blocks = shared ? 2 : 0;
        for (char const* name : {"volume.nii", "frames.nii"})
            writeText(seedPath("worker-channel", std::string(shared ? "shared-" : "copied-") + name),
                      std::string(1, blocks) + honestWorkerFrames(IO::rasterFileJob, seedPath("nifti", name), raster, shared));
        writeText(seedPath("worker-channel", std::string(shared ? "shared-" : "copied-") + "binary.stl"),
                  std::string(1, char(blocks | 1)) + honestWorkerFrames(IO::meshFileJob, seedPath("stl", "binary.stl"), mesh, shared));
    }
    // An answer that refuses the file: the done payload starts with 0 and goes on with the
    // message. The zero byte is built by count, since the literal "\0" would convert to an empty
    // string.
    writeText(seedPath("worker-channel", "refused.nii"),
              std::string(1, '\0') + workerFrame(2, {}) + workerFrame(5, std::string(1, '\0') + "'input.nii' could not be read: a refusal"));
}

}    // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    try
    {
        // The setup comes first because the image writers are looked up in the registry and the
        // worker seeds need the registered jobs.
        Fuzz::prepare();
        writeImageSeeds();
        writeDicomSeeds();
        writeSegmentationSeeds();
        writeProjectSeeds();
        writeDicomWebSeeds();
        writeMeshSeeds();
        writeModelSeeds();
        writeWorkerChannelSeeds();
    }
    catch (std::exception const& e)
    {
        // The first failure ends the run with code 1, and seeds written before it stay in the
        // folder. A wrong command line gives 2 instead.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
