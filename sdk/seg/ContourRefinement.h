#pragma once

#include <Eigen/Core>

#include <cstdint>
#include <vector>

namespace Ombrelix {

class MemImage;

namespace Seg {

/// How contours shape the voxels they cover with the image under them. Each works on a box of a frame: `covered`
/// holds one byte per voxel of the box (x fastest, 1 where the contour covers it) and is changed in place,
/// `intensities` the image under the same voxels, `outline` the contour's line in box coordinates.

/// Marks, in a box of `size` voxels (x fastest), the voxels within `radius` of the polyline through `pixels` (box
/// coordinates).
void markNearPolyline(std::uint8_t* box, Eigen::Vector3i const& size, std::vector<Eigen::Vector3d> const& pixels, double radius);

/// The intensities of the box of `size` voxels at `origin` of `frame` (the mean of each voxel's channels); empty when
/// the frame's size is not `frameSize`.
std::vector<double> boxIntensities(MemImage const& frame, Eigen::Vector3i const& frameSize, Eigen::Vector3i const& origin,
                                   Eigen::Vector3i const& size);

/// Auto-Refine of a closed contour: every voxel within `margin` voxels of the outline takes the side whose intensity
/// it is closer to, the inside measured on the covered voxels beyond the margin, the outside on a ring of the same
/// width around it; the inside stays one piece with its core. A clear edge within the margin becomes the contour's
/// edge. The box must reach `margin` voxels beyond the outline. Nothing changes for a margin below 1 or where either
/// side has no voxel to measure.
void snapToEdges(std::vector<std::uint8_t>& covered, Eigen::Vector3i const& size, std::vector<double> const& intensities,
                 std::vector<Eigen::Vector3d> const& outline, int margin);

/// Adaptiveness of an open contour's band: with `adaptiveness` a from 1 to 100 the band keeps the voxels whose
/// intensity differs from the intensity under the line by at most (100 - a) % of the band's largest difference and
/// that hang together with the line; 0 keeps the plain band, 100 only the line and what equals its intensity.
void followIntensities(std::vector<std::uint8_t>& covered, Eigen::Vector3i const& size, std::vector<double> const& intensities,
                       std::vector<Eigen::Vector3d> const& outline, int adaptiveness);

}    // namespace Seg
}    // namespace Ombrelix
