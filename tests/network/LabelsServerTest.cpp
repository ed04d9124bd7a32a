// The client against the labels-server stand-in (server/labels_server.py), started by each test on 127.0.0.1.
#include "network/DatasetEndpoints.h"
#include "network/ProjectEndpoints.h"
#include "network/ProjectEvents.h"
#include "network/RemoteEventListener.h"
#include "network/ServerCheck.h"

#include "sdk/net/OAuth2.h"

#include "tests/network/ServerFixture.h"

#include "tests/support/TestSupport.h"

#include <QJsonArray>

#include <condition_variable>
#include <cstdlib>
#include <thread>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Builds a rule that makes the server answer requests matching the route pattern with the given
// status and body. The pattern is a regular expression, so callers escape "?" and "."; a count of
// 0 leaves the key out of the rule.
QJsonObject fault(char const* route, int status, std::string const& body, int count = 0)
{
    QJsonObject rule{{"route", route}, {"status", status}, {"body", QString::fromStdString(body)}};
    if (count > 0)
        rule.insert("count", count);
    return rule;
}

// Measured on the steady clock, so a change of the system time cannot disturb the limits checked
// with it.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

/// The events a listener emitted, as "<type> <timestamp>" and "resync <last> <timestamp>".
class EventLog
{
public:
    // The lambdas hold this while the connections last as long as the listener, so the listener
    // must have stopped emitting before the log is destroyed.
    explicit EventLog(Network::RemoteEventListener& listener)
    {
        // A direct connection runs the lambda in the emitting thread. An automatic one would queue
        // a signal from another thread to the listener's thread, which waitFor blocks, and the
        // entry would not arrive in time.
        QObject::connect(
            &listener, &Network::RemoteEventListener::eventReceived, &listener,
            [this](int timestamp, QJsonObject const& event) { add(event.value("type").toString().toStdString() + " " + std::to_string(timestamp)); },
            Qt::DirectConnection);
        QObject::connect(
            &listener, &Network::RemoteEventListener::resyncNeeded, &listener,
            [this](int last, int timestamp) { add("resync " + std::to_string(last) + " " + std::to_string(timestamp)); }, Qt::DirectConnection);
    }

    // Waits until the log holds at least count entries since its creation, so a later call must
    // count the earlier entries too. When the limit passes it returns what has arrived, and the
    // caller's comparison then shows what is missing.
    std::vector<std::string> waitFor(std::size_t count, std::chrono::seconds limit = 10s)
    {
        std::unique_lock lock(m_mutex);
        // The predicate is tested before the first wait, so entries that came in before the call
        // count as well, and a spurious wake-up does not end the wait.
        m_changed.wait_for(lock, limit, [&] { return m_entries.size() >= count; });
        return m_entries;
    }

private:
    void add(std::string entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        m_changed.notify_all();
    }

    // Guards m_entries, which is written in the emitting thread and copied in the waiting one.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

}    // namespace

// Checks the running server as it is first, then replaces its info answer once per case to reach
// the other verdicts.
TEST_F(LabelsServerTest, ServerCheck)
{
    Filesystem::Url const server(m_server.url());
    Network::ServerStatus const status = Network::checkServer(server, nullptr);
    EXPECT_EQ(status.status, Network::ServerStatus::Compatible) << status.message;
    EXPECT_EQ(status.message, "");
    auto const info = Network::getServerInfo(server);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Zezove Divera");
    EXPECT_FALSE(info->supportedDataSourceLoaders.empty());

    struct Case
    {
        std::string body;
        int status;
        std::int32_t expected;
    };
    // Versions 1.0.3 and 1.2.0 still pass with a warning, 2.0.0 is too high and 0.9 too low. A
    // version that is not a number and a page that is not JSON both mean a foreign server, while a
    // 404 counts as unreachable although something answered.
    for (Case const& c : {Case{R"({"name": "Zezove Divera", "version": "1.0.3"})", 200, Network::ServerStatus::VersionWarning},
                          Case{R"({"name": "Zezove Divera", "version": "1.2.0", "version_warnings": ["Tags are read-only"]})", 200,
                               Network::ServerStatus::VersionWarning},
                          Case{R"({"name": "Zezove Divera", "version": "2.0.0"})", 200, Network::ServerStatus::VersionTooHigh},
                          Case{R"({"name": "Zezove Divera", "version": "0.9"})", 200, Network::ServerStatus::VersionTooLow},
                          Case{R"({"name": "Zezove Divera", "version": "one"})", 200, Network::ServerStatus::NotADadoruServer},
                          Case{"<html>Welcome</html>", 200, Network::ServerStatus::NotADadoruServer},
                          Case{R"({"detail": "Not Found"})", 404, Network::ServerStatus::Unreachable}})
    {
        // The pattern matches only if the check sends client_version=4.5; otherwise the server's
        // real answer would come through and the expectation would fail. The count of 1 uses the
        // rule up before the next case adds its own.
        m_server.addFault(fault("^/api/v1/info\\?client_version=4\\.5$", c.status, c.body, 1));
        EXPECT_EQ(Network::checkServer(server, nullptr).status, c.expected) << c.body;
    }
}

