/*
 * Keeps compressed copies of remote images as files in one folder, with the file names as the sole
 * index. Saving, loading and removing each build a LocalDataCache from the folder listing, and
 * that step already deletes interrupted writes, older duplicates and files over the limit. From
 * then on the disk follows the object: an entry that is evicted or erased takes its file with it
 * through a callback. A load renames the file to the current second, which is how recency survives
 * until the next listing. No table of entries stays in memory between operations.
 */
#include "files/LocalCache.h"

#include "files/PathLoading.h"
#include "files/Saving.h"
#include "sdk/core/Hashing.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "utils/DadoruSettings.h"
#include "utils/Utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace Ombrelix::IO {

namespace {

// Guards cacheClock. The clock is called with this mutex held, so a clock function must not itself
// call now() or setLocalCacheClock, which would lock a non-recursive mutex twice.
std::mutex clockMutex;
std::function<std::chrono::system_clock::time_point()> cacheClock;

std::chrono::system_clock::time_point now()
{
    std::lock_guard lock(clockMutex);
    return cacheClock ? cacheClock() : std::chrono::system_clock::now();
}

QString toQString(Filesystem::Path const& path)
{
    return QString::fromStdString(path.string());
}

// Zero padding makes the order of the names the order of their times, which
// populateLocalCacheFromDisk sorts by. Second 42 gives "0000000042_x.oxf", which sorts before
// "0000000100_x.oxf"; unpadded, "42" would sort after "100".
std::string cacheFileName(std::chrono::system_clock::time_point time, std::string const& id)
{
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return fmt::format("{:010d}_{}.oxf", seconds, id);
}

bool isRemoteProjectPath(QString const& path)
{
    return path.startsWith("http://") || path.startsWith("https://");
}

// The path is hashed exactly as written, so the same project with a trailing slash has another key
// and other cache files.
std::string projectKey(std::string const& projectPath)
{
    return std::to_string(Hashing::stableHash(projectPath));
}

/// Whether `id` names a copy of the dataset in that project under any image hash.
bool isCopyOf(std::string const& id, std::string const& project, std::string const& datasetId)
{
    // With project "12" and dataset "a", both "12_a" and "12-99_a" match. "123_a" fails because
    // the text in between is "3", and "12-99_b_a" fails because "-99_b" is not all digits, so a
    // dataset whose identifier merely ends in "_a" is left alone.
    std::string const suffix = "_" + datasetId;
    // The length test keeps the prefix and suffix from overlapping, so the unsigned subtractions
    // that follow cannot wrap around.
    if (id.size() < project.size() + suffix.size() || id.compare(0, project.size(), project) != 0
        || id.compare(id.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    std::string const middle = id.substr(project.size(), id.size() - project.size() - suffix.size());
    return middle.empty()
           || (middle.size() > 1 && middle[0] == '-'
               && std::all_of(middle.begin() + 1, middle.end(), [](unsigned char c) { return std::isdigit(c); }));
}

/// The temporary file of a cache write that a crash interrupted: ours (".<name>.oxf.<16 hex>.tmp") or one of the
/// save files of earlier versions ("<name>.oxf.<6 characters>").
bool isWriteLeftover(QString const& name)
{
    // A finished cache file ends in ".oxf" and cannot match, since both forms need more text after
    // ".oxf.". Example of the first form: ".0000000042_x.oxf.0123456789abcdef.tmp".
    static QRegularExpression const pattern(QStringLiteral("^(\\..+\\.oxf\\.[0-9a-f]{16}\\.tmp|[^.].*\\.oxf\\.[A-Za-z0-9]{6})$"));
    return pattern.match(name).hasMatch();
}

ByteSize configuredLimit()
{
    DadoruSettings const settings;
    // A negative setting counts as 0, a limit under which only files of 0 bytes are kept.
    return ByteSize::fromMB(std::max(0, settings.m_localCacheMaxSizeMB.value()));
}

ByteSize fileSize(Filesystem::Path const& file)
{
    return ByteSize(QFileInfo(toQString(file)).size());
}

}    // namespace

void setLocalCacheClock(std::function<std::chrono::system_clock::time_point()> clock)
{
    std::lock_guard lock(clockMutex);
    cacheClock = std::move(clock);
}

LocalDataCache::LocalDataCache(Filesystem::Path folder, ByteSize limit)
    : m_folder(std::move(folder)), m_entries(limit)
{
    // The callback holds `this`, so the object must stay at its address for as long as the
    // callback is set.
    m_entries.setEvictionCallback([this](std::string const& id) { deleteFile(id); });
}

LocalDataCache::~LocalDataCache()
{
    // Detached first, so that tearing down m_entries cannot reach deleteFile and wipe the cached
    // files.
    m_entries.setEvictionCallback({});
}

void LocalDataCache::insert(std::string const& id, Filesystem::Path const& file, ByteSize size)
{
    m_entries.insert(id, file, size);
}

Filesystem::Path const* LocalDataCache::find(std::string const& id)
{
    return m_entries.get(id);
}

bool LocalDataCache::erase(std::string const& id)
{
    return m_entries.erase(id);
}

void LocalDataCache::deleteFile(std::string const& id)
{
    // The path comes from the entry itself, so the callback has to run while the entry is still
    // present; otherwise there is no path and the file stays on disk.
    Filesystem::Path const* file = m_entries.get(id);
    if (!file)
        return;
    Log::debug("", "Removing {}, {} from dataset cache", id, file->filename());
    QFile::remove(toQString(*file));
}

Filesystem::Path const& standardLocalCacheDir()
{
    // The application name is read at the first call only, so it must be set before then; a later
    // change does not move the folder.
    static Filesystem::Path const folder =
        Utils::dadoruUserDataPath() / "Ombrelix" / QCoreApplication::applicationName().toStdString() / "cache/";
    return folder;
}

std::unique_ptr<LocalDataCache> localDataCache(Filesystem::Path const& folder)
{
    auto cache = std::make_unique<LocalDataCache>(folder, configuredLimit());
    populateLocalCacheFromDisk(folder, cache);
    return cache;
}

void populateLocalCacheFromDisk(Filesystem::Path const& folder, std::unique_ptr<LocalDataCache>& cache)
{
    QDir const dir(toQString(folder));
    if (!dir.exists())
    {
        Log::warn("", "Cache directory does not exist, cannot load local cache.");
        return;
    }
    std::vector<std::string> names;
    // Hidden files are listed too because the temporary files of interrupted writes start with a
    // dot.
    for (QFileInfo const& file : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Unsorted))
    {
        if (file.suffix() == "oxf" && !file.fileName().startsWith('.'))
            names.push_back(file.fileName().toStdString());
        else if (isWriteLeftover(file.fileName()))
        {
            Log::debug("", "Removing {}, left in the dataset cache by an interrupted write", file.fileName().toStdString());
            QFile::remove(file.filePath());
        }
    }
    // Newest first, so that the newest copy of an identifier wins and the oldest files are the
    // ones that find no room.
    std::sort(names.begin(), names.end(), std::greater<>());

    // Files are collected here and inserted at the end. Their sum is already within the limit by
    // then, so those inserts evict nothing.
    struct Accepted
    {
        std::string id;
        Filesystem::Path file;
        ByteSize size;
    };
    std::vector<Accepted> accepted;    // newest first
    ByteSize total;
    auto isAccepted = [&](std::string const& id) {
        return cache->contains(id) || std::any_of(accepted.begin(), accepted.end(), [&](Accepted const& a) { return a.id == id; });
    };
    for (std::string const& name : names)
    {
        // A file whose name does not parse is neither deleted nor counted towards the limit.
        auto parsed = parseCacheFileName(name);
        if (!parsed)
        {
            Log::debug("", "Could not parse filename {} from cache", name);
            continue;
        }
        Filesystem::Path const file = folder / name;
        if (isAccepted(parsed->first))
        {
            // An older copy of a dataset already registered: only the newest one is kept.
            Log::debug("", "Removing older copy {} from dataset cache", name);
            QFile::remove(toQString(file));
            continue;
        }
        ByteSize const size = fileSize(file);
        // `total` stands for the accepted files that are not yet in the cache. A file that does
        // not fit does not end the search: with a limit of 100 and sizes 60, 50 and 30 from newest
        // to oldest, 60 is kept, 50 is deleted (110) and 30 is kept (90).
        if (cache->totalSize() + total + size <= cache->limit())
        {
            Log::debug("", "Inserting {} into dataset cache", name);
            accepted.push_back({parsed->first, file, size});
            total += size;
        }
        else
        {
            Log::debug("", "DataSet {} exceeds the maximum cache size of {} MB. Removing from disk.", name,
                       cache->limit().bytes() / ByteSize::fromMB(1).bytes());
            if (!QFile::remove(toQString(file)))
                Log::debug("", "Could not remove {} from dataset cache. Disk size might not reflect size of cache.", name);
        }
    }
    // Oldest first, so that the newest file ends up the most recently used.
    for (auto entry = accepted.rbegin(); entry != accepted.rend(); ++entry)
        cache->insert(entry->id, entry->file, entry->size);
}

void saveSharedImageSetToLocalCache(SharedImageSet const& image, std::string const& datasetId, QString const& projectPath,
                                    std::optional<unsigned long long> imageHash, Progress* progress,
                                    Filesystem::Path const& folder)
{
    if (!isRemoteProjectPath(projectPath))
    {
        Log::warn("", "Remote project path is not correct.");
        return;
    }
    QString const dirPath = toQString(folder);
    if (!QFileInfo(dirPath).isDir())
    {
        if (!QDir().mkpath(dirPath))
        {
            Log::warn("", "Cannot create cache directory. Data will not be cached.");
            return;
        }
    }
    // The cache holds other people's images: no one but the user may read it.
    QFile::Permissions const ownerOnly =
        QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    // The mask only takes rights away, so 0755 becomes 0700. A folder its owner cannot write to
    // stays that way and is caught by the next check.
    QFile::setPermissions(dirPath, QFile::permissions(dirPath) & ownerOnly);
    if (!QFileInfo(dirPath).isWritable())
    {
        Log::warn("", "Cache directory not writable. Data will not be cached.");
        return;
    }

    // Listed before the new file is written, so the entries describe the older copies. They are
    // erased only after the save succeeds; a failed save returns with them still registered.
    std::unique_ptr<LocalDataCache> cache = localDataCache(folder);
    std::string const project = projectKey(projectPath.toStdString());
    std::string const id = makeCacheId(datasetId, projectPath.toStdString(), imageHash);
    std::string const name = cacheFileName(now(), id);
    Filesystem::Path const file = folder / name;
    if (!saveSharedImageSetToOxf(image, toQString(file), true, progress))
    {
        Log::warn("", "Could not save {} to disk. Data will not be cached.", name);
        return;
    }
    // Drops copies under any image hash. An entry with the same identifier and the same path is
    // spared: two saves within one second share a file name, and erasing that entry would delete
    // the file just written. ids() returns its own list, so erasing inside the loop is fine.
    for (std::string const& other : cache->ids())
        if (isCopyOf(other, project, datasetId) && (other != id || *cache->find(other) != file))
            cache->erase(other);
    // The new entry counts as the most recently used, so older datasets make room for it first.
    cache->insert(id, file, fileSize(file));
}

std::unique_ptr<SharedImageSet> loadSharedImageSetFromLocalCache(std::string const& datasetId, QString const& projectPath,
                                                                 std::optional<unsigned long long> imageHash,
                                                                 Progress* progress, Filesystem::Path const& folder)
{
    if (!isRemoteProjectPath(projectPath))
    {
        Log::warn("", "Project path is not remote");
        return nullptr;
    }
    std::unique_ptr<LocalDataCache> cache = localDataCache(folder);
    std::string const id = makeCacheId(datasetId, projectPath.toStdString(), imageHash);
    Filesystem::Path const* found = cache->find(id);
    if (!found)
        return nullptr;
    // Copied, because the insert after the rename changes the entry that `found` points into.
    Filesystem::Path file = *found;
    if (!parseCacheFileName(file.filename()))
    {
        Log::debug("", "Could not parse cached filename {}", file.filename());
        return nullptr;
    }

    // The new stamp makes this the newest file at the next listing: "0000000042_x.oxf" read at
    // second 100 becomes "0000000100_x.oxf". A second read within the same second gives the same
    // name and skips the rename.
    Filesystem::Path const renamed = folder / cacheFileName(now(), id);
    if (renamed != file)
    {
        if (QFile::rename(toQString(file), toQString(renamed)))
        {
            file = renamed;
            // The entry must learn the new path, or the erase after a failed read would look for
            // the old name and leave the unreadable file behind.
            cache->insert(id, file, fileSize(file));
        }
        else
            Log::debug("", "Could not rename cache file {} to update access time. Using existing file.", file.filename());
    }

    std::unique_ptr<SharedImageSet> image = loadSharedImageSetFromPath(toQString(file), QString(), nullptr, progress);
    if (!image)
    {
        Log::warn("", "Could not read {} from the dataset cache; it is removed", file.filename());
        cache->erase(id);
    }
    return image;
}

void removeFromLocalCache(std::string const& datasetId, QString const& projectPath, Filesystem::Path const& folder)
{
    std::unique_ptr<LocalDataCache> cache = localDataCache(folder);
    std::string const project = projectKey(projectPath.toStdString());
    // Goes by isCopyOf rather than makeCacheId because the image hashes of the stored copies are
    // not known here.
    for (std::string const& id : cache->ids())
        if (isCopyOf(id, project, datasetId))
            cache->erase(id);
}

bool clearLocalCache(Filesystem::Path const& folder)
{
    // An empty path has to stop here: QDir takes it as the current directory, whose contents would
    // then be deleted.
    if (folder.isEmpty())
        return false;
    QDir const dir(toQString(folder));
    if (!dir.exists())
        return true;
    bool cleared = true;
    for (QFileInfo const& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    {
        // A link to a folder is removed as a link, so its target keeps its contents. The removal
        // stands before `&& cleared` so that it still runs after an earlier entry has failed.
        if (entry.isDir() && !entry.isSymLink())
            cleared = QDir(entry.filePath()).removeRecursively() && cleared;
        else
            cleared = QFile::remove(entry.filePath()) && cleared;
    }
    return cleared;
}

std::optional<std::pair<std::string, std::chrono::system_clock::time_point>> parseCacheFileName(std::string const& name)
{
    std::string const extension = ".oxf";
    if (name.size() < extension.size() || name.compare(name.size() - extension.size(), extension.size(), extension) != 0)
        return std::nullopt;
    std::string const stem = name.substr(0, name.size() - extension.size());
    // Splits at the first "_", since the identifier contains more of them:
    // "0000000042_12-99_a_b.oxf" gives 42 s and "12-99_a_b".
    auto const separator = stem.find('_');
    if (stem.empty() || separator == std::string::npos)
        return std::nullopt;

    std::string const stamp = stem.substr(0, separator);
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old ERANGE would
    // reject a valid stamp.
    errno = 0;
    long long const seconds = std::strtoll(stamp.c_str(), &end, 10);
    using Clock = std::chrono::system_clock;
    // Bounds the stamp before it is converted to the clock's finer ticks, where a larger value
    // would overflow. With 64-bit nanoseconds the bound is 9223372036 s.
    auto const latest = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max().time_since_epoch()).count();
    if (end == stamp.c_str() || errno == ERANGE || seconds > latest || seconds < -latest)
        return std::nullopt;
    return std::make_pair(stem.substr(separator + 1), Clock::time_point(std::chrono::seconds(seconds)));
}

// For project key 12 and dataset "a", hash 99 gives "12-99_a" and no hash gives "12_a". The two
// are different entries, so a lookup without a hash misses a copy saved with one.
std::string makeCacheId(std::string const& datasetId, std::string const& projectPath, std::optional<unsigned long long> imageHash)
{
    std::string id = projectKey(projectPath);
    if (imageHash)
        id += "-" + std::to_string(*imageHash);
    return id + "_" + datasetId;
}

}    // namespace Ombrelix::IO
