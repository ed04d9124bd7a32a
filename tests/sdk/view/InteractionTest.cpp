#include "sdk/gl/FullscreenPass.h"
#include "sdk/gl/GlContextQt.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/Program.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/view/Adapters.h"
#include "sdk/view/DefaultEventHandlers.h"
#include "sdk/view/DisplayTarget.h"
#include "sdk/view/DisplayWarmUp.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/GlObject.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "sdk/view/RadiologyViewOverlays.h"
#include "tests/sdk/view/Phantom.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QOpenGLContext>
#include <QOpenGLWidget>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <Eigen/LU>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

using namespace Ombrelix;
using namespace Ombrelix::ViewTests;

namespace {

class PhantomViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (GUI::View* view : display.views())
        {
            view->setVisibleData({phantom.ct.get(), phantom.labels.get()});
            view->glView().setViewport({0, 0, 128, 128}, 128);
            view->reset();
        }
    }

    GUI::MouseEvent mouse(GUI::MouseEvent::Type type, Eigen::Vector2d const& position, GUI::MouseEvent::Button button = GUI::MouseEvent::NoButton,
                          int modifiers = GUI::NoModifier)
    {
        GUI::MouseEvent event;
        event.type = type;
        event.button = button;
        event.buttons = type == GUI::MouseEvent::Release ? 0 : button;
        event.modifiers = modifiers;
        event.position = position;
        return event;
    }

    Phantom phantom;
    GUI::RadiologyDisplay display;
};

/// Consumes every mouse event and counts them.
class Recorder : public GUI::EventHandler
{
public:
    explicit Recorder(int& count) : m_count(count) {}
    GUI::EventResult handleMouseEvent(GUI::MouseEvent const&) override
    {
        ++m_count;
        return GUI::EventResult::consumed();
    }

private:
    int& m_count;
};

}    // namespace

TEST_F(PhantomViews, APixelOfASliceViewMapsToTheVoxelUnderIt)
{
    ImageView2D& axial = display.sliceView(0);
    axial.glView().setViewport({0, 0, 64, 64}, 64);
    axial.sliceView().setScale(1.0);    // one millimetre, one voxel per pixel
    Slice slice = axial.sliceView().glSlice().slice();
    slice.setCenter(phantom.world({31.5, 31.5, 20}));
    axial.sliceView().glSlice().setSlice(slice);

    SharedImage const& frame = *phantom.ct->get(0);
    for (Eigen::Vector2i const& pixel : {Eigen::Vector2i(0, 0), Eigen::Vector2i(10, 50), Eigen::Vector2i(63, 7), Eigen::Vector2i(40, 32)})
    {
        Eigen::Vector3d const voxel = frame.worldToPixel(axial.sliceView().worldAt(pixel.cast<double>() + Eigen::Vector2d(0.5, 0.5)));
        // The axial view shows the patient's front at the top: rows of the view are rows of the image.
        EXPECT_TRUE(voxel.isApprox(Eigen::Vector3d(pixel.x(), pixel.y(), 20), 1e-9)) << voxel.transpose();
    }

    // Ctrl+click moves the shared cursor there: the other slice views pass through the voxel, centred on it.
    axial.dispatchMouseEvent(mouse(GUI::MouseEvent::Press, {10.5, 50.5}, GUI::MouseEvent::LeftButton, GUI::ControlModifier));
    axial.dispatchMouseEvent(mouse(GUI::MouseEvent::Release, {10.5, 50.5}, GUI::MouseEvent::LeftButton, GUI::ControlModifier));
    Eigen::Vector3d const clicked = phantom.world({10, 50, 20});
    std::optional<Eigen::Vector3d> const cursor = DisplayWidgetMultiAdapter(display).viewGroup(0)->intersectionCenter();
    ASSERT_TRUE(cursor);
    EXPECT_TRUE(cursor->isApprox(clicked, 1e-9)) << cursor->transpose();
    EXPECT_TRUE(display.sliceView(1).sliceView().glSlice().slice().center().isApprox(clicked, 1e-9));
    EXPECT_TRUE(axial.sliceView().glSlice().slice().center().isApprox(phantom.world({31.5, 31.5, 20}), 1e-9));
}

