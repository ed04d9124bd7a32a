#include "annotation/AnnotationForm.h"
#include "annotation/AnnotationView.h"
#include "app/DemoProject.h"
#include "app/LocalProjectOpening.h"
#include "app/MainView.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/TextRenderer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlVolumeView.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/ImageView3D.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/annotation/gl/ProjectWindowSupport.h"
#include "tests/sdk/view/ViewTestSupport.h"
#include "utils/DadoruSettings.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// The demo project, made in `dir`, opened in a window.
Dadoru::LocalOpening openDemoProject(QTemporaryDir const& dir)
{
    Utils::Expected<void> const created = Dadoru::createDemoProject(dir.path() + "/demo");
    EXPECT_TRUE(created) << (created ? "" : created.error());
    return created ? TestSupport::openProjectWindow(dir.path() + "/demo") : Dadoru::LocalOpening{};
}

/// The demo project, made in a temporary folder, opened in its window once the application has started as for
/// windows (settings of the test name "AnnotationRender").
struct DemoWindow
{
    DemoWindow()
        : started(TestSupport::startApplicationForWindows("AnnotationRender")),
          opened(started ? openDemoProject(dir) : Dadoru::LocalOpening{})
    {
    }
    ~DemoWindow()
    {
        if (opened.controller)
            window()->close();
    }
    DemoWindow(DemoWindow const&) = delete;
    DemoWindow& operator=(DemoWindow const&) = delete;

    bool isOpen() const { return opened.controller != nullptr; }
    QMainWindow* window() const { return opened.controller->window(); }
    Project& project() const { return *opened.controller->project(); }
    Dadoru::MainView& main() const { return *opened.controller->mainView(); }
    GUI::QtDisplayWidget& displayWidget() const { return *main().annotationView().displayWidget(); }

    QTemporaryDir dir;
    bool started;
    Dadoru::LocalOpening opened;
};

/// Handles events until the widget's warm-up has finished; the widget's size when its context was there, none when the
/// warm-up did not finish.
std::optional<QSize> waitForTheWarmUp(GUI::QtDisplayWidget const& widget)
{
    std::optional<QSize> targetMadeAt;
    QDeadlineTimer const deadline(60000);
    while (widget.warmUpPending() && !deadline.hasExpired())
    {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (widget.context() && !targetMadeAt)
            targetMadeAt = widget.size();
    }
    return widget.warmUpPending() ? std::nullopt : targetMadeAt;
}

}    // namespace

// The Annotation screen of the demo project in its three layouts, kept as "annotation-2d.png", "annotation-mpr.png"
// and "annotation-3d.png" in the test's working folder for a person to look at.
TEST(AnnotationRender, DemoDatasetsIn2DMprAnd3DLayouts)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    DemoWindow const demo;
    ASSERT_TRUE(demo.started && demo.isOpen());
    QMainWindow* window = demo.window();
    Project& project = demo.project();
    AnnotationView& screen = demo.main().annotationView();

    DataDescriptor* flat = nullptr;
    DataDescriptor* volume = nullptr;
    for (auto const& descriptor : project.descriptors)
        (descriptor->imageMetadata.slices > 1 ? volume : flat) = descriptor.get();
    ASSERT_TRUE(flat && volume);

    project.switchDataSetWithProgress(*flat, window);
    ASSERT_EQ(screen.currentDataSet()->descriptor.id, flat->id);
    EXPECT_EQ(demo.main().currentScreen(), 1) << "loading a dataset shows the Annotation screen";
    QImage const flatShot = TestSupport::keptWindowShot(window, "annotation-2d.png");
    EXPECT_EQ(screen.display().laidOutViews().size(), 1u);

    project.switchDataSetWithProgress(*volume, window);
    QImage const mprShot = TestSupport::keptWindowShot(window, "annotation-mpr.png");
    EXPECT_EQ(screen.display().laidOutViews().size(), 4u);
    // Liver is drawn in the label colour, its outline too.
    auto const& labels = project.pixelwise()->types();
    auto const liver = std::find_if(labels.begin(), labels.end(), [](PixelwiseLabelType const& label) { return label.name == "Liver"; });
    ASSERT_NE(liver, labels.end());
    QColor const liverColour = QColor::fromRgbF(liver->color[0], liver->color[1], liver->color[2]);
    EXPECT_GT(TestSupport::pixelsNear(mprShot, liverColour, 60), 50);

    QKeyEvent ctrl4(QEvent::KeyPress, Qt::Key_4, Qt::ControlModifier, 13, 0, 0);
    screen.inputEvent(&ctrl4);
    QImage const volumeShot = TestSupport::keptWindowShot(window, "annotation-3d.png");
    EXPECT_EQ(screen.display().laidOutViews().size(), 1u);
    EXPECT_EQ(screen.display().laidOutViews().front(), &screen.display().volumeView());
    EXPECT_NE(mprShot, volumeShot);
    (void)flatShot;
}

