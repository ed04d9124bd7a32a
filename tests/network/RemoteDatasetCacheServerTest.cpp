// The local cache of remote datasets as the image loading of a remote project uses it, against the labels-server
// stand-in, whose request log tells how often a dataset's image was downloaded.
#include "tests/network/RemoteProjectFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include "files/ImportEntry.h"
#include "files/LocalCache.h"
#include "files/Saving.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "utils/DadoruSettings.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

constexpr int cacheWidth = 7;
constexpr int cacheHeight = 6;

std::vector<std::uint16_t> scan(std::uint16_t offset)
{
    std::vector<std::uint16_t> values(cacheWidth * cacheHeight);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = std::uint16_t(offset + i * 3);
    return values;
}

class RemoteDatasetCacheServerTest : public RemoteProjectTest
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    QStringList serverArguments() const override { return {"--log-requests"}; }

    void SetUp() override
    {
        RemoteProjectTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "RemoteDatasetCache"));
        {
            DadoruSettings settings;
            settings.m_localCacheEnabled = true;
        }
        ASSERT_TRUE(IO::clearLocalCache(IO::standardLocalCacheDir()));

        Import::Entry entry;
        entry.path = m_files.filePath("scan.oxf");
        ASSERT_TRUE(write(scan(0), entry.path));
        Project::ImportResult const imported = m_project->import({entry}, true, Project::AllPixelwiseLayers, nullptr);
        ASSERT_EQ(imported.importedIds.size(), 1u) << (imported.errors.empty() ? "" : imported.errors.front());
        m_dataset = DataDescriptor::fromRemoteDesc(*m_project, QString::fromStdString(imported.importedIds.front()));
        refreshRecord();
    }

    static bool write(std::vector<std::uint16_t> const& values, QString const& path)
    {
        return IO::saveSharedImageSetToOxf(SharedImageSet(TestSupport::frame<std::uint16_t>({cacheWidth, cacheHeight, 1}, values)), path,
                                           true, nullptr);
    }

    /// The dataset record as the server has it now (a reopened project reads it so).
    void refreshRecord()
    {
        m_dataset->configureFromRemote(serverJson(m_projectPath + "/datasets/" + m_dataset->id.toStdString()).object());
    }

    /// The voxels of the dataset's image as loading it gives them; empty when it cannot be loaded.
    std::vector<std::uint16_t> load() const
    {
        std::unique_ptr<SharedImageSet> const image = m_dataset->loadImage(nullptr);
        return image ? TestSupport::values<std::uint16_t>(*image->mem(0)) : std::vector<std::uint16_t>{};
    }

    /// How often the server has sent the dataset's image. A request made after the loads is waited for in the
    /// server's log, so that every earlier request is counted.
    int downloads()
    {
        std::string const marker = m_projectPath + "/datasets/" + m_dataset->id.toStdString() + "?after-the-loads";
        (void)serverJson(marker);
        QString const download = QString::fromStdString(m_projectPath + "/datasets/" + m_dataset->id.toStdString() + "/download ");
        int count = 0;
        EXPECT_TRUE(TestSupport::eventually([&] {
            QStringList const lines = m_server.loggedRequests();
            count = int(lines.filter(download).size());
            return !lines.filter(QString::fromStdString(marker)).isEmpty();
        }));
        return count;
    }

    /// The files of the cache folder.
    static QFileInfoList cacheFiles()
    {
        return QDir(QString::fromStdString(IO::standardLocalCacheDir().string())).entryInfoList(QDir::Files | QDir::Hidden);
    }

    QTemporaryDir m_files;
    std::unique_ptr<DataDescriptor> m_dataset;
};

