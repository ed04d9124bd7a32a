#include "network/ProjectEvents.h"
#include "network/Request.h"
#include "network/RequestInternal.h"

#include "tests/network/LoopbackResponder.h"
#include "tests/network/NetworkTestSupport.h"

#include "sdk/core/ScopeGuard.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "sdk/net/TransferPolicy.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <thread>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using Network::Response;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

HttpReply slowBody(std::size_t size)
{
    HttpReply reply = HttpReply::text(200, std::string(size, 'x'));
    reply.chunkSize = 16 * 1024;
    reply.pause = std::chrono::milliseconds(40);
    return reply;
}

}    // namespace

TEST(RequestLayer, ThreadWithoutHandleSendsNothingAndSaysSo)
{
    LoopbackResponder responder([](HttpExchange const&) { return HttpReply::text(200, "hello"); });
    LogCapture log;
    Response response;
    std::thread([&] { response = Network::blockingGetRequest(Filesystem::Url(responder.url() + "/x"), nullptr); }).join();

    EXPECT_EQ(response.status, 0);
    EXPECT_TRUE(response.body.empty());
    EXPECT_TRUE(responder.exchanges().empty());
    ASSERT_EQ(log.lines(Log::Error).size(), 1u);
    EXPECT_EQ(log.lines(Log::Error)[0].rfind("Network manager is not initialized on this thread (ID: ", 0), 0u);
    EXPECT_EQ(log.lines(Log::Error)[0].substr(log.lines(Log::Error)[0].size() - 2), ")!");
}

// The window's thread never waits for a server: a request started there while its event loop runs, or while a window
// shows between two runs of the loop (as while a project opens), ends the tests, naming the request (secrets left
// out); the same request on another thread, or before the loop runs with no window shown, is sent.
TEST(RequestLayer, ARequestStartedOnTheRunningGuiThreadEndsTheTestsNamingIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    LoopbackResponder responder([](HttpExchange const&) { return HttpReply::json(200, "{}"); });
    std::string const url = responder.url() + "/api/v1/projects/1/datasets/2/lock/LockToken0001";
    auto const lock = [&url] {
        Network::RequestOptions options;
        options.secrets = {"LockToken0001"};
        return Network::blockingRequestInternal(url, nullptr, Network::Put, Network::NoContentType, {}, nullptr, true, nullptr, options);
    };
    EXPECT_DEATH(
        {
            setenv("OMBRELIX_CHECK_REQUEST_THREAD", "1", 1);
            Network::ThreadManagerScope const handle;
            QEventLoop loop;
            QTimer::singleShot(0, &loop, [&] {
                lock();
                loop.quit();
            });
            loop.exec();
        },
        "A request started on the GUI thread: PUT http://127.0.0.1:[0-9]+/api/v1/projects/1/datasets/2/lock/<REMOVED_TOKEN>");
    EXPECT_DEATH(
        {
            setenv("OMBRELIX_CHECK_REQUEST_THREAD", "1", 1);
            Network::ThreadManagerScope const handle;
            QWidget window;
            window.show();
            lock();
        },
        "A request started on the GUI thread: PUT http://127.0.0.1:[0-9]+/api/v1/projects/1/datasets/2/lock/<REMOVED_TOKEN>");
    EXPECT_EQ(offGuiThread(lock).status, 200);
    Network::ThreadManagerScope const handle;
    EXPECT_EQ(lock().status, 200) << "before the event loop runs nothing waits for the window";
}

TEST(RequestLayer, HandleIsCreatedAndFreedOncePerThread)
{
    LogCapture log;
    std::thread([] {
        Network::initManager();
        Network::initManager();
        Network::deinitManager();
        Network::deinitManager();
    }).join();
    EXPECT_EQ(log.count("Initializing network manager on thread "), 1u);
    EXPECT_EQ(log.count("De-initializing network manager on thread "), 1u);
}

