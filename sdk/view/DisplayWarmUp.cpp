#include "sdk/view/DisplayWarmUp.h"

#include "sdk/gl/GlFunctions.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/GlObject.h"
#include "sdk/view/RadiologyDisplay.h"

#include <QEvent>
#include <QGuiApplication>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>
#include <QSize>

#include <cstdint>
#include <memory>

namespace Ombrelix::GUI {

namespace {

/// The voxels of the volume and of its label map: enough for every view to show some of each.
Eigen::Vector3i const volumeSize(16, 16, 8);

/// Stands for the objects whose drawing the views keep as a picture (annotations): it draws nothing of its own.
class PicturedObject : public GlObject
{
public:
    void draw(GlView const&) override {}
    std::string typeName() const override { return "pictured"; }
    std::optional<std::uint64_t> drawingKey() const override { return 0; }
};

/// A volume of rising values with a label map whose middle is label 1.
struct Scene
{
    Scene()
    {
        auto values = std::make_unique<TypedImage<std::uint8_t>>(volumeSize);
        auto labelValues = std::make_unique<TypedImage<std::uint8_t>>(volumeSize);
        for (int z = 0; z < volumeSize.z(); ++z)
            for (int y = 0; y < volumeSize.y(); ++y)
                for (int x = 0; x < volumeSize.x(); ++x)
                {
                    bool const middle = (Eigen::Vector3i(x, y, z) - volumeSize / 2).cwiseAbs().maxCoeff() < 3;
                    values->setValue(std::uint8_t(6 * (x + y + z)), x, y, z);
                    labelValues->setValue(std::uint8_t(middle ? 1 : 0), x, y, z);
                }
        image.add(std::move(values));
        labels.add(std::move(labelValues));
        labels.setModality(Data::Modality::Label);
        labels.components().add(std::make_unique<LabelDataComponent>())->setDefaultLabelConfig(1);
    }

    SharedImageSet image;
    SharedImageSet labels;
};

/// Builds the program with which Qt composes the widget's picture into its window, in a context of its own made at
/// the window's first composition. Qt keeps the linked program of each shader text (in memory and in its disk cache),
/// so that the window's context takes it from there instead of compiling it and writing the cache.
void buildCompositionProgram()
{
    QOpenGLTextureBlitter blitter;
    blitter.create();
}

/// Shows an OpenGL widget of a few pixels in the corner of the widget it watches when that first shows, until the
/// window has been composed with it once.
class CompositionWarmUp : public QObject
{
public:
    explicit CompositionWarmUp(QWidget& watched) : QObject(&watched) { watched.installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
        {
            auto* const widget = static_cast<QWidget*>(watched);
            // Sides that are not powers of two, as those of the displays' pictures mostly are not: llvmpipe's code
            // for a texture depends on that.
            auto* const composed = new QOpenGLWidget(widget);
            composed->setAttribute(Qt::WA_TransparentForMouseEvents);
            composed->setGeometry(widget->width() - 3, widget->height() - 3, 3, 3);
            QObject::connect(composed, &QOpenGLWidget::frameSwapped, composed, &QObject::deleteLater);
            composed->show();
            widget->removeEventFilter(this);
            deleteLater();
        }
        return false;
    }
};

}    // namespace

void DisplayWarmUp::composeWindowOnceWhenShown(QWidget& widget)
{
    if (QGuiApplication::platformName() != "offscreen")
        new CompositionWarmUp(widget);
}

void DisplayWarmUp::draw(SetUp const& setUp)
{
    if (!GL::functions())
        return;
    // Declared before the display, which lets go of them first.
    Scene scene;
    GlIsolineRenderer outlines(4.0);
    outlines.setLabelMap(scene.labels.getShared(-1));
    outlines.setLabelDataComponent(scene.labels.components().get<LabelDataComponent>());
    PicturedObject pictured;
    RadiologyDisplay display;
    setUp(display);
    for (View* view : display.views())
    {
        view->setVisibleData({&scene.image, &scene.labels});
        view->glView().addObject(&outlines);
        view->glView().addObject(&pictured);
    }
    // Laid out with the volume shown: the slice views and the volume view, two by two.
    display.layout(QSize(128, 128));
    for (View* view : display.laidOutViews())
        view->reset();
    // Objects are shown from their picture from the second frame of a view at rest on.
    for (int frame = 0; frame < 2; ++frame)
        for (View* view : display.laidOutViews())
            view->render();
    for (View* view : display.views())
    {
        view->glView().removeObject(&outlines);
        view->glView().removeObject(&pictured);
    }
    buildCompositionProgram();
}

}    // namespace Ombrelix::GUI
