#include "network/ProjectEvents.h"
#include "network/RemoteEventListener.h"

#include "tests/network/LoopbackResponder.h"
#include "tests/network/NetworkTestSupport.h"

#include "sdk/net/StaticAuthorizationProvider.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

/// A project's event endpoint: answers polls from a queue of replies, and holds them (as a long poll does) once the
/// queue is empty.
class EventStream
{
public:
    explicit EventStream(int port = 0) : m_responder([this](HttpExchange const& exchange) { return next(exchange); }, port) {}

    void push(HttpReply reply)
    {
        std::lock_guard lock(m_mutex);
        m_replies.push_back(std::move(reply));
    }
    void pushEvents(std::string const& array) { push(HttpReply::json(200, array)); }

    std::string projectUrl() const { return m_responder.url() + "/api/v1/projects/9"; }
    std::vector<std::string> targets() const
    {
        std::vector<std::string> result;
        for (HttpExchange const& exchange : m_responder.exchanges())
            result.push_back(exchange.target);
        return result;
    }
    std::vector<HttpExchange> exchanges() const { return m_responder.exchanges(); }

private:
    HttpReply next(HttpExchange const& exchange)
    {
        if (exchange.target.find("/latest_event_timestamp") != std::string::npos)
            return HttpReply::text(200, "42");
        std::lock_guard lock(m_mutex);
        if (m_replies.empty())
        {
            HttpReply held = HttpReply::json(200, "[]");
            held.delay = 60s;
            return held;
        }
        HttpReply reply = m_replies.front();
        m_replies.pop_front();
        return reply;
    }

    std::mutex m_mutex;
    std::deque<HttpReply> m_replies;
    LoopbackResponder m_responder;
};

/// What the listener emitted, in order: "event <n>" and "resync <last> <n>".
class Recorder
{
public:
    explicit Recorder(Network::RemoteEventListener& listener)
    {
        QObject::connect(
            &listener, &Network::RemoteEventListener::eventReceived, &listener,
            [this](int timestamp, QJsonObject const& event) {
                EXPECT_EQ(event.value("timestamp").toInt(), timestamp);
                add("event " + std::to_string(timestamp));
            },
            Qt::DirectConnection);
        QObject::connect(
            &listener, &Network::RemoteEventListener::resyncNeeded, &listener,
            [this](int last, int timestamp) { add("resync " + std::to_string(last) + " " + std::to_string(timestamp)); }, Qt::DirectConnection);
    }

    /// Waits until `count` signals arrived (or 5 s passed) and returns them.
    std::vector<std::string> waitFor(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 5s, [&] { return m_signals.size() >= count; });
        return m_signals;
    }

private:
    void add(std::string text)
    {
        std::lock_guard lock(m_mutex);
        m_signals.push_back(std::move(text));
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_signals;
};

std::string pollTarget(int timepoint)
{
    return "/api/v1/projects/9/events?blocking=true&timepoint=" + std::to_string(timepoint);
}

/// Waits until `condition` holds, at most `limit`.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 5000ms)
{
    Clock::time_point const end = Clock::now() + limit;
    while (!condition())
    {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}    // namespace

TEST(ProjectEvents, QueriesReadValidEventsOnly)
{
    EventStream stream;
    stream.pushEvents(R"([{"timestamp": 8, "type": "dataset_added"}, 5, {"type": "x"}, {"timestamp": 0}, {"timestamp": 2.5}, {"timestamp": 9}])");
    stream.push(HttpReply::json(401, R"({"detail": "expired"})"));
    ThreadRequests requests;
    Network::StaticAuthorizationProvider const provider;
    LogCapture log(Log::Warning);

    auto const events = Network::queryProjectEvents(Filesystem::Url(stream.projectUrl()), 7, false, provider, nullptr);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 2u);
    EXPECT_EQ((*events)[0].timestamp, 8);
    EXPECT_EQ((*events)[0].event.value("type").toString(), "dataset_added");
    EXPECT_EQ((*events)[1].timestamp, 9);
    EXPECT_EQ(log.count("Event is not a json object"), 1u);
    EXPECT_EQ(log.count("Invalid event timestamp"), 3u);
    EXPECT_EQ(stream.targets()[0], "/api/v1/projects/9/events?blocking=false&timepoint=7");

    EXPECT_FALSE(Network::queryProjectEvents(Filesystem::Url(stream.projectUrl()), 7, false, provider, nullptr));

    auto const latest = Network::queryLatestProjectEventTimestamp(Filesystem::Url(stream.projectUrl()), provider);
    ASSERT_TRUE(latest);
    EXPECT_EQ(*latest, 42);
}

TEST(ProjectEvents, LatestTimestampFailuresGiveTheStatus)
{
    ThreadRequests requests;
    Network::StaticAuthorizationProvider const provider;
    LoopbackResponder forbidden([](HttpExchange const&) { return HttpReply::json(403, "{}"); });
    auto const refused = Network::queryLatestProjectEventTimestamp(Filesystem::Url(forbidden.url() + "/api/v1/projects/9"), provider);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), 403);

    LoopbackResponder garbage([](HttpExchange const&) { return HttpReply::text(200, "soon"); });
    EXPECT_EQ(*Network::queryLatestProjectEventTimestamp(Filesystem::Url(garbage.url() + "/api/v1/projects/9"), provider), 0);
}