TEST_F(PhantomViews, FirstHitOnTheSphereLiesOnItsSurfaceWithinAVoxel)
{
    auto* display3d = LazyInstantiatedDataComponent<DisplayOptions3d, Data>::get(*phantom.ct);
    display3d->setWindow(1000.0);
    display3d->setLevel(500.0);
    GlVolumeView& volume = display.volumeView().volumeView();
    Eigen::Vector3d const centre = phantom.sphereCentre();
    Eigen::Vector3d const window = volume.viewState().project(centre);
    Eigen::Vector2i const pixel(int(window.x()), int(window.y()));

    // Through the label map, then through the bone alone (the label map hidden): the front of the sphere.
    for (bool const labelsShown : {true, false})
    {
        SCOPED_TRACE(labelsShown ? "labels" : "bone");
        if (!labelsShown)
            display.volumeView().hideData(phantom.labels.get());
        std::optional<Eigen::Vector3d> const hit = volume.firstHitpointLocation(pixel);
        ASSERT_TRUE(hit);
        EXPECT_LT(std::abs((*hit - centre).norm() - Phantom::sphereRadius), 1.0) << hit->transpose();
        // The camera looks from the front: the hit is on the sphere's front half.
        EXPECT_LT(hit->y(), centre.y());
    }
    EXPECT_FALSE(volume.firstHitpointLocation({1, 1}));
    EXPECT_FALSE(volume.firstHitpointLocation({-1, 5}));
    EXPECT_FALSE(volume.firstHitpointLocation({128, 5}));
}

TEST_F(PhantomViews, DefaultHandlersScrollZoomPanAndAdjustWindowLevel)
{
    ImageView2D& axial = display.sliceView(0);
    Slice const before = axial.sliceView().glSlice().slice();
    GUI::MouseEvent wheel = mouse(GUI::MouseEvent::Wheel, {64, 64});
    wheel.wheelSteps = 2.0;
    axial.dispatchMouseEvent(wheel);
    // Two slices of 2 mm along the axial normal.
    EXPECT_TRUE(axial.sliceView().glSlice().slice().center().isApprox(before.center() + 4.0 * before.normal(), 1e-9));

    wheel.modifiers = GUI::ControlModifier;
    axial.dispatchMouseEvent(wheel);
    EXPECT_NEAR(axial.sliceView().zoom(), 1.21, 1e-9);

    // Middle-button drag pans: the point under the mouse stays under it, and everything moves by the whole pixels the
    // mouse moved (so the view shows what it kept of its overlays moved instead of drawing them).
    Eigen::Vector3d const grabbed = axial.sliceView().worldAt({20, 30});
    GL::ViewState const unpanned = axial.glView().viewState();
    axial.dispatchMouseEvent(mouse(GUI::MouseEvent::Press, {20, 30}, GUI::MouseEvent::MiddleButton));
    axial.dispatchMouseEvent(mouse(GUI::MouseEvent::Move, {50, 70}, GUI::MouseEvent::MiddleButton));
    axial.dispatchMouseEvent(mouse(GUI::MouseEvent::Release, {50, 70}, GUI::MouseEvent::MiddleButton));
    EXPECT_TRUE(axial.sliceView().worldAt({50, 70}).isApprox(grabbed, 1e-9));
    std::optional<Eigen::Vector2d> const pan = unpanned.panTo(axial.glView().viewState());
    ASSERT_TRUE(pan);
    EXPECT_TRUE(pan->isApprox(Eigen::Vector2d(30, 40), 1e-6)) << pan->transpose();

    // Left drag to the right widens the window.
    auto* options = phantom.ct->components().get<DisplayOptions2d>();
    axial.dispatchMouseEvent(mouse(GUI::MouseEvent::Press, {20, 30}, GUI::MouseEvent::LeftButton));
    axial.dispatchMouseEvent(mouse(GUI::MouseEvent::Move, {60, 30}, GUI::MouseEvent::LeftButton));
    EXPECT_GT(options->window(), 400.0);
    EXPECT_DOUBLE_EQ(options->level(), 40.0);

    // A handler of higher priority sees the events first and keeps them.
    int recorded = 0;
    axial.addEventHandler(std::make_unique<Recorder>(recorded), 1);
    axial.dispatchMouseEvent(wheel);
    EXPECT_EQ(recorded, 1);
    EXPECT_NEAR(axial.sliceView().zoom(), 1.21, 1e-9);
    auto* defaults = axial.eventHandler<GUI::SliceViewDefaultEventHandler>();
    ASSERT_NE(defaults, nullptr);
    EXPECT_TRUE(axial.removeEventHandler(defaults));
    EXPECT_EQ(axial.eventHandler<GUI::SliceViewDefaultEventHandler>(), nullptr);
    EXPECT_FALSE(axial.removeEventHandler(defaults));
}

