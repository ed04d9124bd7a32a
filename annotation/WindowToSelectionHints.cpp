/*
 * Gives each view of the running mode a hint overlay and a mouse watcher that switches it. The
 * constructor hands both to the view and keeps plain pointers to them in `m_hints`; `removeHints`
 * uses these to take them off again when the mode ends or is destroyed.
 */
#include "annotation/WindowToSelectionHints.h"

#include "sdk/view/Events.h"
#include "sdk/view/GlView.h"
#include "sdk/view/View.h"
#include "widgets/UiHelpers.h"

#include <QColor>

namespace Ombrelix::Dadoru {

namespace {

/// Watches one view's mouse without using it: a move over the view shows the hint, leaving the view hides it.
class OverlayVisibilityOnHover : public GUI::EventHandler
{
public:
    OverlayVisibilityOnHover(GUI::ViewOverlay& overlay, GUI::View& view) : m_overlay(overlay), m_view(view) {}

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event) override
    {
        bool const show = event.type == GUI::MouseEvent::Move;
        // Only a change of visibility goes further, so a stream of moves over one view asks for a
        // single redraw.
        if ((show || event.type == GUI::MouseEvent::Leave) && m_overlay.visible() != show)
        {
            m_overlay.setVisible(show);
            m_view.update();
        }
        return {};
    }

private:
    GUI::ViewOverlay& m_overlay;
    GUI::View& m_view;
};

}    // namespace

WindowToSelection::WindowToSelection(GUI::RadiologyDisplay& display, SharedImageSet const& image, DisplayOptions2d& options)
    : Ombrelix::WindowToSelection(display, image, options)
{
    // A style sheet variable that gives no valid colour falls back to Qt's yellow.
    QColor const styled(UI::resolveStyleSheetVariable("yellow"));
    Eigen::Vector4d const yellow = UI::qcolorToVec4(styled.isValid() ? styled : QColor(Qt::yellow));
    bool shownOnce = false;
    for (GUI::View* view : views())
    {
        auto overlay = std::make_unique<GUI::ViewOverlay>(GUI::ViewOverlay::BottomLeft, [] { return std::string(hintText); });
        overlay->setColour(yellow);
        // A view without width or height cannot show the hint, so it does not count as the first.
        // With widths 0, 400 and 400 only the second view starts with a visible hint.
        bool const laidOut = view->glView().width() > 0 && view->glView().height() > 0;
        overlay->setVisible(laidOut && !shownOnce);
        shownOnce = shownOnce || laidOut;
        GUI::ViewOverlay* const added = view->addOverlay(std::move(overlay));
        auto watcher = std::make_unique<OverlayVisibilityOnHover>(*added, *view);
        // The watcher's address has to be taken before the `std::move` below empties the pointer.
        m_hints[view] = {added, watcher.get()};
        // Before the mode's own handler, which uses up the drag.
        view->addEventHandler(std::move(watcher), 2000);
    }
    ended.connect(this, [this] { removeHints(); });
}

WindowToSelection::~WindowToSelection()
{
    // Covers destruction without `ended`; after `ended` the map is empty and this does nothing.
    removeHints();
}

GUI::ViewOverlay* WindowToSelection::hint(GUI::View const* view) const
{
    auto const found = m_hints.find(view);
    return found == m_hints.end() ? nullptr : found->second.first;
}

void WindowToSelection::removeHints()
{
    for (GUI::View* view : views())
    {
        auto const found = m_hints.find(view);
        if (found == m_hints.end())
            continue;
        view->removeOverlay(found->second.first);
        view->removeEventHandler(found->second.second);
    }
    // The pointers refer to objects just removed from their views, so none may stay behind for
    // `hint` to return.
    m_hints.clear();
}

}    // namespace Ombrelix::Dadoru
