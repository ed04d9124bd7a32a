#pragma once

#include "sdk/core/UninitializedAllocator.h"

#include <vector>

namespace Ombrelix {

/// Floats left uninitialised: the passes that fill them write every value, so zeroing them first would only cost a
/// pass over the memory (and on large volumes the page faults of touching it from one thread).
using FloatBuffer = std::vector<float, UninitializedAllocator<float>>;

}    // namespace Ombrelix
