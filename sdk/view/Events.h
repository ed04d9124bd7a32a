#pragma once

#include <Eigen/Core>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix::GUI {

/// Keyboard modifiers as event handlers and input mappings see them.
enum KeyboardModifier : int
{
    NoModifier = 0,
    ShiftModifier = 1,
    ControlModifier = 2,
    AltModifier = 4,
    MetaModifier = 8
};

struct MouseEvent
{
    enum Type : int
    {
        Press = 1,
        Release = 2,
        Move = 3,
        DoubleClick = 4,
        Wheel = 5,
        /// The mouse left the view (sent to the view it was over).
        Leave = 6
    };
    enum Button : int
    {
        NoButton = 0,
        LeftButton = 1,
        RightButton = 2,
        MiddleButton = 4
    };

    Type type = Move;
    /// The button that changed (press, release, double-click).
    Button button = NoButton;
    /// The buttons held down.
    int buttons = NoButton;
    int modifiers = NoModifier;
    /// In the display's pixels (y down).
    Eigen::Vector2d position = Eigen::Vector2d::Zero();
    /// Wheel steps, positive away from the user.
    double wheelSteps = 0.0;
};

struct KeyEvent
{
    bool press = true;
    /// A Qt::Key code.
    int key = 0;
    int modifiers = NoModifier;
    bool autoRepeat = false;
};

struct ContextMenuEvent
{
    Eigen::Vector2d position = Eigen::Vector2d::Zero();
    int modifiers = NoModifier;
};

/// A context menu as handlers build it; the display widget shows it.
struct Menu
{
    struct Entry
    {
        enum Kind : int
        {
            Action = 0,
            Separator = 1
        };
        Kind kind = Action;
        std::string text;
        std::function<void()> action;
    };
    std::vector<Entry> entries;
};

/// What a handler made of an event.
struct EventResult
{
    enum Propagation : int
    {
        /// Later handlers see the event too.
        Continue = 0,
        /// The event is used up.
        Consumed = 1
    };

    int propagation = Continue;
    /// A Qt::CursorShape for the display, or -1 to leave the cursor.
    int cursor = -1;
    std::string text;
    std::shared_ptr<Menu> menu;

    static EventResult consumed() { return {Consumed, -1, {}, nullptr}; }
};

/// Reacts to the input of one view. A view asks its handlers in priority order until one consumes the event.
class EventHandler
{
public:
    virtual ~EventHandler();
    virtual EventResult handleMouseEvent(MouseEvent const& event);
    virtual EventResult handleKeyEvent(KeyEvent const& event);
    virtual EventResult handleContextMenuEvent(ContextMenuEvent const& event);
};

/// Which action a mouse button with which modifiers starts.
class InputEventMapperBase
{
public:
    void clear() { m_mappings.clear(); }
    /// A later mapping of the same button and modifiers replaces the earlier one.
    void addMapping(int action, int button, int modifiers);
    /// The action of a button pressed with exactly these modifiers, or -1.
    int action(int button, int modifiers) const;

private:
    std::map<std::pair<int, int>, int> m_mappings;
};

}    // namespace Ombrelix::GUI