TEST(RequestLayer, AuthorizationIsSentWhenGivenAndNeverLogged)
{
    LoopbackResponder responder([](HttpExchange const&) { return HttpReply::json(200, "{}"); });
    ThreadRequests requests;
    Filesystem::Url const url(responder.url() + "/api/v1/projects/3");

    Network::StaticAuthorizationProvider const empty;
    EXPECT_EQ(Network::blockingRequest(url, empty, Network::Get, Network::NoContentType, {}, true, nullptr).status, 200);

    Network::StaticAuthorizationProvider withToken;
    withToken.addAuthorization(url, "s3cret-token");
    LogCapture log(Log::Trace);
    std::string const body = R"({"note": "s3cret-token"})";
    EXPECT_EQ(Network::blockingRequest(url, withToken, Network::Put, Network::Json, ByteBufferView(body), true, nullptr).status, 200);

    auto const exchanges = responder.exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    EXPECT_FALSE(exchanges[0].hasHeader("authorization"));
    EXPECT_EQ(exchanges[1].header("authorization"), "Bearer s3cret-token");
    EXPECT_TRUE(log.contains("Authorization: <REMOVED_TOKEN>")) << "the verbose lines of libcurl are logged at trace level";
    EXPECT_FALSE(log.contains("s3cret-token"));
}

TEST(RequestLayer, ErrorBodiesBecomeMessagesAndWarnings)
{
    struct Case
    {
        int status;
        std::string contentType;
        std::string body;
        std::string errorMessage;
        std::string warning;
        bool jsonReadable;
    };
    std::string const details = R"({"detail": [{"loc": ["body", "name"], "msg": "field required"}, {"loc": [], "msg": "bad"},
                                               {"loc": ["x"], "msg": ""}, {"loc": ["body", 0, "id"], "msg": "not an id"}]})";
    std::vector<Case> const cases{
        {404, "application/json", R"({"detail": "No such dataset"})", "Could not download image data (HTTP 404)\nNo such dataset",
         R"(Request failed with HttpCode 404: {"detail": "No such dataset"})", true},
        {404, "text/html", "<html>gone</html>", "", "Request failed with HttpCode 404: Not Found", false},
        {422, "application/json", details, "Could not download image data (HTTP 422)\nbody/name: field required\nbad\nbody//id: not an id",
         "Request failed with HttpCode 422: " + details, true},
        // A charset parameter disqualifies the answer everywhere; letter case only disqualifies it for json().
        {400, "application/json; charset=utf-8", R"({"detail": "x"})", "", "Request failed with HttpCode 400: Bad Request", false},
        {409, "Application/JSON", R"({"detail": "x"})", "", R"(Request failed with HttpCode 409: {"detail": "x"})", false},
        {429, "text/plain", "", "", "Request failed with HttpCode 429: Unknown Status", false},
    };
    ThreadRequests requests;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.status);
        LoopbackResponder responder([&c](HttpExchange const&) {
            HttpReply reply{c.status, {{"Content-Type", c.contentType}}, c.body};
            return reply;
        });
        LogCapture log(Log::Warning);
        Response const response = Network::blockingGetRequest(Filesystem::Url(responder.url() + "/datasets/1"), nullptr);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(textOf(response.body), c.body);
        EXPECT_EQ(response.contentType, c.contentType);
        EXPECT_EQ(log.lines(Log::Warning), std::vector<std::string>{c.warning});
        std::optional<Network::HttpError> const error = response.error();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->status(), c.status);
        EXPECT_EQ(error->message(), c.errorMessage);
        EXPECT_EQ(log.lines(Log::Error).size(), c.errorMessage.empty() ? 0u : 1u);
        EXPECT_EQ(response.json().isEmpty(), !c.jsonReadable);
    }
}

