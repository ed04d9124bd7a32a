/*
 * Converts between a cropping border, counted in voxel layers, and a box in the image's space.
 * `update` sets the box from a border, the manipulator edits that same box, and `cropOffsets`
 * reads the border back. The image is not kept, so each call needs it passed in.
 */
#include "sdk/view/InteractiveCroppingBox.h"

#include "sdk/image/SharedImage.h"
#include "sdk/view/BoxAnnotationManipulator.h"

#include <Eigen/LU>

#include <cmath>

namespace Ombrelix {

InteractiveCroppingBox::InteractiveCroppingBox(SharedImage const& image, Eigen::Vector3i const& lower, Eigen::Vector3i const& upper)
    : InteractiveCroppingBox(new GlBox(), image, lower, upper)
{
}

// The base and the manipulator share one shape; `true` makes the base delete both.
InteractiveCroppingBox::InteractiveCroppingBox(GlBox* shape, SharedImage const& image, Eigen::Vector3i const& lower,
                                               Eigen::Vector3i const& upper)
    : InteractiveObject(shape, new BoxAnnotationManipulator(*shape), true)
{
    static_cast<BoxAnnotationManipulator*>(manipulator())->changed.connect([this] { changed.emitSignal(); });
    update(image, lower, upper);
}

InteractiveCroppingBox::~InteractiveCroppingBox() = default;

void InteractiveCroppingBox::update(SharedImage const& image, Eigen::Vector3i const& lower, Eigen::Vector3i const& upper)
{
    Eigen::Vector3d const spacing = image.descriptor().spacing();
    Eigen::Vector3d const dimensions = image.descriptor().dimensions().cast<double>();
    // Faces lie half a voxel outside the kept voxels: of 10 voxels, lower 2 and upper 3 keep 2 to
    // 6, with faces at 1.5 and 6.5 before spacing.
    Eigen::Vector3d const low = (lower.cast<double>() - Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing);
    Eigen::Vector3d const high = (dimensions - upper.cast<double>() - Eigen::Vector3d::Constant(0.5)).cwiseProduct(spacing);
    GlBox& shape = box();
    shape.setMatrix(image.matrix());
    shape.setSize(high - low);
    shape.setCenter((low + high) / 2.0);
}

void InteractiveCroppingBox::cropOffsets(SharedImage const& image, Eigen::Vector3i& lower, Eigen::Vector3i& upper) const
{
    Eigen::Vector3d const spacing = image.descriptor().spacing();
    Eigen::Vector3i const dimensions = image.descriptor().dimensions();
    // The box's corners on the image's grid, voxel centres at whole numbers.
    GlBox const& shape = box();
    Eigen::Matrix4d const toImage = image.matrix().inverse() * shape.matrix();
    Eigen::Vector3d const a = (toImage * (shape.center() - shape.size() / 2.0).homogeneous()).head<3>().cwiseQuotient(spacing);
    Eigen::Vector3d const b = (toImage * (shape.center() + shape.size() / 2.0).homogeneous()).head<3>().cwiseQuotient(spacing);
    // Where the two matrices' axes point opposite ways, the corners swap, so they are sorted per
    // axis.
    Eigen::Vector3d const low = a.cwiseMin(b);
    Eigen::Vector3d const high = a.cwiseMax(b);
    for (int axis = 0; axis < 3; ++axis)
    {
        // Adding the half voxel back turns faces at 1.5 and 6.5 into lower 2 and upper 10 - 7 = 3.
        lower[axis] = int(std::lround(low[axis] + 0.5));
        upper[axis] = dimensions[axis] - int(std::lround(high[axis] + 0.5));
    }
}

}    // namespace Ombrelix
