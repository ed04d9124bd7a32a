#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/RegularFile.h"

#include <string>

namespace Ombrelix::IO {

/// A name of its own for a file that a library opens by name and whose neighbours it looks at too: the NIfTI library
/// reads the voxels of "x.nii.gz" from an "x.nii" beside it where there is one, whatever it is (another image, a link
/// to another file, a FIFO that blocks the reader). The name is a link, alone in a private folder, to the file opened
/// once, so every read by that name reaches exactly that file, even one replaced at its path in the meantime.
class PrivateFileName
{
public:
    /// Opens the regular file at `path` and names it by its own file name in a new private folder (in a worker, in
    /// the scratch folder its caller made for it: `WorkerConfinement.h`).
    static Utils::Expected<PrivateFileName> create(std::string const& path);

    PrivateFileName(PrivateFileName&& other) noexcept;
    PrivateFileName& operator=(PrivateFileName&& other) = delete;
    PrivateFileName(PrivateFileName const&) = delete;
    PrivateFileName& operator=(PrivateFileName const&) = delete;
    /// Removes the link and its folder.
    ~PrivateFileName();

    std::string const& path() const { return m_path; }

private:
    PrivateFileName(Filesystem::RegularFile file, std::string folder, std::string path);

    Filesystem::RegularFile m_file;
    std::string m_folder;
    std::string m_path;
};

}    // namespace Ombrelix::IO
