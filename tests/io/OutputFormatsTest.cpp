/*
 * Pins the list of formats images can be saved in, the subset offered for one dataset, and the
 * step from a save dialog's answer to a format and path. The tests follow that flow: image
 * metadata selects formats, the selected formats become the dialog's filter text, and the chosen
 * filter and path lead back to one of them. Order is part of the contract, so lists are compared
 * element by element. The fixture registers the probe readers before the table is queried.
 */
#include "io/OutputFormats.h"

#include "model/ImageMetadata.h"
#include "tests/support/ProbeReaders.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ombrelix;

namespace {

// Keeps the order of the formats, so comparing the names checks the sequence as well as the
// selection.
QStringList namesOf(std::vector<IO::OutputFormat> const& formats)
{
    QStringList names;
    for (IO::OutputFormat const& format : formats)
        names << format.name;
    return names;
}

// The 4 x 3 size stays fixed because the cases vary only in frames, slices, channels and pixel
// type; the case names below tell 0x1401 as bytes, 0x1403 as 16-bit and 0x1406 as float.
ImageMetadata metadata(int images, int slices, int channels, std::int32_t type)
{
    ImageMetadata result;
    result.width = 4;
    result.height = 3;
    result.images = images;
    result.slices = slices;
    result.channels = channels;
    result.type = type;
    return result;
}

class OutputFormatsTest : public ::testing::Test
{
protected:
    void SetUp() override { IoTest::registerProbeReaders(); }
};

TEST_F(OutputFormatsTest, TableHoldsTheWritersThatExistInOrder)
{
    struct Row
    {
        char const* name;
        char const* extension;
        char const* id;
        // In the order of the checks below: several image sets per file, several images per file,
        // shift and scale kept, several layers per file.
        bool flags[4];
    };
    std::vector<Row> const expected{
        {"MetaImage", "mhd", "IO.MetaImageIo", {false, false, true, false}},
        {"DICOM File", "dcm", "DICOM.DicomIOAlgorithmFile", {false, false, true, true}},
        {"Ombrelix File", "oxf", "IO.OmbrelixFileIo", {true, true, true, true}},
        {"NIFTI", "nii", "IO.NiftiIo", {false, true, true, false}},
        {"NIFTI Compressed", "nii.gz", "IO.NiftiIo", {false, true, true, false}},
        {"NRRD", "nrrd", "IO.NrrdIo", {false, false, false, false}},
        {"HDF5 File", "h5", "IO.HDF5Io", {true, true, true, false}},
        {"PNG", "png", "IO.ImageIo", {false, false, false, false}},
    };
    std::vector<IO::OutputFormat> const& table = IO::outputFormats();
    // Fatal on purpose: the loop indexes the expected rows by the table's size.
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t row = 0; row < table.size(); ++row)
    {
        SCOPED_TRACE(expected[row].name);
        IO::OutputFormat const& format = table[row];
        EXPECT_EQ(format.name, expected[row].name);
        EXPECT_EQ(format.extension, expected[row].extension);
        EXPECT_EQ(format.ioAlgorithmId, expected[row].id);
        EXPECT_EQ(format.multipleImageSetsPerFile, expected[row].flags[0]);
        EXPECT_EQ(format.multipleImagesPerFile, expected[row].flags[1]);
        EXPECT_EQ(format.keepsShiftScale, expected[row].flags[2]);
        EXPECT_EQ(format.multipleLayersPerFile, expected[row].flags[3]);
    }
    // Both calls must yield the same object, not an equal copy.
    EXPECT_EQ(&table, &IO::outputFormats());
    // Two rows share this identifier, so a search from the front finds the uncompressed one only
    // while it stands first.
    auto const nifti = std::find_if(table.begin(), table.end(), [](IO::OutputFormat const& format) { return format.ioAlgorithmId == "IO.NiftiIo"; });
    EXPECT_EQ(nifti->name, "NIFTI");

    // Each variable starts with a value other than the expected one, so an option that is found
    // but not written would show.
    int compressionMode = 0;
    EXPECT_TRUE(table[2].options.param("compressionMode", compressionMode));
    EXPECT_EQ(compressionMode, 65);
    bool compress = false;
    EXPECT_TRUE(table[0].options.param("compress", compress));
    EXPECT_TRUE(compress);
    bool crop = true;
    EXPECT_TRUE(table[1].options.param("autoCropSegmentations", crop));
    EXPECT_FALSE(crop);
}

