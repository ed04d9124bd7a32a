#include "sdk/io/PrivateFileName.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

/// Where private folders are made: in /dev/shm, a folder in memory open to every user as /tmp is (world-writable and
/// sticky), where the system has one, since a folder made and removed for every file read costs a disk's journal up to
/// milliseconds and memory a few tens of microseconds; else in the temporary folder.
std::filesystem::path privateFoldersPlace()
{
    struct stat shared = {};
    if (::stat("/dev/shm", &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH))
        return "/dev/shm";
    std::error_code error;
    std::filesystem::path const temporary = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : temporary;
}

}    // namespace

Utils::Expected<PrivateFileName> PrivateFileName::create(std::string const& path)
{
    auto file = Filesystem::RegularFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    std::error_code error;
    std::string pattern = (privateFoldersPlace() / "ombrelix-file-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': no private folder can be made for reading it: {}", path, std::strerror(errno)));
    // The descriptor's link in /proc reaches the opened file itself; without /proc the file's own path has to do.
    std::string target = fmt::format("/proc/self/fd/{}", file->descriptor());
    if (::access(target.c_str(), F_OK) != 0)
        target = std::filesystem::absolute(path, error).string();
    std::string const name = pattern + "/" + std::filesystem::path(path).filename().string();
    if (::symlink(target.c_str(), name.c_str()) != 0)
    {
        int const failure = errno;
        ::rmdir(pattern.c_str());
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': no private name can be made for reading it: {}", path, std::strerror(failure)));
    }
    return PrivateFileName(std::move(*file), std::move(pattern), name);
}

PrivateFileName::PrivateFileName(Filesystem::RegularFile file, std::string folder, std::string path)
    : m_file(std::move(file)), m_folder(std::move(folder)), m_path(std::move(path))
{
}

PrivateFileName::PrivateFileName(PrivateFileName&& other) noexcept
    : m_file(std::move(other.m_file)), m_folder(std::exchange(other.m_folder, {})), m_path(std::exchange(other.m_path, {}))
{
}

PrivateFileName::~PrivateFileName()
{
    if (m_folder.empty())
        return;
    ::unlink(m_path.c_str());
    ::rmdir(m_folder.c_str());
}

}    // namespace Ombrelix::IO
