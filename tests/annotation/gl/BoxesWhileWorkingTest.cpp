// A user works on a volume of the demo project whose shown frame holds 300 bounding boxes: paints with the brush,
// pans the axial view with the middle button, scrolls its slices with the wheel and paints again.
// After each step the window shows the boxes as drawing them anew does: the picture the view keeps of them while
// they do not change never lags behind the step. Each step is kept as "boxes-<n>-<step>.png" in the working folder.
#include "annotation/AnnotationView.h"
#include "app/MainView.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/annotation/gl/ProjectWindowSupport.h"
#include "tests/app/LauncherRun.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <functional>

using namespace Ombrelix;

namespace {

/// Presses `button` at `from`, moves to `to` in steps and lets go.
void drag(QWidget* display, QPointF const& from, QPointF const& to, Qt::MouseButton button)
{
    TestSupport::sendMouse(display, QEvent::MouseMove, from, Qt::NoButton, button);
    TestSupport::sendMouse(display, QEvent::MouseButtonPress, from, button, button);
    for (int step = 1; step <= 10; ++step)
        TestSupport::sendMouse(display, QEvent::MouseMove, from + (to - from) * step / 10.0, button, button);
    TestSupport::sendMouse(display, QEvent::MouseButtonRelease, to, Qt::NoButton, button);
}

void turnWheel(QWidget* display, QPointF const& at, int notches)
{
    QWheelEvent event(at, display->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(display, &event);
}

/// The part of the window that shows the view.
QImage viewIn(QImage const& window, Eigen::Vector4i const& rect, double pixelRatio)
{
    return window.copy(QRect(int(rect[0] / pixelRatio), int(rect[1] / pixelRatio), int(rect[2] / pixelRatio), int(rect[3] / pixelRatio)));
}

}    // namespace

TEST(BoxesWhileWorking, TheWindowShowsTheBoxesAsDrawnAnewAfterEachStep)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    QTemporaryDir dir;
    QString const demo = dir.path() + "/demo";
    AppTests::LauncherRun const written = AppTests::runProgram(TestSupport::builtProgram("ombrelix-demo-project"), {demo});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    ASSERT_TRUE(TestSupport::startApplicationForWindows("BoxesWhileWorking"));
    Dadoru::LocalOpening opened = TestSupport::openProjectWindow(demo);
    ASSERT_TRUE(opened.controller);
    QMainWindow* window = opened.controller->window();
    AnnotationView& screen = opened.controller->mainView()->annotationView();
    Project& project = *opened.controller->project();
    DataDescriptor* volume = nullptr;
    for (auto const& descriptor : project.descriptors)
        if (!volume && descriptor->imageMetadata.slices > 1)
            volume = descriptor.get();
    ASSERT_TRUE(volume);
    window->findChild<QPushButton*>("SwitchToDetail")->click();
    project.switchDataSetWithProgress(*volume, window);
    ASSERT_TRUE(screen.currentDataSet());
    DataSet::GeometricAnnotationData* findings = screen.currentDataSet()->geometricAnnotations();
    ASSERT_NE(findings, nullptr);

    // 300 boxes ("Lesion box", green) over the axial view's middle, each deep enough to meet the slice the axial view
    // scrolls to below.
    GUI::QtDisplayWidget* display = screen.displayWidget();
    ImageView2D& axial = screen.display().sliceView(0);
    Eigen::Vector4i const rect = axial.glView().viewport();
    for (int i = 0; i < 300; ++i)
    {
        QPointF const at(rect[0] + (0.25 + 0.5 * (i % 20) / 20.0) * rect[2], rect[1] + (0.25 + 0.5 * (i / 20) / 15.0) * rect[3]);
        Eigen::Vector3d const corner = axial.sliceView().worldAt({at.x(), at.y()});
        findings->add(0, {1, Geometry::AlignedBox(corner - Eigen::Vector3d(4, 3, 20), corner + Eigen::Vector3d(4, 3, 20))});
    }
    ASSERT_GE(findings->data()[0].size(), 300u);
    GeometricAnnotation const first = findings->data()[0].front();

    QPointF const middle(rect[0] + 0.5 * rect[2], rect[1] + 0.5 * rect[3]);
    struct Step
    {
        char const* name;
        std::function<void()> take;
    };
    Step const steps[] = {
        {"boxes-added", [] {}},
        {"painted", [&] {
             TestSupport::pressKey(screen, QEvent::KeyPress, Qt::Key_F4);
             TestSupport::pressKey(screen, QEvent::KeyPress, Qt::Key_X);
             drag(display, middle - QPointF(60, 20), middle + QPointF(60, 30), Qt::LeftButton);
             TestSupport::pressKey(screen, QEvent::KeyRelease, Qt::Key_X);
         }},
        {"panned", [&] { drag(display, middle, middle + QPointF(37, -21), Qt::MiddleButton); }},
        {"scrolled", [&] { turnWheel(display, middle, 3); }},
        {"painted-again", [&] {
             TestSupport::pressKey(screen, QEvent::KeyPress, Qt::Key_X);
             drag(display, middle + QPointF(-40, 50), middle + QPointF(50, 60), Qt::LeftButton);
             TestSupport::pressKey(screen, QEvent::KeyRelease, Qt::Key_X);
         }},
    };
    // Frames that change nothing the boxes draw, as the cursor's: the view then shows its kept picture of them, also
    // when the next step begins.
    auto const showKeptPicture = [&] {
        for (int frame = 0; frame < 2; ++frame)
        {
            axial.update();
            TestSupport::settleEvents();
        }
    };
    double const ratio = display->devicePixelRatioF();
    int stepsKept = 0;
    for (Step const& step : steps)
    {
        SCOPED_TRACE(step.name);
        showKeptPicture();
        step.take();
        TestSupport::settleEvents();
        showKeptPicture();
        std::string const name = "boxes-" + std::to_string(++stepsKept) + "-" + step.name;
        QImage const shown = viewIn(TestSupport::keptWindowShot(window, (name + ".png").c_str()), rect, ratio);
        // The same annotation set again: the boxes are made anew and drawn as they are.
        findings->change(0, 0, first);
        QImage const anew = viewIn(TestSupport::keptWindowShot(window, (name + "-anew.png").c_str()), rect, ratio);
        // Hundreds of outlines over each other round their soft rims differently blended once or one by one: a few
        // levels; a box out of place would differ by a hundred.
        ViewTests::PictureDifference const difference = ViewTests::differenceOf(shown, anew);
        EXPECT_LE(difference.largest, 8) << difference.pixels << " pixels differ";
        EXPECT_GT(TestSupport::pixelsNear(shown, QColor(70, 190, 70), 30), 500);
    }
    window->close();
    opened = {};
    TestSupport::settleEvents();
}
