#include "app/InstructionsDocument.h"
#include "app/RemoteUpkeep.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ThumbnailLoader.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/ProjectEndpoints.h"
#include "network/ProjectEvents.h"
#include "sdk/core/ScopeGuard.h"
#include "tests/network/LoginTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/network/RemoteProjectFixture.h"
#include "tests/support/RecordedDialogs.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QImage>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <thread>

namespace Ombrelix::Testing {
namespace {

class RemoteUpkeepServerTest : public RemoteProjectTest
{
protected:
    void SetUp() override
    {
        RemoteProjectTest::SetUp();
        m_dialogs.emplace();
    }
    void TearDown() override
    {
        m_dialogs.reset();
        RemoteProjectTest::TearDown();
    }

    /// The fixture's upload carries no image to load: its dataset is locked and made current directly. Null when
    /// that fails.
    DataSet* lockedDataSet()
    {
        auto loaded = std::make_unique<DataSet>(*m_descriptor);
        loaded->tryToLock();
        if (!m_project->setCurrentDataSet(std::move(loaded)))
            return nullptr;
        return m_project->currentDataSet.get();
    }

    /// Three changes by another session to the fixture's dataset (renamed `name`, a lock taken and released) after the
    /// project's latest event, of which the listener is handed only the last: the others arrive only when the window
    /// reads what it missed. The last event's number.
    int threeChangesOfWhichOnlyTheLastIsHanded(std::string const& name)
    {
        auto const latest = Network::queryLatestProjectEventTimestamp(projectUrl(), *m_provider);
        EXPECT_TRUE(latest);
        if (!latest)
            return -1;
        m_project->latestEventTimestamp = *latest;
        std::string const dataset = datasetPath();
        m_server.runScript("c = client('ana')\n"
                           "assert c.put('" + dataset + "', {'name': '" + name + "'}).status in (200, 204)\n"
                           "assert c.put('" + dataset + "/lock/OtherSession01').status == 200\n"
                           "assert c.delete('" + dataset + "/lock/OtherSession01').status in (200, 204)\n"
                           "result = {}");
        int const last = *latest + 3;
        m_server.addFault(QJsonObject{{"route", "/events\\?blocking=true"},
                                      {"status", 200},
                                      {"body", QString("[{\"timestamp\": %1, \"type\": \"8\", \"data\": %2}]").arg(last).arg(m_datasetId)},
                                      {"count", 1}});
        return last;
    }

    std::string datasetPath() const { return m_projectPath + "/datasets/" + m_datasetId.toStdString(); }

    std::optional<TestSupport::RecordedDialogs> m_dialogs;
    ThumbnailLoader m_thumbnails{0, true};
};


TEST_F(RemoteUpkeepServerTest, TheDatasetLockIsRenewedAtTheModelsIntervalAndARefusedRenewalIsShown)
{
    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr, m_thumbnails);
    DataSet* const current = lockedDataSet();
    ASSERT_TRUE(current && current->hasLock());
    DataSet& dataSet = *current;
    ASSERT_TRUE(upkeep.lockTimer().isActive());
    EXPECT_NEAR(upkeep.lockTimer().interval(), dataSet.lockRenewalInterval()->count(), 1000);

    // The renewal is sent off the GUI thread and its answer taken in when it comes.
    upkeep.refreshLock();
    EXPECT_TRUE(upkeep.lockRenewalRunning());
    ASSERT_TRUE(TestSupport::eventually([&] { return !upkeep.lockRenewalRunning(); }));
    EXPECT_TRUE(dataSet.lockToken());
    EXPECT_TRUE(m_dialogs->seen().empty());

    // Another session of the same user takes the dataset over.
    std::string const dataset = m_projectPath + "/datasets/" + m_datasetId.toStdString();
    m_server.runScript("c = client('ana')\n"
                       "assert c.delete('" + dataset + "/lock/" + dataSet.lockToken()->token + "').status in (200, 204)\n"
                       "assert c.put('" + dataset + "/lock/OtherSession01').status == 200\n"
                       "result = {}");
    upkeep.refreshLock();
    ASSERT_TRUE(TestSupport::eventually([&] { return !upkeep.lockRenewalRunning(); }));
    EXPECT_FALSE(dataSet.lockToken());
    ASSERT_EQ(m_dialogs->seen().size(), 1u);
    EXPECT_TRUE(m_dialogs->seen()[0].startsWith("Lock lost: ")) << m_dialogs->seen()[0].toStdString();

