/*
 * Tests the on-disk cache for datasets of remote projects, in which each dataset is one .oxf file
 * whose name holds the time of its last access and a cache id. Saving writes such a file, loading
 * stamps it with the current second, and opening the cache clears out leftovers, older copies and
 * files the size limit leaves no room for. Because the time is part of the name, the fixture
 * installs a clock that returns m_now, and the tests compare exact folder listings. The limit is
 * an application setting in megabytes, shared by all tests, so the fixture sets it before and
 * after each one.
 */
#include "files/LocalCache.h"

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/TestSupport.h"
#include "utils/DadoruSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

using namespace Ombrelix;

namespace {

QString const project = "https://labels.example/api/v1/projects/3";
// Has ten digits, the width to which file names pad their time stamp, so names sort in the order
// of their times.
constexpr long long kSecond = 1700000000;

/// `bytes` voxels that do not compress, with a first voxel that tells images apart.
std::unique_ptr<SharedImageSet> noise(int bytes, std::uint8_t tag)
{
    auto image = IoTest::frame<std::uint8_t>({bytes, 1, 1});
    // A xorshift generator fills the voxels, so the file stays about as large as `bytes`, which
    // the eviction tests depend on. The generator would be stuck at a state of 0, but the seed
    // plus a tag of 0 to 255 cannot reach that. The tag is written last, over the first generated
    // value.
    std::uint32_t state = 2463534242u + tag;
    for (int i = 0; i < bytes; ++i)
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        (*image)[std::size_t(i)] = std::uint8_t(state);
    }
    (*image)[0] = tag;
    return IoTest::set(std::move(image));
}

int const kKiB = 1024;

class LocalCacheTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        IoTest::registerReaders();
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "Local Cache Test"));
        // The lambda reads m_now at each call, so a test moves time by assigning the member. It
        // holds a pointer to the fixture, so it must not stay installed after the test.
        IO::setLocalCacheClock([this] { return std::chrono::system_clock::time_point(std::chrono::seconds(m_now)); });
        setLimitMB(1);
        Log::addSink(m_capture);
        m_level = Log::globalLevel();
        Log::setGlobalLevel(Log::Debug);
    }
    void TearDown() override
    {
        Log::setGlobalLevel(m_level);
        Log::removeSink(m_capture);
        // An empty function takes the place of the lambda, which would otherwise point to a
        // destroyed fixture.
        IO::setLocalCacheClock({});
        setLimitMB(500);
    }

    static void setLimitMB(int limit)
    {
        // The object ends with this function, yet the cache calls that follow see the value: the
        // assignment writes through to the application settings that SetUp has initialised.
        DadoruSettings settings;
        settings.m_localCacheMaxSizeMB = limit;
    }

    QString folderText() const { return QString::fromStdString(m_folder.string()); }

    std::string fileName(long long seconds, std::string const& datasetId, std::optional<unsigned long long> hash = {}) const
    {
        // Builds the name a file is expected to have. For second 123456789 and dataset "17" it is
        // "0123456789_<project key>_17.oxf"; with an image hash the hash follows the key after a
        // dash.
        return fmt::format("{:010d}_{}.oxf", seconds, IO::makeCacheId(datasetId, project.toStdString(), hash));
    }

    /// The folder's files, sorted.
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        // Lists visible regular files only. Subfolders and names with a leading dot do not appear,
        // so tests that care about those have to look for them directly.
        for (QString const& name : QDir(folderText()).entryList(QDir::Files, QDir::Name))
            names.push_back(name.toStdString());
        return names;
    }

    void save(std::string const& datasetId, int bytes, std::uint8_t tag, std::optional<unsigned long long> hash = {})
    {
        IO::saveSharedImageSetToLocalCache(*noise(bytes, tag), datasetId, project, hash, nullptr, m_folder);
    }

    /// The tag of the cached image, -1 on a miss.
    int load(std::string const& datasetId, std::optional<unsigned long long> hash = {})
    {
        auto image = IO::loadSharedImageSetFromLocalCache(datasetId, project, hash, nullptr, m_folder);
        // A tag lies between 0 and 255, so -1 cannot be mistaken for a cached image.
        return image ? int(image->mem(0)->typed<std::uint8_t>()->getValue(0, 0)) : -1;
    }

    void placeFile(std::string const& name, int bytes)
    {
        // Lets a test place files before any save has created the cache folder.
        QDir().mkpath(folderText());
        QFile file(folderText() + "/" + QString::fromStdString(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(bytes, 'x'));
    }

    std::vector<std::string> messages(Log::Level level) const
    {
        std::vector<std::string> result;
        for (Log::Record const& record : m_capture->records())
            if (record.level == level)
                result.push_back(record.message);
        return result;
    }

    QTemporaryDir m_dir;
    // The folder is not created here, so a test starts without a cache and can watch the first
    // save make one. Members are initialised in the order of their declaration, so m_dir has to
    // stay above this line.
    Filesystem::Path m_folder = Filesystem::Path(m_dir.path().toStdString()) / "Ombrelix/cache";
    long long m_now = kSecond;
    std::shared_ptr<Log::CaptureSink> m_capture = std::make_shared<Log::CaptureSink>();
    // TearDown also runs when the ASSERT in SetUp ends it early, so there has to be a level to
    // restore before SetUp has read the real one.
    int m_level = Log::Warning;
};

}    // namespace

