#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Signal.h"
#include "sdk/image/DataList.h"
#include "sdk/view/Events.h"

#include <QImage>
#include <QSize>

#include <Eigen/Core>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Ombrelix {
class GlView;
class InteractiveObject;
namespace GL {
struct Font;
}
}

namespace Ombrelix::GUI {

/// Text in a corner of a view, made anew each time the view is drawn; a text of several lines ("\n") takes that
/// many lines of its corner. An overlay may also place several texts (`placedTexts`), in corners or in the middle
/// of the view's edges.
class ViewOverlay
{
public:
    enum Corner : int
    {
        TopLeft = 0,
        TopRight = 1,
        BottomLeft = 2,
        BottomRight = 3,
        /// The middle of an edge; one line each.
        TopEdge = 4,
        BottomEdge = 5,
        LeftEdge = 6,
        RightEdge = 7
    };
    struct PlacedText
    {
        Corner corner;
        std::string text;
    };

    ViewOverlay(Corner corner, std::function<std::string()> text) : m_corner(corner), m_text(std::move(text)) {}
    virtual ~ViewOverlay() = default;

    Corner corner() const { return m_corner; }
    /// Empty text draws nothing.
    std::string text() const { return m_text ? m_text() : std::string(); }
    /// What the view draws: by default the text in the overlay's corner.
    virtual std::vector<PlacedText> placedTexts() const { return {{m_corner, text()}}; }
    bool visible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }
    /// RGBA, 0 to 1; light grey unless set.
    Eigen::Vector4d const& colour() const { return m_colour; }
    void setColour(Eigen::Vector4d const& colour) { m_colour = colour; }

private:
    Corner m_corner;
    std::function<std::string()> m_text;
    bool m_visible = true;
    Eigen::Vector4d m_colour{0.9, 0.9, 0.9, 1.0};
};

/// The frame drawn along the inside of a view's rectangle.
struct ViewBorder
{
    bool shown = false;
    /// In pixels.
    int width = 1;
    /// 0: solid (the only style).
    int style = 0;
    /// RGB, 0 to 1.
    Eigen::Vector3d colour{1.0, 1.0, 1.0};
    /// 1: all four sides (the only mode).
    int mode = 1;
    /// Drawn instead of `colour` while the view is highlighted (the view under the mouse); none keeps `colour`.
    std::optional<Eigen::Vector3d> highlightColour;
};

/// One view of a display: the data it shows, its input handlers, its text overlays and its GL view.
///
/// The view follows its data: it draws again when a shown image set changes its focused frame or display options,
/// and drops an item that is destroyed while shown.
class View : public SignalReceiver
{
public:
    explicit View(std::string name);
    ~View() override;

    std::string const& name() const { return m_name; }
    virtual GlView& glView() = 0;
    virtual GlView const& glView() const = 0;

    /// The data listed for the view, hidden or not.
    DataList const& visibleData() const { return m_data; }
    void setVisibleData(DataList data);
    /// Shows a listed item again, or lists it; `hideData` keeps it listed but not drawn.
    void showData(Data* data);
    void hideData(Data* data);
    bool isHidden(Data const* data) const { return m_hidden.count(data) != 0; }

    /// The view owns its handlers. Higher priorities are asked first; equal ones in the order added.
    void addEventHandler(std::unique_ptr<EventHandler> handler, int priority = 0);
    /// Removes and destroys a handler; false when the view does not have it.
    bool removeEventHandler(EventHandler* handler);
    std::vector<EventHandler*> eventHandlers() const;
    /// The first handler of exactly type T, or null.
    template <class T>
    T* eventHandler() const
    {
        for (EventHandler* handler : eventHandlers())
            if (auto* typed = dynamic_cast<T*>(handler); typed && typeid(*handler) == typeid(T))
                return typed;
        return nullptr;
    }

    /// Hands the event to the view's interactive objects (the last added first), then to the handlers, until one
    /// consumes it; the result of that one, or an unconsumed result. `takenByObject`, when given, tells whether an
    /// interactive object consumed it.
    EventResult dispatchMouseEvent(MouseEvent const& event, bool* takenByObject = nullptr);
    EventResult dispatchKeyEvent(KeyEvent const& event);
    /// Context menus: the first result that carries a menu.
    EventResult dispatchContextMenuEvent(ContextMenuEvent const& event);

    /// Text overlays by type (a bit of `RadiologyViewOverlays::Type`); adding a type again replaces it.
    void setOverlay(int type, std::unique_ptr<ViewOverlay> overlay);
    ViewOverlay* overlay(int type) const;
    /// Overlays added by others (hints, labels); drawn after the typed ones. The view owns them until removed.
    ViewOverlay* addOverlay(std::unique_ptr<ViewOverlay> overlay);
    /// Gives an added overlay back; null when the view does not have it.
    std::unique_ptr<ViewOverlay> removeOverlay(ViewOverlay* overlay);
    std::vector<ViewOverlay*> addedOverlays() const;

    ViewBorder const& border() const { return m_border; }
    void setBorder(ViewBorder const& border);
    bool highlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);

    /// Fits the view to its data, as the view's "Reset" does.
    virtual void reset() = 0;

    /// Draws the view into its rectangle of the bound framebuffer, the context current: the data and GL objects, the
    /// decorations and border, the text overlays.
    void render();
    /// The font of the text overlays (its colour is each overlay's).
    static GL::Font overlayFont();
    /// Draws the view alone into an image of `size` (the view's own size when empty) in the shared context.
    Utils::Expected<QImage> screenshot(QSize size = {});

    /// Asks for the view to be drawn again.
    void update() { changed.emitSignal(); }
    SignalImpl<false> changed;

protected:
    /// Drawn after the data and GL objects, before the text overlays.
    virtual void renderDecorations() {}
    /// The image sets drawn: the listed ones that are not hidden.
    void refreshImages();

private:
    /// The visible interactive objects among the view's GL objects, the last added first. A copy: an object may
    /// remove objects while it handles an event.
    std::vector<InteractiveObject*> interactiveObjects() const;
    void watch(Data* data);
    void unwatch(Data const* data);
    void drop(Data const* data);
    void renderOverlays();
    void renderBorder();

    std::string m_name;
    DataList m_data;
    std::set<Data const*> m_hidden;
    std::map<Data const*, std::vector<std::shared_ptr<SignalConnection>>> m_watches;
    struct Handler
    {
        std::unique_ptr<EventHandler> handler;
        int priority;
    };
    std::vector<Handler> m_handlers;
    std::map<int, std::unique_ptr<ViewOverlay>> m_overlays;
    std::vector<std::unique_ptr<ViewOverlay>> m_addedOverlays;
    ViewBorder m_border;
    bool m_highlighted = false;
};

}    // namespace Ombrelix::GUI
