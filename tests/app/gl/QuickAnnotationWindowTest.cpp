#include "annotation/AnnotationView.h"
#include "app/AnnotationOnlyView.h"
#include "app/MainLoop.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/app/gui/WindowTestSupport.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/KeyTyping.h"
#include "tests/support/SystemInput.h"
#include "tools/AnnotationPanel.h"
#include "tools/ToolListWidgets.h"
#include "segmentation/DrawContourAction.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QToolButton>

namespace Ombrelix::AppTests {
namespace {

using namespace Dadoru;

/// Drags with the left button across the middle of the first view of the display, as a user's hand would.
void strokeAcrossFirstView(AnnotationView& screen)
{
    QWidget* const widget = screen.displayWidget();
    GUI::View* const view = screen.display().laidOutViews().front();
    Eigen::Vector4i const rect = view->glView().viewport();
    double const ratio = widget->devicePixelRatioF();
    QPointF const centre((rect[0] + rect[2] / 2.0) / ratio, (rect[1] + rect[3] / 2.0) / ratio);
    QPointF const step(rect[2] / ratio / 10.0, 0);
    auto send = [widget](QEvent::Type type, QPointF const& at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, at, widget->mapToGlobal(at.toPoint()), button, held, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseMove, centre - step, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, centre - step, Qt::LeftButton, Qt::LeftButton);
    for (int i = -3; i <= 3; ++i)
        send(QEvent::MouseMove, centre + step * (i / 3.0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, centre + step, Qt::LeftButton, Qt::NoButton);
}

std::size_t labelledVoxels(DataSet const& dataSet)
{
    SharedImageSet const& labels = *dataSet.pixelwise()->labelMap;
    auto const* values = static_cast<std::uint8_t const*>(labels.mem(0)->data());
    return std::size_t(std::count_if(values, values + labels.mem(0)->descriptor().voxelCount(), [](std::uint8_t v) { return v != 0; }));
}

void shoot(QWidget& window, QString const& name)
{
    for (int round = 0; round < 10; ++round)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(window.grab().toImage().save(QDir::currentPath() + "/" + name));
}

/// A click as the window system delivers it, at a point of `widget`: to the window, then whatever lies there.
void clickOn(QWidget& widget, QPoint const& at, Qt::MouseButton button = Qt::LeftButton)
{
    QPoint const inWindow = widget.mapTo(widget.window(), at);
    QWindow* const window = widget.window()->windowHandle();
    TestSupport::systemMouse(window, QEvent::MouseMove, inWindow, Qt::NoButton, Qt::NoButton);
    TestSupport::systemMouse(window, QEvent::MouseButtonPress, inWindow, button, button);
    TestSupport::systemMouse(window, QEvent::MouseButtonRelease, inWindow, button, Qt::NoButton);
}

/// Clicks the corners of a rectangle of the first view, given as fractions of the view from its centre, the last one
/// with the right button, which closes the contour.
void clickContourInFirstView(AnnotationView& screen, QRectF const& fractions)
{
    QWidget* const widget = screen.displayWidget();
    Eigen::Vector4i const rect = screen.display().laidOutViews().front()->glView().viewport();
    double const ratio = widget->devicePixelRatioF();
    QPointF const centre((rect[0] + rect[2] / 2.0) / ratio, (rect[1] + rect[3] / 2.0) / ratio);
    QSizeF const size(rect[2] / ratio, rect[3] / ratio);
    std::vector<QPointF> const corners{fractions.topLeft(), fractions.topRight(), fractions.bottomRight(), fractions.bottomLeft()};
    for (std::size_t i = 0; i < corners.size(); ++i)
        clickOn(*widget, (centre + QPointF(corners[i].x() * size.width(), corners[i].y() * size.height())).toPoint(),
                i + 1 == corners.size() ? Qt::RightButton : Qt::LeftButton);
}

/// Whether the whole of the widget can be seen inside its window.
bool wholeInSight(QWidget const& widget)
{
    QRect const inWindow(widget.mapTo(widget.window(), QPoint(0, 0)), widget.size());
    return widget.isVisible() && widget.visibleRegion() == QRegion(widget.rect()) && widget.window()->rect().contains(inWindow);
}

class QuickAnnotationWindowTest : public WindowTest
{
protected:
    /// A 40 x 30 x 6 volume of one grey value with anisotropic spacing, as NIfTI.
    QString volume()
    {
        auto image = IoTest::set(TestSupport::frame<std::uint8_t>({40, 30, 6}, std::vector<std::uint8_t>(40 * 30 * 6, 120), {2.0, 1.5, 3.0}));
        QString const path = m_dir.path() + "/volume.nii.gz";
        EXPECT_TRUE(IoTest::writeImage(*image, path));
        return path;
    }

    /// Quick annotation at a laptop's 1366 x 768 on a flat 64 x 48 slice, with Draw Contour chosen.
    std::unique_ptr<RezudediDeruvu> contourToolOnASliceAtLaptopSize()
    {
        std::unique_ptr<RezudediDeruvu> controller = RezudediDeruvu::quickAnnotation(std::nullopt);
        controller->window()->resize(1366, 768);
        controller->window()->show();
        auto image = IoTest::set(TestSupport::frame<std::uint8_t>({64, 48, 1}, std::vector<std::uint8_t>(64 * 48, 100)));
        QString const imagePath = m_dir.path() + "/slice.nii.gz";
        EXPECT_TRUE(IoTest::writeImage(*image, imagePath));
        AnnotationOnlyView& view = *controller->annotationOnlyView();
        EXPECT_TRUE(view.loadFromPath(imagePath, {}));
        AnnotationPanel& panel = view.annotationView().panel();
        panel.dropdown()->setCurrentIndex(panel.dropdown()->findText("Draw Contour"));
        return controller;
    }
};

// Renders the quick-annotation window after a brush stroke as "quick-annotation.png" in the test's working folder,
// for a person to look at.
TEST_F(QuickAnnotationWindowTest, TheAnnotateCommandPaintsAndSavesToItsTargetWithoutAsking)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs these tests under Xvfb)";
    QString const target = m_dir.path() + "/out.nii.gz";
    std::string image = volume().toStdString();
    std::string output = target.toStdString();
    std::vector<char*> argv{const_cast<char*>("ombrelix-dadoru"), const_cast<char*>("annotate"), image.data(), const_cast<char*>("-e"), output.data()};
    Utils::Expected<Args::ParsedArgs, int> const args = Args::parse(int(argv.size()), argv.data());
    ASSERT_TRUE(args);