TEST(LocalCacheNamesTest, FileNamesParseLikeTheirTimeStampsWereReadByStoll)
{
    struct Case
    {
        char const* name;
        std::optional<std::pair<char const*, long long>> parsed;
    };
    // The time is read as std::stoll does it: leading blanks and a sign are accepted, and reading
    // stops at the first character that is no digit, so "12abc" gives 12. The id is all that
    // follows the first underscore and may be empty or contain more underscores. Names without a
    // number or an underscore, with another ending, or with a number too large for long long give
    // nothing.
    Case const cases[] = {
        {"42_x.oxf", std::pair{"x", 42LL}},
        {"1700000000_123_ds_with_underscores.oxf", std::pair{"123_ds_with_underscores", 1700000000LL}},
        {" -7_x.oxf", std::pair{"x", -7LL}},
        {"12abc_x.oxf", std::pair{"x", 12LL}},
        {"42_.oxf", std::pair{"", 42LL}},
        {"abc_x.oxf", std::nullopt},
        {"12345.oxf", std::nullopt},
        {"12345_x.OXF", std::nullopt},
        {"_x.oxf", std::nullopt},
        {".oxf", std::nullopt},
        {"99999999999999999999_x.oxf", std::nullopt},
        {"42_x.oxf.part", std::nullopt},
    };
    for (Case const& c : cases)
    {
        auto parsed = IO::parseCacheFileName(c.name);
        ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.name;
        if (!parsed)
            continue;
        EXPECT_EQ(parsed->first, c.parsed->first) << c.name;
        EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(parsed->second.time_since_epoch()).count(), c.parsed->second);
    }
}

TEST(LocalCacheNamesTest, ProjectKeyIsAStableHashOfThePath)
{
    // FNV-1a of the UTF-8 path, computed independently.
    auto reference = TestSupport::runPython(
        "import sys\n"
        "h = 14695981039346656037\n"
        "for b in sys.argv[1].encode('utf-8'):\n"
        "    h = ((h ^ b) * 1099511628211) % 2**64\n"
        "print(h)\n",
        {"https://labels.example/api/v1/projects/Zürich"});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    std::string const key = reference.output.substr(0, reference.output.find('\n'));
    // The key is computed over UTF-8 bytes, as in the reference, where the "ü" counts as two
    // bytes. Another encoding would give another key for the same project.
    std::string const path = QString("https://labels.example/api/v1/projects/Zürich").toUtf8().toStdString();
    EXPECT_EQ(IO::makeCacheId("17", path, {}), key + "_17");
    EXPECT_EQ(IO::makeCacheId("17", path, 987654321ull), key + "-987654321_17");
    // Dataset ids repeat between projects; the key of the path keeps "17" of one project apart
    // from "17" of another.
    EXPECT_NE(IO::makeCacheId("17", "https://other.example/api/v1/projects/3", {}), key + "_17");
}

