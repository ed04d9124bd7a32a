/*
 * Drives ThumbnailLoader with small PNG files in a temporary directory, and with a local HTTP
 * server in the last test. A request returns a cached image or, if asked to, queues a load for the
 * worker thread, which announces the result through thumbnailLoaded. Announcements records that
 * signal in the emitting thread and can hold the thread there, which lets a test fill the queue
 * before the worker goes on. The usual sequence is therefore startLoader, occupyWorker, the
 * requests, release and drain; drain waits for a last sentinel request and would time out while
 * the announcements are still held.
 */
#include "model/ThumbnailLoader.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/support/DamagedFiles.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Ombrelix {
namespace {

using namespace std::chrono_literals;

/// Records `thumbnailLoaded` in the emitting thread. While held, the emitting thread waits inside the receiver,
/// which keeps the worker busy with its current request.
class Announcements
{
public:
    void listenTo(ThumbnailLoader& loader)
    {
        // The direct connection runs record() in the thread that emits. A queued one would wait
        // for the event loop of the thread that owns m_context, which most tests never run, and
        // could not hold the worker.
        QObject::connect(
            &loader, &ThumbnailLoader::thumbnailLoaded, &m_context, [this](QString const& path, QString const& id) { record(path, id); },
            Qt::DirectConnection);
    }

    // Takes effect at the next announcement, which is recorded first and then blocks. The test
    // thread must not cause an announcement itself while this is set, because it would block in
    // the same way.
    void hold()
    {
        std::lock_guard const lock(m_mutex);
        m_held = true;
    }

    void release()
    {
        {
            std::lock_guard const lock(m_mutex);
            m_held = false;
        }
        // Tests waiting for names and emitters waiting for the release share one condition
        // variable, so notify_one could wake the wrong one.
        m_changed.notify_all();
    }

    // Returns false after 10 seconds, so a missing announcement fails the test instead of hanging
    // it. More announcements than asked for also satisfy it.
    bool waitForCount(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return m_names.size() >= count; });
    }

    // Compares only the latest name, so it suits a request with nothing queued behind it. A name
    // already followed by another is not found.
    bool waitForName(std::string const& name)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return !m_names.empty() && m_names.back() == name; });
    }

    /// The base names of the announced locations, in order.
    std::vector<std::string> names() const
    {
        std::lock_guard const lock(m_mutex);
        return m_names;
    }

    std::vector<std::string> ids() const
    {
        std::lock_guard const lock(m_mutex);
        return m_ids;
    }

    std::string firstThreadName() const
    {
        std::lock_guard const lock(m_mutex);
        return m_firstThreadName;
    }

    // Leaves the first thread name and the hold as they are.
    void clear()
    {
        std::lock_guard const lock(m_mutex);
        m_names.clear();
        m_ids.clear();
    }

    /// Called in the emitting thread for every announcement, before it is recorded.
    std::function<void(QString const&)> onAnnouncement;

private:
    // The hook runs before the mutex is taken, so it may call the locking methods of this class.
    // The entry is stored and signalled before the wait, so a test sees the announcement while the
    // emitter is still held.
    void record(QString const& path, QString const& id)
    {
        if (onAnnouncement)
            onAnnouncement(path);
        std::unique_lock lock(m_mutex);
        if (m_firstThreadName.empty())
        {
            // Linux limits a thread name to 15 characters plus the terminator, which
            // "ThumbnailLoader" just fills, so 32 bytes are enough.
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            m_firstThreadName = name;
        }
        // Drops the directory and the last suffix, so a location ending in "/a.png" is recorded as
        // "a".
        m_names.push_back(QFileInfo(path).completeBaseName().toStdString());
        m_ids.push_back(id.toStdString());
        m_changed.notify_all();
        // The wait gives up the mutex, so the test can read the names and call release()
        // meanwhile. It returns at once when nothing is held.
        m_changed.wait(lock, [this] { return !m_held; });
    }

    QObject m_context;
    // Guards the hold flag, both lists and the first thread name, but not onAnnouncement.
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    std::vector<std::string> m_names;
    std::vector<std::string> m_ids;
    std::string m_firstThreadName;
};