TEST_F(RemoteDatasetCacheServerTest, ASecondOpeningReadsTheCachedCopyWithTheSameVoxels)
{
    EXPECT_EQ(load(), scan(0));
    EXPECT_EQ(downloads(), 1);
    ASSERT_EQ(cacheFiles().size(), 1);

    struct stat before{};
    ASSERT_EQ(::stat(cacheFiles().front().filePath().toUtf8().constData(), &before), 0);
    EXPECT_EQ(load(), scan(0));
    EXPECT_EQ(downloads(), 1) << "the second opening makes no image request";
    ASSERT_EQ(cacheFiles().size(), 1);
    struct stat after{};
    ASSERT_EQ(::stat(cacheFiles().front().filePath().toUtf8().constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "a hit marks the copy's use; it does not write the copy again";
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    // Without the setting the cache is neither read nor written.
    {
        DadoruSettings settings;
        settings.m_localCacheEnabled = false;
    }
    ASSERT_TRUE(IO::clearLocalCache(IO::standardLocalCacheDir()));
    EXPECT_EQ(load(), scan(0));
    EXPECT_EQ(downloads(), 2);
    EXPECT_TRUE(cacheFiles().isEmpty());
}

TEST_F(RemoteDatasetCacheServerTest, ADamagedCopyIsRefusedDeletedAndDownloadedAgain)
{
    struct Damage
    {
        char const* what;
        std::function<void(QByteArray&)> apply;
    };
    Damage const damages[] = {
        {"cut short", [](QByteArray& bytes) { bytes.chop(bytes.size() / 3); }},
        {"bytes changed", [](QByteArray& bytes) {
             for (int i = bytes.size() / 2; i < bytes.size() / 2 + 8; ++i)
                 bytes[i] = char(~bytes[i]);
         }},
    };
    EXPECT_EQ(load(), scan(0));
    int expected = 1;
    for (Damage const& damage : damages)
    {
        QFileInfoList const files = cacheFiles();
        ASSERT_EQ(files.size(), 1) << damage.what;
        QFile file(files.front().filePath());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite)) << damage.what;
        QByteArray bytes = file.readAll();
        damage.apply(bytes);
        file.resize(0);
        file.seek(0);
        file.write(bytes);
        file.close();

        EXPECT_EQ(load(), scan(0)) << damage.what << ": the damaged copy is never shown";
        EXPECT_EQ(downloads(), ++expected) << damage.what;
        // The damaged file went; the new copy took its place and serves the next opening.
        ASSERT_EQ(cacheFiles().size(), 1) << damage.what;
        EXPECT_EQ(load(), scan(0)) << damage.what;
        EXPECT_EQ(downloads(), expected) << damage.what;
    }
}

TEST_F(RemoteDatasetCacheServerTest, AnImageChangedOnTheServerIsDownloadedAgain)
{
    EXPECT_EQ(load(), scan(0));
    EXPECT_EQ(downloads(), 1);

    // The server's administrator replaces the stored image: the server's record carries its new hash.
    QString const replacement = m_files.filePath("replacement.oxf");
    ASSERT_TRUE(write(scan(1000), replacement));
    m_server.runScript("import sqlite3, hashlib\n"
                       "data = '" + m_server.dataFolder().toStdString() + "'\n"
                       "content = open('" + replacement.toStdString() + "', 'rb').read()\n"
                       "db = sqlite3.connect(data + '/labels.sqlite3')\n"
                       "blob, source = db.execute('SELECT file_blob, data_source FROM datasets WHERE id = ?', (" +
                       m_dataset->id.toStdString() + ",)).fetchone()\n"
                       "open(data + '/blobs/' + blob, 'wb').write(content)\n"
                       "source = json.loads(source)\n"
                       "source['hash'] = str(int.from_bytes(hashlib.sha256(content).digest()[:8], 'big'))\n"
                       "db.execute('UPDATE datasets SET data_source = ? WHERE id = ?', (json.dumps(source), " +
                       m_dataset->id.toStdString() + "))\n"
                       "db.commit()\n");
    refreshRecord();

    EXPECT_EQ(load(), scan(1000));
    EXPECT_EQ(downloads(), 2);
    EXPECT_EQ(cacheFiles().size(), 1) << "the copy of the old image is gone";
    EXPECT_EQ(load(), scan(1000));
    EXPECT_EQ(downloads(), 2);
}

// A dataset whose source the server announces as changed (here to one without a hash, which the copy's name
// cannot tell apart) loses its cached copy at once.
TEST_F(RemoteDatasetCacheServerTest, AChangedSourceAnnouncedByTheServerDropsTheCopy)
{
    EXPECT_EQ(load(), scan(0));
    ASSERT_EQ(cacheFiles().size(), 1);
    QJsonObject record = serverJson(m_projectPath + "/datasets/" + m_dataset->id.toStdString()).object();
    DataDescriptor* const dataset = m_project->descriptors.emplace_back(std::move(m_dataset)).get();

    // A change of anything else keeps the copy.
    record["name"] = "renamed";
    ASSERT_TRUE(m_project->applyRemoteEvent(m_project->latestEventTimestamp + 1, QJsonObject{{"type", "3"}, {"data", record}}));
    EXPECT_EQ(dataset->name, "renamed");
    EXPECT_EQ(cacheFiles().size(), 1);

    QJsonObject source = record["data_source"].toObject();
    source.remove("hash");
    source["path"] = "archive/scan.oxf";
    record["data_source"] = source;
    ASSERT_TRUE(m_project->applyRemoteEvent(m_project->latestEventTimestamp + 1, QJsonObject{{"type", "3"}, {"data", record}}));
    EXPECT_TRUE(cacheFiles().isEmpty());
}

}    // namespace