TEST_F(LocalCacheTest, EmptyFolderMissesAndTheFirstSaveIsStampedWithTheClock)
{
    m_now = 123456789;    // nine digits: padded to ten
    EXPECT_EQ(load("17"), -1);
    EXPECT_EQ(messages(Log::Warning), std::vector<std::string>{"Cache directory does not exist, cannot load local cache."});

    save("17", 1000, 5);
    EXPECT_EQ(files(), std::vector<std::string>{fileName(123456789, "17")});
    EXPECT_EQ(files()[0].substr(0, 11), "0123456789_");
    // Other users of the machine may not look into the cache.
    EXPECT_EQ(QFileInfo(folderText()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther), 0);
    EXPECT_EQ(load("17"), 5);

    // A folder that others could read is closed to them at the next save.
    QFile::setPermissions(folderText(), QFile::permissions(folderText()) | QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup);
    save("18", 1000, 6);
    EXPECT_EQ(QFileInfo(folderText()).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther), 0);
    // Only the rights of other users may be taken away. Without the owner's write permission no
    // further file could be added to the folder.
    EXPECT_TRUE(QFileInfo(folderText()).permissions() & QFile::WriteOwner);
}

TEST_F(LocalCacheTest, LoadsStampTheAccessTimeUnlessItIsTheSameSecond)
{
    save("17", 1000, 5);
    EXPECT_EQ(load("17"), 5);
    // Save and load fall into the same second, so the name already carries the right stamp. Five
    // seconds later the load changes the stamp, and the listing shows one file, so the old name
    // does not stay behind.
    EXPECT_EQ(files(), std::vector<std::string>{fileName(kSecond, "17")});
    m_now = kSecond + 5;
    EXPECT_EQ(load("17"), 5);
    EXPECT_EQ(files(), std::vector<std::string>{fileName(kSecond + 5, "17")});
}

TEST_F(LocalCacheTest, FullCacheDropsTheLeastRecentlyUsedFirst)
{
    int const size = 400 * kKiB;    // two fit into 1 MB
    // The offset in seconds also serves as the tag, which is why loading "b" gives 20 below. After
    // "c" the three files would take 1200 KiB against a limit of 1024 KiB, so "a", the oldest,
    // goes.
    for (auto [id, second] : {std::pair{"a", 10}, std::pair{"b", 20}, std::pair{"c", 30}})
    {
        m_now = kSecond + second;
        save(id, size, std::uint8_t(second));
    }
    EXPECT_EQ(files(), (std::vector<std::string>{fileName(kSecond + 20, "b"), fileName(kSecond + 30, "c")}));

    // The load moves "b" from +20 to +40 and so past "c" at +30. Saving "d" then needs room and
    // evicts "c", although "b" was saved earlier.
    m_now = kSecond + 40;
    EXPECT_EQ(load("b"), 20);    // now newer than c
    m_now = kSecond + 50;
    save("d", size, 50);
    EXPECT_EQ(files(), (std::vector<std::string>{fileName(kSecond + 40, "b"), fileName(kSecond + 50, "d")}));
    EXPECT_EQ(load("c"), -1);
}

TEST_F(LocalCacheTest, DatasetLargerThanTheLimitIsWrittenAndDroppedAtOnce)
{
    save("big", 1100 * kKiB, 1);
    EXPECT_TRUE(files().empty());
    auto debug = messages(Log::Debug);
    // The folder would also be empty if nothing had been written, so the log line is what proves
    // that the file was added and then removed.
    std::string const removing = "Removing " + IO::makeCacheId("big", project.toStdString(), {}) + ", " + fileName(kSecond, "big") + " from dataset cache";
    EXPECT_NE(std::find(debug.begin(), debug.end(), removing), debug.end());
}