TEST_F(PhantomViews, VolumeDragsTurnTheCameraInLowQualityAndResetUndoesRotationAndZoom)
{
    ImageView3D& volume = display.volumeView();
    Eigen::Matrix4d const front = volume.volumeView().matrix();
    // The phantom's 320 KB count as large for a threshold of 0 MB: the drag is drawn coarser until released.
    volume.eventHandler<GUI::VolumeViewDefaultEventHandler>()->setUseLowQualityRenderingDuringInteraction(true, ByteSize::fromMB(0));
    volume.dispatchMouseEvent(mouse(GUI::MouseEvent::Press, {64, 64}, GUI::MouseEvent::LeftButton));
    volume.dispatchMouseEvent(mouse(GUI::MouseEvent::Move, {90, 40}, GUI::MouseEvent::LeftButton));
    EXPECT_TRUE(volume.volumeView().lowQuality());
    volume.dispatchMouseEvent(mouse(GUI::MouseEvent::Release, {90, 40}, GUI::MouseEvent::LeftButton));
    EXPECT_FALSE(volume.volumeView().lowQuality());
    Eigen::Matrix4d const turned = volume.volumeView().matrix();
    EXPECT_FALSE(turned.isApprox(front, 1e-6));
    // Rotation keeps the distance to the centre.
    Eigen::Vector3d const centre = phantom.ct->get(0)->pixelToWorld({31.5, 31.5, 19.5});
    EXPECT_NEAR((turned.block<3, 1>(0, 3) - centre).norm(), (front.block<3, 1>(0, 3) - centre).norm(), 1e-6);

    GUI::EventResult const menu = volume.dispatchContextMenuEvent({});
    ASSERT_TRUE(menu.menu);
    ASSERT_EQ(menu.menu->entries.size(), 1u);
    EXPECT_EQ(menu.menu->entries[0].text, "Reset");
    menu.menu->entries[0].action();
    EXPECT_TRUE(volume.volumeView().matrix().isApprox(front, 1e-9));

    volume.eventHandler<GUI::VolumeViewDefaultEventHandler>()->setUseLowQualityRenderingDuringInteraction(true, ByteSize::fromMB(1));
    volume.dispatchMouseEvent(mouse(GUI::MouseEvent::Press, {64, 64}, GUI::MouseEvent::LeftButton));
    EXPECT_FALSE(volume.volumeView().lowQuality());
    volume.dispatchMouseEvent(mouse(GUI::MouseEvent::Release, {64, 64}, GUI::MouseEvent::LeftButton));

    ImageView2D& coronal = display.sliceView(1);
    coronal.sliceView().setZoom(3.0);
    coronal.dispatchContextMenuEvent({}).menu->entries[0].action();
    EXPECT_DOUBLE_EQ(coronal.sliceView().zoom(), 1.0);
}

TEST_F(PhantomViews, OverlaysWriteTheViewsStateInTheirCorners)
{
    RadiologyViewOverlays::addOverlays(display, 2043);
    ImageView2D& axial = display.sliceView(0);
    display.centerSliceViewsAt(phantom.sphereCentre());
    ASSERT_NE(axial.overlay(RadiologyViewOverlays::ViewName), nullptr);
    EXPECT_EQ(axial.overlay(RadiologyViewOverlays::ViewName)->text(), "Axial");
    EXPECT_EQ(axial.overlay(RadiologyViewOverlays::SlicePosition)->text(), "Slice 21/40");
    EXPECT_EQ(axial.overlay(RadiologyViewOverlays::WindowLevel)->text(), "W: 400 L: 40");
    EXPECT_EQ(axial.overlay(RadiologyViewOverlays::Zoom)->text(), "Zoom: 100%");
    EXPECT_EQ(axial.overlay(RadiologyViewOverlays::Frame)->text(), "");
    EXPECT_EQ(axial.overlay(RadiologyViewOverlays::DataName), nullptr);    // not in the flags
    phantom.ct->properties().setParam("PatientName", std::string("Doe^Jane"));
    phantom.ct->properties().setParam("PatientID", std::string("P-7"));
    EXPECT_EQ(axial.overlay(RadiologyViewOverlays::PatientInformation)->text(), "Doe^Jane (P-7)");
    EXPECT_EQ(display.volumeView().overlay(RadiologyViewOverlays::Zoom), nullptr);

    OMBRELIX_REQUIRE_OPENGL();
    Utils::Expected<QImage> const image = axial.screenshot(QSize(256, 256));
    ASSERT_TRUE(image) << image.error();
    keep(*image, "slice-axial-overlays");
    // Text in the top-left corner: light pixels over the background.
    int light = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            light += image->pixelColor(x, y).lightness() > 150;
    EXPECT_GT(light, 10);
}

TEST_F(PhantomViews, TheWidgetShowsTheDisplayAndPassesInputToTheViewUnderTheMouse)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    GUI::QtDisplayWidget widget(display);
    widget.resize(400, 400);
    widget.show();
    QApplication::processEvents();
    display.layout(QSize(400, 400));
    QImage const shown = widget.grabFramebuffer();
    keep(shown, "widget");
    ASSERT_EQ(shown.size(), QSize(400, 400));
    // The axial view fills the top-left quarter and shows the water of the body in its middle.
    EXPECT_THAT(shown.pixelColor(80, 70), IsColour(QColor(102, 102, 102), 2));
    EXPECT_EQ(display.viewAt({300, 300}), &display.volumeView());

    Slice const before = display.sliceView(0).sliceView().glSlice().slice();
    QWheelEvent wheel(QPointF(100, 100), QPointF(widget.mapToGlobal(QPoint(100, 100))), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
    EXPECT_TRUE(display.sliceView(0).sliceView().glSlice().slice().center().isApprox(before.center() + 2.0 * before.normal(), 1e-9));
}

