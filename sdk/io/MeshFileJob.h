#pragma once

#include "sdk/core/Expected.h"
#include "sdk/image/Mesh.h"
#include "sdk/io/ReaderProcess.h"

#include <functional>
#include <memory>
#include <string>

// Mesh files decoded in a reader process, as image files are.
namespace Ombrelix::IO {

/// The job that decodes a mesh file (`decodeMeshFile`) in the reader process.
inline constexpr char const* meshFileJob = "mesh file";

/// Registers the mesh job in the reader process.
void addMeshFileJobs();

/// The mesh of the file at `path` (its format chosen by the suffix, see `meshFileFormat`), decoded by a reader
/// process under the limits of an image file of its size: in `reader`, or in one lent by `borrowReader` when null.
/// Unknown suffixes, missing files and files that are not regular are refused here, before any reader is asked.
/// `keepGoing`, when given, is asked every tenth of a second while the reader works; false ends the reader and the
/// read fails as canceled. The reader's answer is checked like any outside input: sizes within the memory allowed,
/// faces naming vertices it holds, finite coordinates.
Utils::Expected<std::unique_ptr<Mesh>> readMeshFile(std::string const& path, std::function<bool()> const& keepGoing = {},
                                                   ReaderProcess* reader = nullptr);

}    // namespace Ombrelix::IO
