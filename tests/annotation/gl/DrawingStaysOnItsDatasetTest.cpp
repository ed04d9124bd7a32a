// Boxes and lines belong to the image they are drawn on. On the demo project opened in its window, with the mouse and
// keys as the window system delivers them: a box given its first two clicks and a line given its first click, then
// the next dataset of the gallery; and a focused box, then a dataset without boxes. Nothing of the drawing or of the
// handles shows on the other dataset, and its first click adds nothing there. Each step is kept as
// "drawing-<n>-<step>.png" in the working folder.
#include "annotation/AnnotationView.h"
#include "app/MainView.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/view/GlBox.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/annotation/gl/ProjectWindowSupport.h"
#include "tests/app/LauncherRun.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tools/AnnotationPanel.h"
#include "tools/GeometricAnnotationsAction.h"
#include "widgets/GalleryWidget.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// The demo project's window on the Annotation screen with its first volume, the Geometric Annotations tool chosen
/// with F3, and a line type "Ruler" (magenta) beside the demo's landmark and box types.
class DrawingStaysOnItsDataset : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OMBRELIX_REQUIRE_OPENGL_WIDGETS();
        QString const demo = m_dir.path() + "/demo";
        AppTests::LauncherRun const written = AppTests::runProgram(TestSupport::builtProgram("ombrelix-demo-project"), {demo});
        ASSERT_EQ(written.exitCode, 0) << written.err;
        ASSERT_TRUE(TestSupport::startApplicationForWindows("DrawingStaysOnItsDataset"));
        m_opened = TestSupport::openProjectWindow(demo);
        ASSERT_TRUE(m_opened.controller);
        // A laptop's screen: slice views of about 360 x 250.
        window().resize(1366, 768);
        GeometricAnnotationType ruler;
        ruler.name = "Ruler";
        ruler.color = Eigen::Vector4d(1.0, 0.0, 1.0, 1.0);
        ruler.kind = GeometricAnnotationKind::LineMeasurement;
        project().geometricAnnotations()->types().push_back(ruler);

        window().findChild<QPushButton*>("SwitchToDetail")->click();
        DataDescriptor* first = nullptr;
        for (DataDescriptor* descriptor : screen().gallery()->elements())
            if (!first && descriptor->imageMetadata.slices > 1)
                first = descriptor;
        ASSERT_TRUE(first);
        project().switchDataSetWithProgress(*first, &window());
        window().activateWindow();
        ASSERT_TRUE(TestSupport::waitUntil([this] { return QGuiApplication::focusWindow() == window().windowHandle(); }));
        key(Qt::Key_F3);
        AnnotationPanel& panel = screen().panel();
        m_tool = dynamic_cast<GeometricAnnotationsAction*>(panel.actions()[std::size_t(panel.currentAction())].action.get());
        ASSERT_NE(m_tool, nullptr);
    }

    void TearDown() override
    {
        if (m_opened.controller)
            window().close();
        m_opened = {};
        TestSupport::settleEvents();
    }

    QMainWindow& window() const { return *m_opened.controller->window(); }
    AnnotationView& screen() const { return m_opened.controller->mainView()->annotationView(); }
    Project& project() const { return *m_opened.controller->project(); }
    DataSet& dataSet() const { return *screen().currentDataSet(); }
    std::vector<GeometricAnnotation> const& annotations() const { return dataSet().geometricAnnotations()->data()[0]; }

    void key(int code)
    {
        TestSupport::systemKey(code);
        TestSupport::settleEvents();
    }
    /// A left click at `at` of the widget, as the window system delivers it, the pointer coming from a little away.
    void click(QWidget* widget, QPoint const& at)
    {
        QPoint const inWindow = widget->mapTo(&window(), at);
        QWindow* const system = window().windowHandle();
        TestSupport::systemMouse(system, QEvent::MouseMove, inWindow - QPoint(3, 2), Qt::NoButton, Qt::NoButton);
        TestSupport::systemMouse(system, QEvent::MouseMove, inWindow, Qt::NoButton, Qt::NoButton);
        TestSupport::systemMouse(system, QEvent::MouseButtonPress, inWindow, Qt::LeftButton, Qt::LeftButton);
        TestSupport::systemMouse(system, QEvent::MouseButtonRelease, inWindow, Qt::LeftButton, Qt::NoButton);
        TestSupport::settleEvents();
    }
    void moveTo(QWidget* widget, QPoint const& at)
    {
        TestSupport::systemMouse(window().windowHandle(), QEvent::MouseMove, widget->mapTo(&window(), at), Qt::NoButton, Qt::NoButton);
        TestSupport::settleEvents();
    }
    /// The point of the slice view at (`x`, `y`) of its width and height, in the display widget's pixels.
    QPoint inView(int view, double x, double y) const
    {
        Eigen::Vector4i const rect = screen().display().sliceView(view).glView().viewport();
        double const ratio = screen().displayWidget()->devicePixelRatioF();
        return QPointF((rect[0] + x * rect[2]) / ratio, (rect[1] + y * rect[3]) / ratio).toPoint();
    }
    /// Clicks the table's row of the type, or of that type's annotation `row`.
    void clickRow(int type, int row = -1)
    {
        QTreeView* const table = m_tool->page().AnnotationsView;
        QStandardItem* item = m_tool->model().item(type);
        ASSERT_NE(item, nullptr);
        if (row >= 0)
            item = item->child(row);
        ASSERT_NE(item, nullptr);
        table->scrollTo(item->index());
        click(table->viewport(), table->visualRect(item->index()).center());
    }
    /// The display as drawn now, kept as "drawing-<n>-<step>.png".
    QImage shownDisplay(char const* step)
    {
        std::string const name = "drawing-" + std::to_string(++m_steps) + "-" + step + ".png";
        QImage const shot = TestSupport::keptWindowShot(&window(), name.c_str());
        QWidget* const display = screen().displayWidget();
        double const ratio = shot.devicePixelRatio();
        QRect const area(display->mapTo(&window(), QPoint(0, 0)) * ratio, display->size() * ratio);
        return shot.copy(area);
    }
    /// Whether a slice view shows the hint of a box waiting for its depth.
    bool depthHintShown() const
    {
        for (int view = 0; view < 3; ++view)
            for (GUI::ViewOverlay* overlay : screen().display().sliceView(view).addedOverlays())
                if (overlay->text() == GeometricAnnotationsAction::depthHintText)
                    return true;
        return false;
    }

    QTemporaryDir m_dir;
    Dadoru::LocalOpening m_opened;
    GeometricAnnotationsAction* m_tool = nullptr;
    int m_steps = 0;
};