TEST(RequestLayer, CancellingTheTaskAbortsTheTransfer)
{
    LoopbackResponder responder([](HttpExchange const& exchange) {
        if (exchange.target == "/held")
        {
            HttpReply reply = HttpReply::text(200, "late");
            reply.delay = std::chrono::seconds(20);
            return reply;
        }
        return slowBody(4 * 1024 * 1024);
    });
    ThreadRequests requests;
    for (std::string const path : {"/download", "/held"})
    {
        SCOPED_TRACE(path);
        UpdateHook cancelOnFirstUpdate([](Progress::Task& task) { task.setWasCanceled(true); });
        std::unique_ptr<Progress::Task> task = cancelOnFirstUpdate.addTask(0, "Downloading...");
        Clock::time_point const start = Clock::now();
        Response const response = Network::blockingGetRequest(Filesystem::Url(responder.url() + path), task.get());
        EXPECT_EQ(response.status, 500);
        EXPECT_TRUE(response.body.empty());
        EXPECT_LT(secondsSince(start), 1.5);
    }
}

TEST(RequestLayer, AnAnswerLargerThanItsKindAllowsIsRefusedBeforeItIsHeld)
{
    std::size_t const overRecord = std::size_t(Network::maximumBodyBytes(Network::BodyLimit::Record)) + 1;
    struct Case
    {
        char const* what;
        Network::BodyLimit limit;
        std::string announced;    // empty: no length is announced
        std::size_t size;
        char const* refusal;    // empty: the answer is kept
    };
    std::vector<Case> const cases{
        {"record announced beyond its limit", Network::BodyLimit::Record, "2400000000", 64, "the server announced 2.24 GB, more than the 16 MB a record may take"},
        {"record without announcement", Network::BodyLimit::Record, "", overRecord, "it is larger than the 16 MB a record may take"},
        {"listing of the same size", Network::BodyLimit::Listing, "", overRecord, ""},
        {"download beyond one image", Network::BodyLimit::Download, "1099511627776", 64, "the server announced 1 TB, more than the"},
        {"download as announced", Network::BodyLimit::Download, "", 3 * 1024 * 1024, ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        LoopbackResponder responder([&](HttpExchange const&) {
            HttpReply reply = HttpReply::text(200, std::string(c.size, 'x'));
            reply.chunkSize = 1024 * 1024;
            if (!c.announced.empty())
            {
                reply.announceLength = false;
                reply.headers.emplace_back("Content-Length", c.announced);
            }
            else if (c.limit != Network::BodyLimit::Download)
                reply.announceLength = false;
            return reply;
        });
        ThreadRequests requests;
        LogCapture log;
        std::string const url = responder.url() + "/info";
        Response const response = Network::blockingGetRequest(Filesystem::Url(url), nullptr, c.limit);
        if (std::string(c.refusal).empty())
        {
            EXPECT_EQ(response.status, 200);
            EXPECT_EQ(response.body.size(), c.size);
            EXPECT_EQ(response.refusal, "");
            continue;
        }
        EXPECT_EQ(response.status, 500);
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(response.refusal.rfind("Refused the answer of " + url + ": " + c.refusal, 0), 0u) << response.refusal;
        EXPECT_EQ(log.lines(Log::Error), std::vector<std::string>{response.refusal});
    }
}

TEST(RequestLayer, NestedRequestFromACallbackRunsOnItsOwnHandle)
{
    LoopbackResponder responder([](HttpExchange const& exchange) { return exchange.target == "/inner" ? HttpReply::text(200, "inner") : slowBody(64 * 1024); });
    ThreadRequests requests;
    std::optional<Response> inner;
    UpdateHook nest([&](Progress::Task&) {
        if (!inner)
            inner = Network::blockingGetRequest(Filesystem::Url(responder.url() + "/inner"), nullptr);
    });
    std::unique_ptr<Progress::Task> task = nest.addTask(0, "");
    Response const outer = Network::blockingGetRequest(Filesystem::Url(responder.url() + "/outer"), task.get());

    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->status, 200);
    EXPECT_EQ(textOf(inner->body), "inner");
    EXPECT_EQ(outer.status, 200);
    EXPECT_EQ(outer.body.size(), 64u * 1024u);
    // The thread's handle is free again afterwards.
    EXPECT_EQ(Network::blockingGetRequest(Filesystem::Url(responder.url() + "/inner"), nullptr).status, 200);
}