TEST_F(PhantomViews, AWidgetThatWarmsUpDrawsTheFirstFrameAsOneThatDoesNot)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    RadiologyViewOverlays::addOverlays(display, 2043);
    GlIsolineRenderer outlines(4.0);
    outlines.setLabelMap(phantom.labels->getShared(0));
    outlines.setLabelDataComponent(phantom.labels->components().get<LabelDataComponent>());
    for (GUI::View* view : display.views())
        view->glView().addObject(&outlines);
    int setUps = 0;
    auto const firstFrame = [&](bool warmUp) {
        GUI::QtDisplayWidget widget(display);
        if (warmUp)
            widget.warmUpWith([&](GUI::RadiologyDisplay& warmed) {
                ++setUps;
                RadiologyViewOverlays::addOverlays(warmed, 2043);
            });
        widget.resize(300, 240);
        QImage const frame = widget.grabFramebuffer();
        // Later frames draw the display alone.
        (void)widget.grabFramebuffer();
        return frame;
    };
    // Every view shown, then none: the warm-up's own drawing shows nowhere.
    for (bool const viewsShown : {true, false})
    {
        display.showMPRViews(viewsShown);
        display.show3DView(viewsShown);
        QImage const warmed = firstFrame(true);
        QImage const plain = firstFrame(false);
        keep(warmed, viewsShown ? "widget-warmed-up" : "widget-warmed-up-no-views");
        ASSERT_EQ(warmed.size(), QSize(300, 240));
        EXPECT_TRUE(warmed == plain) << "views shown: " << viewsShown;
    }
    // Each warm-up is set up once, drawn in the widget's own context.
    EXPECT_EQ(setUps, 2);
    for (GUI::View* view : display.views())
        view->glView().removeObject(&outlines);
}

namespace {

/// The first frame of a widget of 300 x 240, or `size`, that shows `display` without warming up.
QImage plainFirstFrame(GUI::RadiologyDisplay& display, QSize const& size = {300, 240})
{
    GUI::QtDisplayWidget widget(display);
    widget.resize(size);
    return widget.grabFramebuffer();
}

}    // namespace

// llvmpipe builds a draw's code for each texture format and for whether each side of a texture is a power of two: a
// CT of shorts with other sides drawn after a warm-up of bytes alone compiled all of its passes in its first frame.
TEST_F(PhantomViews, TheWarmUpDrawsVolumesOfBytesAndOfShortsWithSidesThatAreAndAreNotPowersOfTwo)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    /// Notes the kind of each image the views show when they draw it: its voxels' type and whether every side of it
    /// is a power of two.
    class ShownKinds : public GlObject
    {
    public:
        void draw(GlView const& drawn) override
        {
            for (SharedImageSet* image : shownBy.at(&drawn)->visibleData().getImages())
            {
                ImageDescriptor const& voxels = image->get(-1)->descriptor();
                Eigen::Vector3i const& sides = voxels.dimensions();
                bool const powersOfTwo = std::all_of(sides.data(), sides.data() + 3, [](int side) { return (side & (side - 1)) == 0; });
                kinds.insert({voxels.pixelType(), powersOfTwo});
            }
        }
        std::string typeName() const override { return "shown kinds"; }

        std::map<GlView const*, GUI::View const*> shownBy;
        std::set<std::pair<PixelType, bool>> kinds;
    } shown;
    {
        GUI::DisplayTarget target(GlContextQt::coreFormat());
        GUI::DisplayWarmUpInBackground warmUp(
            [&](GUI::RadiologyDisplay& warmed) {
                for (GUI::View* view : warmed.views())
                {
                    shown.shownBy[&view->glView()] = view;
                    view->glView().addObject(&shown);
                }
            },
            target);
        warmUp.wait();
    }
    // The label maps are bytes of the volume's sides.
    EXPECT_EQ(shown.kinds, (std::set<std::pair<PixelType, bool>>{{PixelType::UByte, true}, {PixelType::UByte, false}, {PixelType::Short, false}}));
}

