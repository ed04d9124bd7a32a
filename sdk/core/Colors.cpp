#include "sdk/core/Colors.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace Ombrelix::Math {

namespace {

struct Level
{
    double saturation;
    double value;
};

constexpr std::array<Level, 3> levels{{{1.0, 1.0}, {0.55, 1.0}, {1.0, 0.7}}};

std::array<double, 3> rgbFromHsv(double hue, Level level)
{
    double const sector = hue * 6.0;
    int const index = static_cast<int>(sector) % 6;
    double const f = sector - std::floor(sector);
    double const v = level.value;
    double const p = v * (1.0 - level.saturation);
    double const q = v * (1.0 - level.saturation * f);
    double const t = v * (1.0 - level.saturation * (1.0 - f));
    switch (index)
    {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
    }
}

}    // namespace

std::vector<std::array<double, 3>> generateUniqueColors(int count, bool shuffle)
{
    if (count < 1)
        return {};
    // Evenly spaced hue positions, enough for every colour; position p takes level p % levels, so each level's
    // hues sit between the other levels' hues.
    int const levelCount = static_cast<int>(levels.size());
    long long const positionCount = (count + levelCount - 1) / levelCount * levelCount;

    // A stride of about the golden ratio of the circle that shares no divisor with the number of positions
    // visits every position once and keeps each new hue far from the ones before it.
    long long stride = std::llround(static_cast<double>(positionCount) * 0.6180339887498949);
    while (std::gcd(stride, positionCount) != 1)
        ++stride;

    std::vector<long long> positions;
    positions.reserve(static_cast<std::size_t>(count));
    for (long long i = 0; i < count; ++i)
        positions.push_back(i * stride % positionCount);
    if (!shuffle)
        std::sort(positions.begin(), positions.end());

    std::vector<std::array<double, 3>> colors;
    colors.reserve(positions.size());
    for (long long position : positions)
        colors.push_back(rgbFromHsv(static_cast<double>(position) / static_cast<double>(positionCount), levels[static_cast<std::size_t>(position % levelCount)]));
    return colors;
}

}    // namespace Ombrelix::Math