QImage tile(QRgb color)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

/// A greyscale image whose cache cost is exactly `kib`.
QImage imageOfKiB(int kib)
{
    // One grey byte per pixel and 1024 pixels per row, with no padding needed, make each row 1
    // KiB. The height is thus the size: 60 rows are 61440 bytes, or 60 KiB.
    QImage image(1024, kib, QImage::Format_Grayscale8);
    image.fill(7);
    return image;
}

// Members are destroyed in reverse order, so the loader goes before the announcements and the
// directory that its worker may still be using.
class ThumbnailLoaderTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Connects before any request is made, so no announcement is missed. The size is in MiB.
    void startLoader(unsigned int minCacheSize)
    {
        m_loader = std::make_unique<ThumbnailLoader>(minCacheSize, false);
        m_announcements.listenTo(*m_loader);
    }

    QString path(std::string const& name) const { return m_dir.filePath(QString::fromStdString(name) + ".png"); }

    // Uses EXPECT because ASSERT needs a function returning void. Writing a name again replaces
    // its file, which several tests rely on.
    QString write(std::string const& name, QImage const& image = tile(qRgb(200, 10, 10)))
    {
        QString const location = path(name);
        EXPECT_TRUE(image.save(location, "png"));
        return location;
    }

    // The name also serves as the identifier, so the recorded ids can be compared with the names.
    std::optional<QImage> request(std::string const& name, ThumbnailLoader::QueueOperation operation)
    {
        return m_loader->getThumbnail(path(name), QString::fromStdString(name), false, operation);
    }

    // A miss queues nothing, but a hit counts as a use and makes the image the most recently used
    // one. The order of these calls therefore matters in the eviction tests.
    bool cached(std::string const& name) { return request(name, ThumbnailLoader::DoNotQueue).has_value(); }

    void add(std::string const& name, QImage const& image)
    {
        // addThumbnail takes the image out of the pointer it is given, so it gets a copy of its
        // own.
        auto owned = std::make_unique<QImage>(image);
        m_loader->addThumbnail(path(name), QString::fromStdString(name), owned);
    }

    /// Keeps the worker inside the announcement of a first load until the announcements are released.
    void occupyWorker()
    {
        // The file has to exist, because a failed load is not announced and the wait would time
        // out. The hold must come before the request, or the worker could pass through the
        // announcement without stopping.
        write("busy");
        m_announcements.hold();
        request("busy", ThumbnailLoader::LoadNext);
        ASSERT_TRUE(m_announcements.waitForName("busy"));
    }

    /// Queues a request behind everything else and waits for it: afterwards every earlier request was served.
    std::vector<std::string> drain()
    {
        // Each sentinel needs a new name: a cached one would be returned at once, with nothing
        // queued or announced.
        std::string const sentinel = "sentinel" + std::to_string(m_sentinels++);
        write(sentinel);
        request(sentinel, ThumbnailLoader::LoadLast);
        EXPECT_TRUE(m_announcements.waitForName(sentinel));
        return m_announcements.names();
    }

    QTemporaryDir m_dir;
    Announcements m_announcements;
    std::unique_ptr<ThumbnailLoader> m_loader;
    // Number of the next sentinel. Clearing the announcements does not reset it.
    int m_sentinels = 0;
};