    bool loadShown = true;
    QString imageName;
    std::size_t painted = 0;
    whenShowing<AnnotationOnlyView>([&](QMainWindow& window, AnnotationOnlyView& view) {
        window.resize(1280, 800);
        shoot(window, "quick-annotation-loaded.png");
        loadShown = view.findChild<QToolButton*>("Load")->isVisible();
        imageName = view.findChild<QLabel*>("ImageName")->text();
        AnnotationPanel& panel = view.annotationView().panel();
        panel.dropdown()->setCurrentIndex(panel.dropdown()->findText("Brush"));
        QKeyEvent plain(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier);
        view.annotationView().inputEvent(&plain);
        strokeAcrossFirstView(view.annotationView());
        QKeyEvent adaptive(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier);
        view.annotationView().inputEvent(&adaptive);
        painted = labelledVoxels(*view.annotationView().currentDataSet());
        shoot(window, "quick-annotation.png");
        view.findChild<QToolButton*>("Save")->click();
        window.close();
        if (window.isVisible())
        {
            ADD_FAILURE() << "the window asked to keep unsaved edits";
            QApplication::exit();
        }
    });
    EXPECT_EQ(runMainLoop(*args, {}), 0);
    EXPECT_FALSE(loadShown) << "an image from the command line hides Load";
    EXPECT_EQ(imageName, "volume.nii.gz");
    // A stroke of the first brush, a few percent of the field of view across, over the 40 x 30 image.
    EXPECT_GT(painted, 4u);
    std::vector<QString> saveBoxes;
    for (auto const& box : boxes())
        saveBoxes.push_back(box.title);
    EXPECT_EQ(saveBoxes, std::vector<QString>{"Export successful"}) << "no file dialog, no question";

    QProcess python;
    python.start("/usr/bin/python3", {"-c", R"(
import sys, nibabel, numpy
image = nibabel.load(sys.argv[1])
data = numpy.asarray(image.dataobj).squeeze()
print(data.shape, int(numpy.count_nonzero(data)), sorted(set(numpy.unique(data).tolist())), numpy.round(numpy.diag(image.affine)[:3], 3).tolist())
)",
                                      target});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(),
              "(40, 30, 6) " + std::to_string(painted) + " [0, 1] [-2.0, -1.5, 3.0]");
}

