#pragma once

#include "sdk/core/Progress.h"

#include <QCache>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Ombrelix::Network {
class AuthorizationProvider;
}

namespace Ombrelix::IO {
class ReaderProcess;
}

namespace Ombrelix {

/// Loads the small preview images of datasets and label maps in one background thread and keeps them in a cache
/// bounded by a memory budget. Ask with getThumbnail: a cached image comes back at once; otherwise the request is
/// queued and `thumbnailLoaded` announces the image once it is cached, after which the caller asks again. The most
/// recent request is served first. Connect to `thumbnailLoaded` with a queued connection: it is emitted from the
/// worker thread as well as from the caller's.
///
/// A picture refused by its reader (too large, damaged, not a picture) is remembered and not asked for again until
/// `removeThumbnail` says that the thumbnail changed: a gallery asks for its tiles at every repaint, and a large
/// picture decoded again and again kept the reader busy while the valid tiles waited. A missing file is not a
/// refusal: it is tried again at the next request, since its thumbnail may still be written. A server that holds no
/// thumbnail (404) is asked again only after `removeThumbnail` (the server's thumbnail-changed event): every window's
/// gallery asked it at each repaint.
class ThumbnailLoader : public QObject
{
    Q_OBJECT

public:
    /// What getThumbnail does when the image is not cached.
    enum QueueOperation : int
    {
        /// Queue nothing.
        DoNotQueue = 0,
        /// Load it before everything already queued.
        LoadNext = 1,
        /// Load it after everything already queued.
        LoadLast = 2,
    };

    /// One pending request: the location (also the cache key), the requester's identifier handed back in
    /// `thumbnailLoaded`, and whether the image is a label-map thumbnail.
    struct ToLoad
    {
        QString path;
        QString id;
        bool labelMap = false;
    };

    /// `minCacheSize` in MiB (0 keeps the cache's initial limit of 100 KiB until a size is set); a `remote` loader
    /// downloads from the server instead of reading local files. Starts the worker.
    ThumbnailLoader(unsigned int minCacheSize, bool remote);
    /// Drops the pending requests, ends a download in progress (libcurl notices within about a second, whatever the
    /// server does with its answer) or lets a local load finish, and joins the worker.
    ~ThumbnailLoader() override;

    ThumbnailLoader(ThumbnailLoader const&) = delete;
    ThumbnailLoader& operator=(ThumbnailLoader const&) = delete;

    /// The cached image of `path`, or nothing (then queued as `operation` says, unless its picture was refused). Never
    /// waits for disk or network.
    std::optional<QImage> getThumbnail(QString const& path, QString const& id, bool labelMap, QueueOperation operation);
    /// The cached image of `path`, or else loads, caches and returns it in the calling thread; nothing when it
    /// cannot be loaded or was refused before. A greyscale label-map thumbnail comes back as indexed image with the
    /// label colour table.
    std::optional<QImage> getThumbnailBlocking(QString const& path, bool labelMap);
    /// Caches `image` under `path` (taking it: `image` becomes null) and emits `thumbnailLoaded`. A null image or an
    /// empty path is ignored and the caller keeps the image.
    void addThumbnail(QString const& path, QString const& id, std::unique_ptr<QImage>& image);
    /// Drops the cached image of `path`, or forgets that it was refused; emits `thumbnailLoaded` when one was cached or
    /// refused, so that views reload it.
    void removeThumbnail(QString const& path, QString const& id);
    /// Drops every pending request.
    void clearQueue();

    void setCacheMinSize(unsigned int sizeMiB);
    void setCacheOverrideSize(unsigned int sizeMiB);
    /// The MiB (rounded up) that the images of `paths` take in the cache, an image not cached yet counted as the
    /// average of those that are: what a view showing them passes to setCacheOverrideSize.
    unsigned int cacheSizeFor(std::vector<QString> const& paths);
    /// Sets the cache limit to the larger of the minimum and the override size and evicts the least recently used
    /// images until the cache fits.
    void setEffectiveCacheSize();

    /// The provider that authorises remote loads; ignored by a local loader.
    void setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider);

signals:
    /// An image for `path` is now cached, or its cached image was dropped.
    void thumbnailLoaded(QString path, QString id);

private:
    void run();
    void serveRequests();
    std::optional<QImage> load(QString const& path);
    void enqueue(ToLoad request, QueueOperation operation);

    bool const m_remote;
    unsigned int m_minCacheSize = 0;
    unsigned int m_overrideCacheSize = 0;

    std::mutex m_cacheMutex;
    QCache<QString, QImage> m_cache;
    /// Locations whose picture the reader refused, guarded by the cache's mutex.
    QSet<QString> m_refused;

    /// The task of the worker's downloads, cancelled when the loader goes.
    Progress::Task m_downloads{nullptr, 0, ""};

    mutable std::mutex m_providerMutex;
    std::shared_ptr<Network::AuthorizationProvider> m_provider;

    /// Decodes the thumbnails of local files, one after another in the same process for each folder of thumbnails
    /// (the datasets', each label layer's): a reader may read the folder it was first given and no other.
    std::mutex m_readersMutex;
    std::map<std::string, std::unique_ptr<IO::ReaderProcess>> m_readers;

    std::mutex m_queueMutex;
    bool m_stop = false;
    std::condition_variable m_queueCondition;
    std::vector<ToLoad> m_queue;

    std::thread m_worker;
};

}    // namespace Ombrelix
