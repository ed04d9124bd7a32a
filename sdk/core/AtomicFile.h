#pragma once

#include "sdk/core/Expected.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Writing files that a user cares about so that a full disk, a crash or a link planted at the target never costs
// the file that was there: everything is written to a new file beside the target, synced, checked and only then
// renamed over the target (which replaces a link there instead of writing through it).
namespace Ombrelix::Filesystem {

/// A file written in pieces and put in place as a whole by commit(). Until then the target is untouched; a writer
/// destroyed without a successful commit removes what it wrote.
class AtomicFileWriter
{
public:
    /// Creates the temporary file beside `target`, exclusively and without following links, under an
    /// unpredictable name. The target's folder must exist.
    static Utils::Expected<AtomicFileWriter> open(std::string target);

    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter(AtomicFileWriter const&) = delete;
    AtomicFileWriter& operator=(AtomicFileWriter const&) = delete;
    ~AtomicFileWriter();

    /// Appends all of the bytes or fails with the system's reason; after a failure every later call fails too.
    Utils::Expected<void> write(void const* data, std::size_t size);
    Utils::Expected<void> write(std::string_view bytes) { return write(bytes.data(), bytes.size()); }
    /// Syncs and closes the file, renames it over the target and syncs the folder. On failure the target is as it
    /// was and the temporary file is gone.
    Utils::Expected<void> commit();
    /// Removes what was written; the target stays as it was.
    void discard();

    std::string const& target() const { return m_target; }

private:
    AtomicFileWriter(std::string target, std::string temporary, int descriptor);
    Utils::Unexpected<std::string> fail(std::string reason);

    std::string m_target;
    std::string m_temporary;
    int m_descriptor = -1;
    std::string m_failure;
};

/// Writes `bytes` as the whole new content of `target` through an AtomicFileWriter.
Utils::Expected<void> writeFileAtomically(std::string const& target, std::string_view bytes);

/// For writers that open their files by name (image and mesh libraries): they write into a private folder made
/// beside the target, and commit() checks what they wrote before it moves every file of the folder beside the
/// target. A header with a detached data file (".mhd" and ".raw") is moved last, after its data.
class StagedFiles
{
public:
    static Utils::Expected<StagedFiles> create(std::string target);

    StagedFiles(StagedFiles&& other) noexcept;
    StagedFiles& operator=(StagedFiles&& other) noexcept;
    StagedFiles(StagedFiles const&) = delete;
    StagedFiles& operator=(StagedFiles const&) = delete;
    /// Removes the folder with everything in it unless committed.
    ~StagedFiles();

    /// Where the writer writes: the target's file name inside the private folder.
    std::string const& path() const { return m_path; }
    std::string const& folder() const { return m_folder; }

    /// Syncs the written files, runs `verify` (which may read path()), and moves them beside the target.
    Utils::Expected<void> commit(std::function<Utils::Expected<void>()> const& verify = {});

private:
    StagedFiles(std::string target, std::string folder, std::string path);
    void removeFolder();

    std::string m_target;
    std::string m_folder;
    std::string m_path;
};

/// Makes a private folder in `folder` under the hidden name ".<name>.<16 hex digits>.staging", which
/// isInterruptedWriteName recognises when a crash leaves it; returns its path.
Utils::Expected<std::string> createStagingFolder(std::string const& folder, std::string const& name);

/// Whether `fileName` is one of the hidden names the writers above give their temporary files and staging folders
/// (".<name>.<16 hex digits>.tmp", ".<name>.<16 hex digits>.staging"): what a write cut off by a crash leaves.
bool isInterruptedWriteName(std::string_view fileName);

/// Fails with a clear reason when the folder's file system has less than `bytes` free for this process. Used before
/// writers whose libraries cannot report a full disk.
Utils::Expected<void> checkRoomFor(std::string const& folder, std::uint64_t bytes);

/// Syncs the file or folder at `path` to disk.
Utils::Expected<void> syncPath(std::string const& path);

/// An entry made under a fresh, unpredictable name.
struct FreshEntry
{
    std::string path;
    /// What `make` returned: the open descriptor of a file.
    int descriptor = -1;
};

/// Makes an entry at the first of a few paths `nextPath` gives: `make` creates it exclusively (never through a link)
/// and returns a non-negative value, or -1 with `errno` set. A name already taken means someone placed something
/// there, so only a few are tried. The reason of a failure is the system's, or that every name was taken.
Utils::Expected<FreshEntry> createUnderFreshName(std::function<std::string()> const& nextPath,
                                                 std::function<int(std::string const&)> const& make);

}    // namespace Ombrelix::Filesystem