// Another dataset shows a view a turn of the event loop (its four views drawn at once stilled a loaded machine's window
// for longer than a turn may last), also when the dataset opened while another screen showed, and so do the labels
// another user recoloured; what the window shows then is the whole frame.
TEST(AnnotationRender, AnotherDatasetOrLabelColourIsDrawnAViewATurnAndTheWindowEndsShowingItWhole)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    DemoWindow const demo;
    ASSERT_TRUE(demo.started && demo.isOpen());
    QMainWindow* window = demo.window();
    Project& project = demo.project();
    Dadoru::MainView& main = demo.main();
    AnnotationView& screen = main.annotationView();
    GUI::QtDisplayWidget& widget = demo.displayWidget();
    ViewTests::DrawingRecord drawing;
    for (GUI::View* view : screen.display().views())
        view->glView().addObject(&drawing);
    std::vector<DataDescriptor*> volumes;
    for (auto const& descriptor : project.descriptors)
        if (descriptor->imageMetadata.slices > 1)
            volumes.push_back(descriptor.get());
    ASSERT_EQ(volumes.size(), 2u);
    project.switchDataSetWithProgress(*volumes.front(), window);
    (void)TestSupport::keptWindowShot(window, "annotation-first.png");

    auto const expectDrawnAViewATurn = [&](std::function<void()> const& change) {
        std::size_t const before = drawing.draws().size();
        change();
        QDeadlineTimer const deadline(20000);
        for (int turn = 0; (turn < 10 || widget.viewsLeftToDraw() || widget.readPending()) && !deadline.hasExpired(); ++turn)
        {
            QApplication::processEvents();
            ++drawing.turn;
        }
        EXPECT_FALSE(widget.viewsLeftToDraw());
        EXPECT_FALSE(widget.readPending());
        // The window paints what was read.
        for (int turn = 0; turn < 3; ++turn)
            QApplication::processEvents();
        std::vector<ViewTests::DrawingRecord::Draw> const draws = drawing.draws();
        std::set<int> turns;
        std::set<GlView const*> views;
        for (auto draw = draws.begin() + std::ptrdiff_t(before); draw != draws.end(); ++draw)
        {
            turns.insert(draw->turn);
            views.insert(draw->view);
        }
        std::size_t const shown = screen.display().laidOutViews().size();
        EXPECT_EQ(draws.size() - before, shown);
        EXPECT_EQ(views.size(), shown);
        EXPECT_EQ(turns.size(), shown) << "views drawn in one turn";
        // What the screen shows, read back from the display, against a frame of the widget drawn whole.
        QRect const area(widget.mapTo(window, QPoint(0, 0)), widget.size());
        QImage const onScreen = window->screen()->grabWindow(window->winId(), area.x(), area.y(), area.width(), area.height()).toImage();
        QImage const whole = widget.grabFramebuffer();
        EXPECT_EQ(onScreen.size(), whole.size());
        // A frame drawn again may round the blended labels apart by a level or two.
        EXPECT_LE(ViewTests::differenceOf(onScreen, whole).largest, 3);
        return onScreen;
    };
    for (bool fromAnotherScreen : {false, true})
    {
        SCOPED_TRACE(fromAnotherScreen ? "opened from the Database screen" : "opened on the Annotation screen");
        DataDescriptor& next = *volumes.at(&project.currentDataSet->descriptor == volumes.front() ? 1 : 0);
        if (fromAnotherScreen)
        {
            main.switchToGallery();
            QApplication::processEvents();
        }
        (void)expectDrawnAViewATurn([&] { project.switchDataSetWithProgress(next, window); });
        ASSERT_EQ(&screen.currentDataSet()->descriptor, &next);
    }

    // The layers' labels change as another user's configuration brings them: a label added, or only a colour.
    auto& labels = project.pixelwise()->types();
    auto const colourOf = [&labels](QString const& name) -> Eigen::Vector4d& {
        return std::find_if(labels.begin(), labels.end(), [&name](PixelwiseLabelType const& label) { return label.name == name; })->color;
    };
    ASSERT_EQ(labels.size(), 3u) << "Background, Liver and Kidney";
    struct Recolour
    {
        char const* label;
        QColor colour;
        bool coloursOnly;
    };
    for (auto const& [label, colour, coloursOnly] : {Recolour{"Liver", QColor(0, 255, 0), false}, Recolour{"Kidney", QColor(255, 0, 255), true}})
    {
        SCOPED_TRACE(coloursOnly ? "a label recoloured alone" : "a label recoloured with the layers' signals");
        int const before = TestSupport::pixelsNear(widget.grabFramebuffer(), colour, 60);
        QImage const recoloured = expectDrawnAViewATurn([&] {
            if (!coloursOnly)
                project.layersAboutToChange.emitSignal();
            colourOf(label) = Eigen::Vector4d(colour.redF(), colour.greenF(), colour.blueF(), 1.0);
            (coloursOnly ? project.labelColoursChanged : project.layersChanged).emitSignal();
        });
        EXPECT_GT(TestSupport::pixelsNear(recoloured, colour, 60), before + 50);
    }
}

