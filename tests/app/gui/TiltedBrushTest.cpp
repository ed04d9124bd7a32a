// The 2D brush on a series from a tilted gantry, whose voxel grid is sheared against the world: after R (reset the
// views) a stroke made with the mouse must still lie in one slice of voxels.
#include "annotation/AnnotationView.h"
#include "app/AnnotationOnlyView.h"
#include "model/DataSet.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/AnnotationPanel.h"
#include "widgets/BrushSettingsWidget.h"

#include <QWindow>

#include <set>

namespace Ombrelix::AppTests {

TEST_F(WindowTest, TheTwoDimensionalBrushPaintsOneSliceOfATiltedSeriesAfterTheViewsAreReset)
{
    QString const study = m_dir.path() + "/tilted";
    auto const made = TestSupport::runPython("import runpy, sys; sys.argv = sys.argv[1:]; runpy.run_path(sys.argv[0], run_name='__main__')",
                                             {TestSupport::sourceDir() + "/tests/support/tilted_ct.py", "write", study});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    std::unique_ptr<Dadoru::RezudediDeruvu> const controller = Dadoru::RezudediDeruvu::quickAnnotation(std::nullopt);
    QMainWindow& window = *controller->window();
    window.resize(1366, 768);
    window.show();
    AnnotationView& screen = controller->annotationOnlyView()->annotationView();
    ASSERT_TRUE(controller->annotationOnlyView()->loadFromPath(study, {}));
    QWidget* const display = screen.displayWidget();
    TestSupport::pressKeyOn(display, Qt::Key_F2);
    AnnotationPanel& panel = screen.panel();
    ASSERT_EQ(panel.actions()[std::size_t(panel.currentAction())].text, "Brush");
    panel.sharedState().brushSettings.radius = 3.0f;
    TestSupport::pressKeyOn(display, Qt::Key_D);
    ASSERT_TRUE(panel.sharedState().brushSettings.only2D);
    TestSupport::pressKeyOn(display, Qt::Key_R);
    TestSupport::waitUntil([] { return false; }, 1500);

    // A stroke down the middle of the axial view, across the tilt.
    double const ratio = display->devicePixelRatioF();
    screen.display().layout(QSize(int(display->width() * ratio), int(display->height() * ratio)));
    ImageView2D& axial = screen.display().sliceView(0);
    Eigen::Vector3d const surface = axial.glView().viewState().project(axial.sliceView().glSlice().slice().center());
    QPoint const centre = display->mapTo(&window, QPointF(surface.x() / ratio, surface.y() / ratio).toPoint());
    QWindow* const system = window.windowHandle();
    QPoint const step(0, 25);
    TestSupport::systemMouse(system, QEvent::MouseMove, centre - step * 2, Qt::NoButton, Qt::NoButton);
    TestSupport::systemMouse(system, QEvent::MouseButtonPress, centre - step * 2, Qt::LeftButton, Qt::LeftButton);
    for (int i = -1; i <= 2; ++i)
        TestSupport::systemMouse(system, QEvent::MouseMove, centre + step * i, Qt::NoButton, Qt::LeftButton);
    TestSupport::systemMouse(system, QEvent::MouseButtonRelease, centre + step * 2, Qt::LeftButton, Qt::NoButton);

    SharedImageSet const& labels = *screen.currentDataSet()->pixelwise()->labelMap;
    ImageDescriptor const& grid = labels.mem(0)->descriptor();
    auto const* values = static_cast<std::uint8_t const*>(labels.mem(0)->data());
    std::set<int> slices;
    std::size_t painted = 0;
    for (std::size_t i = 0; i < grid.voxelCount(); ++i)
        if (values[i] != 0)
        {
            ++painted;
            slices.insert(int(i / (std::size_t(grid.width()) * std::size_t(grid.height()))));
        }
    EXPECT_GT(painted, 20u) << "the stroke painted nothing";
    EXPECT_EQ(slices.size(), 1u) << "the stroke lies on " << slices.size() << " slices";
}

}    // namespace Ombrelix::AppTests
