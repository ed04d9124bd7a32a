#pragma once

#include <array>
#include <optional>
#include <string>

// The rules a placement in the world (voxel spacing, axis directions) keeps wherever an image comes from: a file's
// header, or a reader's answer, checked by its caller as the reader checks the file.
namespace Ombrelix::IO {

/// Whether `direction` (a row-major 3 x 3 matrix, its columns the world directions of the image's axes) is finite and
/// its axes span the space: the size of its determinant, at most the product of its columns' lengths and equal to it
/// for axes at right angles, is above a millionth of that product. Axes that do not span the space place the image
/// nowhere.
bool spansTheSpace(std::array<double, 9> const& direction);

/// Whether `spacing` can space the voxels along an axis: finite, and from the smallest normal 32-bit float to the
/// largest, the range of the placements that the formats we write store.
bool isUsableSpacing(double spacing);

/// What keeps an image of `spacing` whose first voxel lies at `origin` and whose axes run along `direction` (as for
/// `spansTheSpace`) from a place in the world, for a reason that ends "an image with": "a spacing of 0 along axis 2", a
/// placement not finite or beyond the range of 32-bit floats, directions that do not span the space. Nothing when it
/// has one.
std::optional<std::string> placementProblem(std::array<double, 3> const& spacing, std::array<double, 3> const& origin, std::array<double, 9> const& direction);

}    // namespace Ombrelix::IO
