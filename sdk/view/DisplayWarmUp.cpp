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
#include <QOpenGLContext>
#include <QSize>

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

/// The scenes drawn in turn: bytes with sides that are powers of two (pictures, the tests' volumes), shorts with sides
/// that are not (many CT and MR volumes), nor are the sides of their volume view's blocks of 8 voxels, and shorts whose
/// slices' sides are powers of two and whose slice count is not (CT of 512 x 512 and MR of 256 x 256 voxels a slice:
/// without it, the first such CT compiled its values, labels and volume for half a second of the window's thread).
std::vector<std::unique_ptr<Scene>> scenes()
{
    std::vector<std::unique_ptr<Scene>> made;
    made.push_back(Scene::of<std::uint8_t>(Eigen::Vector3i(16, 16, 8), 6));
    made.push_back(Scene::of<std::int16_t>(Eigen::Vector3i(24, 24, 24), 40));
    made.push_back(Scene::of<std::int16_t>(Eigen::Vector3i(16, 16, 24), 40));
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

    /// Draws the atlas of the views' texts, the line programs, each view's frame twice for each scene, then reads
    /// the picture back.
    void draw()
    {
        // Laid out with the volume shown: the slice views and the volume view, two by two.
        m_display.layout(QSize(128, 128));
        for (View* view : m_display.laidOutViews())
            view->reset();
        prepareOverlayText();
        buildLinePrograms();
        for (std::unique_ptr<Scene> const& scene : m_scenes)
        {
            show(*scene);
            // Objects are shown from their picture from the second frame of a view at rest on.
            for (int frame = 0; frame < 2; ++frame)
                for (View* view : m_display.laidOutViews())
                    view->render();
        }
        readPictureBack();
    }

private:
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

    // Declared before the display, which lets go of them first.
    std::vector<std::unique_ptr<Scene>> m_scenes = scenes();
    GlIsolineRenderer m_outlines;
    PicturedObject m_pictured;
    RadiologyDisplay m_display;
};

}    // namespace

void DisplayWarmUp::draw(SetUp const& setUp)
{
    if (!GL::functions())
        return;
    WarmUpScene(setUp).draw();
}

struct DisplayWarmUpInBackground::Work
{
    DisplayTarget& target;
    std::unique_ptr<WarmUpScene> scene;
};

DisplayWarmUpInBackground::DisplayWarmUpInBackground(DisplayWarmUp::SetUp const& setUp, DisplayTarget& target)
    : m_work(std::make_unique<Work>(Work{target, nullptr}))
{
    if (QGuiApplication::platformName() == "offscreen" || target.context())
        return;
    m_work->scene = std::make_unique<WarmUpScene>(setUp);
    WarmUpScene* const scene = m_work->scene.get();
    target.prepareInBackground([scene] { scene->draw(); });
}

DisplayWarmUpInBackground::~DisplayWarmUpInBackground()
{
    if (!m_work->scene)
        return;
    QOpenGLContext* const previous = QOpenGLContext::currentContext();
    QSurface* const previousSurface = previous ? previous->surface() : nullptr;
    bool const current = m_work->target.makeContextCurrent();
    m_work->scene.reset();
    if (current)
        m_work->target.doneCurrent();
    if (previous)
        previous->makeCurrent(previousSurface);
}

bool DisplayWarmUpInBackground::isRunning() const
{
    return m_work->scene && m_work->target.preparing();
}

void DisplayWarmUpInBackground::wait()
{
    m_work->target.finishPreparation();
}

}    // namespace Ombrelix::GUI
