#pragma once

#include "sdk/core/Signal.h"

#include <QObject>

#include <Eigen/Core>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace Ombrelix {

class DisplayOptions2d;
class SharedImageSet;

namespace GUI {
class RadiologyDisplay;
class View;
}    // namespace GUI

/// A one-shot mode of the 2D views of a display: the user drags a rectangle with the left button over a 2D view and
/// the image's 2D window/level is set from the voxels of the focused frame whose centres lie inside the rectangle
/// on the shown slice: window = maximum - minimum (1 when all are equal), level = (maximum + minimum) / 2, in the
/// image's original units. Esc in a view cancels. Either way the mode ends: it leaves the views and destroys itself
/// (`deleteLater`). Create it with `new` and keep no pointer.
class WindowToSelection : public QObject, public SignalReceiver
{
public:
    WindowToSelection(GUI::RadiologyDisplay& display, SharedImageSet const& image, DisplayOptions2d& options);
    ~WindowToSelection() override;

    /// The window and level of the voxels of `image`'s focused frame shown inside the rectangle (two corners in the
    /// display's pixels) of the view; nothing when no voxel lies inside.
    static std::optional<std::pair<double, double>> windowLevelOf(GUI::View const& view, SharedImageSet const& image,
                                                                  Eigen::Vector2d const& corner1, Eigen::Vector2d const& corner2);

    /// Ends the mode without a change.
    void cancel();
    bool finished() const { return m_finished; }
    /// The views the mode works in: the display's 2D image view and slice views.
    std::vector<GUI::View*> const& views() const { return m_views; }

    /// Emitted once when the mode ends, before it destroys itself.
    SignalImpl<false> ended;

private:
    class Handler;
    class Rectangle;
    friend class Handler;

    void select(GUI::View& view, Eigen::Vector2d const& corner1, Eigen::Vector2d const& corner2);
    void end();

    GUI::RadiologyDisplay& m_display;
    SharedImageSet const& m_image;
    DisplayOptions2d& m_options;
    std::vector<GUI::View*> m_views;
    std::vector<Handler*> m_handlers;
    std::unique_ptr<Rectangle> m_rectangle;
    bool m_finished = false;
};

}    // namespace Ombrelix
