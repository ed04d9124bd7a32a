// The first stroke of the 3D brush on a freshly opened series of CT size (512 x 512 x 300), dragged by the X server
// across the axial view: while the first stroke's work runs (the label map's first pages, the undo level) the window
// system merges the drag's moves (one or two of ten reach the view), and the stroke must still cover the whole drag.
#include "annotation/AnnotationView.h"
#include "app/AnnotationOnlyView.h"
#include "model/DataSet.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/AnnotationPanel.h"

#include <QStandardPaths>
#include <QProcess>
#include <QWindow>

namespace Ombrelix::AppTests {
namespace {

Eigen::Vector3i const seriesSize(512, 512, 300);
Eigen::Vector3d const seriesSpacing(0.7, 0.7, 1.0);

class FirstBrushStroke : public WindowTest
{
};

TEST_F(FirstBrushStroke, TheFirstStrokeOfTheThreeDimensionalBrushOnALargeSeriesKeepsTheWholeDrag)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    if (QGuiApplication::platformName() != "xcb" || QStandardPaths::findExecutable("xdotool").isEmpty())
        GTEST_SKIP() << "drags through the X server with xdotool (scripts/setup installs it)";
    QString const path = m_dir.path() + "/series.nii";
    ASSERT_TRUE(IoTest::writeImage(
        *IoTest::set(TestSupport::frame<std::int16_t>(seriesSize, std::vector<std::int16_t>(std::size_t(seriesSize.prod()), 40), seriesSpacing)), path));
    std::unique_ptr<Dadoru::RezudediDeruvu> const controller = Dadoru::RezudediDeruvu::quickAnnotation(std::nullopt);
    QMainWindow& window = *controller->window();
    window.resize(1366, 768);
    window.show();
    ASSERT_TRUE(controller->annotationOnlyView()->loadFromPath(path, {}));
    AnnotationView& screen = controller->annotationOnlyView()->annotationView();
    TestSupport::pressKeyOn(screen.displayWidget(), Qt::Key_F2);
    AnnotationPanel& panel = screen.panel();
    ASSERT_EQ(panel.actions()[std::size_t(panel.currentAction())].text, "Brush");
    BrushSettings& brush = panel.sharedState().brushSettings;
    ASSERT_FALSE(brush.only2D) << "the brush paints in 3D as a new user finds it";
    // Thinner than the moves lie apart: a stroke painted only where moves arrived would leave gaps.
    brush.radius = 1.2f;
    brush.changed.emitSignal(false);
    QApplication::processEvents();

    SharedImage const& labels = *screen.currentDataSet()->pixelwise()->labelMap->get(0);
    ImageView2D& axial = screen.display().sliceView(0);
    int const layer = int(std::lround(labels.worldToPixel(axial.sliceView().glSlice().slice().center()).z()));
    QWidget* const display = screen.displayWidget();
    auto const inWindow = [&](Eigen::Vector2d const& voxel) {
        double const ratio = display->devicePixelRatioF();
        screen.display().layout(QSize(int(display->width() * ratio), int(display->height() * ratio)));
        Eigen::Vector3d const surface = axial.glView().viewState().project(labels.pixelToWorld(Eigen::Vector3d(voxel.x(), voxel.y(), layer)));
        return display->mapTo(&window, QPointF(surface.x() / ratio, surface.y() / ratio).toPoint());
    };
    // 30 mm along x through the middle of the slice, in moves of 3 mm.
    Eigen::Vector2d const from(235, 256);
    Eigen::Vector2d const to = from + Eigen::Vector2d(30.0 / seriesSpacing.x(), 0);
    // The drag comes from the X server while the first stroke's work runs, as a hand gives it: moves 10 ms apart,
    // which the window system may merge while the program is busy.
    int const moves = 10;
    QWindow* const handle = window.windowHandle();
    ASSERT_TRUE(TestSupport::waitUntil([handle] { return handle->isExposed(); }));
    auto const onScreen = [&](Eigen::Vector2d const& voxel) {
        QPoint const global = handle->mapToGlobal(inWindow(voxel));
        return QStringList{QString::number(global.x()), QString::number(global.y())};
    };
    QStringList drag = QStringList{"mousemove"} + onScreen(from) + QStringList{"sleep", "0.2", "mousedown", "1"};
    for (int move = 1; move <= moves; ++move)
        drag += QStringList{"sleep", "0.01", "mousemove"} + onScreen(from + (to - from) * move / moves);
    drag += QStringList{"sleep", "0.01", "mouseup", "1"};
    QProcess xdotool;
    xdotool.start("xdotool", drag);
    ASSERT_TRUE(xdotool.waitForStarted());
    ASSERT_TRUE(TestSupport::waitUntil([&xdotool] { return xdotool.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    // Until the release has come through.
    TestSupport::waitUntil([] { return !(QApplication::mouseButtons() & Qt::LeftButton); });
    TestSupport::waitUntil([] { return false; }, 200);

    auto const* values = static_cast<std::uint8_t const*>(screen.currentDataSet()->pixelwise()->labelMap->mem(0)->data());
    auto const paintedAt = [&](int x, int z) { return values[std::size_t(x + seriesSize.x() * (256 + std::size_t(seriesSize.y()) * std::size_t(z)))] != 0; };
    std::vector<int> missed;
    for (int x = int(from.x()); x <= int(to.x()); ++x)
        if (!paintedAt(x, layer))
            missed.push_back(x);
    EXPECT_TRUE(missed.empty()) << missed.size() << " of " << int(to.x()) - int(from.x()) + 1 << " voxels along the drag are not painted, the first at x = "
                                << missed.front();
    EXPECT_TRUE(paintedAt(int(to.x()), layer + 1) && paintedAt(int(to.x()), layer - 1)) << "the 3D brush paints the layers beside the shown one";
    EXPECT_FALSE(paintedAt(int(to.x()) + 5, layer)) << "nothing beyond the drag's end";
}

}    // namespace
}    // namespace Ombrelix::AppTests
