// The project reader over a remote project on the labels-server stand-in: the demo project copied there reads as
// the local one does.
#include "ml/DadoruProjectDataReader.h"
#include "tests/ml/ItemDump.h"
#include "tests/ml/ReaderFixtures.h"
#include "tests/model/ScopedLogLevel.h"
#include "tests/network/ServerFixture.h"

#include "network/Request.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <thread>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

// Each test starts from the same demo project in two places: a local folder, and a copy made on
// the server with an access token for it. The tests then read both copies, or just the remote one,
// and compare what comes out.
class DadoruProjectDataReaderServerTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        // A skip or a fatal failure in the base SetUp only returns from that function, so it has
        // to be asked for here. Without the check the login below would run against a server that
        // may not be up.
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(m_folder.isValid());
        m_localPath = m_folder.path() + "/demo";
        auto const created = Dadoru::createDemoProject(m_localPath);
        ASSERT_TRUE(created) << created.error();

        auto const provider = m_server.login("ana", "secret-a");
        ASSERT_TRUE(provider);
        // The token belongs to this server's URL. The tests hand it to the reader as
        // "access_token", because the reader is given no login of its own.
        m_token = provider->accessToken(Filesystem::Url(m_server.url()))->token;
        ASSERT_FALSE(m_token.empty());
        ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_localPath));
        std::unique_ptr<Project> const local = Project::loadLocalProject(m_localPath, db.project, false);
        auto copied = local->copyToRemote(Filesystem::Url(m_server.url()), std::nullopt, provider, nullptr);
        ASSERT_TRUE(copied) << copied.error();
        // Only what the server keeps no place for is named.
        ASSERT_EQ(copied->second.rfind("The project was copied.", 0), 0u) << copied->second;
        // The address comes from the copied project itself, so the tests open what the copy
        // created.
        m_remoteUrl = copied->first->settings.path.toStdString();
    }

    /// Reads every item with `config` (its path replaced) and dumps them into the folder `name`.
    QString dump(ReaderConfig config, QString const& name) const
    {
        ML::DadoruProjectDataReader reader(config);
        std::vector<ML::DataItem> items;
        while (std::optional<ML::DataItem> item = reader.next())
            items.push_back(std::move(*item));
        QString const folder = m_folder.path() + "/" + name;
        // A non-fatal check, because the ASSERT macros need a function that returns void and this
        // one returns the folder.
        EXPECT_TRUE(dumpItems(items, folder));
        return folder;
    }

    static void expectSameFiles(QString const& expected, QString const& actual)
    {
        // Both listings are sorted by name, so a file that is missing or extra on either side
        // fails the comparison before any content is read.
        QStringList const names = QDir(expected).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(QDir(actual).entryList(QDir::Files, QDir::Name), names);
        for (QString const& name : names)
        {
            QFile a(expected + "/" + name);
            QFile b(actual + "/" + name);
            ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly)) << name.toStdString();
            // The contents are compared as a bool, so a mismatch prints the file name and not the
            // binary data.
            EXPECT_TRUE(a.readAll() == b.readAll()) << name.toStdString();
        }
    }

    /// Labels remapped, landmarks of the annotation layer (present through the server's has-data flags), tags.
    static ReaderConfig configure(ReaderConfig config)
    {
        // The demo labels are stored as Liver 1 and Kidney 2, so this mapping swaps them. A remap
        // done value by value in place would merge the two.
        return config.entry("Organs", {{"Liver", "2"}, {"Kidney", "1"}})
            .entry("Findings", {{"Lesion centre", "1"}})
            .entry("Reviewed", {}, "tags")
            .entry("Quality", {{"Fair", "4"}}, "tags")
            .entry("Score", {}, "tags");
    }

    QTemporaryDir m_folder;
    QString m_localPath;
    std::string m_token;
    std::string m_remoteUrl;
};

TEST_F(DadoruProjectDataReaderServerTest, RemoteProjectGivesTheItemsOfTheLocalOne)
{
    auto const captured = std::make_shared<Log::CaptureSink>();
    // The sink is in place before the remote read and the level is at its lowest, so the search
    // for the token below covers the trace messages too.
    Log::addSink(captured);
    TestSupport::ScopedLogLevel const everything(Log::Trace);
    QString const remote = dump(configure(ReaderConfig(m_remoteUrl).param("access_token", m_token)), "remote");
    // Removed before the local read, so the records checked below come from the remote read alone.
    Log::removeSink(captured);

    expectSameFiles(dump(configure(ReaderConfig(m_localPath.toStdString())), "local"), remote);
    // An empty capture would let the loop below pass without having checked a message.
    ASSERT_FALSE(captured->records().empty());
    for (Log::Record const& record : captured->records())
        EXPECT_EQ(record.message.find(m_token), std::string::npos) << record.category << ": " << record.message;
}

TEST_F(DadoruProjectDataReaderServerTest, TokensAreNeededAndChecked)
{
    // Gives the message of what the constructor throws, or an empty string when the reader was
    // built.
    auto const failure = [](ReaderConfig const& config) {
        try
        {
            ML::DadoruProjectDataReader reader(config);
        }
        catch (std::exception const& e)
        {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(failure(configure(ReaderConfig(m_remoteUrl))), "DadoruProjectDataReader: Access token is required for remote projects");
    // Only some error is asked for here, since its wording is not the reader's fixed text as it is
    // for the missing token above.
    EXPECT_NE(failure(configure(ReaderConfig(m_remoteUrl).param("access_token", "not-a-token"))), "");

    ML::DadoruProjectDataReader reader(configure(ReaderConfig(m_remoteUrl).param("access_token", m_token)));
    Properties written;
    reader.configuration(&written);
    // A written configuration can end up in a file, so the token must not be in it even though
    // this reader was opened with one.
    EXPECT_FALSE(written.hasParam("access_token"));

    // The configuration that just worked now has to fail at construction, which shows that a
    // stopped server is reported and not read as an empty project.
    m_server.stop();
    EXPECT_NE(failure(configure(ReaderConfig(m_remoteUrl).param("access_token", m_token))), "");
}

TEST_F(DadoruProjectDataReaderServerTest, AThreadOfTheFrameworkIsLeftWithTheNetworkHandlesItHad)
{
    ReaderConfig const config = configure(ReaderConfig(m_remoteUrl).param("access_token", m_token));
    // One pass starts without a network handle and one with a handle of the thread's own; the
    // reader must neither leave one behind nor take one away.
    for (bool hadHandle : {false, true})
    {
        SCOPED_TRACE(hadHandle);
        std::size_t items = 0;
        std::vector<bool> handleAfterCall;
        // A new thread for each pass keeps the handles of the test's main thread out of the
        // result.
        std::thread worker([&] {
            if (hadHandle)
                Network::initManager();
            ML::DadoruProjectDataReader reader(config);
            handleAfterCall.push_back(Network::hasManager());
            while (reader.next())
            {
                ++items;
                handleAfterCall.push_back(Network::hasManager());
            }
            handleAfterCall.push_back(Network::hasManager());
            Network::deinitManager();
        });
        worker.join();
        EXPECT_GT(items, 0u);
        // There is one entry after the constructor, one per item and one after the call that found
        // no more, hence items + 2. With two items that makes four entries, all equal to the state
        // at the start.
        EXPECT_EQ(handleAfterCall, std::vector<bool>(items + 2, hadHandle)) << "a handle the reader made is released by the call that made it";
    }
}

}    // namespace
