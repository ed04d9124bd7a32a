#include "sdk/view/View.h"

#include "sdk/gl/ContextManager.h"
#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/TextRenderer.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlView.h"
#include "sdk/view/InteractiveObject.h"

#include <algorithm>

namespace Ombrelix::GUI {

View::View(std::string name) : m_name(std::move(name)) {}

// The connections to the data end with the `SignalReceiver` base.
View::~View() = default;

void View::setVisibleData(DataList data)
{
    for (Data* item : m_data.items())
        unwatch(item);
    m_data = DataList();
    m_hidden.clear();
    for (Data* item : data.items())
        if (!m_data.contains(item))
        {
            m_data.add(item);
            watch(item);
        }
    refreshImages();
}

void View::showData(Data* data)
{
    if (!data)
        return;
    m_hidden.erase(data);
    if (!m_data.contains(data))
    {
        m_data.add(data);
        watch(data);
    }
    refreshImages();
}

void View::hideData(Data* data)
{
    if (!m_data.contains(data))
        return;
    m_hidden.insert(data);
    refreshImages();
}

void View::refreshImages()
{
    std::vector<SharedImageSet*> images;
    for (SharedImageSet* set : m_data.getImages(Data::Kind::ImageSet))
        if (!isHidden(set))
            images.push_back(set);
    glView().setImages(std::move(images));
}

void View::watch(Data* data)
{
    auto& connections = m_watches[data];
    connections.push_back(data->destroyed.connect(this, [this](Data const* gone) { drop(gone); }));
    connections.push_back(data->components().changed.connect(this, [this, data] {
        unwatch(data);
        watch(data);
        update();
    }));
    if (auto* const set = dynamic_cast<SharedImageSet*>(data))
        connections.push_back(set->focusChanged.connect(this, [this](int) { update(); }));
    auto const redraw = [this] { update(); };
    DataComponentList& components = data->components();
    if (auto* const options = components.get<DisplayOptions2d>())
        connections.push_back(options->changed.connect(this, redraw));
    if (auto* const options = components.get<DisplayOptions3d>())
        connections.push_back(options->changed.connect(this, redraw));
    if (auto* const labels = components.get<LabelDataComponent>())
        connections.push_back(labels->changed.connect(this, redraw));
}

void View::unwatch(Data const* data)
{
    auto const found = m_watches.find(data);
    if (found == m_watches.end())
        return;
    for (auto const& connection : found->second)
        connection->disconnect();
    m_watches.erase(found);
}

void View::drop(Data const* data)
{
    unwatch(data);
    m_data.remove(data);
    m_hidden.erase(data);
    refreshImages();
}

void View::addEventHandler(std::unique_ptr<EventHandler> handler, int priority)
{
    if (!handler)
        return;
    auto const after = std::find_if(m_handlers.begin(), m_handlers.end(), [priority](Handler const& h) { return h.priority < priority; });
    m_handlers.insert(after, Handler{std::move(handler), priority});
}

bool View::removeEventHandler(EventHandler* handler)
{
    auto const found = std::find_if(m_handlers.begin(), m_handlers.end(), [handler](Handler const& h) { return h.handler.get() == handler; });
    if (found == m_handlers.end())
        return false;
    m_handlers.erase(found);
    return true;
}

std::vector<EventHandler*> View::eventHandlers() const
{
    std::vector<EventHandler*> handlers;
    for (Handler const& h : m_handlers)
        handlers.push_back(h.handler.get());
    return handlers;
}

std::vector<InteractiveObject*> View::interactiveObjects() const
{
    std::vector<InteractiveObject*> objects;
    std::vector<GlObject*> const& drawn = glView().objects();
    for (auto object = drawn.rbegin(); object != drawn.rend(); ++object)
        if (auto* interactive = dynamic_cast<InteractiveObject*>(*object))
            objects.push_back(interactive);
    return objects;
}

EventResult View::dispatchMouseEvent(MouseEvent const& event)
{
    for (InteractiveObject* object : interactiveObjects())
        if (EventResult result = object->handleMouseEvent(event, *this); result.propagation == EventResult::Consumed)
            return result;
    for (EventHandler* handler : eventHandlers())
        if (EventResult result = handler->handleMouseEvent(event); result.propagation == EventResult::Consumed)
            return result;
    return {};
}

EventResult View::dispatchKeyEvent(KeyEvent const& event)
{
    for (InteractiveObject* object : interactiveObjects())
        if (EventResult result = object->handleKeyEvent(event, *this); result.propagation == EventResult::Consumed)
            return result;
    for (EventHandler* handler : eventHandlers())
        if (EventResult result = handler->handleKeyEvent(event); result.propagation == EventResult::Consumed)
            return result;
    return {};
}

EventResult View::dispatchContextMenuEvent(ContextMenuEvent const& event)
{
    for (EventHandler* handler : eventHandlers())
        if (EventResult result = handler->handleContextMenuEvent(event); result.menu || result.propagation == EventResult::Consumed)
            return result;
    return {};
}

void View::setOverlay(int type, std::unique_ptr<ViewOverlay> overlay)
{
    m_overlays[type] = std::move(overlay);
    update();
}

ViewOverlay* View::overlay(int type) const
{
    auto const found = m_overlays.find(type);
    return found == m_overlays.end() ? nullptr : found->second.get();
}

void View::render()
{
    glView().render();
    renderDecorations();
    renderOverlays();
}

void View::renderOverlays()
{
    auto* const text = GL::InstanceManagerBase::lookup<GL::TextRenderer>();
    if (!text)
        return;
    GL::Font font;
    font.size = 10;
    font.colour = {0.9, 0.9, 0.9, 1.0};
    Eigen::Vector4i const& rect = glView().viewport();
    double const margin = 4.0;
    double const lineHeight = text->textSize("Ag", font).y();
    std::map<int, int> linesInCorner;
    for (auto const& [type, overlay] : m_overlays)
    {
        std::string const line = overlay && overlay->visible() ? overlay->text() : std::string();
        if (line.empty())
            continue;
        ViewOverlay::Corner const corner = overlay->corner();
        int const index = linesInCorner[corner]++;
        bool const right = corner == ViewOverlay::TopRight || corner == ViewOverlay::BottomRight;
        bool const bottom = corner == ViewOverlay::BottomLeft || corner == ViewOverlay::BottomRight;
        Eigen::Vector2d const anchor(right ? rect[0] + rect[2] - margin : rect[0] + margin,
                                     bottom ? rect[1] + rect[3] - margin - index * lineHeight : rect[1] + margin + index * lineHeight);
        text->renderTextPixel(glView().viewState(), anchor, line, font,
                              right ? GL::TextRenderer::HorizontalAlignment::Right : GL::TextRenderer::HorizontalAlignment::Left,
                              bottom ? GL::TextRenderer::VerticalAlignment::Bottom : GL::TextRenderer::VerticalAlignment::Top);
    }
}

Utils::Expected<QImage> View::screenshot(QSize size)
{
    if (size.isEmpty())
        size = QSize(glView().width(), glView().height());
    if (size.isEmpty())
        return Utils::makeUnexpected("The view has no size");
    Eigen::Vector4i const viewport = glView().viewport();
    int const surfaceHeight = glView().viewState().surfaceHeight;
    QImage image;
    std::string failure;
    Utils::Expected<void> const ran = GL::runWithOpenGL([&] {
        Utils::Expected<std::unique_ptr<GL::Framebuffer>> target = GL::Framebuffer::create(size);
        if (!target)
        {
            failure = target.error();
            return;
        }
        (*target)->bind();
        glView().setViewport({0, 0, size.width(), size.height()}, size.height());
        render();
        image = (*target)->toImage();
        (*target)->release();
        glView().setViewport(viewport, surfaceHeight);
    });
    if (!ran)
        return Utils::makeUnexpected(ran.error());
    if (!failure.empty())
        return Utils::makeUnexpected(failure);
    return image;
}

}    // namespace Ombrelix::GUI
