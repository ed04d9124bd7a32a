/*
 * Narrows arrays of 64-bit numbers to 32-bit ones in a single pass and measures the rounding on
 * the way. A switch turns the run-time type into a template instance that casts the untyped
 * pointers, so `target` must have room for `count` elements of 4 bytes. The first value that does
 * not fit ends the pass, with the elements before it already written. Integers that fit stay exact
 * and give 0.
 */
#include "sdk/io/WideValues.h"

#include <fmt/core.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace Ombrelix::IO {

namespace {

template <class Source, class Target>
Utils::Expected<double> narrowTo(void const* source, void* target, std::size_t count)
{
    auto const* from = static_cast<Source const*>(source);
    auto* to = static_cast<Target*>(target);
    double largestChange = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        if constexpr (std::is_integral_v<Source>)
        {
            // The 32-bit limits are widened to the source type, so signs never mix: for UInt64 the
            // range is 0 to 4294967295, and 4294967296 fails.
            if (from[i] < static_cast<Source>(std::numeric_limits<Target>::lowest()) || from[i] > static_cast<Source>(std::numeric_limits<Target>::max()))
                return Utils::makeUnexpected(fmt::format("The value {} does not fit into 32 bits", from[i]));
        }
        to[i] = static_cast<Target>(from[i]);
        if constexpr (std::is_floating_point_v<Source>)
        {
            // An image holds no value past the largest 32-bit float; an infinity the file did not hold is no rounding.
            if (std::isinf(to[i]) && !std::isinf(from[i]))
                return Utils::makeUnexpected(fmt::format("its 64-bit floating-point values reach {:g}, past the largest 32-bit float ({:g}) that an "
                                                         "image holds",
                                                         from[i], double(std::numeric_limits<Target>::max())));
            // A NaN difference (from a NaN, or an infinity minus itself) compares false and leaves
            // the maximum alone; 0.1 changes by about 1.5e-9.
            if (double const change = std::abs(double(from[i]) - double(to[i])); change > largestChange)
                largestChange = change;
        }
    }
    return largestChange;
}

}    // namespace

Utils::Expected<double> narrowWideValues(WideValues type, void const* source, void* target, std::size_t count)
{
    switch (type)
    {
    case WideValues::Float64: return narrowTo<double, float>(source, target, count);
    case WideValues::Int64: return narrowTo<std::int64_t, std::int32_t>(source, target, count);
    case WideValues::UInt64: return narrowTo<std::uint64_t, std::uint32_t>(source, target, count);
    }
    return Utils::makeUnexpected(std::string("unknown wide channel type"));
}

std::string roundedFloatsNote(double largestChange)
{
    return fmt::format("its 64-bit floating-point values are held as 32-bit floats, which changes them by up to {:.2g}", largestChange);
}

}    // namespace Ombrelix::IO