// llvmpipe keeps the code it compiles for a program's draws with the context it drew in: a warm-up drawn in another
// context left the widget's first frames compiling it all again on the window's thread.
TEST_F(PhantomViews, AWidgetDrawsItsWarmUpInItsOwnContextOnAThreadOfItsOwnAndTheFirstFrameAsItWas)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    RadiologyViewOverlays::addOverlays(display, 2043);
    QImage const plain = plainFirstFrame(display);
    DrawingRecord drawing;
    // The display's screen is hidden, as the annotation screen is until the first dataset opens.
    QWidget window;
    window.resize(400, 300);
    auto* const widget = new GUI::QtDisplayWidget(display, &window);
    widget->resize(300, 240);
    widget->hide();
    widget->warmUpWith([&](GUI::RadiologyDisplay& warmed) {
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        RadiologyViewOverlays::addOverlays(warmed, 2043);
        for (GUI::View* view : warmed.views())
        {
            view->glView().addObject(&drawing);
            view->addOverlay(drawing.textOverlay());
        }
    });
    window.show();
    QDeadlineTimer const deadline(60000);
    while (widget->warmUpPending() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_FALSE(widget->warmUpPending());
    ASSERT_NE(widget->context(), nullptr);
    std::vector<DrawingRecord::Draw> const draws = drawing.draws();
    std::size_t const texts = std::size_t(std::count_if(draws.begin(), draws.end(), [](auto const& draw) { return draw.text; }));
    EXPECT_GE(draws.size() - texts, 8u);
    EXPECT_GE(texts, 8u);
    std::set<QThread*> threads;
    for (DrawingRecord::Draw const& draw : draws)
    {
        threads.insert(draw.thread);
        EXPECT_EQ(draw.context, widget->context());
    }
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), qApp->thread());
    EXPECT_TRUE(widget->grabFramebuffer() == plain);
}

namespace {

/// Calls `seen` at each event of `type` the watched object receives.
class EventWatch : public QObject
{
public:
    EventWatch(QObject& watched, QEvent::Type type, std::function<void()> seen) : m_type(type), m_seen(std::move(seen))
    {
        watched.installEventFilter(this);
    }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == m_type)
            m_seen();
        return false;
    }

private:
    QEvent::Type m_type;
    std::function<void()> m_seen;
};

/// A display widget in a shown window with its first frame drawn, each view's drawing recorded.
struct ShownWidget
{
    explicit ShownWidget(GUI::RadiologyDisplay& display)
    {
        for (GUI::View* view : display.views())
            view->glView().addObject(&drawing);
        window.resize(400, 300);
        widget = new GUI::QtDisplayWidget(display, &window);
        widget->resize(300, 240);
        window.show();
        (void)widget->grabFramebuffer();
        QApplication::processEvents();
    }

    DrawingRecord drawing;
    QWidget window;
    GUI::QtDisplayWidget* widget = nullptr;
};

/// Handles at least `turns` turns of the event loop, then more until the widget has no view left to draw and none
/// waiting to be read back (20 s at most), counting the turns in the drawing record.
void turnUntilShown(GUI::QtDisplayWidget const& widget, DrawingRecord& drawing, int turns)
{
    QDeadlineTimer const deadline(20000);
    for (int turn = 0; (turn < turns || widget.viewsLeftToDraw() || widget.readPending()) && !deadline.hasExpired(); ++turn)
    {
        QApplication::processEvents();
        ++drawing.turn;
    }
    EXPECT_FALSE(widget.viewsLeftToDraw());
    EXPECT_FALSE(widget.readPending());
    // The window paints what was read.
    for (int turn = 0; turn < 3; ++turn, ++drawing.turn)
        QApplication::processEvents();
}

/// Fills its view with one colour after a loop of `rounds` steps for each pixel: a drawing that llvmpipe's threads
/// go on with for a second or more after the call that made it returned.
class SlowDrawing : public GlObject
{
public:
    SlowDrawing(QColor const& colour, int rounds) : m_colour(colour), m_rounds(rounds) {}

    void draw(GlView const&) override
    {
        QOpenGLFunctions_4_1_Core* const gl = GL::functions();
        if (!m_program)
        {
            Utils::Expected<std::unique_ptr<GL::Program>> made = GL::Program::create(
                {"#version 410 core\n"
                 "void main()\n"
                 "{\n"
                 "    vec2 corners[3] = vec2[3](vec2(-1.0, -1.0), vec2(3.0, -1.0), vec2(-1.0, 3.0));\n"
                 "    gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0);\n"
                 "}\n",
                 {},
                 "#version 410 core\n"
                 "uniform int rounds;\n"
                 "uniform vec3 colour;\n"
                 "out vec4 fragColour;\n"
                 "void main()\n"
                 "{\n"
                 "    float x = gl_FragCoord.x * 0.001;\n"
                 "    for (int i = 0; i < rounds; ++i)\n"
                 "        x = fract(x * 1.37 + 0.31);\n"
                 "    fragColour = vec4(colour + vec3(x * 1e-6), 1.0);\n"
                 "}\n"});
            ASSERT_TRUE(made) << made.error();
            m_program = std::move(*made);
        }
        GLboolean const depthTested = gl->glIsEnabled(GL_DEPTH_TEST);
        gl->glDisable(GL_DEPTH_TEST);
        m_program->bind();
        m_program->setUniform("rounds", m_rounds);
        m_program->setUniform("colour", Eigen::Vector3f(float(m_colour.redF()), float(m_colour.greenF()), float(m_colour.blueF())));
        drawFullscreenPass();
        m_program->release();
        if (depthTested)
            gl->glEnable(GL_DEPTH_TEST);
    }
    std::string typeName() const override { return "slow drawing"; }

