#include "network/DatasetEndpoints.h"
#include "sdk/net/TransferPolicy.h"

#include "tests/network/LoopbackResponder.h"
#include "tests/network/NetworkTestSupport.h"

#include "sdk/net/StaticAuthorizationProvider.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <thread>
#include <tuple>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using namespace std::chrono_literals;

namespace {

class DatasetEndpoints : public ::testing::Test
{
protected:
    /// Answers with `reply` unless a path has its own.
    void answer(HttpReply reply) { m_default = std::move(reply); }
    void answer(std::string const& target, HttpReply reply) { m_replies[target] = std::move(reply); }

    Filesystem::Url projectUrl() const { return Filesystem::Url(m_responder.url() + "/api/v1/projects/4"); }
    std::vector<HttpExchange> exchanges() const { return m_responder.exchanges(); }

    std::map<std::string, HttpReply> m_replies;
    HttpReply m_default = HttpReply::json(200, "{}");
    LoopbackResponder m_responder{[this](HttpExchange const& exchange) {
        auto const found = m_replies.find(exchange.target);
        return found == m_replies.end() ? m_default : found->second;
    }};
    Network::StaticAuthorizationProvider m_provider;
    ThreadRequests m_requests;
};

double secondsFromNow(std::chrono::system_clock::time_point when)
{
    return std::chrono::duration<double>(when - std::chrono::system_clock::now()).count();
}

}    // namespace

TEST_F(DatasetEndpoints, LocksLastWhatTheServerSays)
{
    answer(HttpReply::json(200, R"({"expires_in": 60})"));
    std::optional<DatasetLock> const lock = Network::lockDataset(projectUrl(), "7", "AbCdEfGh123456", m_provider);
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->token, "AbCdEfGh123456");
    EXPECT_NEAR(secondsFromNow(lock->expiresAt), 60.0, 2.0);
    EXPECT_EQ(exchanges()[0].method, "PUT");
    EXPECT_EQ(exchanges()[0].target, "/api/v1/projects/4/datasets/7/lock/AbCdEfGh123456");
    EXPECT_EQ(exchanges()[0].header("content-length"), "0");

    answer(HttpReply::json(200, R"({"expires_in": "soon"})"));
    EXPECT_NEAR(secondsFromNow(Network::lockDataset(projectUrl(), "7", "AbCdEfGh123456", m_provider)->expiresAt), 180.0, 2.0);

    answer(HttpReply::json(200, ""));
    EXPECT_NEAR(secondsFromNow(Network::lockDataset(projectUrl(), "7", "AbCdEfGh123456", m_provider)->expiresAt), 180.0, 2.0);
}

TEST_F(DatasetEndpoints, RefusedLocksAndReleases)
{
    LogCapture log(Log::Warning);
    answer(HttpReply::json(423, R"({"detail": "locked"})"));
    EXPECT_FALSE(Network::lockDataset(projectUrl(), "7", "tok", m_provider));
    answer(HttpReply::json(409, R"({"detail": "locked"})"));
    EXPECT_FALSE(Network::lockDataset(projectUrl(), "7", "tok", m_provider));
    EXPECT_FALSE(Network::unlockDataset(projectUrl(), "7", "tok", m_provider));
    answer(HttpReply::json(200, "{}"));
    EXPECT_TRUE(Network::unlockDataset(projectUrl(), "7", "tok", m_provider));
    EXPECT_EQ(exchanges().back().method, "DELETE");

    std::optional<DatasetLock> withoutHandle = DatasetLock{};
    std::thread([&] { withoutHandle = Network::lockDataset(projectUrl(), "7", "tok", m_provider); }).join();
    EXPECT_FALSE(withoutHandle);
    EXPECT_EQ(exchanges().size(), 4u) << "a thread without handle sends nothing";

    // An answer that never comes is a time-out, not a server error.
    std::chrono::seconds const stall = Network::stallTimeout();
    Network::setStallTimeout(std::chrono::seconds(1));
    HttpReply held = HttpReply::json(200, "{}");
    held.delay = std::chrono::milliseconds(4000);
    answer(held);
    auto const unanswered = Network::requestDatasetLock(projectUrl(), "7", "tok", m_provider);
    Network::setStallTimeout(stall);
    EXPECT_FALSE(unanswered);

    std::vector<std::string> expected{"Failed to acquire dataset lock (HttpCode Unknown Status)", "Failed to acquire dataset lock (HttpCode Conflict)",
                                      "Failed to release dataset lock (HttpCode Conflict)", "Failed to acquire dataset lock (not sent)",
                                      "Failed to acquire dataset lock (time-out: the server did not answer in time)"};
    std::vector<std::string> warnings;
    for (std::string const& line : log.lines(Log::Warning))
        if (line.rfind("Failed to", 0) == 0)
            warnings.push_back(line);
    EXPECT_EQ(warnings, expected);
}

