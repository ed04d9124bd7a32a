/*
 * Holds what one view shows and reacts to: its data, event handlers, overlays and border. Changes
 * to the data list run through refreshImages, which hands the images not hidden to the GL view,
 * while signals of the watched data ask for a redraw or drop data that is gone. Input goes to the
 * interactive objects first and then to the handlers by priority, until one consumes it. Drawing
 * goes from the GL view's scene to decorations, border and overlay texts, and a screenshot sends
 * the same sequence into a framebuffer.
 */
#include "sdk/view/View.h"

#include "sdk/gl/ContextManager.h"
#include "sdk/gl/Framebuffer.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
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

// Replaces the whole list: the old items are unwatched while the list still names them, and
// earlier hiding is forgotten. An item given twice is added and watched once, as a second watch
// would double its connections.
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

// Also brings back data hidden before. Data already in the list keeps its place and its
// connections, so calling this twice is harmless; null is ignored.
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

// The data stays in the list and stays watched; refreshImages merely leaves it out. Data the view
// does not have is ignored, so the hidden set names nothing outside the list.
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

// Collects the connections under the data's key so that unwatch can end them together. Calling it
// for data already watched would append a second set, hence the checks and the unwatch before it.
void View::watch(Data* data)
{
    auto& connections = m_watches[data];
    connections.push_back(data->destroyed.connect(this, [this](Data const* gone) { drop(gone); }));
    // Components may have come, gone or been replaced, so the connections are made anew to those
    // the data has now.
    connections.push_back(data->components().changed.connect(this, [this, data] {
        unwatch(data);
        watch(data);
        update();
    }));
    if (auto* const set = dynamic_cast<SharedImageSet*>(data))
    {
        connections.push_back(set->focusChanged.connect(this, [this](int) { update(); }));
        // Placed anew (a transformation typed in, a registration): shown where it lies now.
        connections.push_back(set->matrixChanged.connect(this, [this](Data const*) { update(); }));
    }
    auto const redraw = [this] { update(); };
    DataComponentList& components = data->components();
    // Absent components are skipped here; one added later is picked up through the component
    // list's signal above.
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

// Runs when data is destroyed: removes it from the watches, the list and the hidden set before the
// images are handed on, so that the GL view's new list no longer names it.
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
    // Keeps the handlers sorted by falling priority, with equal ones in the order they were added:
    // into priorities 10, 5, 0 a new 5 goes before the 0, behind the older 5.
    auto const after = std::find_if(m_handlers.begin(), m_handlers.end(), [priority](Handler const& h) { return h.priority < priority; });
    m_handlers.insert(after, Handler{std::move(handler), priority});
}

bool View::removeEventHandler(EventHandler* handler)
{
    auto const found = std::find_if(m_handlers.begin(), m_handlers.end(), [handler](Handler const& h) { return h.handler.get() == handler; });
    if (found == m_handlers.end())
        return false;
    // The view owns its handlers, so this destroys the handler and the caller's pointer is dead
    // afterwards.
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
    // Walks the drawing order backwards, so that the object drawn last, on top of the others, is
    // offered events first.
    for (auto object = drawn.rbegin(); object != drawn.rend(); ++object)
        if (auto* interactive = dynamic_cast<InteractiveObject*>(*object))
            objects.push_back(interactive);
    return objects;
}

