#pragma once

#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/image/DataList.h"

#include <string>
#include <vector>

namespace Ombrelix {

/// Reads a surface mesh file (STL in binary or text form, PLY, OBJ, OFF, the face sets of VRML 2.0) into one `Mesh` in
/// the file's coordinates, all parts of the file joined, decoded in a reader process (`IO::readMeshFile`). Fails
/// (`InvalidInput`, no output, the reason logged in the category "IO") for a file that cannot be read or is not a
/// regular file, a format it does not know, a file cut short or declaring more than it holds or than the memory
/// allowed, a file without triangles, faces whose vertex indices are out of range and coordinates that are not finite
/// numbers. With a progress set, its task's cancellation ends the reading.
class MeshIoAlgorithm : public IoAlgorithm
{
public:
    MeshIoAlgorithm();

    std::vector<std::string> supportedFileExtensions() const override;
    void compute() override;
    OwningDataList takeOutput() override;

    /// Why the last `compute()` failed; empty after a success.
    std::string const& error() const { return m_error; }

private:
    OwningDataList m_output;
    std::string m_error;
};

}    // namespace Ombrelix
