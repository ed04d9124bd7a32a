#pragma once

#include "sdk/view/Manipulator.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace Ombrelix {

class SharedImageSet;

namespace Seg {

/// A manipulator that hands every mouse event of a slice view to a callback: whether the left button is held,
/// whether the right button is held, the world point under the pointer on the view's plane, and the view. The
/// event is used up when the callback returns true. Events of views without a plane are not passed on.
class LambdaManipulator : public Manipulator
{
public:
    using Callback = std::function<bool(bool leftHeld, bool rightHeld, Eigen::Vector3d const& world, GUI::View& view)>;

    void setCallback(Callback callback) { m_callback = std::move(callback); }
    GUI::EventResult handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view) override;

private:
    Callback m_callback;
};

/// The voxel of the focused frame of an image set nearest to a world point, when the point lies inside it.
std::optional<Eigen::Vector3i> getPixelCoordinatesAt(SharedImageSet const& image, GUI::View const& view, Eigen::Vector3d const& world);
/// The value of the focused frame of a label map at a world point, when the point lies inside it.
std::optional<std::uint8_t> getValueAt(SharedImageSet const& labelMap, GUI::View const& view, Eigen::Vector3d const& world);

}    // namespace Seg
}    // namespace Ombrelix
