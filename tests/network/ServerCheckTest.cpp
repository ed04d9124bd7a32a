#include "network/ServerCheck.h"

#include "tests/support/BusyDialogs.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/network/NetworkTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include <fmt/core.h>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using Network::ServerStatus;

namespace {

std::string const UploadLine = "- The server does not support uploading files other than OmbrelixFiles (.oxf)";

std::string warningText(char const* side, std::string const& lines, char const* update, char const* recommended)
{
    return fmt::format(fmt::runtime(ServerStatus::VersionWarningMessage), side, lines, update, recommended);
}

}    // namespace

TEST(ServerCheck, VersionCases)
{
    struct Case
    {
        int status;
        std::string body;
        std::int32_t expected;
        std::string message;
    };
    std::string const tooNew = "The server version is too new for this client. This client is only compatible with server version 1.0. Please update your client.";
    std::string const tooOld =
        "The server version is too old for this client. This client is only compatible with server version 1.0. Please downgrade your client or contact "
        "your server administrator to update the server.";
    std::vector<Case> const cases{
        {200, R"({"name": "Zezove Divera", "version": "1.4.0", "version_warnings": []})", ServerStatus::Compatible, ""},
        {200, R"({"name": "Zezove Divera", "version": "1.0.3", "recommend_client_version": "4.2"})", ServerStatus::VersionWarning,
         warningText("old", UploadLine, "server", "4.2")},
        {200, R"({"name": "Zezove Divera", "version": "1.0.3", "version_warnings": ["Tags are read-only", "", 5], "recommend_client_version": "4.6"})",
         ServerStatus::VersionWarning, warningText("new", "- Tags are read-only", "client", "4.6")},
        {200, R"({"name": "Zezove Divera", "version": "1.2.0", "version_warnings": ["A", "B"]})", ServerStatus::VersionWarning,
         warningText("new", "- A\n- B", "client", "")},
        {200, R"({"name": "Zezove Divera", "version": "2.0.0"})", ServerStatus::VersionTooHigh, tooNew},
        {200, R"({"name": "Zezove Divera", "version": "0.9"})", ServerStatus::VersionTooLow, tooOld},
        {200, R"({"name": "Zezove Divera", "version": "latest"})", ServerStatus::NotADadoruServer, "The version of the server is not valid"},
        {200, R"({"name": "zezove divera", "version": "1.4.0"})", ServerStatus::NotADadoruServer, "Server at {} is not an RezudediDeruvu server."},
        {200, "<html><body>Welcome</body></html>", ServerStatus::NotADadoruServer, "Server at {} is not an RezudediDeruvu server."},
        {404, R"({"detail": "Not Found"})", ServerStatus::Unreachable, "Server unreachable at {}."},
    };
    ThreadRequests requests;
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.body);
        LoopbackResponder responder([&c](HttpExchange const&) { return HttpReply::json(c.status, c.body); });
        std::string const url = responder.url() + "/labels";
        ServerStatus const status = Network::checkServer(Filesystem::Url(url), nullptr);
        EXPECT_EQ(status.status, c.expected);
        std::string message = c.message;
        if (std::size_t const at = message.find("{}"); at != std::string::npos)
            message.replace(at, 2, url);
        EXPECT_EQ(status.message, message);
        ASSERT_EQ(responder.exchanges().size(), 1u);
        EXPECT_EQ(responder.exchanges()[0].target, "/labels/api/v1/info?client_version=4.5");
    }
}

TEST(ServerCheck, UnreachableServer)
{
    ThreadRequests requests;
    std::string url;
    {
        LoopbackResponder closed([](HttpExchange const&) { return HttpReply{}; });
        url = closed.url();
    }
    ServerStatus const status = Network::checkServer(Filesystem::Url(url), nullptr);
    EXPECT_EQ(status.status, ServerStatus::Unreachable);
    EXPECT_EQ(status.message, "Server unreachable at " + url + ".");
}