TEST_F(ThumbnailLoaderTest, CachedImagesComeBackAtOnceAndMissesQueueOnlyWhenAsked)
{
    startLoader(1);
    write("a");

    EXPECT_FALSE(request("a", ThumbnailLoader::DoNotQueue));
    // An empty location is not queued even with LoadNext; the drain that follows sees the sentinel
    // alone.
    EXPECT_FALSE(m_loader->getThumbnail("", "empty", false, ThumbnailLoader::LoadNext));
    EXPECT_EQ(drain(), std::vector<std::string>{"sentinel0"});
    EXPECT_FALSE(cached("a"));

    EXPECT_FALSE(request("a", ThumbnailLoader::LoadNext));
    ASSERT_TRUE(m_announcements.waitForName("a"));
    EXPECT_EQ(m_announcements.ids().back(), "a");
    auto const image = request("a", ThumbnailLoader::LoadNext);
    ASSERT_TRUE(image);
    // PNG is lossless, so the colour can be compared exactly.
    EXPECT_EQ(image->pixel(3, 3), qRgb(200, 10, 10));

    // The hit queued nothing: only the next sentinel is announced.
    m_announcements.clear();
    EXPECT_EQ(drain(), std::vector<std::string>{"sentinel1"});
}

TEST_F(ThumbnailLoaderTest, ServesNewestRequestsFirstAndLoadLastAfterEverythingElse)
{
    startLoader(1);
    for (char const* name : {"a", "b", "c", "x", "y", "z"})
        write(name);
    // All six requests must be waiting before the worker takes the next one, or the order would
    // depend on timing. LoadNext puts a request at the front, so a, b, c are served as c, b, a;
    // LoadLast appends, so x, y, z keep their order.
    occupyWorker();
    for (char const* name : {"a", "b", "c"})
        request(name, ThumbnailLoader::LoadNext);
    for (char const* name : {"x", "y", "z"})
        request(name, ThumbnailLoader::LoadLast);
    m_announcements.release();

    // Seven are the "busy" load and the six requests.
    ASSERT_TRUE(m_announcements.waitForCount(7));
    EXPECT_EQ(m_announcements.names(), (std::vector<std::string>{"busy", "c", "b", "a", "x", "y", "z"}));
    EXPECT_EQ(m_announcements.firstThreadName(), "ThumbnailLoader");
}

TEST_F(ThumbnailLoaderTest, LocationQueuedTwiceIsLoadedOnceAndAnnouncedTwice)
{
    startLoader(1);
    QString const a = write("a");
    // Once the file is gone, only the cache can serve the second request.
    m_announcements.onAnnouncement = [a](QString const& path) {
        if (path == a)
            QFile::remove(a);
    };
    occupyWorker();
    // The worker is held, so "a" is not cached yet when it is asked for again, and both requests
    // are queued. The hook deletes the file at the first announcement, before the worker reaches
    // the second request.
    request("a", ThumbnailLoader::LoadNext);
    request("a", ThumbnailLoader::LoadNext);
    m_announcements.release();

    EXPECT_EQ(drain(), (std::vector<std::string>{"busy", "a", "a", "sentinel0"}));
}

