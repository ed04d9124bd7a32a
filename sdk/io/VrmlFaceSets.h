#pragma once

#include "sdk/core/Expected.h"
#include "sdk/image/Mesh.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace Ombrelix::IO {

/// The triangles of every `IndexedFaceSet` in a VRML 2.0 file (ISO/IEC 14772-1, UTF-8 text encoding), placed by the
/// `Transform` nodes around them and joined into one mesh. Polygons are split into triangles around their first
/// corner; a face set with `ccw FALSE` has its corners turned round. Grouping nodes (`Group`, `Transform`,
/// `Anchor`, `Billboard`, `Collision`) and `Shape` are followed, `LOD` into its first level and `Switch` into the
/// child `whichChoice` names (none at -1, its default); other nodes are skipped. `DEF` and `USE` are honoured. Fails
/// naming the reason for text that is not such a file, `PROTO` and `EXTERNPROTO`, indices out of range, coordinates
/// that are not finite numbers, face sets needing more than `budgetBytes` of memory and a scene without triangles.
Utils::Expected<std::unique_ptr<Mesh>> parseVrmlFaceSets(std::string_view text, std::uint64_t budgetBytes);

}    // namespace Ombrelix::IO
