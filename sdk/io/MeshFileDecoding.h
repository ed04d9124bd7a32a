#pragma once

#include "sdk/core/Expected.h"
#include "sdk/image/Mesh.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Surface mesh files decoded from their bytes, by our own parsers: what every format declares (counts of vertices,
// faces and triangles) is checked against the bytes that follow and against the memory allowed before any of it is
// taken, and faces must name vertices the file holds.
namespace Ombrelix::IO {

enum class MeshFileFormat : std::uint8_t
{
    Stl,
    Obj,
    Ply,
    Off,
    Vrml,
};

/// The format that the file name's last suffix names in any letter case ("stl", "obj", "ply", "off", "wrl").
std::optional<MeshFileFormat> meshFileFormat(std::string const& path);

/// The triangles of a mesh file in the file's coordinates, polygons split within their outlines (`PolygonSplitter`),
/// all parts of the file joined:
/// - STL, binary (80 bytes, a triangle count, 50 bytes a triangle) or text ("solid" … "endsolid");
/// - OBJ: the vertices ("v") and faces ("f", indices from 1, negative ones counted back from the last vertex);
///   materials are not read, so no other file is opened;
/// - PLY, text or binary of either byte order: the x, y and z of the "vertex" element and the list "vertex_indices"
///   (or "vertex_index") of the "face" element;
/// - OFF: the counts, vertices and faces (colours and further values on a line are passed over);
/// - VRML 2.0: `parseVrmlFaceSets`.
/// Fails naming the reason for a file cut short, counts that the bytes after them cannot hold, a mesh needing more
/// than `budgetBytes` of memory (`meshReadingBytes`), faces naming vertices the file does not hold, coordinates that are not finite
/// numbers and a file without triangles.
Utils::Expected<std::unique_ptr<Mesh>> decodeMeshFile(MeshFileFormat format, std::string_view bytes, std::uint64_t budgetBytes);

/// `a + b`, or the largest value where that does not fit: counts of what a file declares or places.
std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b);

/// The memory a mesh of `vertices` and `triangles` takes.
std::uint64_t meshBytes(std::uint64_t vertices, std::uint64_t triangles);

/// The memory that taking a mesh holds at its peak, in the reader and in the application alike: the mesh and the
/// block it is handed over in. Charged against the memory allowed before the mesh is stored.
std::uint64_t meshReadingBytes(std::uint64_t vertices, std::uint64_t triangles);

/// Why a mesh is refused for its memory: "<v> vertices and <t> triangles need <x> to be read and handed over, more
/// than the <y> allowed", the two sizes told apart.
std::string meshMemoryRefusal(std::uint64_t vertices, std::uint64_t triangles, std::uint64_t budgetBytes);

}    // namespace Ombrelix::IO