TEST_F(LocalCacheTest, ZeroLimitDeletesEveryNonEmptyCacheFileButNothingElse)
{
    setLimitMB(0);
    for (char const* name : {"5_x.oxf", "abc_x.oxf", "12345.oxf", "12345_x.OXF", "notes.txt"})
        placeFile(name, 10);
    placeFile("6_empty.oxf", 0);
    // The load misses, but opening the cache already applies the limit. The 10 bytes of 5_x.oxf
    // exceed 0 and the file goes, while the empty file does not exceed 0 and stays. The other
    // names do not parse as cache files and are left alone.
    EXPECT_EQ(load("17"), -1);
    EXPECT_EQ(files(), (std::vector<std::string>{"12345.oxf", "12345_x.OXF", "6_empty.oxf", "abc_x.oxf", "notes.txt"}));
    // A save evicts least recently used entries, the empty file first, until its own file is gone too.
    save("17", 1000, 5);
    EXPECT_EQ(files(), (std::vector<std::string>{"12345.oxf", "12345_x.OXF", "abc_x.oxf", "notes.txt"}));
    auto debug = messages(Log::Debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "Could not parse filename abc_x.oxf from cache"), debug.end());
    EXPECT_NE(std::find(debug.begin(), debug.end(), "DataSet 5_x.oxf exceeds the maximum cache size of 0 MB. Removing from disk."),
              debug.end());
}

TEST_F(LocalCacheTest, LeftoversOfInterruptedWritesAreRemovedButNothingElse)
{
    // Two shapes of leftovers are recognised: a hidden cache name ending in 16 hexadecimal digits
    // and ".tmp", and a cache name followed by a dot and six characters. The names to keep come
    // close to them, the last one with eight characters after the dot.
    std::vector<std::string> const leftovers{".0000000005_x.oxf.0123456789abcdef.tmp", "0000000005_x.oxf.Ab12Cd"};
    std::vector<std::string> const kept{".hidden.txt", "notes.oxf.txt", "0000000005_x.oxf.toolong1"};
    for (auto const& name : leftovers)
        placeFile(name.c_str(), 10);
    for (auto const& name : kept)
        placeFile(name.c_str(), 10);
    // Opening the cache is what cleans the folder; the load is just a way to do so.
    EXPECT_EQ(load("17"), -1);
    for (auto const& name : leftovers)
        EXPECT_FALSE(QFileInfo::exists(folderText() + "/" + QString::fromStdString(name))) << name;
    for (auto const& name : kept)
        EXPECT_TRUE(QFileInfo::exists(folderText() + "/" + QString::fromStdString(name))) << name;
}

TEST_F(LocalCacheTest, LowerLimitKeepsTheNewestFilesThatFitOneByOne)
{
    // Files are taken from new to old as long as they fit into 1024 KiB: newBig makes 700,
    // oldSmall 800, and oldestBig would make 1500 and is deleted. The files hold filler bytes and
    // no images, so opening goes by name and size without reading them.
    placeFile(fileName(30, "newBig"), 700 * kKiB);
    placeFile(fileName(20, "oldSmall"), 100 * kKiB);
    placeFile(fileName(10, "oldestBig"), 700 * kKiB);
    setLimitMB(1);
    std::unique_ptr<IO::LocalDataCache> cache = IO::localDataCache(m_folder);
    EXPECT_EQ(files(), (std::vector<std::string>{fileName(20, "oldSmall"), fileName(30, "newBig")}));
    // The newest file is the most recently used.
    EXPECT_EQ(cache->ids(), (std::vector<std::string>{IO::makeCacheId("newBig", project.toStdString(), {}),
                                                      IO::makeCacheId("oldSmall", project.toStdString(), {})}));
    EXPECT_EQ(cache->totalSize(), ByteSize(800 * kKiB));
    cache.reset();    // releasing deletes nothing
    EXPECT_EQ(files().size(), 2u);

    // With room for less, the small old file survives the larger newer one.
    QFile::resize(folderText() + "/" + QString::fromStdString(fileName(30, "newBig")), 1100 * kKiB);
    // The returned cache is dropped at once, as the trimming is done while it opens. At 1100 KiB
    // newBig no longer fits and is skipped, but oldSmall is still considered after it.
    IO::localDataCache(m_folder);
    EXPECT_EQ(files(), std::vector<std::string>{fileName(20, "oldSmall")});
}

