#pragma once

namespace Ombrelix::Dadoru {

inline constexpr char applicationName[] = "Ombrelix Dadoru";
inline constexpr char applicationVersion[] = "1.2.0";
inline constexpr char sdkName[] = "Ombrelix SDK";
inline constexpr char sdkVersion[] = "4.5.0";

}    // namespace Ombrelix::Dadoru
