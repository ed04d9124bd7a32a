/*
 * Loads each file the "colours" fixture writes and compares every RGB value with the list the
 * fixture gives for it. The fixture script supplies both the DICOM files and the expected values,
 * so the loader is measured against another implementation. Registration has to come before
 * loading.
 */
#include "tests/sdk/dicom/DicomTestSupport.h"

#include "sdk/dicom/DicomLoader.h"
#include "sdk/image/SharedImageSet.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTemporaryDir>

#include <cmath>

// A green disc on grey in the colour models that need converting, loaded as RGB: the values pydicom gives them
// (convert_color_space, apply_color_lut), to the rounding of the two conversions.
namespace Ombrelix {
namespace {

TEST(ColourModels, YbrAndPaletteImagesAreTheRgbPydicomMakesOfThem)
{
    Testing::registerDicom();
    QTemporaryDir folder;
    QJsonObject const fixture = Testing::runDicomFixture("colours", folder.path());
    QJsonArray const files = fixture["files"].toArray();
    ASSERT_EQ(files.size(), 4);
    for (QJsonValue const entry : files)
    {
        QJsonObject const file = entry.toObject();
        SCOPED_TRACE(file["name"].toString().toStdString());
        auto const loaded = Dicom::DicomLoader(file["path"].toString().toStdString()).loadImages();
        ASSERT_TRUE(loaded) << loaded.error();
        ASSERT_EQ(loaded->size(), 1u);
        MemImage const& image = *loaded->front()->mem(0);
        ASSERT_EQ(image.channels(), 3);
        QJsonArray const expected = file["rgb"].toArray();
        // The value count is checked first because the loop below uses one flat index for both
        // sides: three interleaved values per pixel, row after row.
        ASSERT_EQ(std::size_t(expected.size()), std::size_t(image.width()) * std::size_t(image.height()) * 3);
        int differing = 0;
        // Differences are counted rather than reported one by one, so that a wrong conversion
        // gives one failure and not hundreds.
        for (int index = 0; index < expected.size(); ++index)
            differing += std::abs(image.valueAsDouble(std::size_t(index)) - expected[index].toDouble()) > 1.0;
        // The index 3 * (8 * 16 + 8) = 408 is the red value of column 8, row 8 in an image 16
        // pixels wide; green and blue follow it.
        EXPECT_EQ(differing, 0) << "the centre is (" << image.valueAsDouble(3 * (8 * 16 + 8)) << ", " << image.valueAsDouble(3 * (8 * 16 + 8) + 1)
                                << ", " << image.valueAsDouble(3 * (8 * 16 + 8) + 2) << "), pydicom's (" << expected[3 * (8 * 16 + 8)].toInt() << ", "
                                << expected[3 * (8 * 16 + 8) + 1].toInt() << ", " << expected[3 * (8 * 16 + 8) + 2].toInt() << ")";
    }
}

}    // namespace
}    // namespace Ombrelix
