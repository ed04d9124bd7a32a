#include "sdk/seg/FrameResampling.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/PlanarSlicesComponent.h"
#include "sdk/image/SharedImage.h"

#include <fmt/format.h>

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

/// The distance between neighbouring slices of a grid with this matrix and slice spacing, measured along `normal`.
double sliceStepAlong(Eigen::Matrix4d const& matrix, double sliceSpacing, Eigen::Vector3d const& normal)
{
    return std::abs(matrix.block<3, 1>(0, 2).normalized().dot(normal)) * sliceSpacing;
}

/// The map from a voxel index of `target` to a continuous voxel index of `frame`.
Utils::Expected<Eigen::Matrix4d> targetToFrameVoxels(SharedImage const& frame, FrameGeometry const& target)
{
    Eigen::Matrix4d worldToInput;
    bool invertible = false;
    voxelToWorld(frame.matrix(), frame.descriptor().spacing()).computeInverseWithCheck(worldToInput, invertible);
    if (!invertible)
        return Utils::makeUnexpected(std::string("The frame's image-to-world matrix cannot be inverted"));
    return Eigen::Matrix4d(worldToInput * voxelToWorld(target.matrix, target.spacing));
}

/// An image of `frame`'s pixel type and channels on the grid of `target`, all 0.
Utils::Expected<std::unique_ptr<MemImage>> zerosOnTarget(SharedImage const& frame, FrameGeometry const& target)
{
    ImageDescriptor descriptor = frame.descriptor();
    descriptor.setDimensions(target.dimensions);
    descriptor.setSpacing(target.spacing, target.isMetric);
    std::unique_ptr<MemImage> output = MemImage::create(descriptor);
    if (!output)
        return Utils::makeUnexpected(std::string("The resampled frame cannot be made: invalid grid or out of memory"));
    return output;
}

/// "frame 8", "frames 8 and 22", "frames 1, 5 and 9".
std::string framesNamed(std::vector<int> const& frames)
{
    if (frames.size() == 1)
        return fmt::format("frame {}", frames.front());
    std::string list;
    for (std::size_t index = 0; index + 1 < frames.size(); ++index)
        list += (index ? ", " : "") + std::to_string(frames[index]);
    return fmt::format("frames {} and {}", list, frames.back());
}

/// Whether slice `slice` of a one-channel stack holds a voxel other than 0.
template <class T>
bool sliceHoldsLabels(T const* voxels, std::size_t sliceVoxels, std::size_t slice)
{
    T const* first = voxels + slice * sliceVoxels;
    return std::any_of(first, first + sliceVoxels, [](T value) { return value != T(0); });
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
    auto const mapping = targetToFrameVoxels(frame, target);
    if (!mapping)
        return Utils::makeUnexpected(mapping.error());
    Eigen::Matrix<double, 4, 4, Eigen::RowMajor> const outputToInput = *mapping;
    IndexTransform transform;
    std::copy(outputToInput.data(), outputToInput.data() + transform.size(), transform.begin());

    auto zeros = zerosOnTarget(frame, target);
    if (!zeros)
        return zeros;
    std::unique_ptr<MemImage> output = std::move(zeros).value();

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

Utils::Expected<std::unique_ptr<MemImage>> placePlanarSlices(SharedImage const& frame, PlanarSlicesComponent const& planar,
                                                             FrameGeometry const& target)
{
    ImageDescriptor const& source = frame.descriptor();
    std::vector<int> const& frameOfSlice = planar.frameOfSlice();
    if (source.channels() != 1 || frameOfSlice.size() != std::size_t(source.slices()))
        return Utils::makeUnexpected(std::string("The label map's frames do not describe its slices"));
    auto const mapping = targetToFrameVoxels(frame, target);
    if (!mapping)
        return Utils::makeUnexpected(mapping.error());
    Eigen::Matrix4d const& outputToInput = *mapping;

    Eigen::Vector3d const normal = frame.matrix().block<3, 1>(0, 0).cross(frame.matrix().block<3, 1>(0, 1)).normalized();
    double const inputStep = sliceStepAlong(frame.matrix(), source.spacing().z(), normal);
    double const targetStep = sliceStepAlong(target.matrix, target.spacing.z(), normal);
    // Half a slice of the target on either side of a frame's plane, widened a little so that a frame exactly between
    // two slices still lands.
    double const reach = std::max(targetStep, planar.thickness()) / 2 * (1.0 + 1e-6) + 1e-9;

    auto zeros = zerosOnTarget(frame, target);
    if (!zeros)
        return zeros;
    std::unique_ptr<MemImage> output = std::move(zeros).value();

    Eigen::Vector3i const inputSize = source.dimensions();
    Eigen::Vector3i const& outputSize = target.dimensions;
    std::vector<std::uint8_t> reached(frameOfSlice.size(), 0);
    std::vector<int> missed;
    visitTyped(*frame.mem(), [&](auto const& input) {
        using T = std::decay_t<decltype(*input.pointer())>;
        T const* in = input.pointer();
        T* out = output->template typed<T>()->pointer();
        std::size_t const inputSlice = std::size_t(inputSize.x()) * std::size_t(inputSize.y());
        Eigen::Vector3d const stepX = outputToInput.block<3, 1>(0, 0);
#pragma omp parallel for
        for (int z = 0; z < outputSize.z(); ++z)
            for (int y = 0; y < outputSize.y(); ++y)
            {
                Eigen::Vector3d position = (outputToInput * Eigen::Vector4d(0, y, z, 1)).head<3>();
                T* row = out + (std::size_t(z) * std::size_t(outputSize.y()) + std::size_t(y)) * std::size_t(outputSize.x());
                for (int x = 0; x < outputSize.x(); ++x, position += stepX)
                {
                    double const slice = std::floor(position.z() + 0.5);
                    if (slice < 0 || slice >= inputSize.z() || frameOfSlice[std::size_t(slice)] == 0 ||
                        std::abs(position.z() - slice) * inputStep > reach)
                        continue;
                    double const column = std::floor(position.x() + 0.5);
                    double const line = std::floor(position.y() + 0.5);
                    if (column < 0 || column >= inputSize.x() || line < 0 || line >= inputSize.y())
                        continue;
#pragma omp atomic write
                    reached[std::size_t(slice)] = 1;
                    row[x] = in[std::size_t(slice) * inputSlice + std::size_t(line) * std::size_t(inputSize.x()) + std::size_t(column)];
                }
            }
        for (std::size_t slice = 0; slice < frameOfSlice.size(); ++slice)
            if (frameOfSlice[slice] > 0 && !reached[slice] && sliceHoldsLabels(in, inputSlice, slice))
                missed.push_back(frameOfSlice[slice]);
    });
    if (!missed.empty())
        return Utils::makeUnexpected(fmt::format("{} of the segmentation lie{} between the image's slices or outside them", framesNamed(missed),
                                                 missed.size() == 1 ? "s" : ""));
    return output;
}

}    // namespace Ombrelix::Seg
