#pragma once

#include "sdk/core/Expected.h"

#include <QString>

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace IO {

/// Writes the surface of every label found in a label map as a mesh file in world coordinates; the path's
/// extension names the format (see writeMeshFile). One frame holding one label is written to `path` itself.
/// Otherwise each file name takes, between its base name (up to the first dot) and the rest, "_" and the label's
/// name when the frame holds several labels, then "_" and the frame index when the map has several frames
/// ("out/seg.stl": "out/seg_Liver_0.stl"). Label names come from the map's label names ("Label<value>" for a label
/// without one) and keep only letters, digits, "-" and "_" (anything else becomes "_", at most 64 characters), and a
/// name that repeats within a frame gets "_<value>" appended, so no name leaves the folder or overwrites another
/// file. Returns the number of files written (a frame that is not an unsigned 8-bit single-channel image gives none),
/// or the reason of the first file that could not be written; files written before it stay.
Utils::Expected<int> exportToMeshes(SharedImageSet const& labelMap, QString const& path, Progress* progress);

}    // namespace IO
}    // namespace Ombrelix