TEST_F(ThumbnailLoaderTest, ClearedAndFailedRequestsAnnounceNothingAndOnlyMissingFilesAreRetried)
{
    startLoader(1);
    write("cleared");
    QFile text(path("text"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not an image");
    text.close();
    QByteArray png;
    {
        // The block closes the reading handle before the same file is opened again to be cut to
        // half its length.
        QFile whole(write("truncated"));
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        png = whole.readAll();
    }
    QFile truncated(path("truncated"));
    ASSERT_TRUE(truncated.open(QIODevice::WriteOnly));
    truncated.write(png.left(png.size() / 2));
    truncated.close();

    occupyWorker();
    request("cleared", ThumbnailLoader::LoadNext);
    // The worker is still held in "busy", so "cleared" is waiting in the queue for certain when it
    // is emptied.
    m_loader->clearQueue();
    for (char const* name : {"missing", "text", "truncated"})
        request(name, ThumbnailLoader::LoadNext);
    m_announcements.release();
    EXPECT_EQ(drain(), (std::vector<std::string>{"busy", "sentinel0"}));

    // A missing thumbnail may still be written; a refused one is asked for again once the thumbnail has changed.
    write("missing");
    request("missing", ThumbnailLoader::LoadNext);
    EXPECT_TRUE(m_announcements.waitForName("missing"));
    EXPECT_TRUE(cached("missing"));
    for (char const* name : {"text", "truncated"})
    {
        SCOPED_TRACE(name);
        write(name);
        m_announcements.clear();
        // The file is valid by now, but its earlier refusal is remembered: neither this request
        // nor the blocking one reads it again.
        EXPECT_FALSE(request(name, ThumbnailLoader::LoadNext));
        EXPECT_FALSE(m_loader->getThumbnailBlocking(path(name), false));
        // Taken before drain(), which uses up this number and moves on to the next.
        std::string const first = "sentinel" + std::to_string(m_sentinels);
        EXPECT_EQ(drain(), std::vector<std::string>{first});

        // Removing the thumbnail makes the loader forget the refusal and announces the change. The
        // name therefore appears twice below, once for the removal and once for the load.
        m_loader->removeThumbnail(path(name), QString::fromStdString(name));
        request(name, ThumbnailLoader::LoadNext);
        std::string const second = "sentinel" + std::to_string(m_sentinels);
        EXPECT_EQ(drain(), (std::vector<std::string>{first, name, name, second}));
        EXPECT_TRUE(cached(name));
    }
}

// Pictures that declare more pixels than a picture may take, among valid thumbnails asked for at every repaint of a
// gallery: the valid ones arrive, and each large one is decoded once. Decoded again, a large one replaced by a valid
// picture without the thumbnail changing would arrive.
TEST_F(ThumbnailLoaderTest, PicturesRefusedBySizeAreNotDecodedAgainAndTheOthersArrive)
{
    startLoader(100);
    QImage const valid = tile(qRgb(10, 200, 10));
    QByteArray png;
    {
        QBuffer buffer(&png);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && valid.save(&buffer, "png"));
    }
    std::vector<std::string> names;
    for (int i = 0; i < 40; ++i)
    {
        // Indices 3, 13, 23 and 33 become large, which leaves 36 valid tiles among the 40 files.
        std::string const name = (i % 10 == 3 ? "large" : "tile") + std::to_string(i);
        names.push_back(name);
        if (name.rfind("large", 0) == 0)
            TestSupport::writeBytes(path(name).toStdString(), TestSupport::pngDeclaring(png.toStdString(), 30000, 30000));
        else
            write(name, valid);
    }
    occupyWorker();
    // Three rounds over 40 names queue 120 requests while the worker is held, so no request is
    // answered from the cache yet.
    for (int repaint = 0; repaint < 3; ++repaint)
        for (std::string const& name : names)
            request(name, ThumbnailLoader::LoadNext);
    m_announcements.release();
    std::vector<std::string> const announced = drain();
    for (std::string const& name : names)
    {
        SCOPED_TRACE(name);
        bool const large = name.rfind("large", 0) == 0;
        // Each request for a valid tile is announced, even when the cache serves the second and
        // third; a refused picture is never announced.
        EXPECT_EQ(std::count(announced.begin(), announced.end(), name), large ? 0 : 3);
        EXPECT_EQ(cached(name), !large);
    }

    m_announcements.clear();
    for (std::string const& name : names)
        if (name.rfind("large", 0) == 0)
        {
            write(name, valid);
            EXPECT_FALSE(request(name, ThumbnailLoader::LoadNext));
        }
    EXPECT_EQ(drain(), std::vector<std::string>{"sentinel1"});

    m_loader->removeThumbnail(path("large3"), "large3");
    // This is the announcement of the removal. The load requested next adds the second "large3" to
    // the list below.
    EXPECT_TRUE(m_announcements.waitForName("large3"));
    request("large3", ThumbnailLoader::LoadNext);
    EXPECT_EQ(drain(), (std::vector<std::string>{"sentinel1", "large3", "large3", "sentinel2"}));
    EXPECT_TRUE(cached("large3"));
}

TEST_F(ThumbnailLoaderTest, GreyscaleLabelMapsBecomeIndexedWithHalfTransparentGreys)
{
    startLoader(1);
    QImage grey(4, 1, QImage::Format_Grayscale8);
    // The ends of the byte range and two small labels, to show that the values themselves become
    // the palette indices.
    std::vector<int> const values{0, 1, 2, 255};
    for (int x = 0; x < 4; ++x)
        grey.scanLine(0)[x] = static_cast<uchar>(values[static_cast<std::size_t>(x)]);
    QString const label = write("label", grey);
    // The same pixels under a second location, so that neither reading can be answered with the
    // other's cached image.
    QString const data = write("data", grey);
    QString const colourLabel = write("colour", tile(qRgb(1, 2, 3)));

    auto const labelMap = m_loader->getThumbnailBlocking(label, true);
    ASSERT_TRUE(labelMap);
    ASSERT_EQ(labelMap->format(), QImage::Format_Indexed8);
    ASSERT_EQ(labelMap->colorCount(), 256);
    // Palette entry v is the grey level v with alpha 128 of 255, so index 2 shows as grey 2 at
    // about half opacity.
    for (int v = 0; v < 256; ++v)
        ASSERT_EQ(labelMap->color(v), qRgba(v, v, v, 128)) << v;
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(labelMap->pixelIndex(x, 0), values[static_cast<std::size_t>(x)]);
    // The cached copy is the converted one, so a later hit needs no second conversion.
    EXPECT_EQ(m_loader->getThumbnail(label, "L", true, ThumbnailLoader::DoNotQueue)->format(), QImage::Format_Indexed8);

    auto const dataset = m_loader->getThumbnailBlocking(data, false);
    ASSERT_TRUE(dataset);
    EXPECT_EQ(dataset->format(), QImage::Format_Grayscale8);
    EXPECT_EQ(dataset->pixel(3, 0), qRgb(255, 255, 255));

    // Asking for a label map does not force the conversion: a colour picture keeps its colours and
    // gets no palette.
    auto const colour = m_loader->getThumbnailBlocking(colourLabel, true);
    ASSERT_TRUE(colour);
    EXPECT_NE(colour->format(), QImage::Format_Indexed8);
    EXPECT_EQ(colour->pixel(0, 0), qRgb(1, 2, 3));
}

TEST_F(ThumbnailLoaderTest, AddingAndRemovingAnnounceOnlyRealChanges)
{
    startLoader(1);
    // A null image is ignored without an announcement, and so is the removal of an image that is
    // not cached.
    std::unique_ptr<QImage> none;
    m_loader->addThumbnail(path("a"), "a", none);
    auto kept = std::make_unique<QImage>(tile(qRgb(0, 0, 255)));
    m_loader->addThumbnail("", "a", kept);
    // With an empty location the call is refused and the caller keeps the image.
    EXPECT_TRUE(kept);
    m_loader->removeThumbnail(path("a"), "a");
    // Checked without waiting: adding and removing announce in the calling thread before they
    // return, so any entry would already be here.
    EXPECT_TRUE(m_announcements.names().empty());

    m_loader->addThumbnail(path("a"), "a", kept);
    EXPECT_FALSE(kept);
    EXPECT_EQ(request("a", ThumbnailLoader::DoNotQueue)->pixel(0, 0), qRgb(0, 0, 255));
    m_loader->removeThumbnail(path("a"), "a");
    EXPECT_FALSE(cached("a"));
    m_loader->removeThumbnail(path("a"), "a");
    // One entry for the addition and one for the first removal. The second removal found nothing
    // and stayed silent.
    EXPECT_EQ(m_announcements.names(), (std::vector<std::string>{"a", "a"}));
    EXPECT_EQ(m_announcements.ids(), (std::vector<std::string>{"a", "a"}));

    // An image larger than the whole cache is discarded but still announced.
    auto huge = std::make_unique<QImage>(imageOfKiB(1025));
    m_loader->addThumbnail(path("huge"), "huge", huge);
    EXPECT_FALSE(huge);
    EXPECT_FALSE(cached("huge"));
    EXPECT_EQ(m_announcements.names().back(), "huge");
}

TEST_F(ThumbnailLoaderTest, LoaderWithoutSizeKeeps100KiBUntilASizeIsSet)
{
    startLoader(0);
    add("a", imageOfKiB(60));
    add("b", imageOfKiB(30));
    EXPECT_TRUE(cached("b"));
    // 60 + 30 + 20 KiB is 110, over the limit of 100. Dropping the oldest, "a", leaves 50, so "b"
    // can stay.
    add("c", imageOfKiB(20));
    EXPECT_FALSE(cached("a"));
    EXPECT_TRUE(cached("b"));
    EXPECT_TRUE(cached("c"));

    // The same size again changes nothing (a limit of 0 KiB would drop everything).
    m_loader->setCacheMinSize(0);
    m_loader->setCacheOverrideSize(0);
    EXPECT_TRUE(cached("c"));

    // Too large for the cache: returned, but not kept.
    write("large", imageOfKiB(101));
    auto const large = m_loader->getThumbnailBlocking(path("large"), false);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->height(), 101);
    EXPECT_FALSE(cached("large"));

    // 1 MiB has room for the 101 KiB, so the same blocking call now keeps its image.
    m_loader->setCacheOverrideSize(1);
    EXPECT_TRUE(m_loader->getThumbnailBlocking(path("large"), false));
    EXPECT_TRUE(cached("large"));
}