// An answer refused for its size is no sign of a wrong address: the message says what was refused and why.
TEST(ServerCheck, AnAnswerTooLargeIsNamedAsSuch)
{
    LoopbackResponder responder([](HttpExchange const&) {
        HttpReply reply = HttpReply::text(200, std::string(64, 'x'));
        reply.announceLength = false;
        reply.headers.emplace_back("Content-Length", "2400000000");
        return reply;
    });
    ThreadRequests requests;
    ServerStatus const status = Network::checkServer(Filesystem::Url(responder.url()), nullptr);
    EXPECT_EQ(status.status, ServerStatus::Unreachable);
    EXPECT_TRUE(status.answerRefused);
    EXPECT_EQ(status.message.rfind("The server's answer was refused: Refused the answer of " + responder.url(), 0), 0u) << status.message;
    EXPECT_NE(status.message.find("the server announced 2.24 GB, more than the 16 MB a record may take"), std::string::npos) << status.message;
}

TEST(ServerCheck, ServerInformation)
{
    LoopbackResponder responder([](HttpExchange const& exchange) {
        if (exchange.target == "/down/api/v1/info")
            return HttpReply::json(503, "{}");
        return HttpReply::text(200, R"({"name": "Zezove Divera", "version": "1.3.1", "supported_data_source_loaders": ["IO.NiftiIo", 7, "IO.DicomLoader"]})");
    });
    ThreadRequests requests;
    auto const info = Network::getServerInfo(Filesystem::Url(responder.url()));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "Zezove Divera");
    EXPECT_EQ(info->version, "1.3.1");
    EXPECT_EQ(info->supportedDataSourceLoaders, (std::vector<std::string>{"IO.NiftiIo", "", "IO.DicomLoader"}));
    EXPECT_EQ(responder.exchanges()[0].target, "/api/v1/info");

    auto const down = Network::getServerInfo(Filesystem::Url(responder.url() + "/down"));
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().status(), 503);
    EXPECT_EQ(Network::getServerVersion(Filesystem::Url(responder.url() + "/down")), "");
    EXPECT_EQ(Network::getServerVersion(Filesystem::Url(responder.url())), "1.3.1");
}

TEST(ServerCheck, ProjectAndServerUrls)
{
    EXPECT_EQ(Network::getProjectUrl(Filesystem::Url("https://labels.example.org"), "17"), "https://labels.example.org/api/v1/projects/17");
    EXPECT_EQ(Network::getProjectUrl(Filesystem::Url("https://labels.example.org/"), "17"), "https://labels.example.org//api/v1/projects/17");
    EXPECT_EQ(Network::getServerUrl(Filesystem::Url("https://labels.example.org:8443/team/api/v1/projects/17/")), "https://labels.example.org:8443/team");
    EXPECT_EQ(Network::getServerUrl(Filesystem::Url("https://labels.example.org/api/v1/projects/17")), "https://labels.example.org");
    EXPECT_EQ(Network::getServerUrl(Filesystem::Url("https://labels.example.org/api/v1/projects/abc")), "https://labels.example.org/api/v1/projects/abc");
}

TEST(ServerCheck, BackgroundCheckAnswersOrIsCancelled)
{
    LoopbackResponder responder([](HttpExchange const& exchange) {
        HttpReply reply = HttpReply::json(200, R"({"name": "Zezove Divera", "version": "1.4.0"})");
        if (exchange.target.rfind("/slow", 0) == 0)
            reply.delay = std::chrono::seconds(30);
        return reply;
    });
    std::optional<ServerStatus> const answered = Network::runCheckServerInBackground(responder.url());
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, ServerStatus::Compatible);

    std::unique_ptr<QTimer> const cancel = TestSupport::cancelTheBusyDialogOnceShown();
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Network::runCheckServerInBackground(responder.url() + "/slow"));
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
}
