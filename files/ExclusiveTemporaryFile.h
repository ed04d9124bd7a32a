#pragma once

#include "sdk/core/Expected.h"

#include <cstddef>
#include <string>

namespace Ombrelix::IO {

/// A new file in the system's temporary folder that no one else can have prepared or can read: it is created
/// exclusively (an existing file or symbolic link of that name is never opened) with owner-only permissions, and it
/// is deleted with the object, unless it is kept.
class ExclusiveTemporaryFile
{
public:
    /// A file named by four groups of four random hexadecimal digits ("3f0a-91bc-0d4e-77a2") followed by
    /// `extension` as given (with its leading dot; may be empty).
    static Utils::Expected<ExclusiveTemporaryFile> create(std::string const& extension);
    /// The same in `folder`, for a file that is to be renamed into place there.
    static Utils::Expected<ExclusiveTemporaryFile> createIn(std::string const& folder, std::string const& extension);

    ExclusiveTemporaryFile(ExclusiveTemporaryFile&& other) noexcept;
    ExclusiveTemporaryFile& operator=(ExclusiveTemporaryFile&& other) noexcept;
    ExclusiveTemporaryFile(ExclusiveTemporaryFile const&) = delete;
    ExclusiveTemporaryFile& operator=(ExclusiveTemporaryFile const&) = delete;
    /// Closes and deletes the file.
    ~ExclusiveTemporaryFile();

    std::string const& path() const { return m_path; }

    /// Appends the bytes; fails with the system's reason when they cannot all be written.
    Utils::Expected<void> write(void const* data, std::size_t size);

    /// The same content under a new exclusive name with `extension` in the same folder: the new name is created first
    /// (so that nothing else can hold it) and this file is then renamed over it. This object is empty afterwards.
    Utils::Expected<ExclusiveTemporaryFile> withExtension(std::string const& extension) &&;

    /// Closes the file and leaves it in place for someone else to read (another process); the object no longer
    /// owns it. Returns its path.
    std::string keep();

private:
    ExclusiveTemporaryFile(std::string path, int descriptor);
    void release();

    std::string m_path;
    int m_descriptor = -1;
};

}    // namespace Ombrelix::IO