TEST_F(ThumbnailLoaderTest, LoweringTheLimitEvictsLeastRecentlyUsedAndRaisingEvictsNothing)
{
    startLoader(2);
    // Four images of 450 KiB take 1800 of the 2048 KiB, so all of them fit at first.
    for (char const* name : {"a", "b", "c", "d"})
        add(name, imageOfKiB(450));
    EXPECT_TRUE(cached("a"));    // least recently used now: b, c, d, a

    // 1024 KiB hold two images (900 KiB) but not three (1350 KiB), so the two least recently used
    // ones, b and c, must go.
    m_loader->setCacheMinSize(1);
    EXPECT_FALSE(cached("b"));
    EXPECT_FALSE(cached("c"));
    EXPECT_TRUE(cached("d"));
    EXPECT_TRUE(cached("a"));

    // The larger of the two sizes counts.
    m_loader->setCacheOverrideSize(3);
    add("e", imageOfKiB(450));
    add("f", imageOfKiB(450));
    for (char const* name : {"d", "a", "e", "f"})
        EXPECT_TRUE(cached(name)) << name;

    // The override of 3 MiB still applies, so lowering the minimum evicts nothing. The loop below
    // also sets the order of use to d, a, e, f for the next step.
    m_loader->setCacheMinSize(0);
    for (char const* name : {"d", "a", "e", "f"})
        EXPECT_TRUE(cached(name)) << name;
    m_loader->setCacheOverrideSize(1);
    EXPECT_FALSE(cached("d"));
    EXPECT_FALSE(cached("a"));
    EXPECT_TRUE(cached("e"));
    EXPECT_TRUE(cached("f"));
}

