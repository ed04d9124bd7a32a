#include "sdk/view/DisplayWarmUp.h"

#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/gl/TextRenderer.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/DisplayTarget.h"
#include "sdk/view/GlObject.h"
#include "sdk/view/RadiologyDisplay.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QOpenGLShader>
#include <QSize>
#include <QThread>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Ombrelix::GUI {

namespace {

/// Stands for the objects whose drawing the views keep as a picture (annotations): it draws nothing of its own.
class PicturedObject : public GlObject
{
public:
    void draw(GlView const&) override {}
    std::string typeName() const override { return "pictured"; }
    std::optional<std::uint64_t> drawingKey() const override { return 0; }
};

/// A volume of rising values with a label map whose middle is label 1, of voxels of type T.
///
/// llvmpipe builds a draw's code for the format of each texture it reads and for whether each of its sides is a
/// power of two: a volume of bytes with sides of 16 and 8 left the first frame of a CT (shorts) of 160 x 160 x 40
/// voxels compiling its values, labels and outlines again, 1.7-2.2 s of the window's thread at a load of 15.
struct Scene
{
    template <class T>
    static std::unique_ptr<Scene> of(Eigen::Vector3i const& size, int step)
    {
        auto scene = std::make_unique<Scene>();
        auto values = std::make_unique<TypedImage<T>>(size);
        auto labelValues = std::make_unique<TypedImage<std::uint8_t>>(size);
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x)
                {
                    bool const middle = (Eigen::Vector3i(x, y, z) - size / 2).cwiseAbs().maxCoeff() < 3;
                    values->setValue(T(step * (x + y + z)), x, y, z);
                    labelValues->setValue(std::uint8_t(middle ? 1 : 0), x, y, z);
                }
        scene->image.add(std::move(values));
        scene->labels.add(std::move(labelValues));
        scene->labels.setModality(Data::Modality::Label);
        scene->labels.components().add(std::make_unique<LabelDataComponent>())->setDefaultLabelConfig(1);
        return scene;
    }

    SharedImageSet image;
    SharedImageSet labels;
};

/// The scenes drawn in turn: bytes with sides that are powers of two (pictures, the tests' volumes), and shorts
/// with sides that are not (most CT and MR volumes), nor are the sides of their volume view's blocks of 8 voxels.
std::vector<std::unique_ptr<Scene>> scenes()
{
    std::vector<std::unique_ptr<Scene>> made;
    made.push_back(Scene::of<std::uint8_t>(Eigen::Vector3i(16, 16, 8), 6));
    made.push_back(Scene::of<std::int16_t>(Eigen::Vector3i(24, 24, 24), 40));
    return made;
}

/// Reads the bound target back as a display widget reads its views' picture.
void readPictureBack()
{
    QImage picture(QSize(128, 128), QImage::Format_RGB32);
    DisplayTarget::readInto(picture, QRect(3, 5, 57, 61));
}

/// A display set up as the shown display's are, showing the scene with the objects the views keep as a picture.
/// Made and set up on the GUI thread; drawn and destroyed with the context it drew in current.
class WarmUpScene
{
public:
    explicit WarmUpScene(DisplayWarmUp::SetUp const& setUp) : m_outlines(4.0)
    {
        setUp(m_display);
        show(*m_scenes.front());
        for (View* view : m_display.views())
        {
            view->glView().addObject(&m_outlines);
            view->glView().addObject(&m_pictured);
        }
    }

    ~WarmUpScene()
    {
        for (View* view : m_display.views())
        {
            view->glView().removeObject(&m_outlines);
            view->glView().removeObject(&m_pictured);
        }
    }

    WarmUpScene(WarmUpScene const&) = delete;
    WarmUpScene& operator=(WarmUpScene const&) = delete;

    /// Draws the next slice: a first shader, the atlas of the views' texts, the line programs, one part of a view's
    /// frame a slice, then a read-back of the picture; false when everything has been drawn.
    bool drawNextSlice()
    {
        int const preparations = 3;
        if (m_slice == 0)
        {
            // Laid out with the volume shown: the slice views and the volume view, two by two.
            m_display.layout(QSize(128, 128));
            for (View* view : m_display.laidOutViews())
                view->reset();
            compileFirstShader();
        }
        else if (m_slice == 1)
            prepareOverlayText();
        else if (m_slice == 2)
            buildLinePrograms();
        else if (m_slice < preparations + framePartsToDraw())
            drawFramePart(m_slice - preparations);
        else if (m_slice == preparations + framePartsToDraw())
            readPictureBack();
        else
            return false;
        ++m_slice;
        return true;
    }

    void draw()
    {
        while (drawNextSlice())
            ;
    }

private:
    /// A context's first compiling builds the compiler's state again when no other context of the process holds it
    /// (the one in the background let go): 30 ms at a load of 15, which fell in the first view's slice.
    static void compileFirstShader()
    {
        QOpenGLShader shader(QOpenGLShader::Vertex);
        (void)shader.compileSourceCode("#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n");
    }

    /// Makes the atlas the glyphs of the views' texts go into, made at their first measuring (a third of the time
    /// of a view's first texts), with the glyphs of the characters they are mostly written in: a dataset's texts
    /// with glyphs the warm-up's did not have uploaded the whole atlas again in its first frame.
    static void prepareOverlayText()
    {
        auto* const text = GL::InstanceManagerBase::lookup<GL::TextRenderer>();
        if (!text)
            return;
        std::string printable;
        for (char character = ' '; character <= '~'; ++character)
            printable += character;
        text->addGlyphs(printable, View::overlayFont());
    }