// Walks the device flow in its required order: the authorization request yields the device code,
// polling with that code yields the token, and the token must then open a real project request.
TEST_F(LabelsServerTest, DeviceFlowTokenWorksForRequests)
{
    int const project = m_server.createProject("ana", "Device").value("project").toInt();
    Network::OAuth2::DeviceFlowConfig const config{m_server.url() + "/oidc/device/auth", m_server.url() + "/oidc/token", "ombrelix-dadoru", ""};
    auto const authorization = Network::OAuth2::requestDeviceAuthorization(config);
    ASSERT_TRUE(authorization) << authorization.error().message();
    EXPECT_FALSE(authorization->userCode.empty());
    auto const token = Network::OAuth2::pollDeviceToken(config, authorization->deviceCode);
    ASSERT_TRUE(token) << token.error().message();

    // The token is registered under the server's address, and the project URL below begins with
    // that address.
    Network::StaticAuthorizationProvider provider;
    provider.addAuthorization(Filesystem::Url(m_server.url()), token->token);
    auto const permissions = Network::getProjectPermissions(Filesystem::Url(m_server.projectUrl(project)), provider, nullptr);
    ASSERT_TRUE(permissions) << "test mode approves the code for the first user, the project's owner";
    EXPECT_TRUE(permissions->canEditConfig);
}

TEST_F(LabelsServerTest, PermissionsOfOwnerMemberAndStranger)
{
    int const project = m_server.createProject("ana", "Liver study").value("project").toInt();
    // The project's creator grants ben a single right, so the checks below can tell whether the
    // rights are read one by one or all taken from one flag.
    m_server.runScript("client('ana').put('/api/v1/projects/" + std::to_string(project) + "/permissions/ben', {'can_annotate': True})");
    Filesystem::Url const projectUrl(m_server.projectUrl(project));

    auto const owner = Network::getProjectPermissions(projectUrl, *m_server.login("ana", "secret-a"), nullptr);
    ASSERT_TRUE(owner);
    EXPECT_TRUE(owner->canDelete && owner->canEditConfig && owner->canAddData && owner->canEditData && owner->canDeleteData && owner->canAnnotate);
    EXPECT_GT(owner->userId, 0);

    auto const member = Network::getProjectPermissions(projectUrl, *m_server.login("ben", "secret-b"), nullptr);
    ASSERT_TRUE(member);
    EXPECT_TRUE(member->canAnnotate);
    // Negating the whole chain requires every one of these rights to be missing.
    EXPECT_FALSE(member->canDelete || member->canEditConfig || member->canAddData || member->canEditData || member->canDeleteData);
    EXPECT_NE(member->userId, owner->userId);

    auto const stranger = Network::getProjectPermissions(projectUrl, *m_server.login("cai", "secret-c"), nullptr);
    EXPECT_FALSE(stranger) << "no record: the caller opens the project without rights";

    // A provider without any entry. Unlike cai, who is logged in but has no record, this request
    // fails with a status that the caller can read from the error.
    Network::StaticAuthorizationProvider const anonymous;
    auto const unauthorised = Network::getProjectPermissions(projectUrl, anonymous, nullptr);
    ASSERT_FALSE(unauthorised);
    EXPECT_EQ(unauthorised.error().status(), 401);
}