TEST_F(ThumbnailLoaderTest, CacheSizeOfShownImagesIsInMiB)
{
    startLoader(8);
    EXPECT_EQ(m_loader->cacheSizeFor({path("a"), path("b")}), 0u) << "nothing known yet";
    add("a", imageOfKiB(700));
    add("b", imageOfKiB(500));
    // Sizes are rounded up to whole MiB: 700 KiB give 1, 1200 KiB give 2, and with two uncached
    // images at 600 KiB each, 2400 KiB give 3.
    EXPECT_EQ(m_loader->cacheSizeFor({path("a")}), 1u);
    EXPECT_EQ(m_loader->cacheSizeFor({path("a"), path("b")}), 2u);
    EXPECT_EQ(m_loader->cacheSizeFor({path("a"), path("b"), path("c"), path("d")}), 3u) << "uncached ones count as the average, 600 KiB";
}

TEST_F(ThumbnailLoaderTest, QueuedAnnouncementReachesTheGuiThreadWhichThenGetsTheImage)
{
    startLoader(1);
    write("a");
    QObject receiver;
    QThread* deliveredOn = nullptr;
    std::optional<QImage> image;
    // The queued connection delivers in the thread of the receiver, here the test's own, once that
    // thread processes events. The slot asks with DoNotQueue, so it succeeds only if the image was
    // cached before it was announced.
    QObject::connect(
        m_loader.get(), &ThumbnailLoader::thumbnailLoaded, &receiver,
        [&](QString const& path, QString const& id) {
            deliveredOn = QThread::currentThread();
            image = m_loader->getThumbnail(path, id, false, ThumbnailLoader::DoNotQueue);
        },
        Qt::QueuedConnection);

    request("a", ThumbnailLoader::LoadNext);
    QElapsedTimer timer;
    timer.start();
    // Nothing else runs an event loop here, so the test has to process the events itself, for 10
    // seconds at most.
    while (!deliveredOn && timer.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    EXPECT_EQ(deliveredOn, QCoreApplication::instance()->thread());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixel(0, 0), qRgb(200, 10, 10));
}

