/*
 * Exercises the OpenGL layer on a real context: running work, building shaders, uploading and
 * freeing textures, drawing, and mapping between world and window coordinates. Drawing tests hand
 * a callback to the fixture's drawn(), which renders into an offscreen target and returns a
 * picture whose pixels are compared with positions worked out by hand. GL work goes through
 * GL::runWithOpenGL, which has a context current while its callback runs, so results needed
 * afterwards are captured by reference. Fixture tests are skipped where no context can be made;
 * the view state tests are plain arithmetic and run regardless.
 */
#include "sdk/gl/ContextManager.h"
#include "sdk/gl/FixedFunctionPipeline.h"
#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/gl/Program.h"
#include "sdk/gl/TextRenderer.h"
#include "sdk/gl/VertexBuffer.h"
#include "sdk/gl/Texture.h"
#include "sdk/gl/ViewState.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace Ombrelix;

namespace {

// A skip in SetUp keeps the test body from running, so the bodies can take it for granted that
// runWithOpenGL finds a context.
class OpenGL : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Empty work is enough as a probe: the result converts to false when the work could not be
        // run.
        if (!GL::runWithOpenGL([] {}))
            GTEST_SKIP() << "needs an OpenGL 4.1 context (scripts/test runs these tests under Xvfb)";
    }

    /// Runs `draw` into a cleared 64 x 64 target with a view state whose world units are pixels (y down) and
    /// returns the picture.
    QImage drawn(std::function<void(GL::ViewState const&)> const& draw)
    {
        // Lives outside the callback because the target is destroyed when the callback returns. It
        // stays a null image if the target cannot be made.
        QImage picture;
        EXPECT_TRUE(GL::runWithOpenGL([&] {
            auto target = GL::Framebuffer::create(QSize(64, 64));
            // An ASSERT inside a lambda returns from the lambda only, so drawn() still goes on to
            // return its picture and the calling test continues.
            ASSERT_TRUE(target) << target.error();
            (*target)->bind();
            QOpenGLFunctions_4_1_Core* gl = GL::functions();
            gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            GL::ViewState view;
            view.viewport = {0, 0, 64, 64};
            view.surfaceHeight = 64;
            // Maps x from 0..64 to -1..1 and y from 0..64 to 1..-1, so that world coordinates
            // match QImage's rows, counted from the top. World (16, 16) becomes (-0.5, 0.5), which
            // is 16 pixels from the left and 16 from the top. Pixel centres lie at halves: pixel
            // 20 spans 20.0 to 21.0.
            view.projection << 2.0 / 64, 0, 0, -1, 0, -2.0 / 64, 0, 1, 0, 0, -1, 0, 0, 0, 0, 1;
            draw(view);
            // Read back while the context is still current and the target still exists.
            picture = (*target)->toImage();
            (*target)->release();
        }));
        return picture;
    }
};

}    // namespace

