/*
 * Reaches, lists, creates, renames and removes entries below an open folder through its
 * descriptor, so that later changes to the folder's path don't redirect the work. A relative path
 * is first split into checked components, then opened by one openat2 call or, where that reports
 * ENOSYS, by a walk of one component at a time. Both ways give a new handle that owns its
 * descriptor. Constructing a handle records its opening path in a table shared by the process and
 * guarded by a mutex, and closing it drops the record. That table lets messages turn a /proc
 * descriptor path back into the path the user knows.
 */
#include "sdk/core/FolderHandle.h"

#include <fmt/core.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Ombrelix::Filesystem {

namespace {

std::atomic<bool> walkWithoutOpenat2{false};

constexpr std::string_view descriptorFolder = "/proc/self/fd/";

/// The path each live handle was opened under, by descriptor: what messages show instead of its /proc path.
std::mutex openHandlesMutex;
// Keyed by descriptor number, which the system reuses after a close, so an entry may only exist
// while its handle owns that number.
std::map<int, std::string> openHandles;

void rememberHandle(int descriptor, std::string const& path)
{
    std::lock_guard<std::mutex> const guard(openHandlesMutex);
    openHandles[descriptor] = path;
}

// The entry is erased before the close. In the other order another thread could be given the same
// number and record its path in between, and the erase would then drop that newer entry.
void closeHandle(int descriptor)
{
    {
        std::lock_guard<std::mutex> const guard(openHandlesMutex);
        openHandles.erase(descriptor);
    }
    ::close(descriptor);
}

// O_DIRECTORY makes opening anything but a folder fail, and O_CLOEXEC keeps the descriptor out of
// programs started by exec.
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

/// The components of a relative path; fails on an absolute path or "..", which would leave the folder.
Utils::Expected<std::vector<std::string>> relativeComponents(std::string_view relative, std::string const& root)
{
    std::vector<std::string> components;
    if (!relative.empty() && relative.front() == '/')
        return Utils::makeUnexpected(fmt::format("Cannot reach '{}' below '{}': it is not a relative path", relative, root));
    std::size_t start = 0;
    // The bound is inclusive because `start` equals the size after a trailing "/"; the last piece
    // is then empty and skipped. "a//b/" gives the pieces "a", "", "b", "" and so the components
    // "a" and "b".
    while (start <= relative.size())
    {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos)
            end = relative.size();
        std::string_view const component = relative.substr(start, end - start);
        if (component == "..")
            return Utils::makeUnexpected(fmt::format("Cannot reach '{}' below '{}': it climbs out of it", relative, root));
        if (!component.empty() && component != ".")
            components.emplace_back(component);
        start = end + 1;
    }
    return components;
}

// Joins the first `count` components, which must not exceed the vector's size: {"a", "b", "c"}
// with 2 gives "a/b".
std::string joinedComponents(std::vector<std::string> const& components, std::size_t count)
{
    std::string path;
    for (std::size_t i = 0; i < count; ++i)
        path += (i ? "/" : "") + components[i];
    return path;
}

/// openat2 below `folder` without links; -1 with errno ENOSYS where the kernel lacks it.
int openWithoutLinks(int folder, std::string const& relative)
{
    // Reports the same errno as a kernel without the call, so openBeneath takes its fallback walk
    // with no separate test path.
    if (walkWithoutOpenat2)
    {
        errno = ENOSYS;
        return -1;
    }
    // Zeroed because openat2 rejects a non-zero mode when no file is being created.
    open_how how{};
    how.flags = folderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long result;
    do
        result = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    while (result < 0 && errno == EINTR);
    return int(result);
}

}    // namespace

void Testing::resolveWithoutOpenat2(bool walk)
{
    walkWithoutOpenat2 = walk;
}

FolderHandle::FolderHandle(int descriptor, std::string path) : m_descriptor(descriptor), m_path(std::move(path))
{
    rememberHandle(m_descriptor, m_path);
}