// An empty list stands both for a user without projects and for an answer that was rejected, so
// the last check must show that the list returns once the faults are used up.
TEST_F(LabelsServerTest, ProjectListAndItsRejectionCases)
{
    int const first = m_server.createProject("ana", "Liver study").value("project").toInt();
    int const second = m_server.createProject("ana", "Lung study").value("project").toInt();
    Filesystem::Url const server(m_server.url());
    auto const ana = m_server.login("ana", "secret-a");
    auto projects = Network::getProjectList(server, *ana);
    // Sorted so that the comparison does not depend on the order in which the server lists the
    // projects.
    std::sort(projects.begin(), projects.end());
    EXPECT_EQ(projects, (std::vector<Network::ServerProject>{{"Liver study", std::to_string(first), "ana"}, {"Lung study", std::to_string(second), "ana"}}));
    EXPECT_TRUE(Network::getProjectList(server, *m_server.login("ben", "secret-b")).empty()) << "ben is a member of nothing";

    // One bad entry discards the whole list: the first body holds a valid project "A" beside one
    // whose name is a number, and the result is still empty. An id given as text, an object in
    // place of the array and entries that are numbers are rejected too.
    for (std::string const& body : {std::string(R"([{"name": "A", "id": 1}, {"name": 7, "id": 2}])"), std::string(R"([{"name": "A", "id": "1"}])"),
                                    std::string(R"({"name": "A", "id": 1})"), std::string("[1, 2]")})
    {
        m_server.addFault(fault("^/api/v1/projects/$", 200, body, 1));
        EXPECT_TRUE(Network::getProjectList(server, *ana).empty()) << body;
    }
    m_server.addFault(fault("^/api/v1/projects/$", 503, "{}", 1));
    EXPECT_TRUE(Network::getProjectList(server, *ana).empty());
    // Both projects are back, so the empty lists above came from the injected answers and not from
    // a broken login or server.
    EXPECT_EQ(Network::getProjectList(server, *ana).size(), 2u);
}

// Follows two datasets through the life of a lock. The first is taken, renewed, contested,
// released and passed on to ben; the second gets a lock short enough to run out during the test.
TEST_F(LabelsServerTest, LocksTakenRenewedRefusedReleasedAndExpired)
{
    QJsonObject const created = m_server.createProject("ana", "Locks", 2);
    int const project = created.value("project").toInt();
    std::string const dataset = std::to_string(created.value("datasets").toArray().at(0).toInt());
    std::string const other = std::to_string(created.value("datasets").toArray().at(1).toInt());
    m_server.runScript("client('ana').put('/api/v1/projects/" + std::to_string(project) + "/permissions/ben', {'can_annotate': True})");
    Filesystem::Url const projectUrl(m_server.projectUrl(project));
    auto const ana = m_server.login("ana", "secret-a");
    auto const ben = m_server.login("ben", "secret-b");

    std::optional<DatasetLock> const taken = Network::lockDataset(projectUrl, dataset, "AnaToken000001", *ana);
    ASSERT_TRUE(taken);
    // The lock should last 180 seconds from now; the tolerance of 3 seconds covers the time the
    // request took.
    EXPECT_NEAR(std::chrono::duration<double>(taken->expiresAt - std::chrono::system_clock::now()).count(), 180.0, 3.0);
    // The same token asks again while the lock is held, which extends it instead of being refused.
    std::optional<DatasetLock> const renewed = Network::lockDataset(projectUrl, dataset, "AnaToken000001", *ana);
    ASSERT_TRUE(renewed);
    EXPECT_GE(renewed->expiresAt, taken->expiresAt);

    EXPECT_FALSE(Network::lockDataset(projectUrl, dataset, "BenToken000001", *ben)) << "held by ana";
    // The token identifies the holder, not the user: ana herself is refused when she comes with a
    // different one.
    EXPECT_FALSE(Network::lockDataset(projectUrl, dataset, "AnaToken000002", *ana)) << "held with another token";
    EXPECT_FALSE(Network::unlockDataset(projectUrl, dataset, "BenToken000001", *ben));
    // Asked after the refused unlock, so the single entry under ana's name also proves that ben's
    // attempt did not release the lock.
    auto const holders = Network::getLocksState(projectUrl, *ben);
    ASSERT_TRUE(holders);
    ASSERT_EQ(holders->size(), 1u);
    EXPECT_EQ((*holders)[0].datasetId.toStdString(), dataset);
    EXPECT_EQ((*holders)[0].name, "ana");
    EXPECT_LT(std::abs((*holders)[0].since.secsTo(QDateTime::currentDateTimeUtc())), 60) << "the server says since when";

    EXPECT_TRUE(Network::unlockDataset(projectUrl, dataset, "AnaToken000001", *ana));
    // The fallback has one element, so a failed request gives size 1 and cannot pass for an empty
    // list of locks.
    EXPECT_EQ(Network::getLocksState(projectUrl, *ben).value_or(std::vector<DatasetLockHolder>(1)).size(), 0u);
    EXPECT_TRUE(Network::lockDataset(projectUrl, dataset, "BenToken000001", *ben));

    // Set before the second dataset is locked for the first time, so that its lock gets the
    // duration of one second.
    m_server.configure({{"lock_duration", 1}});
    std::optional<DatasetLock> const shortLock = Network::lockDataset(projectUrl, other, "AnaToken000003", *ana);
    ASSERT_TRUE(shortLock);
    // The tolerance equals the duration, so any remaining time from 0 to 2 seconds is accepted.
    EXPECT_NEAR(std::chrono::duration<double>(shortLock->expiresAt - std::chrono::system_clock::now()).count(), 1.0, 1.0);
    // Waits well past the one second, so that rounding on the server cannot keep the lock alive.
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(Network::lockDataset(projectUrl, other, "BenToken000002", *ben)) << "the expired lock is free again";

    auto ids = Network::getDatasetIds(projectUrl, *ana, std::nullopt);
    std::sort(ids.begin(), ids.end());
    std::vector<std::string> expected{dataset, other};
    // The ids are sorted as text, where "10" comes before "9", so the expected list needs the same
    // sort rather than the order of creation.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected);
}