    m_project->unloadCurrentDataSet(nullptr);
    EXPECT_FALSE(upkeep.lockTimer().isActive());
}

// The server holds the answer to a lock renewal for three seconds: the renewal returns at once and the window goes on;
// the answer is taken in when it comes, and the server still has the dataset locked for this user.
TEST_F(RemoteUpkeepServerTest, AHeldLockRenewalLeavesTheWindowAnswering)
{
    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr, m_thumbnails);
    DataSet* const current = lockedDataSet();
    ASSERT_TRUE(current && current->hasLock());
    DataSet& dataSet = *current;

    m_server.addFault(QJsonObject{{"route", "/lock/"}, {"method", "PUT"}, {"delay", 3}, {"count", 1}});
    QElapsedTimer clock;
    clock.start();
    upkeep.refreshLock();
    EXPECT_LT(clock.elapsed(), 500) << "the renewal waited on the GUI thread";
    ASSERT_TRUE(TestSupport::eventually([&] { return !upkeep.lockRenewalRunning(); }, 10000));
    EXPECT_GE(clock.elapsed(), 2500) << "the renewal did not wait for the held answer";
    EXPECT_TRUE(dataSet.hasLock());
    QJsonArray const held = locks();
    ASSERT_EQ(held.size(), 1);
    EXPECT_EQ(held[0].toObject().value("dataset").toInt(), m_datasetId.toInt());
}

// A renewal still on its way when the dataset closes reaches the server after the lock's release, which takes the
// lock again: the window lets it go once the answer comes, so that the dataset does not stay locked by a token nobody
// holds (the user's own next opening of it read-only, "Locked by you in another window", for the lock's lifetime).
TEST_F(RemoteUpkeepServerTest, ALockRenewalThatOvertakesTheDatasetsClosingLeavesItUnlocked)
{
    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr, m_thumbnails);
    DataSet* const current = lockedDataSet();
    ASSERT_TRUE(current && current->hasLock());

    m_server.addFault(QJsonObject{{"route", "/lock/"}, {"method", "PUT"}, {"delay", 3}, {"count", 1}});
    upkeep.refreshLock();
    ASSERT_TRUE(m_project->unloadCurrentDataSet(nullptr));
    ASSERT_TRUE(TestSupport::eventually([&] { return !upkeep.lockRenewalRunning(); }, 10000));
    EXPECT_TRUE(TestSupport::eventually([&] { return locks().isEmpty(); }, 5000)) << "the dataset stayed locked";
}

// The server holds the answer to a renewal of a ten-second lock for half a minute. The renewal is given up and sent
// again before the lock runs out, and the server keeps the dataset locked for this window throughout. When no answer
// comes at all, the window says at once, as the lock runs out, that it no longer holds it.
TEST_F(RemoteUpkeepServerTest, AHeldLockRenewalIsSentAgainBeforeTheLockRunsOutAndItsLossIsToldAtOnce)
{
    m_server.configure(QJsonObject{{"lock_duration", 10}});
    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr, m_thumbnails);
    DataSet* const current = lockedDataSet();
    ASSERT_TRUE(current && current->hasLock());
    DataSet& dataSet = *current;
    std::vector<bool> told;
    std::shared_ptr<SignalConnection> const link = dataSet.lockChanged.connect([&] { told.push_back(dataSet.hasLock()); });
    Utils::ScopeGuard const unlink([&link] { link->disconnect(); });

    m_server.addFault(QJsonObject{{"route", "/lock/"}, {"method", "PUT"}, {"hold", 30}, {"count", 1}});
    // Past the held renewal and the lock's whole lifetime after it.
    (void)TestSupport::eventually([] { return false; }, 20000);
    EXPECT_TRUE(dataSet.hasLock());
    EXPECT_EQ(told, std::vector<bool>{}) << "the lock was lost for a while";
    QJsonArray const held = locks();
    ASSERT_EQ(held.size(), 1) << "the server let the lock run out";
    EXPECT_EQ(held[0].toObject().value("dataset").toInt(), m_datasetId.toInt());

    m_server.addFault(QJsonObject{{"route", "/lock/"}, {"method", "PUT"}, {"hold", 60}});
    // Well before any held answer could come.
    ASSERT_TRUE(TestSupport::eventually([&] { return !told.empty(); }, 15000)) << "the window did not say that the lock ran out";
    EXPECT_EQ(told, std::vector<bool>{false});
    EXPECT_TRUE(dataSet.takingLockBack());
    EXPECT_TRUE(m_dialogs->seen().empty());
    m_server.clearFaults();
}

