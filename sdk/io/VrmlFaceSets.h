#pragma once

#include "sdk/core/Expected.h"
#include "sdk/image/Mesh.h"

#include <cstdint>
#include <memory>
#include <string_view>

namespace Ombrelix::IO {

/// The triangles of the geometry of a VRML 2.0 file (ISO/IEC 14772-1, UTF-8 text encoding): `IndexedFaceSet`, `Box`,
/// `Cone`, `Cylinder`, `Sphere`, `ElevationGrid` and `Extrusion`, placed by the `Transform` nodes around them and
/// joined into one mesh. Polygons are split within their outlines (`PolygonSplitter`); a face set with `ccw FALSE`
/// has its corners turned round; round shapes have the corners VTK's reader gives them (`vrmlRoundSteps`). Grouping
/// nodes (`Group`, `Transform`, `Anchor`, `Billboard`, `Collision`) and `Shape` are followed, `LOD` into its first
/// level and `Switch` into the child `whichChoice` names (none at -1, its default); other nodes are skipped. `DEF` and
/// `USE` are honoured; what the scene places, each `USE` counting again, is counted before anything is placed. Fails
/// naming the reason for text that is not such a file, `PROTO` and `EXTERNPROTO`, indices out of range, coordinates
/// that are not finite numbers, a scene placing more than ten million nodes or needing more than `budgetBytes` of
/// memory, and a scene without triangles.
Utils::Expected<std::unique_ptr<Mesh>> parseVrmlFaceSets(std::string_view text, std::uint64_t budgetBytes);

}    // namespace Ombrelix::IO