TEST_F(LabelsServerTest, ListenerFollowsTheProjectStream)
{
    QJsonObject const created = m_server.createProject("ana", "Events", 1);
    int const project = created.value("project").toInt();
    std::string const dataset = std::to_string(created.value("datasets").toArray().at(0).toInt());
    Filesystem::Url const projectUrl(m_server.projectUrl(project));
    auto const ana = m_server.login("ana", "secret-a");
    // Read before the listener is created and handed to it as its starting point, so that the
    // upload is not reported again.
    auto const latest = Network::queryLatestProjectEventTimestamp(projectUrl, *ana);
    ASSERT_TRUE(latest);
    EXPECT_GE(*latest, 1) << "the upload was an event";

    Network::RemoteEventListener listener(projectUrl.string(), *latest);
    EventLog events(listener);
    // Started before it has a provider, while the outage test sets the provider first; events must
    // arrive in both orders.
    listener.start();
    listener.setAuthProvider(ana);
    ASSERT_TRUE(Network::lockDataset(projectUrl, dataset, "AnaToken000001", *ana));
    ASSERT_TRUE(Network::unlockDataset(projectUrl, dataset, "AnaToken000001", *ana));
    // Events are numbered without gaps. If the latest is 1, the lock becomes "7 2" and the unlock
    // "8 3".
    int const first = *latest + 1;
    EXPECT_EQ(events.waitFor(2), (std::vector<std::string>{"7 " + std::to_string(first), "8 " + std::to_string(first + 1)}));

    // A stream that skips numbers asks for a re-sync and goes on from the largest number. The listener is stopped
    // meanwhile, so that its next poll is the one that meets the fault.
    listener.stop();
    // Leaves out two numbers: with first at 2 the listener has seen 3 and now meets 6, which gives
    // "resync 3 6" followed by the event itself as "3 6".
    m_server.addFault(fault("/events\\?blocking=true", 200, "[{\"timestamp\": " + std::to_string(first + 4) + ", \"type\": \"3\"}]", 1));
    listener.start();
    // The count of 4 includes the two entries from before the stop. The resync entry names first +
    // 1 as the last number, so the listener kept its position while it was stopped.
    EXPECT_EQ(events.waitFor(4), (std::vector<std::string>{"7 " + std::to_string(first), "8 " + std::to_string(first + 1),
                                                          "resync " + std::to_string(first + 1) + " " + std::to_string(first + 4),
                                                          "3 " + std::to_string(first + 4)}));

    // Stopping while the server holds the poll.
    std::this_thread::sleep_for(500ms);
    // Timed because stop must break off the waiting request rather than sit out the server's
    // answer.
    Clock::time_point const start = Clock::now();
    listener.stop();
    EXPECT_LT(secondsSince(start), 1.5);
}

