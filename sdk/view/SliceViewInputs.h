#pragma once

#include "sdk/view/Adapters.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Ombrelix {

class InteractiveObject;
class Manipulator;

/// Input objects placed in every 2D image view of a display, each with a manipulator of its own, taken out together.
class SliceViewInputs
{
public:
    SliceViewInputs();
    ~SliceViewInputs();
    SliceViewInputs(SliceViewInputs const&) = delete;
    SliceViewInputs& operator=(SliceViewInputs const&) = delete;

    /// Adds an object owning `makeManipulator()` to each 2D image view of `views`.
    void add(DisplayWidgetMultiAdapter const& views, std::function<Manipulator*()> const& makeManipulator);
    /// Takes every object out of its view and destroys it.
    void remove();

private:
    std::vector<std::pair<InteractiveViewAdapter, std::unique_ptr<InteractiveObject>>> m_objects;
};

}    // namespace Ombrelix
