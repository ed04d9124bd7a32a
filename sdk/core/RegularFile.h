#pragma once

#include "sdk/core/Expected.h"

#include <cstdint>
#include <string>

class QFile;

// Opening files for reading without blocking on a FIFO, a device or a socket placed where a file was expected:
// the path is opened non-blocking, checked to be a regular file and only then read.
namespace Ombrelix::Filesystem {

/// A read-only descriptor of a regular file (links followed), closed with the object.
class RegularFile
{
public:
    static Utils::Expected<RegularFile> open(std::string const& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(RegularFile const&) = delete;
    RegularFile& operator=(RegularFile const&) = delete;
    ~RegularFile();

    int descriptor() const { return m_descriptor; }
    /// Hands the descriptor to the caller, who closes it.
    int release();

private:
    explicit RegularFile(int descriptor) : m_descriptor(descriptor) {}
    int m_descriptor = -1;
};

/// Fails unless `path` is a regular file that can be opened for reading; for libraries that open files by name.
Utils::Expected<void> checkRegularFile(std::string const& path);

/// The whole content of a regular file.
Utils::Expected<std::string> readRegularFile(std::string const& path);
/// The whole content of a regular file of at most `maximumBytes`; a larger one fails, naming its size and the cap,
/// before anything is read.
Utils::Expected<std::string> readRegularFile(std::string const& path, std::uint64_t maximumBytes);

/// Fails with a message naming the file, its size and the cap when the file open at `descriptor` holds more than
/// `maximumBytes`.
Utils::Expected<void> checkSizeCap(int descriptor, std::string const& path, std::uint64_t maximumBytes);

/// Opens `file` read-only on the regular file at `path`.
Utils::Expected<void> openRegularFile(QFile& file, std::string const& path);

}    // namespace Ombrelix::Filesystem