    /// Lets go of the program, with the context it was made in current.
    void release() { m_program.reset(); }

private:
    QColor m_colour;
    int m_rounds;
    std::unique_ptr<GL::Program> m_program;
};

}    // namespace

// llvmpipe draws the views on threads of its own, for hundreds of milliseconds at a frame of large volumes on a loaded
// machine: the window's thread goes on meanwhile, the widget showing its last picture until the new one is drawn.
TEST_F(PhantomViews, TheWindowsThreadGoesOnWhileTheViewsAreDrawnAndTheWidgetShowsThemOnceDrawn)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    ShownWidget shown(display);
    GUI::QtDisplayWidget* const widget = shown.widget;
    QImage const before = widget->shownPicture();
    GlView& axial = display.sliceView(0).glView();
    QColor const slowColour(255, 0, 255);
    SlowDrawing slow(slowColour, 2000000);
    axial.addObject(&slow);
    Eigen::Vector4i const viewport = axial.viewport();
    // The pixels of the axial view in the slow drawing's colour (the lines of the cursor cross it).
    auto const slowlyDrawn = [&](QImage const& picture) {
        int count = 0;
        for (int y = viewport[1]; y < viewport[1] + viewport[3]; ++y)
            for (int x = viewport[0]; x < viewport[0] + viewport[2]; ++x)
                count += picture.pixelColor(x, y) == slowColour;
        return count;
    };
    ASSERT_EQ(slowlyDrawn(before), 0);
    int turn = 0;
    std::set<int> painted;
    EventWatch const paints(*widget, QEvent::Paint, [&] { painted.insert(turn); });

    std::size_t const drawn = shown.drawing.draws().size();
    display.update();
    QApplication::processEvents();
    ASSERT_GT(shown.drawing.draws().size(), drawn) << "nothing drawn in the turn after the update";
    EXPECT_TRUE(widget->readPending());
    EXPECT_TRUE(widget->shownPicture() == before) << "the turn that drew the views waited for their drawing";
    // The loop goes on with the window's other events while llvmpipe draws.
    bool handled = false;
    QTimer::singleShot(0, [&] { handled = true; });
    QApplication::processEvents();
    EXPECT_TRUE(handled);
    EXPECT_TRUE(widget->readPending());
    EXPECT_TRUE(widget->shownPicture() == before);

    QDeadlineTimer const deadline(60000);
    int drawnAt = -1;
    for (; (drawnAt < 0 || turn < drawnAt + 3) && !deadline.hasExpired(); ++turn)
    {
        QApplication::processEvents();
        if (drawnAt < 0 && !widget->readPending())
            drawnAt = turn;
    }
    ASSERT_GE(drawnAt, 0) << "never drawn";
    EXPECT_GT(drawnAt, 1);
    keep(widget->shownPicture(), "widget-slowly-drawn");
    EXPECT_GT(slowlyDrawn(widget->shownPicture()), viewport[2] * viewport[3] / 2);
    // The window paints the new picture once read.
    ASSERT_FALSE(painted.empty());
    EXPECT_GE(*painted.rbegin(), drawnAt);

    widget->makeCurrent();
    slow.release();
    widget->doneCurrent();
    axial.removeObject(&slow);
}

