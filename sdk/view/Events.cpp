/*
 * Gives handlers defaults that let an event pass on, and keeps the lookup from button and
 * modifiers to action.
 */
#include "sdk/view/Events.h"

namespace Ombrelix::GUI {

EventHandler::~EventHandler() = default;

EventResult EventHandler::handleMouseEvent(MouseEvent const&)
{
    return {};
}

EventResult EventHandler::handleKeyEvent(KeyEvent const&)
{
    return {};
}

EventResult EventHandler::handleContextMenuEvent(ContextMenuEvent const&)
{
    return {};
}

void InputEventMapperBase::addMapping(int action, int button, int modifiers)
{
    m_mappings[{button, modifiers}] = action;
}

int InputEventMapperBase::action(int button, int modifiers) const
{
    // Only the exact pair matches: LeftButton mapped with NoModifier is not found when
    // ShiftModifier is held.
    auto const found = m_mappings.find({button, modifiers});
    return found == m_mappings.end() ? -1 : found->second;
}

}    // namespace Ombrelix::GUI
