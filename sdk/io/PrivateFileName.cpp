#include "sdk/io/PrivateFileName.h"

#include "sdk/core/WorkerConfinement.h"

#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::IO {

Utils::Expected<PrivateFileName> PrivateFileName::create(std::string const& path)
{
    auto file = Filesystem::RegularFile::open(path);
    if (!file)
        return Utils::makeUnexpected(file.error());
    std::error_code error;
    // A worker links in the scratch folder its caller made for it, where it reads one file at a time; it can make
    // no folder.
    std::string const scratch = workerScratchFolder();
    std::string pattern = scratch.empty() ? privateFoldersPlace() + "/ombrelix-file-XXXXXX" : scratch;
    if (scratch.empty() && !::mkdtemp(pattern.data()))
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': no private folder can be made for reading it: {}", path, std::strerror(errno)));
    // The descriptor's link in /proc reaches the opened file itself; without /proc the file's own path has to do.
    std::string target = fmt::format("/proc/self/fd/{}", file->descriptor());
    if (::access(target.c_str(), F_OK) != 0)
        target = std::filesystem::absolute(path, error).string();
    std::string const name = pattern + "/" + std::filesystem::path(path).filename().string();
    if (::symlink(target.c_str(), name.c_str()) != 0)
    {
        int const failure = errno;
        if (scratch.empty())
            ::rmdir(pattern.c_str());
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': no private name can be made for reading it: {}", path, std::strerror(failure)));
    }
    return PrivateFileName(std::move(*file), scratch.empty() ? std::move(pattern) : std::string(), name);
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
    if (m_path.empty())
        return;
    ::unlink(m_path.c_str());
    if (!m_folder.empty())
        ::rmdir(m_folder.c_str());
}

}    // namespace Ombrelix::IO