TEST_F(OpenGL, WorkRunsInACoreContextThatIsReleasedAfterwards)
{
    QOpenGLContext* seen = nullptr;
    // Only the pointer leaves the callback; it is compared with the shared context, which outlives
    // the work.
    ASSERT_TRUE(GL::runWithOpenGL([&] { seen = QOpenGLContext::currentContext(); }));
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen, GL::ContextManager::sharedContext());
    // Pairs compare by their first member, then the second: 4.1 and 4.6 pass, 3.3 does not.
    EXPECT_GE(seen->format().version(), qMakePair(4, 1));
    EXPECT_EQ(seen->format().profile(), QSurfaceFormat::CoreProfile);
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);

    // An exception thrown by the work must come back as an error carrying its message, and the
    // context has to be released on that path too.
    Utils::Expected<void> const failed = GL::runWithOpenGL([] { throw std::runtime_error("broken work"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "broken work");
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
}

// The vertex stage is valid, so the failure can only come from the fragment stage. The message has
// to name that stage and quote the undeclared identifier from the driver's log.
TEST_F(OpenGL, ProgramErrorsNameTheStageAndCarryTheLog)
{
    ASSERT_TRUE(GL::runWithOpenGL([] {
        GL::Program::Sources sources;
        sources.vertex = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
        sources.fragment = "#version 410 core\nout vec4 c;\nvoid main() { c = undefinedName; }\n";
        auto const broken = GL::Program::create(sources);
        ASSERT_FALSE(broken);
        EXPECT_NE(broken.error().find("fragment shader"), std::string::npos) << broken.error();
        EXPECT_NE(broken.error().find("undefinedName"), std::string::npos) << broken.error();
        // Known names give a program from the shared set; an unknown one gives null, not an
        // exception.
        for (char const* name : {"line", "text"})
            EXPECT_NE(GL::Program::shared(name), nullptr) << name;
        EXPECT_EQ(GL::Program::shared("no-such-shader"), nullptr);
    }));
}

// Uses TEST without the fixture, so it also runs on machines with no OpenGL. Creation and upload
// must report failure, and the lookup must give null, when no context is current.
TEST(OpenGLWithoutContext, ObjectsRefuseToBeMadeWithoutACurrentContext)
{
    ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
    EXPECT_FALSE(GL::Framebuffer::create(QSize(4, 4)));
    EXPECT_FALSE(GL::Program::create({}));
    // Constructing a texture needs no context; it is the upload that does. The test further down
    // that destroys a texture late relies on the same split.
    GL::Texture texture(GL::Texture::Dimension::Two);
    EXPECT_FALSE(texture.upload({2, 2, 1}, {0x8229, 0x1903, 0x1401}, nullptr));
    EXPECT_EQ(GL::InstanceManagerBase::lookup<GL::LineRenderer>(), nullptr);
}

TEST_F(OpenGL, TexturesBeyondTheLimitsAreRefused)
{
    ASSERT_TRUE(GL::runWithOpenGL([] {
        GL::Texture texture(GL::Texture::Dimension::Three);
        // A width of 100000 is meant to exceed the 3D texture limit. The refusal must leave the
        // object unusable but intact, so that the same texture then accepts a 4 x 4 x 4 upload.
        auto const tooLarge = texture.upload({100000, 2, 2}, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, nullptr);
        EXPECT_FALSE(tooLarge);
        EXPECT_FALSE(texture.isUsableHere());
        EXPECT_TRUE(texture.upload({4, 4, 4}, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, nullptr));
        EXPECT_TRUE(texture.isUsableHere());
    }));
}

TEST_F(OpenGL, TexturesDestroyedWithoutAContextAreFreedInTheNextOne)
{
    // Owned outside the callback, so that it can be destroyed while no context is current.
    auto texture = std::make_unique<GL::Texture>(GL::Texture::Dimension::Two);
    unsigned id = 0;
    ASSERT_TRUE(GL::runWithOpenGL([&] {
        ASSERT_TRUE(texture->upload({2, 2, 1}, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, nullptr));
        id = texture->id();
    }));
    // No context is current here, so the GL name cannot be deleted at once; it has to be
    // remembered until a context is available.
    texture.reset();
    // glIsTexture is false for a deleted name, so the deferred deletion must have happened before
    // this work runs.
    ASSERT_TRUE(GL::runWithOpenGL([&] { EXPECT_FALSE(GL::functions()->glIsTexture(id)); }));
}

// Deleting a shared texture in one context does not undo its binding in another. The window
// context therefore still has the deleted texture bound to unit 0 when the next upload starts, and
// that must not be taken for a failure of the upload.
TEST_F(OpenGL, ATextureDeletedByAnotherContextWhileBoundHereDoesNotFailTheNextUpload)
{
    QOffscreenSurface surface;
    surface.setFormat(GL::ContextManager::sharedContext() ? GL::ContextManager::sharedContext()->format() : QSurfaceFormat());
    surface.create();
    QOpenGLContext window;
    window.setFormat(surface.format());
    // Sharing is what lets a texture made in this context be deleted from the shared one; it has
    // to be set before create().
    window.setShareContext(GL::ContextManager::sharedContext());
    ASSERT_TRUE(window.create());
    ASSERT_TRUE(window.makeCurrent(&surface));
    // functions() gives null when the current context does not offer the needed version.
    if (!GL::functions())
    {
        window.doneCurrent();
        // Qt's offscreen platform on an X display makes the second context without the first's version.
        GTEST_SKIP() << "the second context offers no OpenGL 4.1 core";
    }
    auto shown = std::make_unique<GL::Texture>(GL::Texture::Dimension::Three);
    ASSERT_TRUE(shown->upload({4, 4, 4}, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, nullptr));
    shown->bind(0);
    // Runs in the shared context, so the deletion happens there while the window context keeps its
    // binding.
    ASSERT_TRUE(GL::runWithOpenGL([&] { shown.reset(); }));
    // Work started while another context is current must give that context back afterwards, or the
    // upload below would run in the wrong one.
    ASSERT_EQ(QOpenGLContext::currentContext(), &window);

    {
        // The inner scope destroys this texture while the window context is still current.
        GL::Texture next(GL::Texture::Dimension::Three);
        auto const uploaded = next.upload({4, 4, 4}, {GL_R8, GL_RED, GL_UNSIGNED_BYTE}, nullptr);
        EXPECT_TRUE(uploaded) << uploaded.error();
        EXPECT_TRUE(next.isUsableHere());
    }
    window.doneCurrent();
}

TEST_F(OpenGL, WideLinesCoverTheirWidthAndStipplesLeaveGaps)
{
    // With y = 20.5, the centre of row 20, a width of 5 covers 18.0 to 23.0 and so fills whole
    // rows, leaving no half-covered pixels at the borders.
    QImage const solid = drawn([](GL::ViewState const& view) {
        GL::InstanceManagerBase::lookup<GL::LineRenderer>()->renderLines({{4, 20.5, 0}, {60, 20.5, 0}},
                                                                          GL::LineRenderer::Options({1, 0, 0}, 5.0), view);
    });
    // Rows 18 to 22 lie within the five pixels around y = 20.5; rows 16 and 25 are outside.
    for (int y : {18, 20, 22})
        EXPECT_EQ(solid.pixelColor(30, y), QColor(255, 0, 0)) << y;
    for (int y : {16, 25})
        EXPECT_EQ(solid.pixelColor(30, y), QColor(0, 0, 0)) << y;

    // The pattern repeats every 16 bits x 2 pixels = 32 pixels. Pixel 42 is 10 into the second
    // repeat and falls on bit 5, which is set in 0x00FF; pixel 20 falls on bit 10, which is clear.
    QImage const stippled = drawn([](GL::ViewState const& view) {
        GL::InstanceManagerBase::lookup<GL::LineRenderer>()->renderLines(
            {{0, 10.5, 0}, {64, 10.5, 0}}, GL::LineRenderer::Options({0, 1, 0}, 1.0, Eigen::Matrix4d::Identity(), 0x00FF, 2.0), view);
    });
    // Eight bits of two pixels are drawn, eight are not: 16 pixels on, 16 off, along the whole line.
    for (int x : {2, 10, 34, 42})
        EXPECT_EQ(stippled.pixelColor(x, 10), QColor(0, 255, 0)) << x;
    for (int x : {20, 28, 52, 60})
        EXPECT_EQ(stippled.pixelColor(x, 10), QColor(0, 0, 0)) << x;
}

TEST_F(OpenGL, OutlinesDrawWhatTheirFourEdgesDrawAsLines)
{
    // Widths of 1 to 4 on and between pixels, a rotated square, a half-transparent outline over another and a
    // collapsed one, which shows as a dot.
    GL::Outline const upright{{6.25, 5.5, 0}, {20, 0, 0}, {0, 12.6, 0}, {1, 1, 0, 1}, 2.0};
    GL::Outline const wide{{30.5, 4.3, 0}, {27.2, 0, 0}, {0, 17, 0}, {0, 1, 0, 1}, 4.0};
    GL::Outline const thin{{10.7, 40.2, 0}, {15, 0, 0}, {0, 3, 0}, {0, 1, 1, 1}, 1.0};
    GL::Outline const turned{{46, 30.4, 0}, {8, 7.3, 0}, {-7.3, 8, 0}, {1, 0, 1, 1}, 3.0};
    // Crosses edges of both the upright and the wide outline, so the blended colour depends on
    // what was drawn before it.
    GL::Outline const faint{{14.2, 8.8, 0}, {22, 0, 0}, {0, 30, 0}, {1, 1, 1, 0.5}, 2.0};
    GL::Outline const collapsed{{40, 58, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0, 1}, 2.0};
    // The order is the drawing order in both pictures; the half-transparent outline would blend
    // differently if it changed.
    std::vector<GL::Outline> const outlines{upright, wide, thin, turned, faint, collapsed};
    QImage const asOutlines = drawn([&](GL::ViewState const& view) {
        GL::InstanceManagerBase::lookup<GL::LineRenderer>()->renderOutlines(outlines, view);
    });
    QImage const asLines = drawn([&](GL::ViewState const& view) {
        for (GL::Outline const& outline : outlines)
        {
            Eigen::Vector3d const a = outline.corner;
            Eigen::Vector3d const b = a + outline.side;
            Eigen::Vector3d const c = a + outline.otherSide;
            Eigen::Vector3d const d = b + outline.otherSide;
            // The constructor takes three colour components, so the opacity is set separately on
            // the next line.
            GL::LineRenderer::Options options(outline.colour.head<3>(), outline.width);
            options.colour.w() = outline.colour.w();
            // Points are read in pairs, one segment for each: the two edges along side, then the
            // two along otherSide.
            GL::InstanceManagerBase::lookup<GL::LineRenderer>()->renderLines({a, b, c, d, a, c, b, d}, options, view);
        }
    });
    // The edges' overlaps at the corners were rounded to 8 bits after each edge: a level off there.
    int lit = 0;
    // The pictures are compared channel by channel with a tolerance of one level out of 255.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            QColor const line = asLines.pixelColor(x, y);
            QColor const outline = asOutlines.pixelColor(x, y);
            lit += line != QColor(0, 0, 0);
            EXPECT_LE(std::abs(line.red() - outline.red()), 1) << x << ", " << y;
            EXPECT_LE(std::abs(line.green() - outline.green()), 1) << x << ", " << y;
            EXPECT_LE(std::abs(line.blue() - outline.blue()), 1) << x << ", " << y;
        }
    // Two black pictures would also agree, so a fair number of lit pixels is required.
    EXPECT_GT(lit, 500);
    // A width of 2 around (40, 58) reaches from 39 to 41 across and 57 to 59 down, which includes
    // this pixel.
    EXPECT_EQ(asOutlines.pixelColor(40, 58), QColor(255, 0, 0));
}

