#include "model/ThumbnailLoader.h"

#include "files/Thumbnails.h"
#include "network/LayerDataEndpoints.h"
#include "network/Request.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/io/ReaderProcess.h"

#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <filesystem>

namespace Ombrelix {

namespace {

/// Label values as grey levels at half opacity, so that a label-map thumbnail can be laid over its image.
QVector<QRgb> const& labelColorTable()
{
    static QVector<QRgb> const table = [] {
        QVector<QRgb> colors(256);
        for (unsigned int i = 0; i < 256; ++i)
            colors[static_cast<int>(i)] = 0x80000000u + i * 0x010101u;
        return colors;
    }();
    return table;
}

/// The cache cost of an image: KiB of pixel data.
int costOf(QImage const& image)
{
    qint64 const kib = qint64(image.bytesPerLine()) * image.height() / 1024;
    return static_cast<int>(std::min<qint64>(kib, INT_MAX));
}

}    // namespace

ThumbnailLoader::ThumbnailLoader(unsigned int minCacheSize, bool remote)
    : m_remote(remote), m_minCacheSize(minCacheSize)
{
    if (minCacheSize > 0)
        setEffectiveCacheSize();
    m_worker = std::thread([this] { run(); });
}

ThumbnailLoader::~ThumbnailLoader()
{
    {
        std::lock_guard const lock(m_queueMutex);
        m_stop = true;
    }
    // A held answer must not hold the window that closes: the download ends now.
    m_downloads.setWasCanceled(true);
    m_queueCondition.notify_one();
    m_worker.join();
}

std::optional<QImage> ThumbnailLoader::getThumbnail(QString const& path, QString const& id, bool labelMap, QueueOperation operation)
{
    if (path.isEmpty())
        return std::nullopt;
    {
        std::lock_guard const lock(m_cacheMutex);
        if (QImage const* cached = m_cache.object(path))
            return *cached;
        if (m_refused.contains(path))
            return std::nullopt;
    }
    if (operation != DoNotQueue)
        enqueue(ToLoad{path, id, labelMap}, operation);
    return std::nullopt;
}

void ThumbnailLoader::enqueue(ToLoad request, QueueOperation operation)
{
    {
        std::lock_guard const lock(m_queueMutex);
        // The worker takes the last element: the back is served next, the front after everything else.
        if (operation == LoadNext)
            m_queue.push_back(std::move(request));
        else
            m_queue.insert(m_queue.begin(), std::move(request));
    }
    m_queueCondition.notify_one();
}

std::optional<QImage> ThumbnailLoader::getThumbnailBlocking(QString const& path, bool labelMap)
{
    if (path.isEmpty())
        return std::nullopt;
    {
        std::lock_guard const lock(m_cacheMutex);
        if (QImage const* cached = m_cache.object(path))
            return *cached;
        if (m_refused.contains(path))
            return std::nullopt;
    }
    std::optional<QImage> image = load(path);
    if (!image || image->isNull())
        return std::nullopt;
    if (labelMap && image->format() == QImage::Format_Grayscale8 && image->reinterpretAsFormat(QImage::Format_Indexed8))
        image->setColorTable(labelColorTable());

    std::lock_guard const lock(m_cacheMutex);
    // An image costlier than the whole limit is refused (and deleted) by the cache; the caller still gets it.
    m_cache.insert(path, new QImage(*image), costOf(*image));
    return image;
}

std::optional<QImage> ThumbnailLoader::load(QString const& path)
{
    if (m_remote)
    {
        std::shared_ptr<Network::AuthorizationProvider> provider;
        {
            std::lock_guard const lock(m_providerMutex);
            provider = m_provider;
        }
        Filesystem::Url const url(path.toStdString());
        Network::HttpStatus status = Network::NoStatus;
        std::unique_ptr<QImage> image = provider ? Network::loadThumbnail(url, *provider, &status, &m_downloads)
                                                      : Network::loadThumbnail(url, &status, &m_downloads);
        if (!image)
        {
            // The server holds no thumbnail, or none that is a picture: the answer stays the same until it stores one.
            if (status == Network::HttpStatus(404) || Network::isSuccessStatus(status))
            {
                std::lock_guard const lock(m_cacheMutex);
                m_refused.insert(path);
            }
            return std::nullopt;
        }
        return std::move(*image);
    }
    // Thumbnails are PNG files that anyone may have put into the project: they are decoded in a reader process.
    // A project's thumbnails are files the application wrote into the project's thumbnails folders, which hold
    // nothing else: the reader of a folder may read all of it.
    std::string const file = QFile::encodeName(path).toStdString();
    std::string const folder = std::filesystem::path(file).parent_path().string();
    IO::ReaderProcess* reader = nullptr;
    {
        std::lock_guard const lock(m_readersMutex);
        std::unique_ptr<IO::ReaderProcess>& ofFolder = m_readers[folder];
        if (!ofFolder)
            ofFolder = std::make_unique<IO::ReaderProcess>();
        reader = ofFolder.get();
    }
    auto decoded = IO::decodePicture(file, reader, {folder});
    if (!decoded)
    {
        Log::debug("ThumbnailLoader", "{}", decoded.error());
        if (QFileInfo::exists(path))
        {
            std::lock_guard const lock(m_cacheMutex);
            m_refused.insert(path);
        }
        return QImage();
    }
    return std::move(*decoded);
}

void ThumbnailLoader::addThumbnail(QString const& path, QString const& id, std::unique_ptr<QImage>& image)
{
    if (!image || path.isEmpty())
        return;
    {
        std::lock_guard const lock(m_cacheMutex);
        int const cost = costOf(*image);
        m_cache.insert(path, image.release(), cost);
    }
    // Emitted outside the lock, so that a receiver connected directly may ask for the image again.
    emit thumbnailLoaded(path, id);
}

void ThumbnailLoader::removeThumbnail(QString const& path, QString const& id)
{
    bool removed = false;
    {
        std::lock_guard const lock(m_cacheMutex);
        removed = m_cache.remove(path);
        removed = m_refused.remove(path) || removed;
    }
    if (removed)
        emit thumbnailLoaded(path, id);
}

void ThumbnailLoader::clearQueue()
{
    std::lock_guard const lock(m_queueMutex);
    m_queue.clear();
}

void ThumbnailLoader::setCacheMinSize(unsigned int sizeMiB)
{
    if (sizeMiB == m_minCacheSize)
        return;
    m_minCacheSize = sizeMiB;
    setEffectiveCacheSize();
}

void ThumbnailLoader::setCacheOverrideSize(unsigned int sizeMiB)
{
    if (sizeMiB == m_overrideCacheSize)
        return;
    m_overrideCacheSize = sizeMiB;
    setEffectiveCacheSize();
}

unsigned int ThumbnailLoader::cacheSizeFor(std::vector<QString> const& paths)
{
    qint64 cachedKiB = 0;
    qint64 cachedCount = 0;
    {
        std::lock_guard const lock(m_cacheMutex);
        for (QString const& path : paths)
            if (QImage const* image = m_cache.object(path))
            {
                cachedKiB += costOf(*image);
                ++cachedCount;
            }
    }
    if (cachedCount == 0)
        return 0;
    qint64 const totalKiB = cachedKiB + (qint64(paths.size()) - cachedCount) * cachedKiB / cachedCount;
    return static_cast<unsigned int>(std::min<qint64>((totalKiB + 1023) / 1024, UINT_MAX));
}

void ThumbnailLoader::setEffectiveCacheSize()
{
    qint64 const limit = qint64(std::max(m_minCacheSize, m_overrideCacheSize)) * 1024;
    std::lock_guard const lock(m_cacheMutex);
    m_cache.setMaxCost(static_cast<int>(std::min<qint64>(limit, INT_MAX)));
}

void ThumbnailLoader::setAuthProvider(std::shared_ptr<Network::AuthorizationProvider> provider)
{
    if (!m_remote)
        return;
    std::lock_guard const lock(m_providerMutex);
    m_provider = std::move(provider);
}

void ThumbnailLoader::run()
{
    pthread_setname_np(pthread_self(), "ThumbnailLoader");
    if (!m_remote)
    {
        serveRequests();
        return;
    }
    Network::initManager();
    Utils::ScopeGuard const release([] { Network::deinitManager(); });
    serveRequests();
}

void ThumbnailLoader::serveRequests()
{
    while (true)
    {
        ToLoad request;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueCondition.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            request = std::move(m_queue.back());
            m_queue.pop_back();
        }
        // An exception leaving this thread would end the process; one failed thumbnail must not.
        try
        {
            if (getThumbnailBlocking(request.path, request.labelMap))
                emit thumbnailLoaded(request.path, request.id);
        }
        catch (std::exception const& e)
        {
            Log::error("ThumbnailLoader", "Could not load the thumbnail {}: {}", request.path.toStdString(), e.what());
        }
    }
}

}    // namespace Ombrelix
