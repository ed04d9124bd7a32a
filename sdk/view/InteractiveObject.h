#pragma once

#include "sdk/view/Events.h"
#include "sdk/view/GlObject.h"

namespace Ombrelix {

class Manipulator;

namespace GUI {
class View;
}

/// A view object that takes input: it draws a GL object (or nothing) and hands the input of the views it was added
/// to (`InteractiveViewAdapter::addObject`) to its manipulator before the views' event handlers see it. Objects
/// added later are asked first; hidden objects neither draw nor take input.
class InteractiveObject : public GlObject
{
public:
    /// Either part may be null. With `owning` the object destroys both parts with itself.
    InteractiveObject(GlObject* object, Manipulator* manipulator, bool owning);
    ~InteractiveObject() override;
    InteractiveObject(InteractiveObject const&) = delete;
    InteractiveObject& operator=(InteractiveObject const&) = delete;

    GlObject* object() const { return m_object; }
    Manipulator* manipulator() const { return m_manipulator; }

    void draw(GlView const& view) override;
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "InteractiveObject"; }

    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view);
    GUI::EventResult handleKeyEvent(GUI::KeyEvent const& event, GUI::View& view);

private:
    GlObject* m_object;
    Manipulator* m_manipulator;
    bool m_owning;
};

}    // namespace Ombrelix