TEST(ProjectEvents, EventOrder)
{
    EXPECT_EQ(Network::eventOrder(7, 8), Network::EventOrder::Next);
    EXPECT_EQ(Network::eventOrder(7, 7), Network::EventOrder::Seen);
    EXPECT_EQ(Network::eventOrder(7, 3), Network::EventOrder::Seen);
    EXPECT_EQ(Network::eventOrder(7, 9), Network::EventOrder::Gap);
    EXPECT_EQ(Network::eventOrder(0, 1), Network::EventOrder::Next);
}

TEST(RemoteEventListener, DeliversEventsInOrderAndFollowsTheLargestNumber)
{
    EventStream stream;
    stream.pushEvents(R"([{"timestamp": 8}, {"timestamp": 9}, {"timestamp": 10}])");
    stream.pushEvents(R"([5, {"type": "no number"}])");
    stream.pushEvents(R"([{"timestamp": 10}, {"timestamp": 13}, {"timestamp": 14}])");
    Network::RemoteEventListener listener(stream.projectUrl(), 7);
    Recorder recorder(listener);
    listener.start();
    listener.start();

    EXPECT_EQ(recorder.waitFor(6), (std::vector<std::string>{"event 8", "event 9", "event 10", "resync 10 13", "event 13", "event 14"}));
    ASSERT_TRUE(eventually([&] { return stream.targets().size() == 4; }));
    listener.stop();
    EXPECT_EQ(stream.targets(), (std::vector<std::string>{pollTarget(7), pollTarget(10), pollTarget(10), pollTarget(14)}))
        << "malformed events do not advance the stream; a repeated event is dropped; one thread polls";
}

TEST(RemoteEventListener, RetriesAboutOnceASecondWhileTheServerIsDown)
{
    int port = 0;
    {
        LoopbackResponder probe([](HttpExchange const&) { return HttpReply{}; });
        port = probe.port();
    }
    Network::RemoteEventListener listener("http://127.0.0.1:" + std::to_string(port) + "/api/v1/projects/9", 3);
    Recorder recorder(listener);
    listener.start();
    std::this_thread::sleep_for(1500ms);

    EventStream stream(port);
    for (int i = 0; i < 3; ++i)
        stream.push(HttpReply::json(503, R"({"detail": "maintenance"})"));
    stream.pushEvents(R"([{"timestamp": 4}])");
    Clock::time_point const back = Clock::now();
    EXPECT_EQ(recorder.waitFor(1), std::vector<std::string>{"event 4"});
    double const seconds = std::chrono::duration<double>(Clock::now() - back).count();
    EXPECT_GT(seconds, 2.5) << "three failed polls, one second apart";
    EXPECT_LT(seconds, 5.0);
    listener.stop();
}

TEST(RemoteEventListener, StopEndsAHeldPollQuickly)
{
    EventStream stream;
    Network::RemoteEventListener listener(stream.projectUrl(), 1);
    Recorder recorder(listener);
    LogCapture log(Log::Info);
    listener.start();
    ASSERT_TRUE(eventually([&] { return stream.targets().size() == 1; }));
    std::this_thread::sleep_for(300ms);

    Clock::time_point const start = Clock::now();
    listener.stop();
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.5);
    EXPECT_TRUE(log.contains("Ending 'events' loop"));
    listener.stop();

    stream.pushEvents(R"([{"timestamp": 2}])");
    listener.start();
    EXPECT_EQ(recorder.waitFor(1), std::vector<std::string>{"event 2"}) << "a restarted listener continues where it stopped";
    listener.stop();
}

TEST(RemoteEventListener, AuthorisationSetAfterStartIsUsedByTheNextPoll)
{
    LoopbackResponder server([](HttpExchange const& exchange) {
        if (exchange.header("authorization") != "Bearer fresh")
            return HttpReply::json(401, R"({"detail": "Not authenticated"})");
        HttpReply reply = HttpReply::json(200, exchange.target.find("timepoint=5") != std::string::npos ? R"([{"timestamp": 6}])" : "[]");
        if (reply.body == "[]")
            reply.delay = 60s;
        return reply;
    });
    std::string const projectUrl = server.url() + "/api/v1/projects/9";
    Network::RemoteEventListener listener(projectUrl, 5);
    Recorder recorder(listener);
    listener.start();
    ASSERT_TRUE(eventually([&] { return server.exchanges().size() >= 2; }));

    auto provider = std::make_shared<Network::StaticAuthorizationProvider>();
    provider->addAuthorization(Filesystem::Url(projectUrl), "fresh");
    listener.setAuthProvider(provider);
    EXPECT_EQ(recorder.waitFor(1), std::vector<std::string>{"event 6"});
    listener.stop();
    EXPECT_FALSE(server.exchanges()[0].hasHeader("authorization"));
}