TEST(RequestLayer, RedirectsAreFollowedWithTheirBody)
{
    LoopbackResponder responder([](HttpExchange const& exchange) {
        if (exchange.target == "/old")
            return HttpReply{302, {{"Location", "/new"}, {"Content-Disposition", "attachment; filename=\"old.oxf\""}}, "moved"};
        if (exchange.target == "/old-put")
            return HttpReply{307, {{"Location", "/new"}}, ""};
        return HttpReply{200, {{"Content-Disposition", "attachment; filename=\"scan.oxf\""}}, "final:" + exchange.method + ":" + exchange.body};
    });
    ThreadRequests requests;
    Response const get = Network::blockingGetRequest(Filesystem::Url(responder.url() + "/old"), nullptr);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(textOf(get.body), "final:GET:");
    EXPECT_EQ(get.contentDisposition, "attachment; filename=\"scan.oxf\"");

    std::string const body = "label map bytes";
    Response const put = Network::blockingRequest(Filesystem::Url(responder.url() + "/old-put"), Network::Put, Network::OctetStream, ByteBufferView(body),
                                                  true, nullptr);
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(textOf(put.body), "final:PUT:label map bytes") << "the body is sent again to the new location";
}

TEST(RequestLayer, BodiesAreSentWithContentLengthAndTheirContentType)
{
    LoopbackResponder responder([](HttpExchange const&) { return HttpReply::text(200, ""); });
    ThreadRequests requests;
    struct Case
    {
        Network::RequestType method;
        Network::ContentType type;
        std::string body;
        std::string methodText;
        std::string contentType;
    };
    std::vector<Case> const cases{
        {Network::Post, Network::Json, R"({"name": "Liver"})", "POST", "application/json"},
        {Network::Put, Network::FormUrlEncoded, "a=1&b=2", "PUT", "application/x-www-form-urlencoded"},
        {Network::Put, Network::OctetStream, std::string(3 * 1024 * 1024, 'v'), "PUT", "application/octet-stream"},
        {Network::Put, Network::NoContentType, "", "PUT", ""},
        {Network::Get, Network::Json, "", "GET", "application/json"},
        {Network::Delete, Network::NoContentType, "", "DELETE", ""},
    };
    for (Case const& c : cases)
        Network::blockingRequest(Filesystem::Url(responder.url() + "/r"), c.method, c.type, ByteBufferView(c.body), false, nullptr);

    auto const exchanges = responder.exchanges();
    ASSERT_EQ(exchanges.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(exchanges[i].method, cases[i].methodText);
        EXPECT_EQ(exchanges[i].header("content-type"), cases[i].contentType);
        EXPECT_FALSE(exchanges[i].hasHeader("transfer-encoding"));
        EXPECT_EQ(exchanges[i].body, cases[i].body);
        if (cases[i].method == Network::Post || cases[i].method == Network::Put)
        {
            EXPECT_EQ(exchanges[i].header("content-length"), std::to_string(cases[i].body.size()));
        }
    }
}

TEST(RequestLayer, StalledTransfersEndButLongPollsWait)
{
    LoopbackResponder responder([](HttpExchange const& exchange) {
        HttpReply reply = HttpReply::json(200, "[]");
        reply.delay = exchange.target.rfind("/stalled", 0) == 0 ? std::chrono::seconds(8) : std::chrono::seconds(3);
        return reply;
    });
    ThreadRequests requests;
    Network::setStallTimeout(std::chrono::seconds(1));
    Utils::ScopeGuard const restore([] { Network::setStallTimeout(std::chrono::seconds(120)); });

    Clock::time_point start = Clock::now();
    EXPECT_EQ(Network::blockingGetRequest(Filesystem::Url(responder.url() + "/stalled"), nullptr).status, 500);
    EXPECT_LT(secondsSince(start), 4.0);

    start = Clock::now();
    Network::StaticAuthorizationProvider const noAuthorization;
    auto const events = Network::queryProjectEvents(Filesystem::Url(responder.url() + "/api/v1/projects/1"), 5, true, noAuthorization, nullptr);
    ASSERT_TRUE(events) << "the long poll is held by the server for longer than the stall time-out";
    EXPECT_TRUE(events->empty());
    EXPECT_GE(secondsSince(start), 2.9);
}