TEST_F(LocalCacheTest, DatasetIdentifiersWithUnderscoresArePreserved)
{
    save("ds_1_b", 1000, 7);
    save("ds", 1000, 8);
    // A later second makes the loads write new time stamps, so the ids also have to survive the
    // change of name. "ds" is the beginning of "ds_1_b", so a match on a prefix would mix the two
    // up.
    m_now = kSecond + 1;
    EXPECT_EQ(load("ds_1_b"), 7);
    EXPECT_EQ(load("ds"), 8);
}

TEST_F(LocalCacheTest, LocalProjectPathsAreNeitherCachedNorRead)
{
    auto image = noise(100, 1);
    IO::saveSharedImageSetToLocalCache(*image, "17", "/home/user/project", std::nullopt, nullptr, m_folder);
    EXPECT_EQ(IO::loadSharedImageSetFromLocalCache("17", "/home/user/project", std::nullopt, nullptr, m_folder), nullptr);
    EXPECT_EQ(messages(Log::Warning), (std::vector<std::string>{"Remote project path is not correct.", "Project path is not remote"}));
    // The refusal comes before any work on the disk: not even the folder is created.
    EXPECT_FALSE(QFileInfo::exists(folderText()));
}

TEST_F(LocalCacheTest, ChangedImageHashIsNeverServedFromTheOldCopy)
{
    save("17", 1000, 1, 111u);
    EXPECT_EQ(load("17", 111u), 1);
    // Neither another hash nor a missing one matches the copy stored under 111, so both loads
    // miss.
    EXPECT_EQ(load("17", 222u), -1);
    EXPECT_EQ(load("17"), -1);

    m_now = kSecond + 1;
    save("17", 1000, 2, 222u);
    // The copy under 111 is gone by now, so a dataset whose image changed does not take up room
    // twice.
    EXPECT_EQ(files(), std::vector<std::string>{fileName(kSecond + 1, "17", 222u)});
    EXPECT_EQ(load("17", 222u), 2);

    save("170", 1000, 3, 222u);    // another dataset keeps its copy
    // Removal needs no hash and finds the copy stored under 222. It compares the whole dataset id,
    // so "170" stays although it begins with "17".
    IO::removeFromLocalCache("17", project, m_folder);
    EXPECT_EQ(files(), std::vector<std::string>{fileName(kSecond + 1, "170", 222u)});
}

TEST_F(LocalCacheTest, UnreadableOrOlderCopiesAreRemoved)
{
    // The name is that of a valid entry but the content is not, so the failure shows only when the
    // file is read. The load then counts as a miss and deletes the file.
    placeFile(fileName(kSecond - 10, "17"), 100);    // not an OmbrelixFile
    EXPECT_EQ(load("17"), -1);
    EXPECT_TRUE(files().empty());

    save("17", 1000, 4);
    // Both names carry the same cache id and differ only in their stamp. Opening the cache keeps
    // the one with the later stamp.
    placeFile(fileName(kSecond - 20, "17"), 100);    // an older copy of the same dataset
    IO::localDataCache(m_folder);
    EXPECT_EQ(files(), std::vector<std::string>{fileName(kSecond, "17")});
}

TEST_F(LocalCacheTest, ClearingEmptiesTheFolderButKeepsIt)
{
    save("17", 1000, 4);
    placeFile("notes.txt", 3);
    // Unlike the size limit, clearing also removes files that are not the cache's own and nested
    // folders.
    QDir().mkpath(folderText() + "/sub/deeper");
    EXPECT_TRUE(IO::clearLocalCache(m_folder));
    EXPECT_TRUE(QDir(folderText()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    EXPECT_TRUE(QFileInfo(folderText()).isDir());
    // A folder that does not exist counts as cleared, while an empty path is refused.
    EXPECT_TRUE(IO::clearLocalCache(m_folder / "missing"));
    EXPECT_FALSE(IO::clearLocalCache(Filesystem::Path()));
}
