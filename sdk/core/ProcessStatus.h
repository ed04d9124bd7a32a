#pragma once

#include <cstdint>
#include <string_view>

namespace Ombrelix::Platform {

/// A memory figure of this process from /proc/self/status in bytes: "VmSize" (its address space), "VmData" (private
/// writable memory), "VmRSS", "VmHWM"; 0 where the kernel does not tell.
std::uint64_t processStatusBytes(std::string_view field);

}    // namespace Ombrelix::Platform
