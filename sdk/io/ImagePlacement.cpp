#include "sdk/io/ImagePlacement.h"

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

}    // namespace Ombrelix::IO
