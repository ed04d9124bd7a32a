#pragma once

#include "sdk/core/ByteSize.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/LRUCache.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace Ombrelix {

class Progress;
class SharedImageSet;

namespace IO {

/// The local cache of remote datasets: one compressed OmbrelixFile per dataset in a per-user folder, named
/// "<seconds since the epoch, at least 10 digits>_<cache identifier>.oxf" after its last write or read. The folder
/// is bounded by the setting "localCacheMaxSizeMB" (read at every operation) and drops the least recently used
/// files first; there is no index file, every operation lists the folder again.
///
/// The cache identifier is "<project key>_<dataset identifier>", where the project key is a stable 64-bit hash
/// (FNV-1a) of the project path, followed by "-<image hash>" when the server gave a hash of the dataset's image: a
/// changed image is never served from an old copy, and saving its new copy drops the old one.

/// The clock that stamps cache files; empty for the system clock. For tests.
void setLocalCacheClock(std::function<std::chrono::system_clock::time_point()> clock);

/// The files of a cache folder by identifier, in recency order, with their sizes against the limit. Inserting may
/// evict least recently used entries, and erasing removes an entry: both delete the entry's file. Destroying the
/// object deletes nothing.
class LocalDataCache
{
public:
    LocalDataCache(Filesystem::Path folder, ByteSize limit);
    ~LocalDataCache();
    LocalDataCache(LocalDataCache const&) = delete;
    LocalDataCache& operator=(LocalDataCache const&) = delete;

    /// A new identifier becomes the most recently used and evicts until the total fits (itself too when it alone
    /// exceeds the limit); a present one takes the new file and size without an eviction pass.
    void insert(std::string const& id, Filesystem::Path const& file, ByteSize size);
    /// The entry's file, marked as the most recently used; null when absent.
    Filesystem::Path const* find(std::string const& id);
    bool contains(std::string const& id) const { return m_entries.contains(id); }
    /// Removes the entry and deletes its file; false when absent.
    bool erase(std::string const& id);

    Filesystem::Path const& folder() const { return m_folder; }
    ByteSize limit() const { return m_entries.limit(); }
    ByteSize totalSize() const { return m_entries.totalSize(); }
    /// From the most to the least recently used.
    std::vector<std::string> ids() const { return m_entries.keys(); }

private:
    void deleteFile(std::string const& id);

    Filesystem::Path m_folder;
    Container::LRUCache<std::string, Filesystem::Path, ByteSize> m_entries;
};

/// <user data folder>/Ombrelix/<application name>/cache/, computed once.
Filesystem::Path const& standardLocalCacheDir();

/// A cache object over the folder with the current size limit, filled from the folder.
std::unique_ptr<LocalDataCache> localDataCache(Filesystem::Path const& folder);

/// Registers the folder's cache files, newest first, while they fit the limit; files that do not fit are deleted,
/// as is an older file of an identifier already registered. Names that do not parse are left alone. The newest
/// registered file ends up the most recently used.
void populateLocalCacheFromDisk(Filesystem::Path const& folder, std::unique_ptr<LocalDataCache>& cache);

/// Keeps a compressed copy of a remote dataset's image. Nothing is cached (a warning says why) for a project path
/// that is not remote, a folder that cannot be created or written, or a failed write. The folder is made
/// owner-only.
void saveSharedImageSetToLocalCache(SharedImageSet const& image, std::string const& datasetId, QString const& projectPath,
                                    std::optional<unsigned long long> imageHash, Progress* progress,
                                    Filesystem::Path const& folder);

/// The cached copy of a remote dataset's image, its file stamped with the current time; null on a miss, for a
/// project path that is not remote, or when the copy cannot be read (the unreadable copy is then deleted).
std::unique_ptr<SharedImageSet> loadSharedImageSetFromLocalCache(std::string const& datasetId, QString const& projectPath,
                                                                 std::optional<unsigned long long> imageHash,
                                                                 Progress* progress, Filesystem::Path const& folder);

/// Deletes every copy of a dataset, whatever its image hash.
void removeFromLocalCache(std::string const& datasetId, QString const& projectPath, Filesystem::Path const& folder);

/// Removes every file and subfolder inside the folder (the folder stays); true when all went. A folder that does
/// not exist is clear.
bool clearLocalCache(Filesystem::Path const& folder);

/// The identifier and time stamp of a cache file name ("42_x.oxf": x at 42 s); nothing for a name that does not end
/// in ".oxf", has no "_" or does not start with a number.
std::optional<std::pair<std::string, std::chrono::system_clock::time_point>> parseCacheFileName(std::string const& name);

/// The cache identifier of a dataset (see above).
std::string makeCacheId(std::string const& datasetId, std::string const& projectPath, std::optional<unsigned long long> imageHash);

}    // namespace IO
}    // namespace Ombrelix