// The flag tells the caller who consumed the event: it is true for an interactive object alone,
// and stays false when a handler took it or nobody did.
EventResult View::dispatchMouseEvent(MouseEvent const& event, bool* takenByObject)
{
    if (takenByObject)
        *takenByObject = false;
    for (InteractiveObject* object : interactiveObjects())
        if (EventResult result = object->handleMouseEvent(event, *this); result.propagation == EventResult::Consumed)
        {
            if (takenByObject)
                *takenByObject = true;
            return result;
        }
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

// Interactive objects are not asked here. A handler that returns a menu ends the search even if it
// did not mark the event as consumed.
EventResult View::dispatchContextMenuEvent(ContextMenuEvent const& event)
{
    for (EventHandler* handler : eventHandlers())
        if (EventResult result = handler->handleContextMenuEvent(event); result.menu || result.propagation == EventResult::Consumed)
            return result;
    return {};
}

void View::setOverlay(int type, std::unique_ptr<ViewOverlay> overlay)
{
    // An overlay held before under this type is destroyed. Null may be stored: renderOverlays
    // skips it, and overlay() then answers as for an unknown type.
    m_overlays[type] = std::move(overlay);
    update();
}

ViewOverlay* View::overlay(int type) const
{
    auto const found = m_overlays.find(type);
    return found == m_overlays.end() ? nullptr : found->second.get();
}

ViewOverlay* View::addOverlay(std::unique_ptr<ViewOverlay> overlay)
{
    if (!overlay)
        return nullptr;
    m_addedOverlays.push_back(std::move(overlay));
    update();
    // The pointer stays valid while the vector grows, since only the owning pointers move, not the
    // overlays. It serves as the key for removeOverlay.
    return m_addedOverlays.back().get();
}

// Hands ownership back to the caller. Overlays set by type are not searched, so for them, as for
// unknown ones, the result is null.
std::unique_ptr<ViewOverlay> View::removeOverlay(ViewOverlay* overlay)
{
    auto const found = std::find_if(m_addedOverlays.begin(), m_addedOverlays.end(), [overlay](auto const& o) { return o.get() == overlay; });
    if (found == m_addedOverlays.end())
        return nullptr;
    std::unique_ptr<ViewOverlay> removed = std::move(*found);
    m_addedOverlays.erase(found);
    update();
    return removed;
}

std::vector<ViewOverlay*> View::addedOverlays() const
{
    std::vector<ViewOverlay*> overlays;
    for (auto const& overlay : m_addedOverlays)
        overlays.push_back(overlay.get());
    return overlays;
}

void View::setBorder(ViewBorder const& border)
{
    m_border = border;
    update();
}

void View::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    // Without a highlight colour the border looks the same either way, so no redraw is needed.
    if (m_border.highlightColour)
        update();
}

void View::render()
{
    glView().render();
    renderDecorations();
    renderBorder();
    renderOverlays();
}

void View::renderBorder()
{
    auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
    Eigen::Vector4i const& rect = glView().viewport();
    if (!m_border.shown || m_border.width <= 0 || !lines || rect[2] <= 0 || rect[3] <= 0)
        return;
    // Pixels of the view's own rectangle (y down) straight to clip space.
    GL::ViewState pixels = glView().viewState();
    pixels.modelView = Eigen::Matrix4d::Identity();
    pixels.projection = Eigen::Matrix4d::Identity();
    // Maps x from 0..width to -1..1 and y from 0..height to 1..-1, flipping it because clip space
    // points up. In a view 200 pixels wide, x = 50 becomes 2 / 200 * 50 - 1 = -0.5.
    pixels.projection(0, 0) = 2.0 / rect[2];
    pixels.projection(0, 3) = -1.0;
    pixels.projection(1, 1) = -2.0 / rect[3];
    pixels.projection(1, 3) = 1.0;
    // The line's centre runs half its width inside the edge, so the border is not cut off: at
    // width 4 it runs at 2 and covers pixels 0 to 4.
    double const inset = m_border.width / 2.0;
    double const right = rect[2] - inset;
    double const bottom = rect[3] - inset;
    Eigen::Vector3d const colour = m_highlighted && m_border.highlightColour ? *m_border.highlightColour : m_border.colour;
    // The first point is repeated at the end, as a line strip does not close itself.
    lines->renderLines({{inset, inset, 0.0}, {right, inset, 0.0}, {right, bottom, 0.0}, {inset, bottom, 0.0}, {inset, inset, 0.0}},
                       GL::LineRenderer::Options(colour, m_border.width), pixels, GL::Primitive::LineStrip);
}

namespace {

/// One line in the middle of an edge of the rectangle (left, top, width, height; pixels, y down).
void drawEdgeText(GL::TextRenderer& text, GL::ViewState const& state, Eigen::Vector4i const& rect, ViewOverlay::PlacedText const& placed,
                  GL::Font const& font, double margin)
{
    using H = GL::TextRenderer::HorizontalAlignment;
    using V = GL::TextRenderer::VerticalAlignment;
    Eigen::Vector2d const middle(rect[0] + rect[2] / 2.0, rect[1] + rect[3] / 2.0);
    switch (placed.corner)
    {
    case ViewOverlay::TopEdge: text.renderTextPixel(state, {middle.x(), rect[1] + margin}, placed.text, font, H::Center, V::Top); break;
    case ViewOverlay::BottomEdge:
        text.renderTextPixel(state, {middle.x(), rect[1] + rect[3] - margin}, placed.text, font, H::Center, V::Bottom);
        break;
    case ViewOverlay::LeftEdge: text.renderTextPixel(state, {rect[0] + margin, middle.y()}, placed.text, font, H::Left, V::Center); break;
    case ViewOverlay::RightEdge:
        text.renderTextPixel(state, {rect[0] + rect[2] - margin, middle.y()}, placed.text, font, H::Right, V::Center);
        break;
    // The four corners do not come here; renderOverlays stacks their lines itself.
    default: break;
    }
}

}    // namespace

