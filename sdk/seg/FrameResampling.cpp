#include "sdk/seg/FrameResampling.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Ombrelix::Seg {

namespace {

Eigen::Matrix4d voxelToWorld(Eigen::Matrix4d const& matrix, Eigen::Vector3d const& spacing)
{
    return matrix * Eigen::Affine3d(Eigen::Scaling(spacing)).matrix();
}

/// `frame`'s matrix moved so that the centre of the new grid lands where the centre of the old one was.
FrameGeometry centredGrid(SharedImage const& frame, Eigen::Vector3i const& dimensions, Eigen::Vector3d const& spacing)
{
    FrameGeometry geometry = frameGeometry(frame);
    Eigen::Vector3d const oldCentre = (geometry.dimensions.cast<double>() - Eigen::Vector3d::Ones()).cwiseProduct(geometry.spacing) / 2;
    Eigen::Vector3d const newCentre = (dimensions.cast<double>() - Eigen::Vector3d::Ones()).cwiseProduct(spacing) / 2;
    geometry.matrix.block<3, 1>(0, 3) += geometry.matrix.block<3, 3>(0, 0) * (oldCentre - newCentre);
    geometry.dimensions = dimensions;
    geometry.spacing = spacing;
    return geometry;
}

std::array<int, 3> toArray(Eigen::Vector3i const& dimensions)
{
    return {dimensions.x(), dimensions.y(), dimensions.z()};
}

}    // namespace

FrameGeometry frameGeometry(SharedImage const& frame)
{
    ImageDescriptor const& descriptor = frame.descriptor();
    return {descriptor.dimensions(), descriptor.spacing(), descriptor.isMetric(), frame.matrix()};
}

FrameGeometry withDimensions(SharedImage const& frame, Eigen::Vector3i const& dimensions)
{
    ImageDescriptor const& descriptor = frame.descriptor();
    Eigen::Vector3i target = dimensions;
    if (descriptor.slices() == 1)
        target.z() = 1;
    Eigen::Vector3d const spacing = descriptor.extent().cwiseQuotient(target.cast<double>());
    return centredGrid(frame, target, spacing);
}

Utils::Expected<FrameGeometry> withSpacing(SharedImage const& frame, Eigen::Vector3d const& spacing)
{
    ImageDescriptor const& descriptor = frame.descriptor();
    Eigen::Vector3d target = spacing;
    if (descriptor.slices() == 1)
        target.z() = descriptor.spacing().z();
    Eigen::Vector3d const counts = descriptor.extent().cwiseQuotient(target);
    Eigen::Vector3i dimensions;
    for (int axis = 0; axis < 3; ++axis)
    {
        double const count = std::round(counts[axis]);
        if (!(count < double(std::numeric_limits<int>::max())))
            return Utils::makeUnexpected(std::string("The target spacing makes a grid too large to hold"));
        dimensions[axis] = std::max(1, int(count));
    }
    return centredGrid(frame, dimensions, target);
}

Utils::Expected<std::unique_ptr<MemImage>> resampleFrame(SharedImage const& frame, FrameGeometry const& target,
                                                         Interpolation interpolation)
{
    ImageDescriptor const& source = frame.descriptor();
    Eigen::Matrix4d inputToWorld = voxelToWorld(frame.matrix(), source.spacing());
    Eigen::Matrix4d worldToInput;
    bool invertible = false;
    inputToWorld.computeInverseWithCheck(worldToInput, invertible);
    if (!invertible)
        return Utils::makeUnexpected(std::string("The frame's image-to-world matrix cannot be inverted"));
    Eigen::Matrix<double, 4, 4, Eigen::RowMajor> const outputToInput = worldToInput * voxelToWorld(target.matrix, target.spacing);
    IndexTransform transform;
    std::copy(outputToInput.data(), outputToInput.data() + transform.size(), transform.begin());

    ImageDescriptor descriptor = source;
    descriptor.setDimensions(target.dimensions);
    descriptor.setSpacing(target.spacing, target.isMetric);
    std::unique_ptr<MemImage> output = MemImage::create(descriptor);
    if (!output)
        return Utils::makeUnexpected(std::string("The resampled frame cannot be made: invalid grid or out of memory"));

    try
    {
        visitTyped(*frame.mem(), [&](auto const& input) {
            using T = std::decay_t<decltype(*input.pointer())>;
            resampleVoxels<T>({input.pointer(), toArray(source.dimensions()), source.channels()},
                              {output->template typed<T>()->pointer(), toArray(target.dimensions), source.channels()},
                              transform, interpolation);
        });
    }
    catch (std::exception const& exception)
    {
        return Utils::makeUnexpected(std::string("Resampling failed: ") + exception.what());
    }
    return output;
}

}    // namespace Ombrelix::Seg