TEST_F(ThumbnailLoaderTest, DestroyingWithALongQueueFinishesTheCurrentLoadOnly)
{
    startLoader(1);
    write("a");
    occupyWorker();
    for (int i = 0; i < 5000; ++i)
        request("a", i % 2 ? ThumbnailLoader::LoadNext : ThumbnailLoader::LoadLast);

    // The worker is let go only after the destructor has asked it to stop.
    std::thread releaser([this] {
        std::this_thread::sleep_for(300ms);
        m_announcements.release();
    });
    // Blocks until the worker has ended, and the worker is still held in its announcement, so the
    // release has to come from another thread.
    m_loader.reset();
    releaser.join();

    EXPECT_EQ(m_announcements.names(), std::vector<std::string>{"busy"});
}

// A window that closes while the server holds the answer to a thumbnail goes at once: the loader ends the download
// instead of waiting for the answer (for as long as the server keeps it, up to the stall time-out of minutes).
TEST_F(ThumbnailLoaderTest, ADownloadWhoseAnswerIsHeldDoesNotHoldTheLoaderThatGoes)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool asked = false;
    bool answered = false;
    // Declared after the mutex, the condition and the flags that its handler uses, so the server
    // is destroyed before them. The handler reports the request and then keeps the connection open
    // until answered is set.
    Testing::LoopbackResponder server([&](Testing::HttpExchange const&) {
        std::unique_lock lock(mutex);
        asked = true;
        changed.notify_all();
        changed.wait(lock, [&] { return answered; });
        return Testing::HttpReply::text(404, "no thumbnail");
    });
    // A loader of its own, since startLoader passes false as the second argument.
    auto loader = std::make_unique<ThumbnailLoader>(1, true);
    (void)loader->getThumbnail(QString::fromStdString(server.url() + "/thumbnail"), "dataset", false, ThumbnailLoader::LoadNext);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 60s, [&] { return asked; })) << "the thumbnail was not asked for";
    }
    // The answer comes once the loader has gone, or after half a minute for a loader that waits for it.
    bool gone = false;
    std::thread answering([&] {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 30s, [&] { return gone; });
        answered = true;
        changed.notify_all();
    });
    loader.reset();
    bool answeredBeforeGone = false;
    {
        // Reading answered and setting gone under one lock keeps the other thread from answering
        // in between, so the result shows whether the loader went first.
        std::lock_guard const lock(mutex);
        answeredBeforeGone = answered;
        gone = true;
    }
    // Wakes the answering thread early, and that in turn lets the server's handler finish.
    changed.notify_all();
    answering.join();
    EXPECT_FALSE(answeredBeforeGone) << "the loader waited for the held answer before it went";
}

}    // namespace
}    // namespace Ombrelix
