#include "sdk/view/GlView.h"

#include "sdk/gl/ContextManager.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/RenderState.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlObject.h"

#include <algorithm>

namespace Ombrelix {

GlView::GlView() = default;

GlView::~GlView() = default;

void GlView::setViewport(Eigen::Vector4i const& viewport, int surfaceHeight)
{
    m_viewState.viewport = viewport;
    m_viewState.surfaceHeight = surfaceHeight;
    updateViewState(m_viewState);
}

void GlView::refresh()
{
    updateViewState(m_viewState);
    changed.emitSignal();
}

void GlView::setImages(std::vector<SharedImageSet*> images)
{
    m_images = std::move(images);
    refresh();
}

SharedImageSet* GlView::firstIntensityImage() const
{
    auto const found = std::find_if(m_images.begin(), m_images.end(),
                                    [](SharedImageSet* set) { return set->modality() != Data::Modality::Label; });
    return found == m_images.end() ? nullptr : *found;
}

SharedImageSet* GlView::firstLabelMap() const
{
    auto const found = std::find_if(m_images.begin(), m_images.end(),
                                    [](SharedImageSet* set) { return set->modality() == Data::Modality::Label; });
    return found == m_images.end() ? nullptr : *found;
}

void GlView::addObject(GlObject* object)
{
    if (object && std::find(m_objects.begin(), m_objects.end(), object) == m_objects.end())
        m_objects.push_back(object);
    changed.emitSignal();
}

void GlView::removeObject(GlObject* object)
{
    m_objects.erase(std::remove(m_objects.begin(), m_objects.end(), object), m_objects.end());
    changed.emitSignal();
}

void GlView::setBackgroundColor(Eigen::Vector3d const& colour)
{
    m_background = colour;
    changed.emitSignal();
}

void GlView::render()
{
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    if (!gl || width() < 1 || height() < 1)
        return;
    GL::ContextManager::collectGarbage();
    updateViewState(m_viewState);
    GL::StateGuard state;
    Eigen::Vector4i const rect = m_viewState.glViewport();
    gl->glEnable(GL_SCISSOR_TEST);
    gl->glScissor(rect[0], rect[1], rect[2], rect[3]);
    gl->glClearColor(float(m_background.x()), float(m_background.y()), float(m_background.z()), 1.0f);
    gl->glClearDepth(1.0);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    m_viewState.apply();
    m_labels.clear(double(viewport()[1]) + viewport()[3]);
    renderContent();
    for (GlObject* object : m_objects)
        if (object->visible())
            object->draw(*this);
    gl->glDisable(GL_SCISSOR_TEST);
}

Eigen::Vector2d GlView::placeLabel(Eigen::Vector2d const& anchor, Eigen::Vector2d const& size) const
{
    return m_labels.place(anchor, size);
}

}    // namespace Ombrelix