TEST_F(OutputFormatsTest, SavingOneDatasetOffersTheFormatsThatTakeIt)
{
    struct Case
    {
        char const* what;
        ImageMetadata metadata;
        QStringList formats;
    };
    // The rows show limits that depend on combinations. Two frames leave just the four formats
    // flagged for multiple images per file; NRRD takes 2D RGB but neither 3D RGB nor two channels;
    // NIFTI takes 3D RGB bytes but not 2D RGB.
    std::vector<Case> const cases{
        {"2D grey bytes", metadata(1, 1, 1, 0x1401),
         {"MetaImage", "DICOM File", "Ombrelix File", "NIFTI", "NIFTI Compressed", "NRRD", "HDF5 File", "PNG"}},
        {"two frames", metadata(2, 1, 1, 0x1401), {"Ombrelix File", "NIFTI", "NIFTI Compressed", "HDF5 File"}},
        {"2D RGB 16-bit", metadata(1, 1, 3, 0x1403), {"MetaImage", "DICOM File", "Ombrelix File", "NRRD", "HDF5 File", "PNG"}},
        {"float", metadata(1, 1, 1, 0x1406), {"MetaImage", "Ombrelix File", "NIFTI", "NIFTI Compressed", "NRRD", "HDF5 File"}},
        {"3D RGB bytes", metadata(1, 20, 3, 0x1401), {"MetaImage", "DICOM File", "Ombrelix File", "NIFTI", "NIFTI Compressed", "HDF5 File"}},
        {"2D two channels", metadata(1, 1, 2, 0x1401), {"MetaImage", "DICOM File", "Ombrelix File", "HDF5 File", "PNG"}},
        {"2D five channels", metadata(1, 1, 5, 0x1400), {"MetaImage", "DICOM File", "Ombrelix File", "HDF5 File"}},
    };
    for (Case const& test : cases)
        EXPECT_EQ(namesOf(IO::saveFormatsFor(test.metadata)), test.formats) << test.what;
}

TEST_F(OutputFormatsTest, SaveDialogAnswerGivesFormatAndPath)
{
    // Two frames leave PNG out of the list, which is why the PNG filter in the last case gives no
    // target.
    std::vector<IO::OutputFormat> formats = IO::saveFormatsFor(metadata(2, 1, 1, 0x1401));
    EXPECT_EQ(IO::saveFilter(formats), "Ombrelix File (*.oxf);;NIFTI (*.nii);;NIFTI Compressed (*.nii.gz);;HDF5 File (*.h5)");

    struct Case
    {
        QString path;
        QString filter;
        std::optional<QString> format;
        QString target;
    };
    // The extension is added unless the path already ends with it, in upper or lower case.
    // "scan.nii.gz" does not end with ".nii", so the NIFTI filter makes it "scan.nii.gz.nii".
    std::vector<Case> const cases{
        {"/out/scan", "NIFTI Compressed (*.nii.gz)", QString("NIFTI Compressed"), "/out/scan.nii.gz"},
        {"/out/scan.nii.gz", "NIFTI Compressed (*.nii.gz)", QString("NIFTI Compressed"), "/out/scan.nii.gz"},
        {"/out/scan.NII.GZ", "NIFTI Compressed (*.nii.gz)", QString("NIFTI Compressed"), "/out/scan.NII.GZ"},
        {"/out/scan.nii.gz", "NIFTI (*.nii)", QString("NIFTI"), "/out/scan.nii.gz.nii"},
        {"", "NIFTI (*.nii)", std::nullopt, ""},
        {"/out/scan", "PNG (*.png)", std::nullopt, ""},
    };
    for (Case const& test : cases)
    {
        SCOPED_TRACE(test.path.toStdString() + " " + test.filter.toStdString());
        auto const target = IO::saveTarget(formats, test.path, test.filter);
        // Once both sides agree on having a value, the expected format can be dereferenced below.
        ASSERT_EQ(target.has_value(), test.format.has_value());
        if (target)
        {
            EXPECT_EQ(target->first.name, *test.format);
            EXPECT_EQ(target->second, test.target);
        }
    }

    // Of entries that look the same in the dialog, the last one is taken.
    formats.push_back(formats.front());
    // Name and extension stay equal, so the filter text is the same and only the identifier tells
    // which entry was taken.
    formats.back().ioAlgorithmId = "IO.Other";
    auto const twin = IO::saveTarget(formats, "/out/scan", "Ombrelix File (*.oxf)");
    ASSERT_TRUE(twin);
    EXPECT_EQ(twin->first.ioAlgorithmId, "IO.Other");
}

}    // namespace