GL::Font View::overlayFont()
{
    GL::Font font;
    font.size = 10;
    return font;
}

void View::renderOverlays()
{
    auto* const text = GL::InstanceManagerBase::lookup<GL::TextRenderer>();
    if (!text)
        return;
    GL::Font font = overlayFont();
    Eigen::Vector4i const& rect = glView().viewport();
    double const margin = 4.0;
    double const lineHeight = text->textSize("Ag", font).y();
    std::vector<ViewOverlay const*> overlays;
    for (auto const& [type, overlay] : m_overlays)
        overlays.push_back(overlay.get());
    for (auto const& overlay : m_addedOverlays)
        overlays.push_back(overlay.get());
    // Lines already placed per corner, counted across all overlays, so that texts of several
    // overlays sharing a corner stack instead of covering each other.
    std::map<int, int> linesInCorner;
    for (ViewOverlay const* overlay : overlays)
    {
        if (!overlay || !overlay->visible())
            continue;
        font.colour = overlay->colour();
        for (ViewOverlay::PlacedText const& placed : overlay->placedTexts())
        {
            if (placed.text.empty())
                continue;
            ViewOverlay::Corner const corner = placed.corner;
            // Relies on the enumeration listing the edges after the corners. Edge texts are
            // neither split into lines nor counted, so two on the same edge would be drawn at the
            // same place.
            if (corner >= ViewOverlay::TopEdge)
            {
                drawEdgeText(*text, glView().viewState(), rect, placed, font, margin);
                continue;
            }
            bool const bottom = corner == ViewOverlay::BottomLeft || corner == ViewOverlay::BottomRight;
            std::vector<std::string> lines;
            // Splits at line breaks and keeps empty pieces, so a blank line still takes up its
            // height: "a\n\nb" gives three lines.
            for (std::size_t start = 0;;)
            {
                std::size_t const end = placed.text.find('\n', start);
                lines.push_back(placed.text.substr(start, end == std::string::npos ? std::string::npos : end - start));
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            // Bottom corners stack upwards: the last line sits lowest.
            if (bottom)
                std::reverse(lines.begin(), lines.end());
            for (std::string const& line : lines)
            {
                int const index = linesInCorner[corner]++;
                bool const right = corner == ViewOverlay::TopRight || corner == ViewOverlay::BottomRight;
                // With a margin of 4 and a line height of 12, lines at the top start 4, 16 and 28
                // pixels below the upper edge; at the bottom they end as far above the lower one.
                Eigen::Vector2d const anchor(right ? rect[0] + rect[2] - margin : rect[0] + margin,
                                             bottom ? rect[1] + rect[3] - margin - index * lineHeight : rect[1] + margin + index * lineHeight);
                text->renderTextPixel(glView().viewState(), anchor, line, font,
                                      right ? GL::TextRenderer::HorizontalAlignment::Right : GL::TextRenderer::HorizontalAlignment::Left,
                                      bottom ? GL::TextRenderer::VerticalAlignment::Bottom : GL::TextRenderer::VerticalAlignment::Top);
            }
        }
    }
}

// Draws the view at the given size, or at its own when that is empty, without lasting change to
// its viewport.
Utils::Expected<QImage> View::screenshot(QSize size)
{
    if (size.isEmpty())
        size = QSize(glView().width(), glView().height());
    if (size.isEmpty())
        return Utils::makeUnexpected("The view has no size");
    // A copy, not a reference as elsewhere, because the viewport is changed below and has to be
    // put back.
    Eigen::Vector4i const viewport = glView().viewport();
    int const surfaceHeight = glView().viewState().surfaceHeight;
    QImage image;
    // Carries an error out of the function run with the context, whose own result is checked
    // separately.
    std::string failure;
    Utils::Expected<void> const ran = GL::runWithOpenGL([&] {
        Utils::Expected<std::unique_ptr<GL::Framebuffer>> target = GL::Framebuffer::create(size);
        if (!target)
        {
            // Returns before the viewport is touched, so nothing needs restoring.
            failure = target.error();
            return;
        }
        (*target)->bind();
        // The framebuffer holds this view alone, so the rectangle starts at the origin and the
        // surface is as high as the picture.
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