// The server holds the answer to a token renewal for three seconds: the renewal is sent off the GUI thread without a
// dialog and the window goes on; the new token is taken in when it comes, nobody is asked, and the server accepts it.
TEST_F(RemoteUpkeepServerTest, AHeldTokenRenewalShowsNoDialogAndLeavesTheWindowAnswering)
{
    auto const provider = std::make_shared<DadoruAuthorizationProvider>(m_server.url(), std::nullopt);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    ASSERT_TRUE(provider->acquireAuthorization(projectUrl(), ""));
    std::string const first = provider->accessToken(projectUrl())->token;
    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr, m_thumbnails);
    upkeep.setAuthProvider(provider);

    bool busyDialogShown = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&busyDialogShown] {
        for (QWidget const* window : QApplication::topLevelWidgets())
            busyDialogShown = busyDialogShown || (window->isVisible() && qobject_cast<QProgressDialog const*>(window));
    });
    look.start(20);
    m_server.addFault(QJsonObject{{"route", "/api/v1/token$"}, {"method", "POST"}, {"delay", 3}, {"count", 1}});
    upkeep.refreshToken();
    EXPECT_EQ(provider->accessToken(projectUrl())->token, first) << "the renewal waited on the GUI thread for the held answer";
    ASSERT_TRUE(TestSupport::eventually([&upkeep] { return !upkeep.tokenRenewalRunning(); }, 10000));
    EXPECT_FALSE(busyDialogShown) << "a busy dialog showed for a renewal nobody asked for";
    EXPECT_NE(provider->accessToken(projectUrl())->token, first);
    EXPECT_EQ(login.dialogs(), 1) << "somebody was asked to log in";
    EXPECT_TRUE(upkeep.tokenTimer().isActive());
    EXPECT_TRUE(Network::getProjectPermissions(projectUrl(), *provider, nullptr)) << "the server refuses the renewed token";
}

TEST_F(RemoteUpkeepServerTest, AGapInTheEventStreamIsCaughtUpFromTheServer)
{
    int const last = threeChangesOfWhichOnlyTheLastIsHanded("caught up");
    ASSERT_GE(last, 0);

    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr, m_thumbnails);
    upkeep.setAuthProvider(m_provider);
    EXPECT_TRUE(TestSupport::eventually([&] { return m_project->latestEventTimestamp == last; })) << m_project->latestEventTimestamp;
    EXPECT_EQ(m_descriptor->name, "caught up");
    EXPECT_FALSE(m_descriptor->lockedByOtherUser);
    EXPECT_TRUE(m_dialogs->seen().empty());
}

// As above, but the first read of the missed events fails: the window says so, reads them again, and goes on following
// the server instead of refusing every later event as out of order.
TEST_F(RemoteUpkeepServerTest, MissedEventsWhoseReadFailedAreReadAgainAndTheFailureIsTold)
{
    int const last = threeChangesOfWhichOnlyTheLastIsHanded("missed");
    ASSERT_GE(last, 0);
    int const before = last - 3;
    m_server.addFault(QJsonObject{{"route", "/events\\?blocking=false"}, {"status", 503}, {"count", 1}});

    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr, m_thumbnails);
    std::vector<std::string> notices;
    upkeep.noticeRaised.connect([&notices](std::string const& notice) { notices.push_back(notice); });
    upkeep.setAuthProvider(m_provider);
    ASSERT_TRUE(TestSupport::eventually([&] { return !notices.empty(); })) << "the failed read was not told";
    EXPECT_EQ(notices[0].rfind("Changes made on the server could not be read", 0), 0u) << notices[0];
    EXPECT_EQ(m_project->latestEventTimestamp, before) << "events were applied across the gap";

    // Another user's next change reaches the window, and the missed ones with it.
    m_server.runScript("assert client('ana').put('" + datasetPath() + "', {'name': 'followed', 'comments': 'seen'}).status in (200, 204)\nresult = {}");
    EXPECT_TRUE(TestSupport::eventually([&] { return m_project->latestEventTimestamp == last + 1; })) << m_project->latestEventTimestamp;
    EXPECT_EQ(m_descriptor->name, "followed");
    EXPECT_EQ(m_descriptor->comments, "seen");
    EXPECT_FALSE(m_descriptor->lockedByOtherUser);
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_TRUE(m_dialogs->seen().empty());
}

