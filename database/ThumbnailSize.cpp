/*
 * Converts between slider values, tile edges and wheel turns for the gallery's thumbnails.
 */
#include "database/ThumbnailSize.h"

#include <algorithm>
#include <cmath>

namespace Ombrelix::Database {

namespace {

constexpr int smallestEdge = 100;
constexpr int largestEdge = 600;
constexpr int pixelsPerStep = 5;

/// Rounds to the nearest whole number, halves upward.
int roundHalfUp(double value)
{
    return int(std::floor(value + 0.5));
}

}    // namespace

int tileEdge(int sliderValue)
{
    return smallestEdge + pixelsPerStep * sliderValue;
}

std::optional<int> sliderValueForEdge(int edge)
{
    if (edge < smallestEdge || edge > largestEdge)
        return std::nullopt;
    // Rounds down to a whole step: 347 gives 49, which `tileEdge` turns into 345.
    return (edge - smallestEdge) / pixelsPerStep;
}

int tileSpacing(int edge)
{
    return std::min(edge / 10, 15);
}

bool nameOnTile(int edge)
{
    return edge > 300;
}

std::optional<int> sliderStepsOfWheel(QPoint pixelDelta, QPoint angleDelta)
{
    // A purely horizontal pixel delta still counts and yields 0 steps, not nothing.
    if (!pixelDelta.isNull())
        return pixelDelta.y();
    // 120 gives 15 degrees, then 1 step.
    if (!angleDelta.isNull())
        return roundHalfUp(roundHalfUp(angleDelta.y() / 8.0) / 15.0);
    return std::nullopt;
}

}    // namespace Ombrelix::Database
