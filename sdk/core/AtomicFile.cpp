/*
 * Writes files so that a target name shows either its old content or the complete new one: bytes
 * go to a hidden, randomly named sibling, are synced, and are then renamed over the target.
 * `AtomicFileWriter` does this for one file, `StagedFiles` for a group written into a staging
 * folder, and both get their names through `createUnderFreshName`. Both own their temporary until
 * `commit` and remove it on failure, on destruction or when another object is moved into them.
 * System errors are passed on through `errno`, so the order of calls around a failure matters.
 */
#include "sdk/core/AtomicFile.h"

#include "sdk/core/FolderHandle.h"
#include "sdk/core/Log.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace Ombrelix::Filesystem {

namespace {

/// Names are unpredictable, so a clash means someone placed something there: a few tries, then give up.
constexpr int MaxAttempts = 16;

std::string randomHex()
{
    std::random_device source;
    // Two draws, each padded to eight digits, give 16 lower-case hex digits, the form
    // `isInterruptedWriteName` looks for.
    return fmt::format("{:08x}{:08x}", source(), source());
}

std::string systemError()
{
    // Call it straight after the failed system call, since any later call may overwrite `errno`.
    return std::strerror(errno);
}

std::string folderOf(std::string const& path)
{
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare name such as "scan.nii" has an empty parent, which could not be opened; "." names the
    // current folder instead.
    return parent.empty() ? std::string(".") : parent.string();
}

std::string fileNameOf(std::string const& path)
{
    return std::filesystem::path(path).filename().string();
}

/// A new file keeps the permissions of the regular file it replaces (not those of a link's target).
void takePermissionsOf(std::string const& target, int descriptor)
{
    struct stat status{};
    // The mask drops the file type bits: a mode of 0100640 becomes 0640. Without a regular file at
    // the target, the new file keeps the mode it was created with.
    if (::lstat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        ::fchmod(descriptor, status.st_mode & 07777);
}

/// The folder's entry is what makes a renamed file survive a crash; a folder that cannot be synced (some file
/// systems refuse it) leaves the completed write in place, so it is only logged. The folder is the one the file was
/// just renamed into, so a link to it (a folder handle's /proc path) is followed.
void syncFolderOf(std::string const& path)
{
    std::string const folder = folderOf(path);
    int const descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int const result = descriptor < 0 ? -1 : ::fsync(descriptor);
    // Saved before `close`, which may change `errno`; it belongs to `open` or to `fsync`,
    // whichever failed.
    int const error = errno;
    if (descriptor >= 0)
        ::close(descriptor);
    if (result != 0)
        Log::warn("AtomicFile", "Cannot sync '{}': {}", knownPath(folder), std::strerror(error));
}

bool writeAll(int descriptor, char const* bytes, std::size_t size)
{
    while (size > 0)
    {
        // One call may write less than asked, so the loop goes on from where it stopped. Each
        // request is capped at 1 GiB, which keeps the count well within `ssize_t`.
        ssize_t const written = ::write(descriptor, bytes, std::min<std::size_t>(size, std::size_t(1) << 30));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
        {
            // Writing nothing sets no `errno`; it is treated as a full disk, so that the loop ends
            // and the caller has a reason to report.
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

}    // namespace

// `make` must create the entry exclusively, returning a negative value with `errno` set on
// failure. Only `EEXIST` leads to another name; other errors, such as a missing folder, would
// repeat for every name and are returned at once.
Utils::Expected<FreshEntry> createUnderFreshName(std::function<std::string()> const& nextPath,
                                                 std::function<int(std::string const&)> const& make)
{
    for (int attempt = 0; attempt < MaxAttempts; ++attempt)
    {
        std::string path = nextPath();
        int const made = make(path);
        if (made >= 0)
            return FreshEntry{std::move(path), made};
        if (errno != EEXIST)
            return Utils::makeUnexpected(systemError());
    }
    return Utils::makeUnexpected(std::string("every temporary name tried was taken"));
}

Utils::Expected<void> syncPath(std::string const& path)
{
    // `O_NOFOLLOW` makes a link at the end of the path an error instead of syncing the file it
    // points to.
    int const descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (descriptor < 0)
        return Utils::makeUnexpected(fmt::format("Cannot sync '{}': {}", path, systemError()));
    int const result = ::fsync(descriptor);
    int const error = errno;
    ::close(descriptor);
    if (result != 0)
        return Utils::makeUnexpected(fmt::format("Cannot sync '{}': {}", path, std::strerror(error)));
    return {};
}

// Recognises leftovers by the shape of the names built in this namespace: a dot, the target's
// name, a dot, 16 hex digits and the suffix, as in ".scan.nii.0123456789abcdef.tmp". Keep it in
// step with `AtomicFileWriter::open` and `createStagingFolder`. Upper-case hex digits do not
// match, because `randomHex` writes none.
bool isInterruptedWriteName(std::string_view fileName)
{
    constexpr std::size_t hexDigits = 16;
    for (std::string_view const suffix : {std::string_view(".tmp"), std::string_view(".staging")})
    {
        // The shortest name has one character between the dots: 23 characters with ".tmp", 27 with
        // ".staging". Checking the size first keeps the `substr` offsets below from wrapping
        // around.
        if (fileName.size() < 1 + 1 + 1 + hexDigits + suffix.size() || fileName.front() != '.' || fileName.substr(fileName.size() - suffix.size()) != suffix)
            continue;
        std::string_view const stem = fileName.substr(0, fileName.size() - suffix.size());
        std::string_view const hex = stem.substr(stem.size() - hexDigits);
        if (stem[stem.size() - hexDigits - 1] == '.' && std::all_of(hex.begin(), hex.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); }))
            return true;
    }
    return false;
}

Utils::Expected<void> checkRoomFor(std::string const& folder, std::uint64_t bytes)
{
    struct statvfs space{};
    if (::statvfs(folder.c_str(), &space) != 0)
        return Utils::makeUnexpected(fmt::format("Cannot write into '{}': {}", folder, systemError()));
    // `f_bavail` counts the blocks open to unprivileged users, in units of `f_frsize`: 1000 blocks
    // of 4096 bytes are 4096000 bytes. A request of exactly that size passes.
    std::uint64_t const available = std::uint64_t(space.f_bavail) * std::uint64_t(space.f_frsize);
    if (bytes > available)
        return Utils::makeUnexpected(fmt::format("Cannot write {} bytes into '{}': only {} bytes are free", bytes, folder, available));
    return {};
}

Utils::Expected<AtomicFileWriter> AtomicFileWriter::open(std::string target)
{
    std::string const folder = folderOf(target);
    std::string const name = fileNameOf(target);
    if (name.empty() || name == "." || name == "..")
        return Utils::makeUnexpected(fmt::format("Cannot write '{}': it names no file", knownPath(target)));
    // The temporary lies beside the target because `rename` cannot cross file systems.
    auto temporary = createUnderFreshName([&] { return folder + "/." + name + "." + randomHex() + ".tmp"; },
                                          [](std::string const& path) {
                                              // `O_EXCL` refuses an existing entry, links
                                              // included, so the descriptor is always for a file
                                              // made here. The mode 0666 is narrowed by the
                                              // process's umask.
                                              return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                                          });
    if (!temporary)
        return Utils::makeUnexpected(fmt::format("Cannot write '{}': {}", knownPath(target), temporary.error()));
    takePermissionsOf(target, temporary->descriptor);
    return AtomicFileWriter(std::move(target), std::move(temporary->path), temporary->descriptor);
}

AtomicFileWriter::AtomicFileWriter(std::string target, std::string temporary, int descriptor)
    : m_target(std::move(target)), m_temporary(std::move(temporary)), m_descriptor(descriptor)
{
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_target(std::move(other.m_target)), m_temporary(std::exchange(other.m_temporary, {})),
      m_descriptor(std::exchange(other.m_descriptor, -1)), m_failure(std::move(other.m_failure))
{
}

AtomicFileWriter& AtomicFileWriter::operator=(AtomicFileWriter&& other) noexcept
{
    if (this != &other)
    {
        // Whatever this writer had not committed is given up before it takes over the other's
        // file.
        discard();
        m_target = std::move(other.m_target);
        m_temporary = std::exchange(other.m_temporary, {});
        m_descriptor = std::exchange(other.m_descriptor, -1);
        m_failure = std::move(other.m_failure);
    }
    return *this;
}

AtomicFileWriter::~AtomicFileWriter()
{
    discard();
}

Utils::Unexpected<std::string> AtomicFileWriter::fail(std::string reason)
{
    // The first reason is kept, so later calls on a failed writer report the original error again
    // rather than "already closed". Arguments like `systemError()` are evaluated before this runs,
    // hence before `discard` can change `errno`.
    if (m_failure.empty())
        m_failure = fmt::format("Cannot write '{}': {}", knownPath(m_target), reason);
    discard();
    return Utils::makeUnexpected(m_failure);
}

// Can be called repeatedly: each member is reset as it is used. After a successful `commit` both
// are empty and the target is not touched.
void AtomicFileWriter::discard()
{
    if (m_descriptor >= 0)
        ::close(std::exchange(m_descriptor, -1));
    if (!m_temporary.empty())
        ::unlink(std::exchange(m_temporary, {}).c_str());
}

Utils::Expected<void> AtomicFileWriter::write(void const* data, std::size_t size)
{
    if (!m_failure.empty() || m_descriptor < 0)
        return fail("the file was already closed");
    if (!writeAll(m_descriptor, static_cast<char const*>(data), size))
        return fail(systemError());
    return {};
}

Utils::Expected<void> AtomicFileWriter::commit()
{
    if (!m_failure.empty() || m_descriptor < 0)
        return fail("the file was already closed");
    // The data must be on disk before the rename; otherwise a crash could leave the target name on
    // an incomplete file.
    if (::fsync(m_descriptor) != 0)
        return fail(systemError());
    // The descriptor is forgotten before the result is known, so that `discard` does not close the
    // same number again after an error.
    if (::close(std::exchange(m_descriptor, -1)) != 0)
        return fail(systemError());
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0)
        return fail(systemError());
    // The temporary name no longer belongs to this writer, so `discard` must not unlink it.
    m_temporary.clear();
    syncFolderOf(m_target);
    return {};
}

Utils::Expected<void> writeFileAtomically(std::string const& target, std::string_view bytes)
{
    auto writer = AtomicFileWriter::open(target);
    if (!writer)
        return Utils::makeUnexpected(writer.error());
    // On an early return the writer's destructor removes the temporary; the old target stays as it
    // was.
    if (auto written = writer->write(bytes); !written)
        return written;
    return writer->commit();
}

Utils::Expected<std::string> createStagingFolder(std::string const& folder, std::string const& name)
{
    // `mkdir` returns 0 on success, so the `descriptor` of this entry is no open file and must not
    // be closed. Mode 0700 keeps the folder to its owner.
    auto staging = createUnderFreshName([&] { return folder + "/." + name + "." + randomHex() + ".staging"; },
                                        [](std::string const& path) { return ::mkdir(path.c_str(), 0700); });
    if (!staging)
        return Utils::makeUnexpected(staging.error());
    return staging->path;
}

Utils::Expected<StagedFiles> StagedFiles::create(std::string target)
{
    std::string const folder = folderOf(target);
    std::string const name = fileNameOf(target);
    if (name.empty() || name == "." || name == "..")
        return Utils::makeUnexpected(fmt::format("Cannot write '{}': it names no file", knownPath(target)));
    auto staging = createStagingFolder(folder, name);
    if (!staging)
        return Utils::makeUnexpected(fmt::format("Cannot write '{}': {}", knownPath(target), staging.error()));
    // For the target "/d/scan.mhd" the writer is given "/d/.scan.mhd.<16 hex
    // digits>.staging/scan.mhd", so files it derives from that name land in the staging folder
    // too.
    std::string path = *staging + "/" + name;
    return StagedFiles(std::move(target), std::move(staging).value(), std::move(path));
}

StagedFiles::StagedFiles(std::string target, std::string folder, std::string path)
    : m_target(std::move(target)), m_folder(std::move(folder)), m_path(std::move(path))
{
}

StagedFiles::StagedFiles(StagedFiles&& other) noexcept
    : m_target(std::move(other.m_target)), m_folder(std::exchange(other.m_folder, {})), m_path(std::move(other.m_path))
{
}

StagedFiles& StagedFiles::operator=(StagedFiles&& other) noexcept
{
    if (this != &other)
    {
        removeFolder();
        m_target = std::move(other.m_target);
        m_folder = std::exchange(other.m_folder, {});
        m_path = std::move(other.m_path);
    }
    return *this;
}

StagedFiles::~StagedFiles()
{
    removeFolder();
}

void StagedFiles::removeFolder()
{
    if (m_folder.empty())
        return;
    // Errors are dropped instead of thrown, as this also runs in the destructor and the `noexcept`
    // move assignment.
    std::error_code ignored;
    std::filesystem::remove_all(std::exchange(m_folder, {}), ignored);
}

// Nothing is moved until all files are listed, synced and accepted by `verify`, which therefore
// sees them in the staging folder. A failure up to then leaves the target folder unchanged.
Utils::Expected<void> StagedFiles::commit(std::function<Utils::Expected<void>()> const& verify)
{
    auto failed = [&](std::string const& reason) {
        removeFolder();
        return Utils::makeUnexpected(fmt::format("Cannot write '{}': {}", knownPath(m_target), reason));
    };
    if (m_folder.empty())
        return failed("the files were already committed");

    std::string const name = fileNameOf(m_target);
    std::vector<std::string> written;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(m_folder, error))
    {
        // `is_regular_file` follows links, so a link to a file would pass without the second test.
        // Subfolders are refused as well.
        if (!entry.is_regular_file(error) || entry.is_symlink(error))
            return failed("the writer left something that is not a file");
        written.push_back(entry.path().filename().string());
    }
    // A folder that cannot be opened yields an end iterator: the loop runs zero times and only
    // `error` tells why.
    if (error)
        return failed(error.message());
    if (std::find(written.begin(), written.end(), name) == written.end())
        return failed("nothing was written");
    for (std::string const& file : written)
        if (auto synced = syncPath(m_folder + "/" + file); !synced)
            return failed(synced.error());
    if (verify)
        if (auto verified = verify(); !verified)
            return failed(verified.error());

    // The named file last: a header never points at data that is not there yet.
    std::stable_partition(written.begin(), written.end(), [&](std::string const& file) { return file != name; });
    // With "scan.mhd" as the target, "scan.raw" is renamed first and "scan.mhd" last; files of the
    // same names in the target folder are replaced.
    std::string const targetFolder = folderOf(m_target);
    for (std::string const& file : written)
        if (::rename((m_folder + "/" + file).c_str(), (targetFolder + "/" + file).c_str()) != 0)
            return failed(systemError());
    syncFolderOf(m_target);
    // Also empties `m_folder`, which makes a second `commit` fail.
    removeFolder();
    return {};
}

}    // namespace Ombrelix::Filesystem