QColor const rulerMagenta(255, 0, 255);

}    // namespace

TEST_F(DrawingStaysOnItsDataset, ABoxOrLineBegunOnOneDatasetIsNeitherShownNorFinishedOnTheNext)
{
    QWidget* const display = screen().displayWidget();
    DataDescriptor const* const first = &dataSet().descriptor;

    // A box: its type, A, and two clicks in the axial view, which wait for the depth.
    clickRow(1);
    key(Qt::Key_A);
    ASSERT_TRUE(m_tool->page().AddBoundingBox->isChecked());
    click(display, inView(0, 0.40, 0.40));
    click(display, inView(0, 0.55, 0.55));
    shownDisplay("box-two-clicks");
    ASSERT_TRUE(depthHintShown());

    key(Qt::Key_Right);
    ASSERT_NE(&dataSet().descriptor, first) << "Right did not move on";
    std::size_t const before = annotations().size();
    shownDisplay("box-next-dataset");
    EXPECT_FALSE(depthHintShown());
    EXPECT_EQ(m_tool->previewBox(), nullptr) << "the rectangle is drawn on the other dataset";
    click(display, inView(1, 0.5, 0.5));
    EXPECT_EQ(annotations().size(), before) << "the click in the coronal view finished the box begun on the other dataset";
    shownDisplay("box-first-click-there");

    // A line: its type, A, one click in the axial view, the pointer further on; then back to the first dataset.
    m_tool->page().AddBoundingBox->setChecked(false);
    clickRow(2);
    key(Qt::Key_A);
    ASSERT_TRUE(m_tool->page().AddLineMeasurement->isChecked());
    click(display, inView(0, 0.35, 0.45));
    moveTo(display, inView(0, 0.6, 0.5));
    ASSERT_GT(TestSupport::pixelsNear(shownDisplay("line-started"), rulerMagenta, 30), 0) << "the line being drawn is not shown";

    key(Qt::Key_Left);
    ASSERT_EQ(&dataSet().descriptor, first);
    std::size_t const there = annotations().size();
    EXPECT_EQ(TestSupport::pixelsNear(shownDisplay("line-other-dataset"), rulerMagenta, 30), 0);
    click(display, inView(0, 0.5, 0.3));
    EXPECT_EQ(annotations().size(), there) << "the click finished the line begun on the other dataset";
}

TEST_F(DrawingStaysOnItsDataset, TheHandlesOfAFocusedBoxStayWithItsDataset)
{
    // The demo's first volume holds one box: with the box type chosen, a click inside it focuses it.
    clickRow(1);
    Geometry::AlignedBox const* box = nullptr;
    for (GeometricAnnotation const& annotation : annotations())
        if (!box)
            box = std::get_if<Geometry::AlignedBox>(&annotation.geometry);
    ASSERT_NE(box, nullptr);
    // The slices through its middle: the axial slice shown at first lies on its lower face.
    screen().display().centerSliceViewsAt(box->center());
    TestSupport::settleEvents();
    ImageView2D& axial = screen().display().sliceView(0);
    Eigen::Vector3d const inside = axial.glView().viewState().project(box->center());
    double const ratio = screen().displayWidget()->devicePixelRatioF();
    click(screen().displayWidget(), QPointF(inside.x() / ratio, inside.y() / ratio).toPoint());
    ASSERT_TRUE(dataSet().geometricAnnotations()->focus());
    ASSERT_TRUE(m_tool->handleBox().visible());
    shownDisplay("box-focused");

    DataDescriptor const* const first = &dataSet().descriptor;
    key(Qt::Key_Right);
    ASSERT_NE(&dataSet().descriptor, first) << "Right did not move on";
    ASSERT_TRUE(annotations().empty()) << "the next dataset holds annotations";
    shownDisplay("handles-next-dataset");
    EXPECT_FALSE(m_tool->handleBox().visible()) << "the handles of the other dataset's box are drawn";

    // Away from the tool and back: still none.
    key(Qt::Key_F1);
    key(Qt::Key_F3);
    EXPECT_FALSE(m_tool->handleBox().visible());
}
