// The outlines the slice views draw around the labels of the working label map, as a user sees them.
#include "annotation/AnnotationView.h"
#include "model/DataSet.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/QtDisplayWidget.h"
#include "tests/annotation/AnnotationFixtures.h"
#include "tests/annotation/gl/ProjectWindowSupport.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <QComboBox>
#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

using namespace Ombrelix;

// Three squares of the labels red, blue and green on a fresh 2D label map: each square's outline, drawn opaque
// around the half-transparent fill, comes in its own label's colour, not in one colour for all.
TEST(OutlineColours, EachLabelIsOutlinedInItsOwnColour)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    ASSERT_TRUE(TestSupport::startApplicationForWindows("OutlineColours"));
    Eigen::Vector3i const size(60, 24, 1);
    TestSupport::ScreenProject data(size, 1);
    std::vector<PixelwiseLabelType> const colours{TestSupport::label(1, "Red", 1, {1, 0, 0, 1}), TestSupport::label(2, "Blue", 2, {0, 0, 1, 1}),
                                                  TestSupport::label(3, "Green", 3, {0, 1, 0, 1})};
    // The layer's labels after its Background (value 0, never shown).
    std::vector<PixelwiseLabelType>& types = data.project->pixelwiseLayers.front()->types();
    types.resize(1);
    types.insert(types.end(), colours.begin(), colours.end());
    data.descriptor->imageMetadata = TestSupport::imageMetadata(1, 1);
    data.image = TestSupport::ScreenProject::makeImage(size, 1);
    ProjectSortFilter sortFilter(*data.project);
    ThumbnailLoader thumbnails(10, false);
    AnnotationView screen(*data.project, sortFilter, thumbnails, false);
    screen.resize(1000, 600);
    screen.show();
    DataSet& dataSet = data.load();
    TestSupport::settleEvents();

    auto* const labels = dataSet.pixelwise()->labelMap->mem(0)->typed<std::uint8_t>();
    for (std::uint8_t value = 1; value <= 3; ++value)
        for (int y = 6; y < 18; ++y)
            for (int x = 4 + 20 * (value - 1); x < 16 + 20 * (value - 1); ++x)
                (*labels)[std::size_t(x + size.x() * y)] = value;
    dataSet.pixelwise()->labelMap->get(0)->setDirtyMem();
    dataSet.pixelwise()->incrementDataTimestamp();
    screen.display().update();
    TestSupport::settleEvents();

    // The outlines take their colours from the labels, whichever way the slice views sample the image.
    auto* const interpolation = screen.findChild<QComboBox*>("InterpolationMode");
    ASSERT_NE(interpolation, nullptr);
    for (int mode = 0; mode < interpolation->count(); ++mode)
    {
        interpolation->setCurrentIndex(mode);
        TestSupport::settleEvents();
        QImage const shot = screen.displayWidget()->grab().toImage();
        shot.save(QDir::currentPath() + QString("/outline-colours-%1.png").arg(mode));
        for (PixelwiseLabelType const& label : colours)
        {
            QColor const colour = QColor::fromRgbF(label.color[0], label.color[1], label.color[2]);
            EXPECT_GT(TestSupport::pixelsNear(shot, colour, 40), 40)
                << label.name.toStdString() << " has no outline of its colour with " << interpolation->currentText().toStdString();
        }
    }
    data.project->unloadCurrentDataSet(nullptr);
}