TEST_F(DatasetEndpoints, IdentifiersAreEncodedAndLockTokensNeverLogged)
{
    LogCapture log(Log::Trace);
    answer("/api/v1/projects/4/datasets/12%2F..%2F7/lock/Secret%2FTok%20en", HttpReply::json(409, R"({"detail": "held with token Secret/Tok en"})"));
    Network::lockDataset(projectUrl(), "12/../7", "Secret/Tok en", m_provider);
    Network::unlockDataset(projectUrl(), "12/../7", "Secret/Tok en", m_provider);
    Network::getDatasetIds(projectUrl(), m_provider, std::string("1.2&blocking=true"));
    Network::getDatasetDicomInstanceUids(projectUrl(), "a?b", m_provider);
    Network::deleteDatasets(projectUrl(), {"9#x"}, m_provider);

    std::vector<std::string> targets;
    for (HttpExchange const& exchange : exchanges())
        targets.push_back(exchange.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/v1/projects/4/datasets/12%2F..%2F7/lock/Secret%2FTok%20en",
                                                 "/api/v1/projects/4/datasets/12%2F..%2F7/lock/Secret%2FTok%20en",
                                                 "/api/v1/projects/4/datasets?seriesInstanceUID=1.2%26blocking%3Dtrue",
                                                 "/api/v1/projects/4/datasets/a%3Fb/uids", "/api/v1/projects/4/datasets/9%23x"}));
    EXPECT_TRUE(log.contains("/lock/<REMOVED_TOKEN>"));
    EXPECT_FALSE(log.contains("Secret/Tok en"));
    EXPECT_FALSE(log.contains("Secret%2FTok%20en"));
}

