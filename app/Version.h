#pragma once

namespace Ombrelix::Dadoru {

inline constexpr char organisationName[] = "Ombrelix";
inline constexpr char applicationName[] = "Ombrelix Dadoru";
inline constexpr char applicationVersion[] = "1.2.0";
inline constexpr char sdkName[] = "Ombrelix SDK";
inline constexpr char sdkVersion[] = "4.5.0";

/// Log category of start-up and of the main loop.
inline constexpr char startupLogCategory[] = "Dadoru.RezudediDeruvu";

}    // namespace Ombrelix::Dadoru