// Renders the window as the wizard opens it (Load shown, no image yet) and the chooser of a file that holds two image
// sets, as "quick-annotation-empty.png" and "quick-annotation-chooser.png", for a person to look at.
TEST_F(QuickAnnotationWindowTest, TheEmptyWindowAndTheChooserOfSeveralImageSets)
{
    OMBRELIX_REQUIRE_OPENGL();
    std::unique_ptr<RezudediDeruvu> const controller = RezudediDeruvu::quickAnnotation(std::nullopt);
    QMainWindow& window = *controller->window();
    window.resize(1280, 800);
    shoot(window, "quick-annotation-empty.png");

    auto first = IoTest::set(TestSupport::frame<std::uint8_t>({64, 48, 1}, std::vector<std::uint8_t>(64 * 48, 90)));
    auto second = IoTest::set(TestSupport::frame<std::uint8_t>({32, 32, 12}, std::vector<std::uint8_t>(32 * 32 * 12, 160)));
    first->setName("Topogram");
    second->setName("Abdomen");
    QString const path = m_dir.path() + "/two.oxf";
    ASSERT_TRUE(IoTest::writeOxf({first.get(), second.get()}, path));
    QImage chooser;
    QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::Dialog, [&](QtHelpers::DialogRequest const& request) {
        request.widget->show();
        for (int round = 0; round < 5; ++round)
            QApplication::processEvents();
        chooser = request.widget->grab().toImage();
        auto* list = request.widget->findChild<QListWidget*>("Datasets");
        emit list->itemActivated(list->item(0));
        return std::optional(answerCode(QDialog::Accepted));
    });
    ASSERT_TRUE(controller->annotationOnlyView()->loadFromPath(path, {}));
    EXPECT_TRUE(chooser.save(QDir::currentPath() + "/quick-annotation-chooser.png"));
    EXPECT_EQ(controller->project()->currentDataSet->image->name(), "Dataset");
    EXPECT_EQ(controller->project()->currentDataSet->image->get(0)->descriptor().slices(), 12) << "Abdomen sorts first";
    shoot(window, "quick-annotation-chosen.png");
    window.close();
}