TEST_F(DatasetEndpoints, DatasetListings)
{
    LogCapture log(Log::Warning);
    answer(HttpReply::json(200, R"([{"id": 4}, {"name": "x"}, {"id": 12}])"));
    EXPECT_EQ(Network::getDatasetIds(projectUrl(), m_provider, std::string("1.2.840.1")), (std::vector<std::string>{"4", "12"}));
    EXPECT_EQ(exchanges().back().target, "/api/v1/projects/4/datasets?seriesInstanceUID=1.2.840.1");
    EXPECT_EQ(log.count("Returned JSON is missing an id field"), 1u);

    answer(HttpReply::json(200, R"({"id": 4})"));
    EXPECT_TRUE(Network::getDatasetIds(projectUrl(), m_provider, std::nullopt).empty());
    EXPECT_EQ(exchanges().back().target, "/api/v1/projects/4/datasets");
    EXPECT_EQ(log.count("Returned JSON is missing an id field"), 1u);

    answer(HttpReply::json(200, R"({"instance_uids": [{"sop_class_uid": "a", "sop_instance_uid": "b"}, {"sop_instance_uid": "c"},
                                                       {"sop_class_uid": "d"}]})"));
    EXPECT_EQ(Network::getDatasetDicomInstanceUids(projectUrl(), "7", m_provider), (std::vector<std::pair<std::string, std::string>>{{"a", "b"}}));
    EXPECT_EQ(exchanges().back().target, "/api/v1/projects/4/datasets/7/uids");
    EXPECT_EQ(log.count("Returned JSON is missing an sop_class_uid field"), 1u);
    EXPECT_EQ(log.count("Returned JSON is missing an sop_instance_uid field"), 1u);

    answer(HttpReply::json(200, R"([{"dataset": 3, "user_id": 2, "user_name": "ben", "locked_since": "2026-03-01T09:05:00.000Z"},
                                    {"dataset": 4, "user_name": "cai", "display_name": "Cai Ito"}, {}])"));
    auto const holders = Network::getLocksState(projectUrl(), m_provider);
    ASSERT_TRUE(holders);
    ASSERT_EQ(holders->size(), 3u);
    EXPECT_EQ(std::make_tuple((*holders)[0].datasetId, (*holders)[0].userId, (*holders)[0].name), std::make_tuple(QString("3"), 2, QString("ben")));
    EXPECT_EQ((*holders)[0].since, QDateTime(QDate(2026, 3, 1), QTime(9, 5), Qt::UTC));
    EXPECT_EQ((*holders)[1].name, "Cai Ito") << "the display name wins";
    EXPECT_FALSE((*holders)[1].since.isValid());
    EXPECT_EQ(std::make_tuple((*holders)[2].datasetId, (*holders)[2].userId, (*holders)[2].name), std::make_tuple(QString("-1"), -1, QString()));
    answer(HttpReply::json(200, R"({"dataset": 3})"));
    EXPECT_FALSE(Network::getLocksState(projectUrl(), m_provider));
    EXPECT_EQ(log.count("Unexpected output in /locks call"), 1u);

    answer(HttpReply::json(500, "{}"));
    EXPECT_TRUE(Network::getDatasetIds(projectUrl(), m_provider, std::nullopt).empty());
    EXPECT_TRUE(Network::getDatasetDicomInstanceUids(projectUrl(), "7", m_provider).empty());
    EXPECT_FALSE(Network::getLocksState(projectUrl(), m_provider));
    EXPECT_EQ(log.count("Could not get dataset ids"), 2u);
    EXPECT_EQ(log.count("Failed to retrieve lock state"), 1u);
}

TEST_F(DatasetEndpoints, DeletionGoesOnAfterAFailure)
{
    LogCapture log(Log::Warning);
    answer("/api/v1/projects/4/datasets/2", HttpReply::json(403, "{}"));
    answer("/api/v1/projects/4/datasets/4", HttpReply::json(409, "{}"));
    std::vector<Network::DatasetDeletion> const results = Network::deleteDatasets(projectUrl(), {"1", "2", "3", "4"}, m_provider);
    ASSERT_EQ(exchanges().size(), 4u);
    for (HttpExchange const& exchange : exchanges())
        EXPECT_EQ(exchange.method, "DELETE");
    EXPECT_EQ(log.count("Request to delete dataset with ID"), 2u);
    EXPECT_TRUE(log.contains("Request to delete dataset with ID 2 failed"));

    ASSERT_EQ(results.size(), 4u);
    std::vector<std::pair<QString, bool>> outcomes;
    for (Network::DatasetDeletion const& result : results)
        outcomes.emplace_back(result.datasetId, result.deleted());
    EXPECT_EQ(outcomes, (std::vector<std::pair<QString, bool>>{{"1", true}, {"2", false}, {"3", true}, {"4", false}}));
    EXPECT_EQ(results[1].error, "Request to delete dataset with ID 2 failed (HttpCode Forbidden)");
    EXPECT_EQ(results[3].error, "Request to delete dataset with ID 4 failed (HttpCode Conflict)");

    EXPECT_TRUE(Network::deleteDatasets(projectUrl(), {}, m_provider).empty());
    EXPECT_EQ(exchanges().size(), 4u);
}

TEST_F(DatasetEndpoints, RecordFieldsAreSentAsJson)
{
    QJsonObject const fields{{"readonly", true}};
    EXPECT_TRUE(Network::updateDatasetMetaData(projectUrl(), "5", fields, m_provider).applied());
    HttpExchange const put = exchanges().back();
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.target, "/api/v1/projects/4/datasets/5");
    EXPECT_EQ(put.header("content-type"), "application/json");
    EXPECT_EQ(put.body, QJsonDocument(fields).toJson().toStdString());

    answer(HttpReply::json(422, "{}"));
    EXPECT_FALSE(Network::updateDatasetMetaData(projectUrl(), "5", fields, m_provider).applied());
}
