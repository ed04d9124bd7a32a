#include "sdk/io/ImagePlacement.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ombrelix::IO {

bool spansTheSpace(std::array<double, 9> const& direction)
{
    auto const at = [&direction](int row, int column) { return direction[std::size_t(row * 3 + column)]; };
    double lengths = 1.0;
    for (int column = 0; column < 3; ++column)
        lengths *= std::hypot(at(0, column), at(1, column), at(2, column));
    double const determinant = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) - at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0))
                               + at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
    return std::isfinite(determinant) && std::isfinite(lengths) && std::abs(determinant) > 1e-6 * lengths;
}

bool isUsableSpacing(double spacing)
{
    return spacing >= double(std::numeric_limits<float>::min()) && spacing <= double(std::numeric_limits<float>::max());
}

std::optional<std::string> placementProblem(std::array<double, 3> const& spacing, std::array<double, 3> const& origin, std::array<double, 9> const& direction)
{
    for (std::size_t axis = 0; axis < 3; ++axis)
        if (!isUsableSpacing(spacing[axis]))
            return fmt::format("a spacing of {} along axis {}", spacing[axis], axis + 1);
    std::array<double, 12> placement{};
    std::copy(direction.begin(), direction.end(), std::copy(origin.begin(), origin.end(), placement.begin()));
    if (!std::all_of(placement.begin(), placement.end(), [](double value) { return std::isfinite(value); }))
        return std::string("a placement that is not finite");
    if (!std::all_of(placement.begin(), placement.end(), [](double value) { return std::abs(value) <= double(std::numeric_limits<float>::max()); }))
        return std::string("a placement beyond the range of 32-bit floats");
    if (!spansTheSpace(direction))
        return std::string("directions whose axes do not span the space");
    return std::nullopt;
}

}    // namespace Ombrelix::IO