// nibabel's 4D example (two frames of 128 x 96 x 24): a stroke on the second frame lands in the second frame of the
// saved label map, the first stays empty.
TEST_F(QuickAnnotationWindowTest, AStrokeLandsInTheFrameShown)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    QString const example = "/usr/lib/python3/dist-packages/nibabel/tests/data/example4d.nii.gz";
    if (!QFileInfo::exists(example))
        GTEST_SKIP() << "needs python3-nibabel's test data";
    std::unique_ptr<RezudediDeruvu> const controller = RezudediDeruvu::quickAnnotation(std::nullopt);
    QMainWindow& window = *controller->window();
    window.resize(1280, 800);
    window.show();
    AnnotationOnlyView& view = *controller->annotationOnlyView();
    ASSERT_TRUE(view.loadFromPath(example, {}));
    QString const target = m_dir.path() + "/frames.nii.gz";
    view.setSaveUrl(Filesystem::Url(Filesystem::Path(target.toStdString())));
    shoot(window, "quick-annotation-4d-loaded.png");

    AnnotationView& screen = view.annotationView();
    TestSupport::pressKeyOn(screen.displayWidget(), Qt::Key_PageUp);
    ASSERT_EQ(screen.currentDataSet()->image->focus(), 1);
    AnnotationPanel& panel = screen.panel();
    panel.dropdown()->setCurrentIndex(panel.dropdown()->findText("Brush"));
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier);
    QApplication::sendEvent(screen.displayWidget(), &plain);
    strokeAcrossFirstView(screen);
    QKeyEvent adaptive(QEvent::KeyRelease, Qt::Key_X, Qt::NoModifier);
    QApplication::sendEvent(screen.displayWidget(), &adaptive);
    shoot(window, "quick-annotation-4d-painted.png");
    view.findChild<QToolButton*>("Save")->click();
    // A format of all layers leaves out layers without labels: this one has them, in the second frame alone.
    QString const allLayers = m_dir.path() + "/frames.oxf";
    view.setSaveUrl(Filesystem::Url(Filesystem::Path(allLayers.toStdString())));
    view.findChild<QToolButton*>("Save")->click();
    window.close();
    Utils::Expected<OwningDataList> const written = OmbrelixFile(allLayers.toStdString()).load();
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(written->size(), 1u);
    auto const* labelMap = dynamic_cast<SharedImageSet const*>((*written)[0]);
    ASSERT_TRUE(labelMap && labelMap->size() == 2);
    EXPECT_TRUE(labelMap->get(0)->isAllZero());
    EXPECT_FALSE(labelMap->get(1)->isAllZero());

    QProcess python;
    python.start("/usr/bin/python3", {"-c", R"(
import sys, nibabel, numpy
data = numpy.asarray(nibabel.load(sys.argv[1]).dataobj)
print(data.shape, [int(numpy.count_nonzero(data[..., frame])) > 0 for frame in range(data.shape[-1])])
)",
                                      target});
    ASSERT_TRUE(python.waitForFinished(60000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    EXPECT_EQ(python.readAllStandardOutput().trimmed().toStdString(), "(128, 96, 24, 2) [False, True]");
}

// At 1366 x 768 with the nineteen labels of quick annotation, Draw Contour keeps "Accept" in sight once a contour is
// closed, and a Save with a contour still pending writes it rather than reporting the label map's old zeros as saved.
// Renders "quick-annotation-contour-pending.png" for a person to look at.
TEST_F(QuickAnnotationWindowTest, APendingContourStaysAcceptableAndIsSaved)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    std::unique_ptr<RezudediDeruvu> const controller = contourToolOnASliceAtLaptopSize();
    QMainWindow& window = *controller->window();
    AnnotationOnlyView& view = *controller->annotationOnlyView();
    AnnotationView& screen = view.annotationView();
    ASSERT_NE(screen.currentDataSet(), nullptr);
    DrawContourAction* tool = nullptr;
    for (auto const& record : screen.panel().actions())
        if (auto* contours = dynamic_cast<DrawContourAction*>(record.action.get()))
            tool = contours;
    ASSERT_NE(tool, nullptr);
    shoot(window, "quick-annotation-contour-tool.png");

    auto* accept = window.findChild<QPushButton*>("AcceptContourButton");
    // Space starts a contour, as the Draw button's tooltip says.
    TestSupport::pressKeyOn(screen.displayWidget(), Qt::Key_Space);
    ASSERT_TRUE(tool->isDrawing());
    clickContourInFirstView(screen, QRectF(QPointF(-0.15, -0.3), QPointF(0.15, -0.05)));
    ASSERT_TRUE(tool->isDrawing());
    shoot(window, "quick-annotation-contour-pending.png");
    EXPECT_TRUE(accept->isEnabled());
    EXPECT_TRUE(wholeInSight(*accept)) << "Accept was pushed out of sight";
    clickOn(*accept, accept->rect().center());
    EXPECT_FALSE(tool->isDrawing()) << "the click where Accept shows did not accept";
    std::size_t const accepted = labelledVoxels(*screen.currentDataSet());
    EXPECT_GT(accepted, 0u);

    // A second contour, left pending: Save writes it with the first.
    TestSupport::pressKeyOn(screen.displayWidget(), Qt::Key_Space);
    ASSERT_TRUE(tool->isDrawing());
    clickContourInFirstView(screen, QRectF(QPointF(-0.15, 0.05), QPointF(0.15, 0.3)));
    ASSERT_TRUE(tool->isDrawing());
    QString const target = m_dir.path() + "/contours.oxf";
    view.setSaveUrl(Filesystem::Url(Filesystem::Path(target.toStdString())));
    auto* save = view.findChild<QToolButton*>("Save");
    clickOn(*save, save->rect().center());
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes().back().title, "Export successful");
    Utils::Expected<OwningDataList> const written = OmbrelixFile(target.toStdString()).load();
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(written->size(), 1u);
    auto const* labelMap = dynamic_cast<SharedImageSet const*>((*written)[0]);
    ASSERT_NE(labelMap, nullptr);
    auto const* values = static_cast<std::uint8_t const*>(labelMap->mem(0)->data());
    std::size_t const saved = std::size_t(std::count_if(values, values + labelMap->mem(0)->descriptor().voxelCount(), [](std::uint8_t v) { return v != 0; }));
    EXPECT_GT(saved, accepted + accepted / 2) << "the pending contour was not saved";
    EXPECT_EQ(saved, labelledVoxels(*screen.currentDataSet()));
    window.close();
}

// A contour drawn and never accepted is an unsaved edit like any other: closing the window asks before it goes.
TEST_F(QuickAnnotationWindowTest, ClosingWithAContourNeverAcceptedAsksAboutIt)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    std::unique_ptr<RezudediDeruvu> const controller = contourToolOnASliceAtLaptopSize();
    QMainWindow& window = *controller->window();
    AnnotationOnlyView& view = *controller->annotationOnlyView();
    AnnotationView& screen = view.annotationView();
    ASSERT_NE(screen.currentDataSet(), nullptr);
    TestSupport::pressKeyOn(screen.displayWidget(), Qt::Key_Space);
    clickContourInFirstView(screen, QRectF(QPointF(-0.15, -0.3), QPointF(0.15, -0.05)));

    window.close();
    ASSERT_EQ(boxes().size(), 1u) << "the window closed without asking about the contour";
    EXPECT_EQ(boxes().front().title, "Unsaved annotations");
    EXPECT_TRUE(window.isVisible()) << "Cancel closed the window";
    EXPECT_GT(labelledVoxels(*screen.currentDataSet()), 0u) << "the contour is gone after Cancel";

    clickInBoxes("Discard");
    window.close();
    EXPECT_FALSE(window.isVisible());
}

}    // namespace
}    // namespace Ombrelix::AppTests
