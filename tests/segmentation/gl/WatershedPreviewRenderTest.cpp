#include "sdk/image/DisplayOptions.h"
#include "sdk/seg/WatershedTool.h"
#include "segmentation/InteractiveSegAction.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include <cmath>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;

namespace {

Eigen::Vector3i const volumeSize(24, 24, 12);
constexpr std::uint8_t backgroundSeed = 253;

/// Pixels of the picture in the hue of `colour` (greys and other hues left out).
int pixelsInHue(QImage const& picture, QColor const& colour)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
        {
            QColor const pixel = picture.pixelColor(x, y);
            int const hueGap = std::abs(pixel.hsvHue() - colour.hsvHue());
            count += pixel.hsvSaturationF() > 0.25 && pixel.valueF() > 0.1 && std::min(hueGap, 360 - hueGap) < 15;
        }
    return count;
}

}    // namespace

// A bright ball with a few seeds of Liver in its middle and background seeds on two faces of the volume: the 3D view
// shows the grown ball as soon as the computation ends, before Accept writes it, and the same after.
TEST(WatershedPreviewRender, TheVolumeViewShowsTheResultBeforeItIsAccepted)
{
    OMBRELIX_REQUIRE_OPENGL();
    TestSupport::RecordedDialogs const declined(QMessageBox::No);
    GUI::RadiologyDisplay display;
    TestSupport::SingleToolFixture<InteractiveSegAction> f(volumeSize, 1, &display);
    auto& image = *f.dataSet->image->mem(0)->typed<std::int16_t>();
    for (int z = 0; z < volumeSize.z(); ++z)
        for (int y = 0; y < volumeSize.y(); ++y)
            for (int x = 0; x < volumeSize.x(); ++x)
                image.setValue(std::hypot(x - 12.0, y - 12.0, 2.0 * (z - 6.0)) < 7.0 ? 500 : 0, x, y, z);
    f.dataSet->image->get(0)->setDirtyMem();
    // Only the labels show in 3D; the tool is built anew over the ball, then the seeds are painted.
    f.dataSet->image->components().getOrCreate<DisplayOptions3d>().setAlpha(0.0);
    f.tool.autoRunBox()->setChecked(false);
    f.tool.active = false;
    f.tool.deactivate();
    f.tool.active = true;
    f.tool.activate();
    std::uint8_t* labels = f.labels(0);
    for (int z = 0; z < volumeSize.z(); ++z)
        for (int y = 0; y < volumeSize.y(); ++y)
            for (int x = 0; x < volumeSize.x(); ++x)
            {
                bool const middle = std::abs(x - 12) <= 1 && std::abs(y - 12) <= 1 && std::abs(z - 6) <= 1;
                labels[std::size_t(x + volumeSize.x() * (y + volumeSize.y() * z))] =
                    middle ? 1 : (x == 0 || x == volumeSize.x() - 1) ? backgroundSeed : 0;
            }
    f.dataSet->pixelwise()->labelMap->get(0)->setDirtyMem();

    ImageView3D& view = display.volumeView();
    view.glView().setViewport({0, 0, 256, 256}, 256);
    view.reset();
    auto const picture = [&](char const* name) {
        Utils::Expected<QImage> shot = view.screenshot(QSize(256, 256));
        EXPECT_TRUE(shot) << shot.error();
        if (shot)
            keep(*shot, name);
        return shot ? *shot : QImage();
    };
    Eigen::Vector4d const liver = f.tools.project->pixelwise()->types()[1].color;
    QColor const liverColour = QColor::fromRgbF(liver[0], liver[1], liver[2]);

    int const seedsOnly = pixelsInHue(picture("watershed-3d-seeds"), liverColour);
    ASSERT_TRUE(TestSupport::eventually([&] { return f.tool.watershedTool()->isIdle(); }));
    QCoreApplication::processEvents();
    f.tool.runButton()->click();
    ASSERT_TRUE(TestSupport::eventually([&] { return !f.tool.runButton()->isChecked() && f.tool.watershedTool()->isIdle(); }));
    QCoreApplication::processEvents();
    ASSERT_TRUE(f.tool.resultPending());
    int const preview = pixelsInHue(picture("watershed-3d-preview"), liverColour);
    EXPECT_GT(preview, 4 * std::max(seedsOnly, 1)) << "seeds " << seedsOnly << ", preview " << preview;

    f.tool.acceptButton()->click();
    QCoreApplication::processEvents();
    int const accepted = pixelsInHue(picture("watershed-3d-accepted"), liverColour);
    EXPECT_NEAR(accepted, preview, preview / 10) << "the preview is what Accept writes";
}