// Ana renames the project while the answer to the window's read of the changed configuration is lost once: the window
// says once that changes could not be read, reads the record again and takes the new name, instead of saying that it
// cannot follow the configuration.
TEST_F(RemoteUpkeepServerTest, AChangedConfigurationWhoseReadWasLostIsReadAgain)
{
    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr, m_thumbnails);
    std::vector<std::string> notices;
    upkeep.noticeRaised.connect([&notices](std::string const& notice) { notices.push_back(notice); });
    std::vector<std::string> lost;
    m_project->synchronizationLost.connect([&lost](std::string const& message) { lost.push_back(message); });
    upkeep.setAuthProvider(m_provider);
    m_server.addFault(QJsonObject{{"route", "/projects/[0-9]+$"}, {"method", "GET"}, {"reset", "before"}, {"count", 1}});
    // Ana's own read of the record goes by another address than the window's, which the fault takes.
    m_server.runScript("c = client('ana')\np = c.get('" + m_projectPath + "?by=ana').json()\np['name'] = 'Renamed study'\n"
                       "assert c.put('" + m_projectPath + "', p).status in (200, 204)\nresult = {}");
    EXPECT_TRUE(TestSupport::eventually([&] { return m_project->settings.name == "Renamed study"; }, 30000)) << "the change was not read again";
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].rfind("Changes made on the server could not be read", 0), 0u) << notices[0];
    EXPECT_TRUE(lost.empty()) << lost.front();
    EXPECT_TRUE(m_dialogs->seen().empty());
}

TEST_F(RemoteUpkeepServerTest, TheTokenOfTheServersOwnLoginIsRefreshedBeforeItExpires)
{
    m_server.configure(QJsonObject{{"token_lifetime", 4}});
    auto const provider = std::make_shared<DadoruAuthorizationProvider>(m_server.url(), std::nullopt);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    ASSERT_TRUE(provider->acquireAuthorization(projectUrl(), ""));
    Network::AccessToken const first = *provider->accessToken(projectUrl());

    int closes = 0;
    Dadoru::RemoteUpkeep upkeep(*m_project, [&closes] { ++closes; }, nullptr, m_thumbnails);
    upkeep.setAuthProvider(provider);
    ASSERT_TRUE(upkeep.tokenTimer().isActive());
    EXPECT_LE(upkeep.tokenTimer().interval(), 3200);

    // The timer renews the token with the server while the first one is still valid, without asking anyone.
    ASSERT_TRUE(TestSupport::eventually([&] { return provider->accessToken(projectUrl())->token != first.token && !upkeep.tokenRenewalRunning(); }));
    EXPECT_LT(std::chrono::system_clock::now(), first.expiry);
    EXPECT_EQ(login.dialogs(), 1);
    EXPECT_TRUE(Network::getProjectPermissions(projectUrl(), *provider, nullptr)) << "the renewed token is accepted";
    EXPECT_TRUE(upkeep.tokenTimer().isActive());

    // The server refuses the next renewal: the user is asked to log in again, and a cancelled login closes the project.
    struct Case
    {
        bool logsIn;
        int closes;
    };
    for (Case const c : {Case{true, 0}, Case{false, 1}})
    {
        closes = 0;
        // A renewal the timer sent before the fault would pass.
        ASSERT_TRUE(TestSupport::eventually([&upkeep] { return !upkeep.tokenRenewalRunning(); }));
        m_server.addFault(QJsonObject{{"route", "/api/v1/token"}, {"status", 400}, {"body", R"({"error": "invalid_grant"})"}, {"count", 1}});
        DialogAnswer again([&c](Network::LoginDialog& dialog) { return c.logsIn ? enterCredentials(dialog, "ana", "secret-a") : int(QDialog::Rejected); });
        upkeep.refreshToken();
        ASSERT_TRUE(TestSupport::eventually([&upkeep] { return !upkeep.tokenRenewalRunning(); }));
        EXPECT_EQ(again.dialogs(), 1) << c.logsIn;
        EXPECT_EQ(closes, c.closes) << c.logsIn;
        EXPECT_EQ(upkeep.tokenTimer().isActive(), c.logsIn);
    }
}