// The descriptor keeps its number, so its entry in the table stays right and nothing is recorded
// again. The source is left with -1, which its destructor skips.
FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1)), m_path(std::move(other.m_path))
{
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    if (this != &other)
    {
        // The folder held so far is closed first, as its number would be lost once overwritten.
        if (m_descriptor >= 0)
            closeHandle(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

FolderHandle::~FolderHandle()
{
    if (m_descriptor >= 0)
        closeHandle(m_descriptor);
}

Utils::Expected<FolderHandle> FolderHandle::open(std::string path)
{
    // An empty path opens the current folder, but `m_path` stays empty, so pathOf gives bare names
    // without a leading "./".
    int const descriptor = ::open(path.empty() ? "." : path.c_str(), folderFlags);
    if (descriptor < 0)
        return Utils::makeUnexpected(fmt::format("Cannot open the folder '{}': {}", path, std::strerror(errno)));
    return FolderHandle(descriptor, std::move(path));
}

Utils::Expected<FolderHandle> FolderHandle::duplicate() const
{
    // The copy has its own number and lifetime but shares the read position with the original,
    // which is why entries() opens the folder afresh instead.
    int const descriptor = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return Utils::makeUnexpected(fmt::format("Cannot open the folder '{}': {}", m_path, std::strerror(errno)));
    return FolderHandle(descriptor, m_path);
}

std::string FolderHandle::pathOf(std::string_view name) const
{
    if (name.empty() || name == ".")
        return m_path;
    return m_path.empty() || m_path.back() == '/' ? m_path + std::string(name) : m_path + "/" + std::string(name);
}

Utils::Expected<FolderHandle> FolderHandle::openBeneath(std::string_view relative) const
{
    auto components = relativeComponents(relative, m_path);
    if (!components)
        return Utils::makeUnexpected(components.error());
    std::string const path = joinedComponents(*components, components->size());
    // Takes the error as an argument because linkOnTheWay makes system calls that may overwrite
    // errno. The link search only runs after a failure, to name the link as the cause if there is
    // one.
    auto failed = [&](int error) -> Utils::Expected<FolderHandle> {
        if (std::string const link = linkOnTheWay(path); !link.empty())
            return Utils::makeUnexpected(fmt::format("Cannot reach '{}': '{}' is a link", pathOf(path), link));
        return Utils::makeUnexpected(fmt::format("Cannot open the folder '{}': {}", pathOf(path), std::strerror(error)));
    };
    if (components->empty())
        return duplicate();

    int descriptor = openWithoutLinks(m_descriptor, path);
    if (descriptor >= 0)
        return FolderHandle(descriptor, pathOf(path));
    if (errno != ENOSYS)
        return failed(errno);
    // One folder at a time, none of them a link.
    descriptor = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
    for (std::string const& component : *components)
    {
        // If the duplication before the loop failed, nothing is opened here and errno still holds
        // its reason. Otherwise errno is saved before the close below can change it.
        int const next = descriptor < 0 ? -1 : ::openat(descriptor, component.c_str(), folderFlags | O_NOFOLLOW);
        int const error = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        if (next < 0)
            return failed(error);
        descriptor = next;
    }
    return FolderHandle(descriptor, pathOf(path));
}

Utils::Expected<FolderHandle> FolderHandle::makeBeneath(std::string_view relative) const
{
    auto components = relativeComponents(relative, m_path);
    if (!components)
        return Utils::makeUnexpected(components.error());
    auto current = duplicate();
    for (std::size_t i = 0; current && i < components->size(); ++i)
    {
        std::string const& component = (*components)[i];
        // An existing entry of any type passes here; openBeneath then decides, and fails if it is
        // a link or not a folder. The mode 0777 is narrowed by the process's umask.
        if (::mkdirat(current->descriptor(), component.c_str(), 0777) != 0 && errno != EEXIST)
            return Utils::makeUnexpected(fmt::format("Cannot make the folder '{}': {}", current->pathOf(component), std::strerror(errno)));
        // The next folder is opened while the current handle is still alive; the assignment then
        // closes the old one. On failure `current` holds the error, which ends the loop and is
        // returned.
        current = current->openBeneath(component);
    }
    return current;
}

std::string FolderHandle::linkOnTheWay(std::string_view relative) const
{
    auto components = relativeComponents(relative, m_path);
    if (!components)
        return {};
    int descriptor = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
    std::string found;
    for (std::size_t i = 0; descriptor >= 0 && i < components->size(); ++i)
    {
        struct stat status{};
        std::string const& component = (*components)[i];
        if (::fstatat(descriptor, component.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            break;
        // For "a/b/c" where "b" is a link, the search stops at i = 1 and gives "a/b" below path().
        if (S_ISLNK(status.st_mode))
        {
            found = pathOf(joinedComponents(*components, i + 1));
            break;
        }
        // Something that is neither link nor folder gives -1, which ends the loop with nothing
        // found, since no component can lie below it.
        int const next = S_ISDIR(status.st_mode) ? ::openat(descriptor, component.c_str(), folderFlags | O_NOFOLLOW) : -1;
        ::close(descriptor);
        descriptor = next;
    }
    if (descriptor >= 0)
        ::close(descriptor);
    return found;
}

FolderHandle::EntryType FolderHandle::entryType(std::string const& name) const
{
    struct stat status{};
    // Without AT_SYMLINK_NOFOLLOW a link to a folder would count as a folder, and removeEntry
    // would try to empty it rather than unlink the link.
    if (::fstatat(m_descriptor, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return EntryType::None;
    if (S_ISLNK(status.st_mode))
        return EntryType::Link;
    if (S_ISDIR(status.st_mode))
        return EntryType::Folder;
    return S_ISREG(status.st_mode) ? EntryType::File : EntryType::Other;
}

Utils::Expected<std::vector<std::string>> FolderHandle::entries() const
{
    // fdopendir takes the descriptor over, and reads from its position: a fresh one.
    int const descriptor = ::openat(m_descriptor, ".", folderFlags);
    DIR* const folder = descriptor < 0 ? nullptr : ::fdopendir(descriptor);
    if (!folder)
    {
        // When fdopendir fails the descriptor still belongs to this function, so it is closed
        // here, with errno saved beforehand. After success closedir closes it.
        int const error = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        return Utils::makeUnexpected(fmt::format("Cannot list the folder '{}': {}", m_path, std::strerror(error)));
    }
    std::vector<std::string> names;
    while (dirent const* entry = ::readdir(folder))
    {
        std::string_view const name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(folder);
    return names;
}

Utils::Expected<void> FolderHandle::removeEntry(std::string const& name) const
{
    if (entryType(name) == EntryType::Folder)
    {
        auto folder = openBeneath(name);
        auto names = folder ? folder->entries() : Utils::Expected<std::vector<std::string>>(Utils::makeUnexpected(folder.error()));
        if (!names)
            return Utils::makeUnexpected(names.error());
        // The names were collected before the first removal, so deleting doesn't disturb the
        // listing. The first failure stops the work, and entries removed by then stay removed.
        for (std::string const& entry : *names)
            if (auto removed = folder->removeEntry(entry); !removed)
                return removed;
        if (::unlinkat(m_descriptor, name.c_str(), AT_REMOVEDIR) != 0)
            return Utils::makeUnexpected(fmt::format("Cannot remove '{}': {}", pathOf(name), std::strerror(errno)));
        return {};
    }
    // An entry that is already gone counts as removed.
    if (::unlinkat(m_descriptor, name.c_str(), 0) != 0 && errno != ENOENT)
        return Utils::makeUnexpected(fmt::format("Cannot remove '{}': {}", pathOf(name), std::strerror(errno)));
    return {};
}

Utils::Expected<void> FolderHandle::renameEntry(std::string const& from, std::string const& to) const
{
    if (::renameat(m_descriptor, from.c_str(), m_descriptor, to.c_str()) != 0)
        return Utils::makeUnexpected("Could not replace " + pathOf(to) + ": " + std::strerror(errno));
    return {};
}

Utils::Expected<void> FolderHandle::sync() const
{
    // Makes created, renamed and removed names durable; the contents of the files need their own
    // sync.
    if (::fsync(m_descriptor) != 0)
        return Utils::makeUnexpected(fmt::format("Cannot sync '{}': {}", m_path, std::strerror(errno)));
    return {};
}

std::string FolderHandle::pathThroughHandle(std::string_view name) const
{
    std::string path = std::string(descriptorFolder) + std::to_string(m_descriptor);
    return name.empty() ? path : path + "/" + std::string(name);
}

std::string knownPath(std::string const& path)
{
    if (path.rfind(descriptorFolder, 0) != 0)
        return path;
    std::size_t end = descriptorFolder.size();
    while (end < path.size() && std::isdigit(static_cast<unsigned char>(path[end])))
        ++end;
    // Needs at least one digit, followed by the end or "/": "/proc/self/fd/12x" is returned
    // unchanged.
    if (end == descriptorFolder.size() || (end < path.size() && path[end] != '/'))
        return path;
    int descriptor = -1;
    if (std::from_chars(path.data() + descriptorFolder.size(), path.data() + end, descriptor).ec != std::errc())
        return path;
    std::lock_guard<std::mutex> const guard(openHandlesMutex);
    auto const handle = openHandles.find(descriptor);
    if (handle == openHandles.end())
        return path;
    // With descriptor 12 opened under "data", "/proc/self/fd/12/a.txt" leaves "/a.txt" and gives
    // "data/a.txt". For an empty opening path the slash is dropped, giving "a.txt", or "." when
    // nothing follows.
    std::string const rest = path.substr(end);
    if (handle->second.empty())
        return rest.empty() ? std::string(".") : rest.substr(1);
    return handle->second + rest;
}

Utils::Expected<EntryBeneath> entryBeneath(FolderHandle const& root, std::string_view relative, bool makeFolders)
{
    std::size_t const slash = relative.rfind('/');
    // Without a "/" the folder part is empty, and the handle becomes a duplicate of `root`.
    std::string_view const folder = slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
    std::string name(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
    if (name.empty() || name == "." || name == "..")
        return Utils::makeUnexpected(fmt::format("Cannot reach '{}': it names no entry", root.pathOf(relative)));
    auto handle = makeFolders ? root.makeBeneath(folder) : root.openBeneath(folder);
    if (!handle)
        return Utils::makeUnexpected(handle.error());
    return EntryBeneath{std::move(handle).value(), std::move(name)};
}

int renameWithoutReplacing(EntryBeneath const& from, EntryBeneath const& to)
{
    if (::renameat2(from.folder.descriptor(), from.name.c_str(), to.folder.descriptor(), to.name.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only these two errors suggest that the flag or the call is unsupported; others, EEXIST among
    // them, go to the caller with errno untouched.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // File systems without RENAME_NOREPLACE: checked first, so only a race can still replace.
    if (to.folder.entryType(to.name) != FolderHandle::EntryType::None)
    {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(from.folder.descriptor(), from.name.c_str(), to.folder.descriptor(), to.name.c_str());
}

}    // namespace Ombrelix::Filesystem
