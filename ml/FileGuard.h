#pragma once

#include "sdk/core/Filesystem.h"

#include <optional>
#include <utility>

namespace Ombrelix::Utils {

/// Deletes a file when the guard goes, if the file is still there. A file renamed away in between is kept: the
/// guard holds its own copy of the old path. Moving a guard hands the file over; the moved-from guard deletes
/// nothing.
class FileGuard
{
public:
    explicit FileGuard(Filesystem::Path file) : m_file(std::move(file)) {}
    FileGuard(FileGuard&& other) noexcept : m_file(std::exchange(other.m_file, std::nullopt)) {}
    FileGuard& operator=(FileGuard&& other) noexcept
    {
        if (this != &other)
            m_file = std::exchange(other.m_file, std::nullopt);
        return *this;
    }
    FileGuard(FileGuard const&) = delete;
    FileGuard& operator=(FileGuard const&) = delete;
    ~FileGuard();

    /// The guarded file; an empty path when the guard holds none.
    Filesystem::Path const& file() const;

private:
    std::optional<Filesystem::Path> m_file;
};

}    // namespace Ombrelix::Utils