// A token that ran out while nobody could renew it (the project chooser waited longer than the token lives) costs one
// renewal, not a failed opening.
TEST_F(RemoteUpkeepServerTest, ARequestRefusedForAnExpiredTokenIsRepeatedOnceWithARenewedToken)
{
    m_server.configure(QJsonObject{{"token_lifetime", 1}});
    auto const provider = std::make_shared<DadoruAuthorizationProvider>(m_server.url(), std::nullopt);
    DialogAnswer login([](Network::LoginDialog& dialog) { return enterCredentials(dialog, "ana", "secret-a"); });
    ASSERT_TRUE(provider->acquireAuthorization(projectUrl(), ""));
    std::string const first = provider->accessToken(projectUrl())->token;
    m_server.configure(QJsonObject{{"token_lifetime", 300}});
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));

    std::unique_ptr<Project> const opened = Project::loadRemoteProject(projectUrl().string(), provider, nullptr);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->descriptors.size(), 1u);
    EXPECT_NE(provider->accessToken(projectUrl())->token, first);
    EXPECT_EQ(login.dialogs(), 1) << "nobody was asked";

    // A renewal the server refuses leaves the request refused, once.
    m_server.configure(QJsonObject{{"token_lifetime", 1}});
    ASSERT_TRUE(provider->refreshAuthorization(projectUrl(), 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    m_server.addFault(QJsonObject{{"route", "/api/v1/token"}, {"status", 400}, {"body", R"({"error": "invalid_grant"})"}});
    EXPECT_FALSE(Network::queryLatestProjectEventTimestamp(projectUrl(), *provider));
    m_server.clearFaults();
    EXPECT_FALSE(provider->accessToken(projectUrl())) << "the refused token is gone";
}

class RemoteUpkeepRequestsTest : public RemoteUpkeepServerTest
{
protected:
    QStringList serverArguments() const override { return {"--log-requests"}; }
};

TEST_F(RemoteUpkeepRequestsTest, TheFirstEventPollCarriesTheProjectsTokenAndEventsArriveAtOnce)
{
    auto const latest = Network::queryLatestProjectEventTimestamp(projectUrl(), *m_provider);
    ASSERT_TRUE(latest);
    m_project->latestEventTimestamp = *latest;
    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr, m_thumbnails);
    m_server.runScript("assert client('ana').put('" + m_projectPath + "/datasets/" + m_datasetId.toStdString() +
                       "', {'name': 'live'}).status in (200, 204)\nresult = {}");
    EXPECT_TRUE(TestSupport::eventually([this] { return m_descriptor->name == "live"; }, 5000));
    QStringList const polls = m_server.loggedRequests().filter("/events?");
    ASSERT_FALSE(polls.isEmpty());
    EXPECT_TRUE(polls.filter("\" 401 ").isEmpty()) << polls.join("\n").toStdString();
}

TEST_F(RemoteUpkeepServerTest, AServerThatStopsAnsweringIsToldAndSoIsItsReturn)
{
    Dadoru::RemoteUpkeep upkeep(*m_project, [] {}, nullptr, m_thumbnails);
    std::vector<bool> reachable;
    upkeep.serverReachabilityChanged.connect([&reachable](bool value) { reachable.push_back(value); });
    m_server.stop();
    ASSERT_TRUE(TestSupport::eventually([&] { return !reachable.empty(); }, 10000));
    EXPECT_EQ(reachable, std::vector<bool>{false});
    ASSERT_EQ(m_server.restart(), "");
    ASSERT_TRUE(TestSupport::eventually([&] { return reachable.size() == 2; }, 10000));
    EXPECT_EQ(reachable, (std::vector<bool>{false, true}));
    EXPECT_TRUE(m_dialogs->seen().empty()) << "nobody is asked to log in for an outage";
}

TEST_F(RemoteUpkeepServerTest, InstructionImagesComeFromTheServerOncePerDocument)
{
    std::string const file = m_projectPath + "/instructions/files/a.png";
    m_server.runScript("from helpers import png\nc = client('ana')\n"
                       "assert c.put('" + file + "', png(6, 3)).status == 204\n"
                       "assert c.put('" + m_projectPath + "/instructions', '<p>Remote rules</p><img src=\"" + file + "\">').status == 204\n"
                       "result = {}");
    Dadoru::InstructionsTextDocument document(*m_project);
    document.setHtml(m_project->loadInstructions());
    EXPECT_TRUE(document.toPlainText().contains("Remote rules"));
    // The picture is fetched and decoded off this thread: the first ask finds none yet.
    EXPECT_TRUE(document.resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(file))).value<QImage>().isNull());
    ASSERT_TRUE(TestSupport::eventually([&] {
        QCoreApplication::processEvents();
        return !document.readingImages();
    }));
    EXPECT_EQ(document.resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(file))).value<QImage>().size(), QSize(6, 3));
    int const reads = document.imagesRead();
    document.resource(QTextDocument::ImageResource, QUrl(QString::fromStdString(file)));
    EXPECT_EQ(document.imagesRead(), reads);
}

}    // namespace
}    // namespace Ombrelix::Testing
