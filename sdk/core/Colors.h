#pragma once

#include <array>
#include <vector>

namespace Ombrelix::Math {

/// `count` mutually distinct RGB colours with components in [0, 1], the same on every call.
/// The colours are bright and saturated: evenly spaced hues on three saturation/value levels
/// (full; pale; dark), none grey, none near black.
/// With `shuffle` true, successive colours lie far apart on the hue circle and differ in level,
/// so that neighbouring labels are told apart at a glance; with false they come sorted by hue.
/// A count below 1 gives no colours.
std::vector<std::array<double, 3>> generateUniqueColors(int count, bool shuffle);

}    // namespace Ombrelix::Math
