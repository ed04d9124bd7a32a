/*
 * Forwards drawing and bounds to an optional GL object, and input to an optional manipulator,
 * checking each for null first.
 */
#include "sdk/view/InteractiveObject.h"

#include "sdk/view/Manipulator.h"

namespace Ombrelix {

InteractiveObject::InteractiveObject(GlObject* object, Manipulator* manipulator, bool owning)
    : m_object(object), m_manipulator(manipulator), m_owning(owning)
{
}

InteractiveObject::~InteractiveObject()
{
    if (!m_owning)
        return;
    // The manipulator goes first, as it may hold a reference to the object.
    delete m_manipulator;
    delete m_object;
}

void InteractiveObject::draw(GlView const& view)
{
    if (m_object && m_object->visible())
        m_object->draw(view);
    // Drawn even when the inner object is hidden, since only the object's own flag was tested
    // above.
    if (m_manipulator)
        m_manipulator->draw(view);
}

Geometry::AlignedBox InteractiveObject::bounds() const
{
    return m_object ? m_object->bounds() : Geometry::AlignedBox();
}

GUI::EventResult InteractiveObject::handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view)
{
    // The flag tested is this object's own, not the inner object's.
    return m_manipulator && visible() ? m_manipulator->handleMouseEvent(event, view) : GUI::EventResult();
}

GUI::EventResult InteractiveObject::handleKeyEvent(GUI::KeyEvent const& event, GUI::View& view)
{
    return m_manipulator && visible() ? m_manipulator->handleKeyEvent(event, view) : GUI::EventResult();
}

}    // namespace Ombrelix