TEST_F(PhantomViews, AFrameDrawnViewByViewDrawsAViewATurnAndEndsAsTheWholeFrame)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    RadiologyViewOverlays::addOverlays(display, 2043);
    ShownWidget shown(display);
    DrawingRecord& drawing = shown.drawing;
    GUI::QtDisplayWidget* const widget = shown.widget;
    std::size_t const views = display.laidOutViews().size();
    ASSERT_GE(views, 2u);

    auto const drawTurns = [&](std::function<void()> const& meanwhile) {
        std::size_t const before = drawing.draws().size();
        QDeadlineTimer const deadline(20000);
        for (int turn = 0; (widget->viewsLeftToDraw() || widget->readPending()) && !deadline.hasExpired(); ++turn)
        {
            if (turn == 1)
                meanwhile();
            QApplication::processEvents();
            ++drawing.turn;
        }
        EXPECT_FALSE(widget->viewsLeftToDraw());
        EXPECT_FALSE(widget->readPending());
        QApplication::processEvents();
        std::vector<DrawingRecord::Draw> const draws = drawing.draws();
        return std::vector<DrawingRecord::Draw>(draws.begin() + std::ptrdiff_t(before), draws.end());
    };

    // Every view changes (the views of another dataset): a view a turn, each once, and then the whole frame.
    display.setBackgroundColor({0.2, 0.4, 0.6});
    widget->updateViewByView(GUI::QtDisplayWidget::Waiting::Background);
    std::vector<DrawingRecord::Draw> const turns = drawTurns([] {});
    std::set<int> turnsTaken;
    for (DrawingRecord::Draw const& draw : turns)
        turnsTaken.insert(draw.turn);
    EXPECT_EQ(turns.size(), views);
    EXPECT_EQ(turnsTaken.size(), turns.size()) << "views drawn in one turn";
    QImage const pieced = widget->shownPicture();
    QImage const whole = plainFirstFrame(display);
    EXPECT_TRUE(pieced == whole);

    // An update asked for between the turns draws every view at once: a view drawn already may have changed again.
    display.setBackgroundColor({0.6, 0.4, 0.2});
    widget->updateViewByView(GUI::QtDisplayWidget::Waiting::LastPicture);
    std::vector<DrawingRecord::Draw> const interrupted = drawTurns([&] { display.update(); });
    EXPECT_EQ(interrupted.size(), 1 + views);
    EXPECT_TRUE(widget->shownPicture() == plainFirstFrame(display));

    // A new size of the target between the turns (the screen laid out anew) begins the frame again, a view a turn.
    widget->updateViewByView(GUI::QtDisplayWidget::Waiting::LastPicture);
    // The resize draws in the repaint it brings.
    std::vector<DrawingRecord::Draw> const resized = drawTurns([&] {
        widget->resize(320, 256);
        ++drawing.turn;
    });
    std::set<int> resizedTurns;
    for (DrawingRecord::Draw const& draw : resized)
        resizedTurns.insert(draw.turn);
    EXPECT_EQ(resized.size(), 1 + views);
    EXPECT_EQ(resizedTurns.size(), resized.size()) << "views drawn in one turn";
    EXPECT_TRUE(widget->shownPicture() == plainFirstFrame(display, {320, 256}));
}

TEST_F(PhantomViews, AWidgetUncoveredOrShownAgainAtItsSizeComposesThePictureItHolds)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    ShownWidget shown(display);
    DrawingRecord& drawing = shown.drawing;
    QWidget& window = shown.window;
    GUI::QtDisplayWidget* const widget = shown.widget;
    std::size_t const views = display.laidOutViews().size();
    std::size_t const drawn = drawing.draws().size();
    QImage const held = widget->shownPicture();

    // Another window over the views goes (a dialog closed), the window is painted again, the widget is hidden and
    // shown again with a size it had meanwhile (its screen left and shown again): nothing of the display changed.
    QWidget cover;
    cover.setGeometry(QRect(window.geometry().topLeft() + QPoint(40, 40), QSize(120, 80)));
    cover.show();
    QApplication::processEvents();
    cover.hide();
    QApplication::processEvents();
    window.repaint();
    widget->hide();
    widget->resize(200, 160);
    widget->resize(300, 240);
    widget->show();
    QApplication::processEvents();
    EXPECT_EQ(drawing.draws().size(), drawn);
    EXPECT_TRUE(widget->shownPicture() == held);

    // A change of the display is drawn.
    display.setBackgroundColor({0.2, 0.4, 0.6});
    display.update();
    turnUntilShown(*widget, drawing, 1);
    EXPECT_EQ(drawing.draws().size(), drawn + views);
    EXPECT_TRUE(widget->shownPicture() == plainFirstFrame(display));
}

TEST_F(PhantomViews, TheViewsAreDrawnInTurnsApartFromTheWidgetsRepaint)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    ShownWidget shown(display);
    DrawingRecord& drawing = shown.drawing;
    GUI::QtDisplayWidget* const widget = shown.widget;
    std::size_t const views = display.laidOutViews().size();
    std::size_t const before = drawing.draws().size();
    std::set<int> painted;
    EventWatch const paints(*widget, QEvent::Paint, [&] { painted.insert(drawing.turn); });

    // A change every view shows at once, then one drawn a view a turn.
    display.setBackgroundColor({0.2, 0.4, 0.6});
    display.update();
    turnUntilShown(*widget, drawing, 10);
    widget->updateViewByView(GUI::QtDisplayWidget::Waiting::LastPicture);
    turnUntilShown(*widget, drawing, 20);

    std::vector<DrawingRecord::Draw> const draws = drawing.draws();
    ASSERT_EQ(draws.size(), before + 2 * views);
    for (std::size_t draw = before; draw < draws.size(); ++draw)
        EXPECT_EQ(painted.count(draws[draw].turn), 0u) << "the widget was repainted in the turn of draw " << draw;
    ASSERT_FALSE(painted.empty());
    EXPECT_GT(*painted.rbegin(), draws.back().turn);
    EXPECT_TRUE(widget->shownPicture() == plainFirstFrame(display));
}

