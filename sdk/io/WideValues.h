#pragma once

#include "sdk/core/Expected.h"

#include <cstddef>
#include <string>

namespace Ombrelix::IO {

/// Channel types of 8 bytes that files store and images do not: they are held as the 32-bit type of their kind.
enum class WideValues
{
    Float64,
    Int64,
    UInt64,
};

/// Narrows `count` values of `type` at `source` into 32-bit ones (floats, signed or unsigned integers) at `target`.
/// Gives the largest amount by which a value changed (the rounding of 64-bit floats); fails naming a value that an
/// image cannot hold: an integer past 32 bits, a float past the largest 32-bit float.
Utils::Expected<double> narrowWideValues(WideValues type, void const* source, void* target, std::size_t count);

/// The reading note of 64-bit floats held as 32-bit ones that changed by up to `largestChange` (above 0).
std::string roundedFloatsNote(double largestChange);

}    // namespace Ombrelix::IO
