#pragma once

#include "sdk/image/Geometry.h"

#include <Eigen/Core>

namespace Ombrelix {

class SharedImage;

/// Box annotations on an image's voxel grid. A box's edges follow the image's own axes: along each of them it spans
/// the pixel coordinates between those of its two corners, as a landmark lies at its own voxel. On a sheared grid (a
/// tilted gantry) or an oblique one the box is thus drawn, filled and exported where it was clicked, which the
/// world's lowest and highest coordinates of its corners would not give.
namespace GridBox {

/// Pixel coordinates of a box's lowest and highest corner on a frame's grid.
struct PixelRange
{
    Eigen::Vector3d low;
    Eigen::Vector3d high;
};

/// The box's corners on the frame's grid, sorted per axis; NaN coordinates when the frame's matrix cannot be inverted.
PixelRange pixelRange(SharedImage const& frame, Geometry::AlignedBox const& box);

/// The box between two pixel positions of the frame, kept by the world positions of its lowest and highest pixel
/// corner. On a grid whose axes each lie along one of the world's (maybe flipped or swapped) it is kept by its
/// lowest and highest world corner instead, as boxes always were: there those are corners of the box too.
Geometry::AlignedBox fromPixels(SharedImage const& frame, Eigen::Vector3d const& a, Eigen::Vector3d const& b);

/// The box as `fromPixels` keeps it, whichever two opposite corners it was given by: its corners as they are where
/// they already are the ones kept.
Geometry::AlignedBox normalized(SharedImage const& frame, Geometry::AlignedBox const& box);

/// The smallest box along the world's axes around the box: the box itself (by its world corners, as stored) on a
/// grid that follows the world's axes.
Geometry::AlignedBox worldBounds(SharedImage const& frame, Geometry::AlignedBox const& box);

/// The axis (column of `axes`) whose faces lie in planes of this normal: the one across the plane that the other two
/// span. On a sheared grid that axis itself is not the normal. -1 where no axis fits.
int axisAcross(Eigen::Matrix3d const& axes, Eigen::Vector3d const& normal);

/// Whether each axis of the image-to-world matrix lies along one of the world's axes.
bool followsWorldAxes(Eigen::Matrix4d const& matrix);

}    // namespace GridBox

}    // namespace Ombrelix