// The Annotation screen's views are laid out while the screen is hidden at the size the screen first shows them at, so
// that its first showing makes no target of a passing size, which llvmpipe clears and draws while the window waits.
TEST(AnnotationRender, TheViewsWarmUpAtTheSizeTheScreenFirstShowsThemAt)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    DemoWindow const demo;
    ASSERT_TRUE(demo.started && demo.isOpen());
    GUI::QtDisplayWidget& widget = demo.displayWidget();
    std::optional<QSize> const targetMadeAt = waitForTheWarmUp(widget);
    ASSERT_TRUE(targetMadeAt);
    EXPECT_FALSE(widget.isVisible());

    std::vector<QSize> shownAt;
    new UI::LambdaFilter(&widget, [&](QObject*, QEvent* event) {
        if (event->type() == QEvent::Resize)
            shownAt.push_back(static_cast<QResizeEvent*>(event)->size());
        return false;
    });
    // Shown by its button, without a dataset: the top bar keeps its height.
    demo.window()->findChild<QPushButton*>("SwitchToDetail")->click();
    TestSupport::settleEvents();
    ASSERT_TRUE(widget.isVisible());
    // No other size reaches it as it shows.
    for (QSize const& size : shownAt)
        EXPECT_EQ(size, *targetMadeAt) << size.width() << " x " << size.height() << " against " << targetMadeAt->width()
                                       << " x " << targetMadeAt->height();
}

// The warm-up draws what the first dataset's frame draws: that frame compiles no program and adds no glyph to the
// texts' atlas, which uploads it whole (each held the window's thread for milliseconds, three times that at a load
// of 15).
TEST(AnnotationRender, TheFirstDatasetAfterTheWarmUpCompilesNoProgramAndUploadsNoGlyphs)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    DemoWindow const demo;
    ASSERT_TRUE(demo.started && demo.isOpen());
    GUI::QtDisplayWidget& widget = demo.displayWidget();
    ASSERT_TRUE(waitForTheWarmUp(widget));
    // Programs built and atlases uploaded in the widget's context.
    auto const built = [&] {
        widget.makeCurrent();
        std::pair<std::size_t, std::size_t> const counts{GL::Program::sharedCount(),
                                                         GL::InstanceManagerBase::lookup<GL::TextRenderer>()->atlasUploads()};
        widget.doneCurrent();
        return counts;
    };
    auto const warmedUp = built();
    EXPECT_GT(warmedUp.first, 0u);
    EXPECT_GT(warmedUp.second, 0u);
    demo.project().switchDataSetWithProgress(*TestSupport::lastVolume(demo.project()), demo.window());
    TestSupport::settleEvents();
    QDeadlineTimer const deadline(20000);
    while ((widget.viewsLeftToDraw() || widget.readPending()) && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(widget.viewsLeftToDraw());
    EXPECT_EQ(built().first, warmedUp.first) << "programs";
    EXPECT_EQ(built().second, warmedUp.second) << "atlas uploads";
}

// A volume as large as those the 3D view draws coarsely while dragged comes up coarse in the 3D view, and the window
// draws the sharp frame by itself, without any input.
TEST(AnnotationRender, ALargeVolumeComesUpCoarseIn3DAndSharpensByItself)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    QTemporaryDir dir;
    ASSERT_TRUE(TestSupport::startApplicationForWindows("AnnotationRenderCoarse"));
    {
        DadoruSettings settings;
        settings.m_volumeRendererInteractionLod = 2;
        settings.m_volumeRendererInteractionLodSizeThreshold = 0;    // the demo volume counts as large
    }
    Dadoru::LocalOpening opened = openDemoProject(dir);
    ASSERT_TRUE(opened.controller);
    QMainWindow* window = opened.controller->window();
    Project& project = *opened.controller->project();
    AnnotationView& screen = opened.controller->mainView()->annotationView();
    DataDescriptor* const volume = TestSupport::lastVolume(project);
    ASSERT_TRUE(volume);
    TestSupport::settleEvents();

    GlVolumeView const& rays = screen.display().volumeView().volumeView();
    project.switchDataSetWithProgress(*volume, window);
    EXPECT_TRUE(rays.sharpFramePending());
    QDeadlineTimer const deadline(10000);
    while (rays.sharpFramePending() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_FALSE(rays.sharpFramePending()) << "the sharp frame was never drawn";
    window->close();
}
