/*
 * Default behaviour for manipulators that leave input to the view and have no handles, plus the
 * step from a window position to a world point.
 */
#include "sdk/view/Manipulator.h"

#include "sdk/view/ImageView2D.h"

namespace Ombrelix {

Manipulator::~Manipulator() = default;

GUI::EventResult Manipulator::handleMouseEvent(GUI::MouseEvent const&, GUI::View&)
{
    return {};
}

GUI::EventResult Manipulator::handleKeyEvent(GUI::KeyEvent const&, GUI::View&)
{
    return {};
}

void Manipulator::draw(GlView const&) {}

std::optional<Eigen::Vector3d> Manipulator::worldPoint(GUI::View const& view, Eigen::Vector2d const& window)
{
    // A view that is not an `ImageView2D` makes the cast null, so the caller gets no point.
    if (auto const* slices = dynamic_cast<ImageView2D const*>(&view))
        return slices->sliceView().worldAt(window);
    return std::nullopt;
}

}    // namespace Ombrelix