TEST_F(LabelsServerTest, ListenerRetriesWhileTheServerIsDown)
{
    int const project = m_server.createProject("ana", "Outage", 1).value("project").toInt();
    QJsonObject const created = m_server.runScript("result = {'datasets': [d['id'] for d in client('ana').get('/api/v1/projects/" +
                                                   std::to_string(project) + "/datasets').json()]}");
    std::string const dataset = std::to_string(created.value("datasets").toArray().at(0).toInt());
    Filesystem::Url const projectUrl(m_server.projectUrl(project));
    auto const ana = m_server.login("ana", "secret-a");
    int const latest = *Network::queryLatestProjectEventTimestamp(projectUrl, *ana);

    Network::RemoteEventListener listener(projectUrl.string(), latest);
    EventLog events(listener);
    listener.setAuthProvider(ana);
    listener.start();
    // Gives the listener time to have a poll under way when the server goes down.
    std::this_thread::sleep_for(500ms);
    m_server.stop();
    std::this_thread::sleep_for(2s);
    // An empty string means that the server came up again. The project, its login and the
    // numbering of its events must survive the restart, since the rest of the test goes on using
    // them.
    ASSERT_EQ(m_server.restart(), "");

    // Three more failures, about a second apart, before the poll that carries the event. (The first poll after the
    // outage does not wait for news, so that the server's return is noticed at once.)
    m_server.addFault(fault("/events\\?blocking=", 503, R"({"detail": "maintenance"})", 3));
    // Locked after the fault is in place; the other way round, the event could be delivered before
    // the three failures.
    ASSERT_TRUE(Network::lockDataset(projectUrl, dataset, "AnaToken000001", *ana));
    Clock::time_point const locked = Clock::now();
    // Exactly one entry: the failed polls neither repeat the event nor cause a resync.
    EXPECT_EQ(events.waitFor(1), std::vector<std::string>{"7 " + std::to_string(latest + 1)});
    // The lower bound shows that the listener pauses between failures instead of asking again at
    // once, the upper one that three failures do not stretch the pause much beyond a second each.
    EXPECT_GT(secondsSince(locked), 1.8);
    EXPECT_LT(secondsSince(locked), 6.0);
    listener.stop();
}

// Uses a server of its own instead of the shared fixture, because it has to start with a
// certificate. It skips itself when the server's dependencies are not installed.
TEST(LabelsServerHttps, RequestsTrustTheCertificateBundle)
{
    if (std::string const missing = ServerFixture::missingDependency(); !missing.empty())
        GTEST_SKIP() << missing;
    // Declared before the server so that the certificate and key files outlive the process that
    // was started with them.
    QTemporaryDir certificates;
    TestSupport::ProcessResult const made =
        TestSupport::runPython("import sys; sys.path.insert(0, sys.argv[1]); from testing import make_self_signed_certificate; "
                               "make_self_signed_certificate(sys.argv[2])",
                               {TestSupport::sourceDir() + "/server", certificates.path()});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    ServerFixture server;
    std::string const failure = server.start({"ana:secret-a"}, {"--cert", certificates.filePath("cert.pem"), "--key", certificates.filePath("key.pem")});
    ASSERT_EQ(failure, "");
    // Searching backwards from position 0 makes this a test for the prefix; without it the probe
    // might succeed over plain HTTP and prove nothing about certificates.
    ASSERT_EQ(server.url().rfind("https://", 0), 0u);

    QStringList const trusted = runRequestProbe(certificates.filePath("cert.pem"), {QString::fromStdString(server.url() + "/api/v1/info")});
    ASSERT_EQ(trusted.size(), 1);
    EXPECT_TRUE(trusted[0].startsWith("200 ")) << trusted[0].toStdString();
    EXPECT_TRUE(trusted[0].contains("Zezove Divera"));
    // The same address without the bundle must fail with an empty body, which shows that the
    // bundle is what made the first request succeed.
    EXPECT_EQ(runRequestProbe("", {QString::fromStdString(server.url() + "/api/v1/info")}), QStringList{"500 "});
}
