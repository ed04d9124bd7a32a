/*
 * Creates a file under a random name and removes it again unless the caller keeps it. The object
 * owns both the path and the open descriptor; an empty path and a descriptor of -1 mean it owns
 * nothing, a state that moves, `keep`, `withExtension` and `release` leave behind. Failures come
 * back as `Expected` errors with a message.
 */
#include "files/ExclusiveTemporaryFile.h"

#include "sdk/core/AtomicFile.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

// Makes four groups of four hex digits from the low 16 bits of each draw, lowest digit first:
// 0x1a2b gives "b2a1".
std::string randomName()
{
    static char const digits[] = "0123456789abcdef";
    std::random_device source;
    std::string name;
    for (int group = 0; group < 4; ++group)
    {
        if (group > 0)
            name += '-';
        unsigned const bits = source();
        for (int digit = 0; digit < 4; ++digit)
            name += digits[(bits >> (4 * digit)) & 0xfu];
    }
    return name;
}

}    // namespace

Utils::Expected<ExclusiveTemporaryFile> ExclusiveTemporaryFile::create(std::string const& extension)
{
    std::error_code error;
    std::filesystem::path const folder = std::filesystem::temp_directory_path(error);
    if (error)
        return Utils::makeUnexpected(fmt::format("No temporary folder: {}", error.message()));
    return createIn(folder.string(), extension);
}

// The extension is appended as given, so it must bring its own dot.
Utils::Expected<ExclusiveTemporaryFile> ExclusiveTemporaryFile::createIn(std::string const& folderPath, std::string const& extension)
{
    std::filesystem::path const folder(folderPath);
    auto file = Filesystem::createUnderFreshName([&] { return (folder / (randomName() + extension)).string(); },
                                                 [](std::string const& path) {
                                                     // `O_EXCL` makes the call fail on an existing name
                                                     // instead of opening that file, and the mode lets
                                                     // only the owner read and write. `O_CLOEXEC` keeps
                                                     // the descriptor out of programs started later.
                                                     return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
                                                 });
    if (!file)
        return Utils::makeUnexpected(fmt::format("Could not create a temporary file in {}: {}", folder.string(), file.error()));
    return ExclusiveTemporaryFile(std::move(file->path), file->descriptor);
}

ExclusiveTemporaryFile::ExclusiveTemporaryFile(std::string path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}

ExclusiveTemporaryFile::ExclusiveTemporaryFile(ExclusiveTemporaryFile&& other) noexcept
    : m_path(std::move(other.m_path)), m_descriptor(other.m_descriptor)
{
    // A moved-from string has no guaranteed content, so it is cleared; otherwise the source's
    // destructor could delete the file now owned here.
    other.m_path.clear();
    other.m_descriptor = -1;
}

ExclusiveTemporaryFile& ExclusiveTemporaryFile::operator=(ExclusiveTemporaryFile&& other) noexcept
{
    if (this != &other)
    {
        // Gives up the file held so far, which would otherwise stay on disk with its descriptor
        // open.
        release();
        m_path = std::move(other.m_path);
        m_descriptor = other.m_descriptor;
        other.m_path.clear();
        other.m_descriptor = -1;
    }
    return *this;
}

ExclusiveTemporaryFile::~ExclusiveTemporaryFile()
{
    release();
}

// May be called repeatedly, as the reset members turn a second call into a no-op.
void ExclusiveTemporaryFile::release()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    if (!m_path.empty())
        ::unlink(m_path.c_str());
    m_descriptor = -1;
    m_path.clear();
}

// Reserves the new name with an empty file in the same folder, then renames the content over it.
// If either step fails, this object still owns its file, and a reserved file is removed by its own
// destructor. On success this object is left owning nothing.
Utils::Expected<ExclusiveTemporaryFile> ExclusiveTemporaryFile::withExtension(std::string const& extension) &&
{
    Utils::Expected<ExclusiveTemporaryFile> renamed = createIn(std::filesystem::path(m_path).parent_path().string(), extension);
    if (!renamed)
        return renamed;
    if (::rename(m_path.c_str(), renamed->m_path.c_str()) != 0)
        return Utils::makeUnexpected(fmt::format("Could not rename {} to {}: {}", m_path, renamed->m_path, std::strerror(errno)));
    // The new object's descriptor still points at the empty file that the rename replaced; writes go to the content.
    ::close(renamed->m_descriptor);
    renamed->m_descriptor = std::exchange(m_descriptor, -1);
    m_path.clear();
    return renamed;
}

// Closes the file but leaves it on disk; from here on the caller must delete it.
std::string ExclusiveTemporaryFile::keep()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
    m_descriptor = -1;
    return std::exchange(m_path, std::string());
}

// One call may write only part of the data: if 4096 of 10000 bytes go out, the loop continues with
// the remaining 5904. An interrupted call is repeated; after any other error, the bytes already
// written stay in the file.
Utils::Expected<void> ExclusiveTemporaryFile::write(void const* data, std::size_t size)
{
    auto const* bytes = static_cast<char const*>(data);
    while (size > 0)
    {
        ssize_t const written = ::write(m_descriptor, bytes, size);
        if (written < 0)
        {
            if (errno == EINTR)
                continue;
            return Utils::makeUnexpected(fmt::format("Could not write {}: {}", m_path, std::strerror(errno)));
        }
        bytes += written;
        size -= std::size_t(written);
    }
    return {};
}

}    // namespace Ombrelix::IO