    /// Draws an outline and a line, as the overlays of annotations draw boxes (the views' borders are lines too):
    /// an overlay that is bound builds the outline program at its first frame even with no box to draw.
    void buildLinePrograms()
    {
        auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
        std::vector<View*> const views = m_display.laidOutViews();
        if (!lines || views.empty())
            return;
        GL::ViewState const& view = views.front()->glView().viewState();
        GL::Outline face;
        face.side = Eigen::Vector3d::UnitX();
        face.otherSide = Eigen::Vector3d::UnitY();
        lines->renderOutlines({face}, view);
        lines->renderLines({face.corner, face.side}, GL::LineRenderer::Options(), view);
    }

    void show(Scene& scene)
    {
        m_outlines.setLabelMap(scene.labels.getShared(-1));
        m_outlines.setLabelDataComponent(scene.labels.components().get<LabelDataComponent>());
        for (View* view : m_display.views())
            view->setVisibleData({&scene.image, &scene.labels});
    }

    /// Each view's frame twice: objects are shown from their picture from the second frame of a view at rest on.
    int framePartsOfAScene() const { return 2 * int(m_display.laidOutViews().size() * View::frameParts.size()); }
    int framePartsToDraw() const { return int(m_scenes.size()) * framePartsOfAScene(); }

    /// Draws the part `index` of the views' frames, in order, scene after scene.
    void drawFramePart(int index)
    {
        int const ofAScene = framePartsOfAScene();
        if (index > 0 && index % ofAScene == 0)
            show(*m_scenes[std::size_t(index / ofAScene)]);
        index %= ofAScene;
        std::vector<View*> const views = m_display.laidOutViews();
        int const partsOfAFrame = int(View::frameParts.size());
        View* const view = views[std::size_t(index / partsOfAFrame) % views.size()];
        view->renderPart(View::frameParts[std::size_t(index % partsOfAFrame)]);
    }

    // Declared before the display, which lets go of them first.
    std::vector<std::unique_ptr<Scene>> m_scenes = scenes();
    GlIsolineRenderer m_outlines;
    PicturedObject m_pictured;
    RadiologyDisplay m_display;
    int m_slice = 0;
};

}    // namespace

void DisplayWarmUp::draw(SetUp const& setUp)
{
    if (!GL::functions())
        return;
    WarmUpScene(setUp).draw();
}

struct DisplayWarmUpInSlices::Work
{
    std::unique_ptr<WarmUpScene> scene;
};

DisplayWarmUpInSlices::DisplayWarmUpInSlices(DisplayWarmUp::SetUp const& setUp) : m_work(std::make_unique<Work>())
{
    m_work->scene = std::make_unique<WarmUpScene>(setUp);
}

DisplayWarmUpInSlices::~DisplayWarmUpInSlices() = default;

bool DisplayWarmUpInSlices::drawNext()
{
    return GL::functions() && m_work->scene->drawNextSlice();
}

struct DisplayWarmUpInBackground::Work
{
    std::unique_ptr<WarmUpScene> scene;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QThread> thread;
};

DisplayWarmUpInBackground::DisplayWarmUpInBackground(DisplayWarmUp::SetUp const& setUp, QSurfaceFormat const& format)
    : m_work(std::make_unique<Work>())
{
    if (QGuiApplication::platformName() == "offscreen")
        return;
    // Platform surfaces are made on the GUI thread; the context is then given to the worker.
    m_work->surface = std::make_unique<QOffscreenSurface>();
    m_work->surface->setFormat(format);
    m_work->surface->create();
    m_work->context = std::make_unique<QOpenGLContext>();
    m_work->context->setFormat(format);
    if (!m_work->context->create())
    {
        m_work.reset();
        return;
    }
    m_work->scene = std::make_unique<WarmUpScene>(setUp);
    QOpenGLContext* const context = m_work->context.get();
    QOffscreenSurface* const surface = m_work->surface.get();
    WarmUpScene* const scene = m_work->scene.get();
    QThread* const guiThread = QThread::currentThread();
    m_work->thread.reset(QThread::create([context, surface, scene, guiThread] {
        if (context->makeCurrent(surface))
        {
            {
                // A target of the formats the display widget draws into.
                QOpenGLFramebufferObject target(QSize(128, 128), QOpenGLFramebufferObject::CombinedDepthStencil);
                target.bind();
                scene->draw();
                context->functions()->glFinish();
            }
            context->doneCurrent();
        }
        context->moveToThread(guiThread);
    }));
    context->moveToThread(m_work->thread.get());
    m_work->thread->start(QThread::LowPriority);
}

DisplayWarmUpInBackground::~DisplayWarmUpInBackground()
{
    if (!m_work || !m_work->thread)
        return;
    m_work->thread->wait();
    // The scene's and the context's own objects go with the context current, and the context current before is
    // current again after.
    QOpenGLContext* const previous = QOpenGLContext::currentContext();
    QSurface* const previousSurface = previous ? previous->surface() : nullptr;
    m_work->context->makeCurrent(m_work->surface.get());
    m_work->scene.reset();
    m_work->context.reset();
    if (previous)
        previous->makeCurrent(previousSurface);
}

bool DisplayWarmUpInBackground::isRunning() const
{
    return m_work && m_work->thread && m_work->thread->isRunning();
}

void DisplayWarmUpInBackground::wait()
{
    if (m_work && m_work->thread)
        m_work->thread->wait();
}

}    // namespace Ombrelix::GUI
