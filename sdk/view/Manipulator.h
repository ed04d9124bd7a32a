#pragma once

#include "sdk/view/Events.h"

#include <Eigen/Core>

#include <optional>

namespace Ombrelix {

class GlView;

namespace GUI {
class View;
}

/// Turns the input of a view into edits of something shown in it. An `InteractiveObject` hands it the input of the
/// views it was added to, before their event handlers.
class Manipulator
{
public:
    virtual ~Manipulator();

    /// The event is used up when the result says so; the view's handlers then do not see it.
    virtual GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view);
    virtual GUI::EventResult handleKeyEvent(GUI::KeyEvent const& event, GUI::View& view);
    /// Draws the manipulator's own handles, if any, after the object it edits.
    virtual void draw(GlView const& view);

    /// What the manipulator is doing now; 0 is idle.
    int interactionState() const { return m_interactionState; }

    /// The world point under a window position of a slice view, on its plane; nothing for other views.
    static std::optional<Eigen::Vector3d> worldPoint(GUI::View const& view, Eigen::Vector2d const& window);

protected:
    void setInteractionState(int state) { m_interactionState = state; }

private:
    int m_interactionState = 0;
};

}    // namespace Ombrelix
