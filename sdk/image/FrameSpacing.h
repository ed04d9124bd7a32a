#pragma once

namespace Ombrelix {

/// Property (a double) of an image set read from a file with a time axis: the spacing of its frames along that axis,
/// in the file's unit. Writers of such files write it back; label maps made for the set take it over.
inline constexpr char frameSpacingProperty[] = "frameSpacing";

}    // namespace Ombrelix
