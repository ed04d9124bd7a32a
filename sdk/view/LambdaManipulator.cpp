/*
 * Passes pointer events to a callback as world points, and offers two lookups that turn such a
 * point into a voxel index and a label value. The value lookup relies on the index lookup for its
 * bounds check.
 */
#include "sdk/view/LambdaManipulator.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <cmath>

namespace Ombrelix::Seg {

GUI::EventResult LambdaManipulator::handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view)
{
    std::optional<Eigen::Vector3d> const world = worldPoint(view, event.position);
    if (!m_callback || !world || event.type == GUI::MouseEvent::Wheel)
        return {};
    bool const left = event.buttons & GUI::MouseEvent::LeftButton;
    bool const right = event.buttons & GUI::MouseEvent::RightButton;
    return m_callback(left, right, *world, view) ? GUI::EventResult::consumed() : GUI::EventResult();
}

std::optional<Eigen::Vector3i> getPixelCoordinatesAt(SharedImageSet const& image, GUI::View const&, Eigen::Vector3d const& world)
{
    SharedImage const* frame = image.get(-1);
    if (!frame)
        return std::nullopt;
    Eigen::Vector3d const pixel = frame->worldToPixel(world);
    Eigen::Vector3i const dimensions = frame->descriptor().dimensions();
    Eigen::Vector3i voxel;
    for (int axis = 0; axis < 3; ++axis)
    {
        // Rounds to the nearest voxel centre, halves upwards: -0.5 still gives voxel 0, while -0.6
        // gives -1 and is rejected.
        double const rounded = std::floor(pixel[axis] + 0.5);
        // Tested as a double, because converting NaN or an out-of-range value to int is undefined.
        if (!std::isfinite(rounded) || rounded < 0 || rounded >= dimensions[axis])
            return std::nullopt;
        voxel[axis] = int(rounded);
    }
    return voxel;
}

std::optional<std::uint8_t> getValueAt(SharedImageSet const& labelMap, GUI::View const& view, Eigen::Vector3d const& world)
{
    MemImage const* voxels = labelMap.mem(-1);
    std::optional<Eigen::Vector3i> const voxel = getPixelCoordinatesAt(labelMap, view, world);
    if (!voxels || !voxel)
        return std::nullopt;
    Eigen::Vector3i const dimensions = voxels->dimensions();
    // Channels are interleaved and x runs fastest; this picks the first channel. With one channel
    // and 4 x 3 x 2 voxels, voxel (1, 2, 1) is at 1 + 4 * (2 + 3 * 1) = 21.
    std::size_t const index = std::size_t(voxels->channels())
                              * (std::size_t(voxel->x()) + std::size_t(dimensions.x()) * (std::size_t(voxel->y()) + std::size_t(dimensions.y()) * std::size_t(voxel->z())));
    double const value = voxels->valueAsDouble(index);
    if (value < 0 || value > 255)
        return std::nullopt;
    return std::uint8_t(value);
}

}    // namespace Ombrelix::Seg