TEST_F(OpenGL, PipelinePointsTakeTheirSizeAndTheirOwnOrTheDefaultColour)
{
    QImage const picture = drawn([](GL::ViewState const& view) {
        GL::VertexBuffer coloured;
        coloured.setData({{16.0f, 16.0f, 0.0f}}, {{1.0f, 0.0f, 0.0f, 1.0f}});
        // Has no colour array, so it has to take the pipeline's default colour.
        GL::VertexBuffer plain;
        plain.setData({{44.0f, 44.0f, 0.0f}});
        auto* pipeline = GL::InstanceManagerBase::lookup<GL::FixedFunctionPipeline>();
        // The pipeline must be enabled before its settings and draws, and disabled before the
        // callback ends.
        pipeline->enable(view, 0, nullptr);
        pipeline->setPointSize(10.0);
        pipeline->enablePointSmoothing();
        coloured.draw(GL::Primitive::Points);
        pipeline->setDefaultColor({0.0, 1.0, 0.0});
        plain.draw(GL::Primitive::Points);
        pipeline->disable();
    });
    EXPECT_EQ(picture.pixelColor(16, 16), QColor(255, 0, 0));
    // The pixel's centre (19.5, 16.5) is about 3.5 from the point at (16, 16), within the radius
    // of 5. The centre of pixel (20, 20) is about 6.4 away and must stay black.
    EXPECT_EQ(picture.pixelColor(19, 16), QColor(255, 0, 0));
    EXPECT_EQ(picture.pixelColor(44, 44), QColor(0, 255, 0));
    // Radius 5: three pixels off in both axes is outside the disc though inside its square.
    EXPECT_EQ(picture.pixelColor(16 + 4, 16 + 4), QColor(0, 0, 0));
    EXPECT_EQ(picture.pixelColor(16 + 7, 16), QColor(0, 0, 0));
}