// An image shown placed anew by something other than the views (a transformation typed in) is drawn where it lies
// now, with nothing else asked.
TEST_F(PhantomViews, AShownImagePlacedAnewIsDrawnWhereItLiesNow)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    ShownWidget shown(display);
    QImage const before = shown.widget->shownPicture();
    Eigen::Matrix4d moved = phantom.ct->matrix(0);
    moved(0, 3) += 12.0;
    phantom.ct->setMatrix(moved, 0);
    turnUntilShown(*shown.widget, shown.drawing, 5);
    EXPECT_FALSE(shown.widget->shownPicture() == before);
    EXPECT_TRUE(shown.widget->shownPicture() == plainFirstFrame(display));
}

// A window holding a display is never composed with OpenGL (which llvmpipe takes tens of milliseconds for at every
// repaint of any of its widgets): it stays a raster window, and what it shows of the display is the views' frame.
TEST_F(PhantomViews, AWindowShowingADisplayStaysARasterWindowAndShowsTheViewsFrame)
{
    OMBRELIX_REQUIRE_OPENGL_WIDGETS();
    RadiologyViewOverlays::addOverlays(display, 2043);
    QImage const frame = plainFirstFrame(display);
    ShownWidget shown(display);
    QWidget& window = shown.window;
    window.setFocus();
    QApplication::processEvents();
    // Qt composes a window with OpenGL once it holds an OpenGL widget.
    EXPECT_TRUE(window.findChildren<QOpenGLWidget*>().isEmpty());
    QImage const whole = window.grab().toImage();
    keep(whole, "raster-window");
    QImage const shownThere = whole.copy(QRect(shown.widget->pos() * whole.devicePixelRatioF(), frame.size())).convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(shownThere == frame);
}

TEST_F(PhantomViews, OrientationLettersFollowTurnedPlanesAndTheCameraByTheNearestAxis)
{
    RadiologyViewOverlays::addOverlays(display, 2043);
    auto letters = [](GUI::View const& view) {
        std::string edges;
        for (GUI::ViewOverlay::PlacedText const& placed : view.overlay(RadiologyViewOverlays::Orientation)->placedTexts())
            edges += placed.text;
        return edges;    // top, bottom, left, right
    };
    ImageView2D& axial = display.sliceView(0);
    EXPECT_EQ(letters(axial), "APRL");
    EXPECT_EQ(letters(display.sliceView(1)), "SIRL");
    EXPECT_EQ(letters(display.sliceView(2)), "SIAP");
    EXPECT_EQ(letters(display.volumeView()), "SIRL") << "the volume seen from the front";
    EXPECT_EQ(letters(display.imageView2D()), "") << "no volume in the 2D view";

    // Shift+drag tilts the axial plane; turned about its normal the screen's edges name the nearest sides.
    struct Turn
    {
        double degrees;
        char const* expected;
    };
    Slice const straight = axial.sliceView().glSlice().slice();
    for (Turn const& turn : {Turn{30.0, "APRL"}, Turn{60.0, "RLPA"}, Turn{-60.0, "LRAP"}, Turn{180.0, "PALR"}})
    {
        Slice turned = straight;
        Eigen::Matrix4d rotation = Eigen::Matrix4d::Identity();
        rotation.topLeftCorner<3, 3>() = Eigen::AngleAxisd(turn.degrees * M_PI / 180.0, straight.normal()).toRotationMatrix();
        turned.setPose(rotation * straight.pose());
        axial.sliceView().glSlice().setSlice(turned);
        EXPECT_EQ(letters(axial), turn.expected) << turn.degrees;
    }

    // A left drag of 157 pixels turns the camera about its up axis by about 90 degrees: the side comes into view.
    ImageView3D& volume = display.volumeView();
    volume.dispatchMouseEvent(mouse(GUI::MouseEvent::Press, {10, 64}, GUI::MouseEvent::LeftButton));
    volume.dispatchMouseEvent(mouse(GUI::MouseEvent::Move, {167, 64}, GUI::MouseEvent::LeftButton));
    volume.dispatchMouseEvent(mouse(GUI::MouseEvent::Release, {167, 64}, GUI::MouseEvent::LeftButton));
    std::string const side = letters(volume);
    EXPECT_TRUE(side == "SIAP" || side == "SIPA") << side;

    OMBRELIX_REQUIRE_OPENGL();
    axial.sliceView().glSlice().setSlice(straight);
    keptScreenshot(axial, "slice-axial-letters");
    keptScreenshot(display.sliceView(2), "slice-sagittal-letters");
}
