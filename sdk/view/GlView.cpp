/*
 * Draws a view in a fixed order: background, the subclass's content, then the added objects in the
 * order of their adding. The subclass fills the matrices through updateViewState, which runs after
 * changes and again at the start of each drawing. Objects draw through the view they are handed,
 * so they share its view state and its label layout. Drawing into the kept picture swaps both for
 * a while and puts them back before later objects draw.
 */
#include "sdk/view/GlView.h"

#include "sdk/gl/ContextManager.h"
#include "sdk/gl/GlFunctions.h"
#include "sdk/gl/RenderState.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlObject.h"
#include "sdk/view/KeptPicture.h"

#include <QOpenGLContext>

#include <algorithm>

namespace Ombrelix {

GlView::GlView() = default;

GlView::~GlView() = default;

void GlView::setViewport(Eigen::Vector4i const& viewport, int surfaceHeight)
{
    m_viewState.viewport = viewport;
    m_viewState.surfaceHeight = surfaceHeight;
    // Only the matrices follow here; unlike refresh, this does not emit `changed`.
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
    // Null and an object already in the list leave the list as it is, though `changed` is still
    // emitted.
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
    // The subclass may derive its matrices from data that changed without a call to a setter, so
    // they are computed afresh before anything reads them.
    updateViewState(m_viewState);
    GL::StateGuard state;
    clear();
    gl->glEnable(GL_SCISSOR_TEST);
    m_viewState.apply();
    // Labels take room as far below the view as its kept picture reaches, so that the picture holds what drawing
    // its objects gives.
    m_labels.clear(double(viewport()[1]) + viewport()[3] + KeptPicture::margin);
    renderContent();
    drawObjects();
    gl->glDisable(GL_SCISSOR_TEST);
}

void GlView::clear()
{
    QOpenGLFunctions_4_1_Core* const gl = GL::functions();
    if (!gl || width() < 1 || height() < 1)
        return;
    Eigen::Vector4i const rect = m_viewState.glViewport();
    gl->glEnable(GL_SCISSOR_TEST);
    gl->glScissor(rect[0], rect[1], rect[2], rect[3]);
    gl->glClearColor(float(m_background.x()), float(m_background.y()), float(m_background.z()), 1.0f);
    gl->glClearDepth(1.0);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    gl->glDisable(GL_SCISSOR_TEST);
}

void GlView::drawObjects()
{
    // Set once a run has gone through the kept picture; there is one picture, so later objects
    // draw directly even if they have a key.
    bool picturedRun = false;
    for (auto next = m_objects.begin(); next != m_objects.end();)
    {
        if (!(*next)->visible())
        {
            ++next;
            continue;
        }
        if (picturedRun || !(*next)->drawingKey())
        {
            (*next)->draw(*this);
            ++next;
            continue;
        }
        picturedRun = true;
        std::vector<GlObject*> run;
        std::vector<std::pair<GlObject const*, std::uint64_t>> keys;
        // Hidden objects are passed over without ending the run; a visible one without a key ends
        // it. With A, B (hidden) and C keyed, D without a key and E keyed, the run is A and C,
        // while D and E draw directly.
        for (; next != m_objects.end(); ++next)
        {
            if (!(*next)->visible())
                continue;
            std::optional<std::uint64_t> const key = (*next)->drawingKey();
            if (!key)
                break;
            run.push_back(*next);
            keys.emplace_back(*next, *key);
        }
        drawKept(run, std::move(keys));
    }
}

void GlView::drawKept(std::vector<GlObject*> const& run, std::vector<std::pair<GlObject const*, std::uint64_t>> keys)
{
    KeptPicture::Key key;
    key.context = QOpenGLContext::currentContext();
    key.objects = std::move(keys);
    key.view = m_viewState;
    // Labels placed earlier push those of the run aside, so a change among them has to make the
    // key differ too.
    key.labelsBefore = m_labels.fingerprint();
    if (!m_keptPicture)
        m_keptPicture = std::make_unique<KeptPicture>();
    if (m_keptPicture->show(std::move(key), m_labels, [&](GL::ViewState const& inPicture) { return drawInPicture(run, inPicture); }))
        return;
    GL::ViewState const onSurface = m_viewState;
    m_viewState = KeptPicture::widened(onSurface);
    for (GlObject* object : run)
        object->draw(*this);
    // Objects after the run read the view state from this view, so the surface's state must be
    // back before they draw.
    m_viewState = onSurface;
    m_viewState.apply();
}

std::vector<LabelLayout::Box> GlView::drawInPicture(std::vector<GlObject*> const& run, GL::ViewState const& inPicture)
{
    // Taken before m_viewState is replaced, since it is the widened rectangle's corner on the
    // surface. With its left edge at 80, a label box at x = 100 lies at 20 in the picture.
    Eigen::Vector2d const offset = KeptPicture::widened(m_viewState).viewport.head<2>().cast<double>();
    GL::ViewState const onSurface = m_viewState;
    LabelLayout labelsOnSurface = std::move(m_labels);
    m_viewState = inPicture;
    m_labels = LabelLayout();
    // height() already gives the picture's height here, because m_viewState was replaced above.
    m_labels.clear(double(height()));
    m_labels.restore(LabelLayout::moved(labelsOnSurface.boxesFrom(0), -offset));
    // Boxes from this index on belong to the run; those before it were only carried over as
    // obstacles and must not be returned as its own.
    std::size_t const first = m_labels.count();
    for (GlObject* object : run)
        object->draw(*this);
    std::vector<LabelLayout::Box> room = LabelLayout::moved(m_labels.boxesFrom(first), offset);
    // The run's labels leave only through the returned boxes; the surface's layout comes back as
    // it was.
    m_labels = std::move(labelsOnSurface);
    m_viewState = onSurface;
    return room;
}

Eigen::Vector2d GlView::placeLabel(Eigen::Vector2d const& anchor, Eigen::Vector2d const& size) const
{
    return m_labels.place(anchor, size);
}

}    // namespace Ombrelix