TEST_F(OpenGL, TextIsDrawnInItsColourInsideItsBox)
{
    Eigen::Vector2d size;
    GL::Font font;
    font.colour = {1.0, 1.0, 0.0, 1.0};
    QImage const picture = drawn([&](GL::ViewState const& view) {
        auto* text = GL::InstanceManagerBase::lookup<GL::TextRenderer>();
        // Measured in the same context that draws, then used after the callback for the bounds
        // below.
        size = text->textSize("HH", font);
        text->renderTextPixel(view, {10, 40}, "HH", font);
    });
    ASSERT_GT(size.x(), 4.0);
    ASSERT_GT(size.y(), 4.0);
    int lit = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
        {
            QColor const colour = picture.pixelColor(x, y);
            // Background pixels say nothing about the text.
            if (colour == QColor(0, 0, 0))
                continue;
            ++lit;
            EXPECT_EQ(colour.blue(), 0);
            // Antialiased edges are a dimmed yellow over black, so red and green fall together and
            // blue stays zero.
            EXPECT_EQ(colour.red(), colour.green());
            // Anchored at its bottom left corner.
            EXPECT_GE(x, 9);
            // One pixel of slack on the left, right and top allows for edges that fall between
            // pixels.
            EXPECT_LE(x, 10 + size.x() + 1);
            EXPECT_GE(y, 40 - size.y() - 1);
            EXPECT_LE(y, 40);
        }
    EXPECT_GT(lit, 20);
}

