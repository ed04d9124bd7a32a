#pragma once

#include "sdk/core/Expected.h"
#include "sdk/seg/VoxelResampling.h"

#include <Eigen/Core>

#include <array>
#include <memory>
#include <optional>

namespace Ombrelix {

class MemImage;
class PlanarSlicesComponent;
class SharedImage;

namespace Seg {

/// Where a frame lies: its voxel grid and its image-to-world matrix (see `SharedImage`).
/// Two grids count as one while no voxel centre lies further than this from its counterpart.
constexpr double gridToleranceInVoxels = 1e-3;

struct FrameGeometry
{
    Eigen::Vector3i dimensions = Eigen::Vector3i::Ones();
    Eigen::Vector3d spacing = Eigen::Vector3d::Ones();
    bool isMetric = false;
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
};

FrameGeometry frameGeometry(SharedImage const& frame);

/// The same physical box as `frame`, covered by a grid of `dimensions` voxels (centre kept). A single-slice frame
/// stays single-slice whatever the third dimension asks.
FrameGeometry withDimensions(SharedImage const& frame, Eigen::Vector3i const& dimensions);
/// The same physical box as `frame`, covered by voxels of `spacing` (as many as fit, at least one; centre kept).
/// A single-slice frame keeps its one slice and its slice spacing. An error when the grid would not fit an int.
Utils::Expected<FrameGeometry> withSpacing(SharedImage const& frame, Eigen::Vector3d const& spacing);

/// How far apart at most two affine maps of voxel indices send a voxel of a grid of `dimensions` (the largest
/// difference of a coordinate), looked at in the grid's corners; infinite when a map is not finite.
double largestCornerDifference(Eigen::Matrix4d const& map, Eigen::Matrix4d const& other, Eigen::Vector3i const& dimensions);

/// How the voxel indices of a target grid map onto those of a frame whose grid is the target's with its axes
/// reordered or reversed (as a file written by a tool that reorients on save holds it).
struct AxisReordering
{
    /// The frame's axis along which each axis of the target runs, and the direction (1 or -1) it runs in.
    std::array<int, 3> axis{0, 1, 2};
    std::array<int, 3> direction{1, 1, 1};
    /// The frame's voxel index at the target's voxel (0, 0, 0); it may lie outside the frame.
    std::array<long, 3> first{0, 0, 0};
};

/// The reordering when every voxel centre of `frame` lies within a thousandth of a voxel of a voxel centre of
/// `target` and the index map between them is a signed permutation of the axes with whole offsets; else none.
std::optional<AxisReordering> axisReordering(SharedImage const& frame, FrameGeometry const& target);

/// The voxels of `frame` sampled in world space at the voxel centres of `target`; pixel type, channels, shift and
/// scale stay those of `frame`. Target voxels outside the frame get 0. By nearest voxel, a frame whose grid is the
/// target's reordered (`axisReordering`) is copied index by index, with the same result.
Utils::Expected<std::unique_ptr<MemImage>> resampleFrame(SharedImage const& frame, FrameGeometry const& target,
                                                         Interpolation interpolation);

/// The label voxels of `frame`, a stack of planes that `planar` describes, placed at the voxel centres of `target`.
/// Where the target's slices are parallel to the planes, a target voxel takes the value of the frame whose plane it
/// lies on (within a hundredth of the target's slice spacing) or, when the frames are at least two target slices
/// thick, of the frame whose thickness holds it; else 0. Where they lie at an angle, a target voxel takes the nearest
/// frame's value within half a target slice (or half the frames' thickness) of its plane. An error naming the frames
/// that hold labels yet land on no target voxel (between the target's slices or outside them), or that land on one
/// target slice with another frame holding labels.
Utils::Expected<std::unique_ptr<MemImage>> placePlanarSlices(SharedImage const& frame, PlanarSlicesComponent const& planar,
                                                             FrameGeometry const& target);

}    // namespace Seg
}    // namespace Ombrelix
