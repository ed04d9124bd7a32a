#pragma once

namespace Ombrelix {

/// Property (a string, one note a line) of an image set whose reader met something the user should know about the
/// file, beyond its voxels (a NIfTI file whose two placements disagree). The import shows the notes.
inline constexpr char readingNotesProperty[] = "readingNotes";

}    // namespace Ombrelix