namespace {

/// An orthographic view of a rectangle of 200 x 100 pixels at (10, 20) on a surface 300 pixels high, whose camera
/// frame has its origin at world (-5, 7, -3).
GL::ViewState orthographicView()
{
    GL::ViewState view;
    view.viewport = {10, 20, 200, 100};
    view.surfaceHeight = 300;
    view.projection << 0.01, 0, 0, 0, 0, 0.02, 0, 0, 0, 0, -0.001, 0, 0, 0, 0, 1;
    // The translation is the negated origin: world (-5, 7, -3) plus (5, -7, 3) gives zero in the
    // camera frame.
    view.modelView.block<3, 1>(0, 3) = Eigen::Vector3d(5, -7, 3);
    return view;
}

}    // namespace

TEST(ViewState, ProjectAndUnprojectAreInverse)
{
    GL::ViewState const view = orthographicView();
    Eigen::Vector3d const world(12.5, -3.0, 40.0);
    // World (12.5, -3, 40) is (17.5, -10, 43) in the camera frame and 0.175, -0.2 after
    // projection, so it lands at x = 110 + 17.5 = 127.5 and y = 70 + 10 = 80, counted downwards.
    Eigen::Vector3d const window = view.project(world);
    EXPECT_TRUE(view.unproject(window).isApprox(world, 1e-9));
    // The origin of the camera frame lands in the middle of the rectangle.
    Eigen::Vector3d const middle = view.project(Eigen::Vector3d(-5, 7, -3));
    EXPECT_NEAR(middle.x(), 110.0, 1e-9);
    EXPECT_NEAR(middle.y(), 70.0, 1e-9);
    // OpenGL counts from the bottom edge: 300 - 20 - 100 = 180.
    EXPECT_EQ(view.glViewport(), Eigen::Vector4i(10, 180, 200, 100));
}

// A pan is a change of the camera that moves every world point by the same window pixels; zooming, turning, moving
// along the view or to another rectangle is not.
TEST(ViewState, TellsAPanFromOtherChanges)
{
    GL::ViewState const view = orthographicView();
    struct Change
    {
        char const* what;
        std::function<void(GL::ViewState&)> apply;
        // Empty where the change must not be recognised as a pan.
        std::optional<Eigen::Vector2d> pan;
    };
    for (Change const& change : std::vector<Change>{
             {"none", [](GL::ViewState&) {}, Eigen::Vector2d::Zero()},
             // 0.01 per unit over half of 200 pixels: a unit to the right is a pixel; 0.02 over half of 100 pixels up.
             {"the camera moved within the plane", [](GL::ViewState& moved) { moved.modelView(0, 3) += 3; moved.modelView(1, 3) += 2; },
              Eigen::Vector2d(3, -2)},
             {"along the view", [](GL::ViewState& moved) { moved.modelView(2, 3) += 1; }, std::nullopt},
             {"zoomed", [](GL::ViewState& moved) { moved.projection(0, 0) *= 1.1; }, std::nullopt},
             {"turned", [](GL::ViewState& moved) { moved.modelView.topLeftCorner<2, 2>() << 0, -1, 1, 0; }, std::nullopt},
             {"another rectangle", [](GL::ViewState& moved) { moved.viewport[0] += 1; }, std::nullopt},
         })
    {
        SCOPED_TRACE(change.what);
        GL::ViewState moved = view;
        change.apply(moved);
        std::optional<Eigen::Vector2d> const pan = view.panTo(moved);
        // Stops before the optional is read if only one side holds a pan.
        ASSERT_EQ(pan.has_value(), change.pan.has_value());
        if (pan)
        {
            EXPECT_LT((*pan - *change.pan).norm(), 1e-9) << pan->transpose();
            Eigen::Vector3d const world(12.5, -3.0, 40.0);
            // Checks the reported pan against the projection itself: a world point has to move by
            // that many window pixels.
            EXPECT_LT(((moved.project(world) - view.project(world)).head<2>() - *pan).norm(), 1e-9);
        }
    }
}
