#pragma once

#include "sdk/view/WindowToSelection.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Ombrelix {

namespace GUI {
class EventHandler;
class ViewOverlay;
}    // namespace GUI

namespace Dadoru {

/// Window to selection with a yellow hint on the 2D views while it runs: at first on the first view that is laid
/// out, then on every view the mouse moves over, until the mouse leaves that view.
class WindowToSelection : public Ombrelix::WindowToSelection
{
public:
    static constexpr char const* hintText = "Left-click and drag to select a region\nfor optimized windowing, or press ESC to cancel.";

    WindowToSelection(GUI::RadiologyDisplay& display, SharedImageSet const& image, DisplayOptions2d& options);
    ~WindowToSelection() override;

    /// The hint of a view, or null.
    GUI::ViewOverlay* hint(GUI::View const* view) const;

private:
    void removeHints();

    std::unordered_map<GUI::View const*, std::pair<GUI::ViewOverlay*, GUI::EventHandler*>> m_hints;
};

}    // namespace Dadoru
}    // namespace Ombrelix