TEST(RequestLayer, CredentialsStayOffPlainHttpToOtherHosts)
{
    ThreadRequests requests;
    Filesystem::Url const remote("http://192.0.2.7:8080/api/v1/projects/2/user/me");
    Network::StaticAuthorizationProvider provider;
    provider.addAuthorization(remote, "token");
    LogCapture log(Log::Warning);
    Clock::time_point const start = Clock::now();
    Response const response = Network::blockingRequest(remote, provider, Network::Get, Network::Json, {}, true, nullptr);
    EXPECT_EQ(response.status, 0);
    EXPECT_LT(secondsSince(start), 1.0) << "nothing was sent";
    ASSERT_EQ(log.lines(Log::Error).size(), 1u);
    EXPECT_NE(log.lines(Log::Error)[0].find("Refusing to send credentials over unencrypted http to 192.0.2.7"), std::string::npos);
}

TEST(RequestLayer, StatusMessages)
{
    std::vector<std::pair<int, std::string>> const cases{
        {100, "Continue"},     {103, "Early Hints"},           {200, "OK"},          {208, "Already Reported"},   {209, "Unknown Status"},
        {226, "IM Used"},      {305, "Use Proxy"},             {306, "Unknown Status"}, {308, "Permanent Redirect"}, {404, "Not Found"},
        {413, "Payload Too Large"}, {418, "I'm a teapot"},     {421, "Unknown Status"}, {429, "Unknown Status"},  {451, "Unknown Status"},
        {500, "Internal Server Error"}, {505, "HTTP Version Not Supported"}, {506, "Unknown Status"}, {0, "Unknown Status"}, {-1, "Unknown Status"},
    };
    for (auto const& [status, phrase] : cases)
        EXPECT_EQ(Network::messageFromHttpStatus(static_cast<Network::HttpStatus>(status)), phrase) << status;
    EXPECT_TRUE(Network::isSuccessStatus(Network::HttpStatus(200)));
    EXPECT_TRUE(Network::isSuccessStatus(Network::HttpStatus(299)));
    EXPECT_FALSE(Network::isSuccessStatus(Network::HttpStatus(300)));
    EXPECT_FALSE(Network::isSuccessStatus(Network::HttpStatus(199)));
}

// The server keeps the connection of a read open, and the write that follows on it loses its answer: the server may
// have made the change. The transfer must not send the write again on a fresh connection by itself (libcurl does so
// for a reused connection that dies before any answer): a write is sent once, and whoever sent it asks the server.
TEST(RequestLayer, AWriteWhoseAnswerIsLostOnAReusedConnectionIsNotSentAgain)
{
    for (Network::RequestType const method : {Network::Put, Network::Post, Network::Delete})
    {
        SCOPED_TRACE(method);
        LoopbackResponder responder([](HttpExchange const& exchange) {
            HttpReply reply = HttpReply::json(200, "{}");
            reply.keepAlive = exchange.method == "GET";
            reply.dropConnection = exchange.method != "GET";
            return reply;
        });
        // Ends before the responder, closing the connection the responder keeps open.
        ThreadRequests requests;
        Filesystem::Url const url(responder.url() + "/api/v1/projects/4");
        ASSERT_EQ(Network::blockingRequest(url, Network::Get, Network::NoContentType, {}, true, nullptr).status, 200);
        std::string const body = R"({"comments": "looked at"})";
        Response const write = Network::blockingRequest(url, method, Network::Json, ByteBufferView(body), true, nullptr);
        EXPECT_EQ(write.failure, Network::TransferFailure::Unreachable) << write.outcome();
        EXPECT_EQ(responder.exchanges().size(), 2u) << "the write was sent again";
    }
}
