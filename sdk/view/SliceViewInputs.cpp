/*
 * Gives each 2D image view of a display its own interactive object with a fresh manipulator, and
 * keeps view and object paired so both can be separated again later.
 */
#include "sdk/view/SliceViewInputs.h"

#include "sdk/view/ImageView2D.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/Manipulator.h"

namespace Ombrelix {

SliceViewInputs::SliceViewInputs() = default;

SliceViewInputs::~SliceViewInputs() = default;

void SliceViewInputs::add(DisplayWidgetMultiAdapter const& views, std::function<Manipulator*()> const& makeManipulator)
{
    for (InteractiveViewAdapter const& view : views.views())
        if (dynamic_cast<ImageView2D*>(view.view()))
        {
            auto object = std::make_unique<InteractiveObject>(nullptr, makeManipulator(), true);
            view.addObject(object.get());
            m_objects.emplace_back(view, std::move(object));
        }
}

void SliceViewInputs::remove()
{
    // Out of the view first: clearing the list below destroys the objects.
    for (auto& [view, object] : m_objects)
        view.removeObject(object.get());
    m_objects.clear();
}

}    // namespace Ombrelix
