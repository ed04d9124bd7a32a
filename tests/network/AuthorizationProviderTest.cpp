// The labels server's authorisation provider against loopback responders that play the server, its OpenID Connect
// authority and their token endpoints.
#include "network/DadoruAuthorizationProvider.h"

#include "tests/network/LoginTestSupport.h"
#include "tests/network/LoopbackResponder.h"
#include "tests/network/NetworkTestSupport.h"
#include "tests/support/BusyDialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QProgressDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Ombrelix;
using namespace Ombrelix::Testing;
using Network::AccessToken;
using Network::LoginDialog;
using Fields = std::vector<std::pair<std::string, std::string>>;

namespace {

// Replaces each "{url}" placeholder in `text` with `url`. The tables need it because a responder's
// URL is known only at run time.
std::string filled(std::string text, std::string const& url)
{
    // The search goes on behind the inserted URL and not at its start, so a URL that itself
    // contained "{url}" could not make the loop run forever. The 5 in the replacement is the
    // length of "{url}".
    for (std::size_t at = text.find("{url}"); at != std::string::npos; at = text.find("{url}", at + url.size()))
        text.replace(at, 5, url);
    return text;
}

// Gives the requests a responder has recorded as "METHOD target" strings, such as "GET
// /api/v1/oidc", so that one vector comparison checks their number, order and paths.
std::vector<std::string> targetsOf(LoopbackResponder const& responder)
{
    std::vector<std::string> targets;
    for (HttpExchange const& exchange : responder.exchanges())
        targets.push_back(exchange.method + " " + exchange.target);
    return targets;
}

// A complete discovery document on the authority's own host. It still holds placeholders and must
// go through filled() before it is sent.
std::string const goodDiscovery =
    R"({"authorization_endpoint": "{url}/oidc/auth", "device_authorization_endpoint": "{url}/oidc/device/auth", "token_endpoint": "{url}/oidc/token"})";

/// Exposes the token store, so that tests can give the provider any token.
class SeededProvider : public DadoruAuthorizationProvider
{
public:
    using DadoruAuthorizationProvider::DadoruAuthorizationProvider;
    using QtAuthorizationProvider::storeToken;
};

}    // namespace

// Runs getOIDCConfig() against one responder per table row and checks four things: whether
// settings were found, which requests were sent, which error lines were logged and, on success,
// the resulting endpoints.
TEST(DadoruAuthorizationProvider, OpenIdConnectLookup)
{
    // `oidcStatus` and `oidc` are the reply to the server's settings request, `discoveryStatus`
    // and `discovery` the reply to whatever is requested after it. The texts may hold "{url}".
    struct Case
    {
        char const* name;
        int oidcStatus;
        std::string oidc;
        int discoveryStatus;
        std::string discovery;
        /// The discovery request, empty when none may be sent.
        std::string discoveryTarget;
        // Whether the lookup must return a configuration. A row can be false without an error: a
        // server that answers "{}" simply has no single sign-on.
        bool found;
        /// The one error line, empty when none.
        std::string error;
    };
    // The authority ends in a slash, yet the rows using it expect
    // "/oidc/.well-known/openid-configuration", so the slash must not be doubled when the path is
    // joined.
    std::string const settings = R"({"authority_url": "{url}/oidc/", "client_id": "app"})";
    // An empty `discoveryTarget` also says when a bad authority must be caught: a missing,
    // malformed or plain http authority is refused before anything is sent to it. The loopback
    // authorities of the other rows are plain http too and are accepted, so the https rule has to
    // spare them. The last row is refused only after discovery, because its token endpoint lies on
    // another host than the authority.
    Case const cases[] = {
        {"server without OIDC", 200, "{}", 200, goodDiscovery, "", false, ""},
        {"no OIDC endpoint", 404, R"({"detail": "Not Found"})", 200, goodDiscovery, "", false, "Could not retrieve OpenID Connect config"},
        {"authority missing", 200, R"({"client_id": "app"})", 200, goodDiscovery, "", false, "authority_url is missing or not a valid URL."},
        {"authority not a URL", 200, R"({"authority_url": "sso here", "client_id": "app"})", 200, goodDiscovery, "", false,
         "authority_url is missing or not a valid URL."},
        {"authority with a path", 200, R"({"authority_url": "{url}/realms/dadoru", "client_id": "app"})", 200, goodDiscovery,
         "GET /realms/dadoru/.well-known/openid-configuration", true, ""},
        {"trailing slash, query and fragment dropped", 200, R"({"authority_url": "{url}/oidc/?kc=1#top", "client_id": "app"})", 200, goodDiscovery,
         "GET /oidc/.well-known/openid-configuration", true, ""},
        {"discovery fails", 200, settings, 500, R"({"detail": "down"})", "GET /oidc/.well-known/openid-configuration", false,
         "Could not retrieve .well-known/openid-configuration from {url}/oidc/"},
        {"no device endpoint", 200, settings, 200, R"({"token_endpoint": "{url}/oidc/token"})", "GET /oidc/.well-known/openid-configuration", false,
         "Invalid keycloak config response"},
        {"no client id", 200, R"({"authority_url": "{url}/oidc/"})", 200, goodDiscovery, "GET /oidc/.well-known/openid-configuration", false,
         "Invalid keycloak config response"},
        {"discovery not JSON", 200, settings, 200, "<html>SSO</html>", "GET /oidc/.well-known/openid-configuration", false,
         "Invalid keycloak config response"},
        {"authority over plain http", 200, R"({"authority_url": "http://192.0.2.1/oidc/", "client_id": "app"})", 200, goodDiscovery, "", false,
         "authority_url must be an https URL: http://192.0.2.1/oidc/"},
        {"token endpoint on another host", 200, settings, 200,
         R"({"device_authorization_endpoint": "{url}/oidc/device/auth", "token_endpoint": "https://sso.example.org/token"})",
         "GET /oidc/.well-known/openid-configuration", false, "The OpenID Connect endpoints must be https URLs on the host of {url}/oidc/"},
    };
    ThreadRequests requests;
    for (Case const& c : cases)
    {
        // The handler takes the responder's address from the Host header, as it is created before
        // the responder whose url() it would need. It refers to `c`, which outlives the responder
        // of the same loop pass.
        LoopbackResponder responder([&c](HttpExchange const& exchange) {
            std::string const url = "http://" + exchange.header("host");
            if (exchange.target == "/api/v1/oidc")
                return HttpReply::json(c.oidcStatus, filled(c.oidc, url));
            // Any other path gets the discovery reply as well, so a wrongly built discovery
            // address does not show in the reply but in the comparison of the targets below.
            return HttpReply::json(c.discoveryStatus, filled(c.discovery, url));
        });
        LogCapture capture(Log::Debug);
        std::optional<DadoruAuthorizationProvider::OIDCConfig> const config = DadoruAuthorizationProvider::getOIDCConfig(responder.url());
        EXPECT_EQ(config.has_value(), c.found) << c.name;
        // The settings request is expected in each row, the discovery request only where the row
        // names one.
        std::vector<std::string> expectedTargets{"GET /api/v1/oidc"};
        if (!c.discoveryTarget.empty())
            expectedTargets.push_back(c.discoveryTarget);
        EXPECT_EQ(targetsOf(responder), expectedTargets) << c.name;
        // Compares the whole list of error lines, so a second error or an unexpected one fails as
        // well. The expected text is filled in because some messages quote the authority.
        EXPECT_EQ(capture.lines(Log::Error), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{filled(c.error, responder.url())})
            << c.name;
        // The endpoints come from the discovery document and not from the authority's path. The
        // row with "/realms/dadoru" therefore still ends up with endpoints below "/oidc/".
        if (config)
        {
            EXPECT_EQ(config->deviceAuthorizationEndpoint, responder.url() + "/oidc/device/auth");
            EXPECT_EQ(config->tokenEndpoint, responder.url() + "/oidc/token");
            EXPECT_EQ(config->clientId, "app");
        }
    }
}

// Checks that createDialog() picks the login flows by the server of the URL it is given: the
// provider's own server gets the provider's flows, any path on it included, and another server
// gets a plain password login.
TEST(DadoruAuthorizationProvider, DialogOffersTheFlowsOfTheServer)
{
    // Answers whatever is asked with a token. The responder's record is what shows later how many
    // requests were sent and where.
    LoopbackResponder responder([](HttpExchange const&) { return HttpReply::json(200, R"({"access_token": "password-token", "expires_in": 60})"); });
    std::string const server = responder.url();
    DadoruAuthorizationProvider const passwordOnly(server, std::nullopt);
    DadoruAuthorizationProvider const withOidc(server, DadoruAuthorizationProvider::OIDCConfig{server + "/oidc/device/auth", server + "/oidc/token", "app"});
    std::vector<std::string> const password{"User name and password"};
    std::vector<std::string> const passwordThenDevice{"User name and password", "Single sign-on"};

    EXPECT_EQ(loginTabs(*passwordOnly.createDialog(Filesystem::Url(server))), password);
    EXPECT_EQ(loginTabs(*withOidc.createDialog(Filesystem::Url(server))), passwordThenDevice);
    EXPECT_EQ(loginTabs(*withOidc.createDialog(Filesystem::Url(server + "/api/v1/projects/4?view=2"))), passwordThenDevice)
        << "a URL on the server gets the server's flows";

    std::unique_ptr<LoginDialog> const serverDialog = passwordOnly.createDialog(Filesystem::Url(server));
    // The blanks around the password and inside it must survive both the dialog and the form
    // encoding; the form is compared below with the same blanks.
    ASSERT_EQ(enterCredentials(*serverDialog, "ana", " pass word "), QDialog::Accepted);
    EXPECT_EQ(serverDialog->password(), " pass word ") << "nothing trimmed";
    auto const token = serverDialog->authenticate();
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_EQ(token->token, "password-token");
    EXPECT_EQ(token->tokenEndpoint.string(), server + "/api/v1/token");
    // Creating the three dialogs above must not have sent anything: the one recorded request is
    // the login itself. The size is asserted first because the next lines index the list.
    ASSERT_EQ(responder.exchanges().size(), 1u);
    EXPECT_EQ(responder.exchanges()[0].target, "/api/v1/token");
    EXPECT_EQ(formFields(responder.exchanges()[0].body), (Fields{{"grant_type", "password"}, {"username", "ana"}, {"password", " pass word "}}));

    std::unique_ptr<LoginDialog> const otherDialog = withOidc.createDialog(Filesystem::Url("https://other.example.org:8443"));
    EXPECT_EQ(loginTabs(*otherDialog), password);
    ASSERT_EQ(enterCredentials(*otherDialog, "ana", "secret"), QDialog::Accepted);
    EXPECT_EQ(otherDialog->authenticate()->authorizationHeader(), "Basic " + QByteArray("ana:secret").toBase64().toStdString())
        << "a server without registered flows gets basic authorisation";
    // Still the one request from before: basic authorisation is put together locally from the name
    // and the password, without asking a token endpoint.
    EXPECT_EQ(responder.exchanges().size(), 1u);
}

// Gives the provider an old token, lets it refresh once and checks the request, the log and what
// is stored afterwards. A refresh token takes precedence over a stored password; with neither
// usable, nothing is sent and the token is dropped.
TEST(DadoruAuthorizationProvider, Refresh)
{
    struct Case
    {
        char const* name;
        /// Path of the token's endpoint on the responder.
        std::string endpoint;
        // Empty strings in these three fields mean that the token has no such value, which is what
        // decides the flow.
        std::string refreshToken;
        std::string userName;
        std::string password;
        int status;
        std::string reply;
        // The expected return value. False does not tell whether the token survived; `stored`
        // does.
        bool refreshed;
        /// The token stored afterwards; empty when none.
        std::string stored;
        /// The form sent; empty when no request may be sent.
        Fields form;
        // The debug line that names the chosen flow, empty when no flow applies. `error` is the
        // complete text of the one error line, or empty when none may appear.
        std::string debug;
        std::string error;
    };
    // The new refresh token "r2" differs from the "r1" sent, so the test can tell that the stored
    // one was replaced.
    std::string const fresh = R"({"access_token": "fresh", "token_type": "Bearer", "expires_in": 300, "refresh_token": "r2"})";
    Fields const passwordForm{{"grant_type", "password"}, {"username", "ana"}, {"password", "pa:ss"}};
    // Fields is a vector of pairs, so the comparison covers the order of the form's fields as well
    // as their values.
    Fields const refreshForm{{"grant_type", "refresh_token"}, {"client_id", "app"}, {"token_type", "Bearer"}, {"refresh_token", "r1"}};
    char const* const passwordLine = "Refreshing with password flow";
    char const* const refreshLine = "Refreshing with OAuth2 refresh flow";
    // The failing rows separate a final refusal from a passing problem. Status 400 with
    // "invalid_grant" means the grant itself is no longer accepted, so the token goes. A 503, a
    // 401 "invalid_client" or a reply without access_token says nothing about the grant, so "old"
    // stays for a later attempt.
    Case const cases[] = {
        {"password login repeated", "/api/v1/token", "", "ana", "pa:ss", 200, fresh, true, "fresh", passwordForm, passwordLine, ""},
        {"refresh grant even for /api/v1/token", "/api/v1/token", "r1", "ana", "pa:ss", 200, fresh, true, "fresh", refreshForm, refreshLine, ""},
        {"refresh grant of a device login", "/oidc/token", "r1", "", "", 200, fresh, true, "fresh", refreshForm, refreshLine, ""},
        {"refresh token refused", "/oidc/token", "r1", "", "", 400, R"({"error": "invalid_grant"})", false, "", refreshForm, refreshLine,
         R"(Could not refresh token: {"error": "invalid_grant"})"},
        {"password refused", "/api/v1/token", "", "ana", "pa:ss", 400, R"({"error": "invalid_grant", "error_description": "Incorrect"})", false, "",
         passwordForm, passwordLine, R"(Could not refresh token: {"error": "invalid_grant", "error_description": "Incorrect"})"},
        {"server error keeps the token", "/oidc/token", "r1", "", "", 503, "busy", false, "old", refreshForm, refreshLine,
         "Could not refresh token: busy"},
        {"client refused keeps the token", "/oidc/token", "r1", "", "", 401, R"({"error": "invalid_client"})", false, "old", refreshForm, refreshLine,
         R"(Could not refresh token: {"error": "invalid_client"})"},
        {"unreadable reply keeps the token", "/oidc/token", "r1", "", "", 200, "{}", false, "old", refreshForm, refreshLine,
         "Could not refresh token: The token reply has no access_token"},
        {"device login without refresh token", "/oidc/token", "", "", "", 200, fresh, false, "", {}, "", ""},
        {"password login without password", "/api/v1/token", "", "ana", "", 200, fresh, false, "", {}, "", ""},
    };
    for (Case const& c : cases)
    {
        LoopbackResponder responder([&c](HttpExchange const&) { return HttpReply::json(c.status, c.reply); });
        SeededProvider provider(responder.url(), std::nullopt);
        Filesystem::Url const projectUrl(responder.url() + "/api/v1/projects/2");
        AccessToken token;
        token.token = "old";
        token.tokenType = "Bearer";
        token.refreshToken = c.refreshToken;
        token.userName = c.userName;
        token.password = c.password;
        token.tokenEndpoint = Filesystem::Url(responder.url() + c.endpoint);
        token.clientId = "app";
        // The token is stored under the server part of the project URL, while the calls below pass
        // the whole project URL. They find the token only if the provider reduces the URL in the
        // same way.
        provider.storeToken(Network::AuthorizationProvider::extractServerUrl(projectUrl).string(), token);

        LogCapture capture(Log::Debug);
        EXPECT_EQ(provider.refreshAuthorization(projectUrl, 0), c.refreshed) << c.name;
        std::optional<AccessToken> const stored = provider.accessToken(projectUrl);
        // A dropped token reads as an empty string here, which matches the rows whose `stored` is
        // empty.
        EXPECT_EQ(stored ? stored->token : "", c.stored) << c.name;
        if (c.refreshed)
        {
            // Among the refreshed rows, an empty refresh token means that the password login was
            // repeated. The second row has both: it sends "r1", and the new token must then hold
            // neither "ana" nor the password.
            bool const passwordLogin = c.refreshToken.empty();
            EXPECT_EQ(stored->userName, passwordLogin ? c.userName : "") << c.name << ": only a repeated password login keeps the credentials";
            EXPECT_EQ(stored->password, passwordLogin ? c.password : "") << c.name;
            EXPECT_EQ(stored->refreshToken, "r2") << c.name;
        }
        // A copy of the record, so that its size can be compared below with the number of requests
        // after a second refresh.
        std::vector<HttpExchange> const exchanges = responder.exchanges();
        ASSERT_EQ(exchanges.size(), c.form.empty() ? 0u : 1u) << c.name;
        if (!c.form.empty())
        {
            EXPECT_EQ(exchanges[0].target, c.endpoint) << c.name;
            EXPECT_EQ(formFields(exchanges[0].body), c.form) << c.name;
        }
        // Counts the lines of both flows by their common beginning, so trying one flow and then
        // the other would give 2 and fail. The next check makes sure that it was the expected
        // flow.
        EXPECT_EQ(capture.count("Refreshing with"), c.debug.empty() ? 0u : 1u) << c.name;
        EXPECT_TRUE(c.debug.empty() || capture.contains(c.debug)) << c.name;
        EXPECT_EQ(capture.lines(Log::Error), c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error}) << c.name;

        if (c.stored.empty())
        {
            // Removes the lines of the first refresh, whose error would otherwise be counted
            // against the second one.
            capture.clear();
            EXPECT_FALSE(provider.refreshAuthorization(projectUrl, 0)) << c.name;
            EXPECT_EQ(responder.exchanges().size(), exchanges.size()) << c.name << ": without a token the base class answers";
            EXPECT_TRUE(capture.lines(Log::Error).empty()) << c.name;
        }
    }
}

// Covers two refreshes that must leave the stored token as it was: one for a server the provider
// is not responsible for, and one whose token endpoint cannot be reached.
TEST(DadoruAuthorizationProvider, RefreshLeavesOtherServersAndUnreachableEndpointsAlone)
{
    SeededProvider provider("https://labels.example.org", std::nullopt);
    AccessToken token;
    token.token = "old";
    token.refreshToken = "r1";
    // Points to a loopback port where no connection is expected to succeed, so the refresh fails
    // without leaving the machine.
    token.tokenEndpoint = Filesystem::Url("http://127.0.0.1:1/oidc/token");
    provider.storeToken("https://other.example.org", token);
    EXPECT_FALSE(provider.refreshAuthorization(Filesystem::Url("https://other.example.org/api"), 0)) << "another server: the base class answers";
    EXPECT_EQ(provider.accessToken(Filesystem::Url("https://other.example.org"))->token, "old");

    provider.storeToken("https://labels.example.org", token);
    LogCapture capture(Log::Error);
    // The token was stored under the lower-case address. Getting as far as the connection error
    // shows that scheme and host are compared without regard to case.
    EXPECT_FALSE(provider.refreshAuthorization(Filesystem::Url("HTTPS://Labels.Example.org/api/v1/projects/1"), 0));
    ASSERT_EQ(capture.lines(Log::Error).size(), 1u);
    // rfind() with position 0 can match only at the start, so this tests for a prefix. The rest of
    // the message, with the reason of the failure, is left open.
    EXPECT_EQ(capture.lines(Log::Error)[0].rfind("Could not refresh token: Could not reach the token endpoint", 0), 0u) << capture.lines(Log::Error)[0];
    EXPECT_EQ(provider.accessToken(Filesystem::Url("https://labels.example.org"))->token, "old") << "a failed connection keeps the token";
}

namespace {

/// Gives the provider of the responder at `server` the token "old", renewed at the responder's "/oidc/token".
void storeRefreshableToken(SeededProvider& provider, std::string const& server)
{
    // Without user name and password, the refresh token is the only way to renew this token, so a
    // refresh goes to "/oidc/token".
    AccessToken token;
    token.token = "old";
    token.tokenType = "Bearer";
    token.refreshToken = "r1";
    token.tokenEndpoint = Filesystem::Url(server + "/oidc/token");
    provider.storeToken(Network::AuthorizationProvider::extractServerUrl(Filesystem::Url(server)).string(), token);
}

}    // namespace

// The timed renewal runs on the GUI thread: a token endpoint that drips its answer gets a busy dialog once it is slow,
// whose Cancel ends the wait at once; the token stays for the next attempt.
TEST(DadoruAuthorizationProvider, ASlowRenewalCanBeCancelledAndKeepsTheToken)
{
    LoopbackResponder responder([](HttpExchange const&) {
        // The JSON has 68 bytes and is padded with 400 blanks, which a JSON parser skips. Sent one
        // byte at a time with pauses of 400 ms, the 468 bytes take about 187 seconds.
        HttpReply reply = HttpReply::json(200, R"({"access_token": "fresh", "token_type": "Bearer", "expires_in": 300})" + std::string(400, ' '));
        reply.chunkSize = 1;
        reply.pause = std::chrono::milliseconds(400);
        return reply;
    });
    SeededProvider provider(responder.url(), std::nullopt);
    Filesystem::Url const projectUrl(responder.url() + "/api/v1/projects/2");
    storeRefreshableToken(provider, responder.url());

    bool busyShown = false;
    // Looks for a visible progress dialog and starts itself again every 20 ms until there is one.
    // After the click it returns without a new timer, which ends the polling.
    std::function<void()> cancelWhenShown = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* busy = qobject_cast<QProgressDialog*>(widget); busy && busy->isVisible())
            {
                busyShown = true;
                return TestSupport::clickOn(busy->findChild<QPushButton*>());
            }
        QTimer::singleShot(20, cancelWhenShown);
    };
    // Has to be started before the refresh, which does not return until the renewal ends. The
    // timer can fire only because events are still processed during that wait.
    QTimer::singleShot(20, cancelWhenShown);
    auto const started = std::chrono::steady_clock::now();
    EXPECT_FALSE(provider.refreshAuthorization(projectUrl, 0));
    // Ten seconds lie far above the time the dialog needs to appear and far below the three
    // minutes of the full answer, so only a cancel that really ends the wait passes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10)) << "the answer would take minutes";
    EXPECT_TRUE(busyShown);
    EXPECT_EQ(provider.accessToken(projectUrl)->token, "old");
}

// Two requests of other threads are refused (401) with the same token; one renews it while the token endpoint holds
// its answer, the other waits for that renewal. Cancelled (a window that closes joins their threads), both end at
// once, while the answer is still held: neither the held renewal nor the wait for it outlasts the cancel.
TEST(DadoruAuthorizationProvider, RequestsCancelledWhileTheirRefusedTokenIsRenewedEndAtOnce)
{
    // Guards the counters and flags below, which the responder's handler, the two request threads
    // and the test itself share. `changed` is notified after each change of them.
    std::mutex mutex;
    std::condition_variable changed;
    int refused = 0;
    bool renewalAsked = false;
    bool answered = false;
    LoopbackResponder responder([&](HttpExchange const& exchange) {
        std::unique_lock lock(mutex);
        // Project requests are refused whatever token they carry, and counted, so the test knows
        // when both have run into the 401.
        if (exchange.target != "/oidc/token")
        {
            ++refused;
            changed.notify_all();
            return HttpReply::json(401, R"({"detail": "Token expired"})");
        }
        renewalAsked = true;
        changed.notify_all();
        // Holds the token reply back until the test sets `answered`. The wait releases the mutex
        // meanwhile, so the other threads can still count and report.
        changed.wait(lock, [&] { return answered; });
        return HttpReply::json(200, R"({"access_token": "fresh", "token_type": "Bearer", "expires_in": 300})");
    });
    SeededProvider provider(responder.url(), std::nullopt);
    Filesystem::Url const projectUrl(responder.url() + "/api/v1/projects/2");
    storeRefreshableToken(provider, responder.url());

    Progress::Task first(nullptr, 0, "");
    Progress::Task second(nullptr, 0, "");
    int ended = 0;
    // Starts a thread that sends one project request and then reports its end. It refers to the
    // task, the provider and the URL of this test, which stay alive until the threads are joined
    // below.
    auto const request = [&](Progress::Task& task) {
        return std::thread([&] {
            Network::ThreadManagerScope const handle;
            (void)Network::blockingRequest(projectUrl, provider, Network::Get, Network::NoContentType, {}, true, &task);
            std::lock_guard const lock(mutex);
            ++ended;
            changed.notify_all();
        });
    };
    std::thread one = request(first);
    std::thread other = request(second);
    {
        std::unique_lock lock(mutex);
        // Both requests must have been refused and the renewal must be under way before the
        // cancel; an earlier cancel would test an ordinary request instead of the renewal and the
        // wait for it.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return refused == 2 && renewalAsked; }));
    }
    first.setWasCanceled(true);
    second.setWasCanceled(true);
    bool endedBeforeAnswer = false;
    {
        // The answer comes once both have ended, or after half a minute for requests that wait for it.
        std::unique_lock lock(mutex);
        // wait_for() with a predicate returns the predicate's value, so false means that the half
        // minute passed with a request still running. `answered` is set in either case, as the
        // handler would otherwise wait on and a stuck request could not be joined.
        endedBeforeAnswer = changed.wait_for(lock, std::chrono::seconds(30), [&] { return ended == 2; });
        answered = true;
    }
    changed.notify_all();
    one.join();
    other.join();
    EXPECT_TRUE(endedBeforeAnswer) << "a cancelled request waited for the held renewal";
    EXPECT_EQ(provider.accessToken(projectUrl)->token, "old") << "a cancelled renewal keeps the token";
}

// Calls the refresh grant directly, once with an empty client secret and once with one, and
// compares the two forms.
TEST(DadoruAuthorizationProvider, RefreshFormSendsTheClientSecretOnlyWhenSet)
{
    LoopbackResponder responder([](HttpExchange const&) { return HttpReply::json(200, R"({"access_token": "fresh"})"); });
    for (std::string const secret : {"", "s3cret"})
    {
        auto const token = Network::OAuth2::refreshToken(Network::OAuth2::RefreshTokenFlow{responder.url() + "/token", "Bearer", "app", secret, "r1"});
        ASSERT_TRUE(token) << token.error().message();
        // The reply holds nothing but the access token. The endpoint and the client id must be
        // copied from the request, as a later refresh needs them.
        EXPECT_EQ(token->tokenEndpoint.string(), responder.url() + "/token");
        EXPECT_EQ(token->clientId, "app");
    }
    Fields form{{"grant_type", "refresh_token"}, {"client_id", "app"}, {"token_type", "Bearer"}, {"refresh_token", "r1"}};
    EXPECT_EQ(formFields(responder.exchanges()[0].body), form);
    // The first request must lack the field entirely and not send it empty; the second has it as
    // the last field.
    form.emplace_back("client_secret", "s3cret");
    EXPECT_EQ(formFields(responder.exchanges()[1].body), form);
}

namespace {

/// A labels server with OIDC whose password login accepts "ana" with "pw"; the OIDC settings come after `delay`.
HttpReply serverWithOidc(HttpExchange const& exchange, std::chrono::milliseconds delay = {})
{
    std::string const url = "http://" + exchange.header("host");
    if (exchange.target == "/api/v1/oidc")
    {
        // This authority has no trailing slash, unlike that of the lookup table, and must lead to
        // the same discovery path.
        HttpReply reply = HttpReply::json(200, filled(R"({"authority_url": "{url}/oidc", "client_id": "app"})", url));
        // Only the settings reply is delayed; discovery and login are answered at once.
        reply.delay = delay;
        return reply;
    }
    if (exchange.target == "/oidc/.well-known/openid-configuration")
        return HttpReply::json(200, filled(goodDiscovery, url));
    // The form must match completely. A wrong password, another grant or an unknown path falls
    // through to the 400 "invalid_grant" below, which the dialog takes as refused credentials.
    if (exchange.target == "/api/v1/token" && formFields(exchange.body) == Fields{{"grant_type", "password"}, {"username", "ana"}, {"password", "pw"}})
        return HttpReply::json(200, R"({"access_token": "password-token", "token_type": "Bearer", "expires_in": 300})");
    return HttpReply::json(400, R"({"error": "invalid_grant"})");
}

}    // namespace

// Follows the whole way from a project URL to a usable provider: look up the server's flows, show
// the dialog, log in and keep the token.
TEST(DadoruAuthorizationProvider, AcquireProjectAuthorization)
{
    LoopbackResponder responder([](HttpExchange const& exchange) { return serverWithOidc(exchange); });
    Filesystem::Url const projectUrl(responder.url() + "/api/v1/projects/7?tab=2#top");

    std::vector<std::string> tabs;
    {
        LogCapture capture(Log::Info);
        // Has to exist before the call below, which shows the dialog and returns only after it was
        // answered. The callback's return value is the dialog's result.
        DialogAnswer answer([&tabs](LoginDialog& dialog) {
            tabs = loginTabs(dialog);
            return enterCredentials(dialog, "ana", "pw");
        });
        std::shared_ptr<DadoruAuthorizationProvider> const provider = DadoruAuthorizationProvider::acquireProjectAuthorization(projectUrl, nullptr);
        ASSERT_TRUE(provider);
        EXPECT_EQ(answer.dialogs(), 1);
        EXPECT_EQ(tabs, (std::vector<std::string>{"User name and password", "Single sign-on"}));
        // The token is found for the full project URL, path and query included, although it
        // belongs to the server.
        EXPECT_EQ(provider->authorization(projectUrl), "Bearer password-token");
        EXPECT_TRUE(capture.contains("Requesting authorization for " + responder.url()));
        // The order shows that the lookup comes before the login, and the count that the password
        // is sent once.
        EXPECT_EQ(targetsOf(responder), (std::vector<std::string>{"GET /api/v1/oidc", "GET /oidc/.well-known/openid-configuration", "POST /api/v1/token"}))
            << "the provider is built for the server, not for the project URL";
    }
}

TEST(DadoruAuthorizationProvider, RefusedLoginGivesNoProvider)
{
    LoopbackResponder responder([](HttpExchange const& exchange) { return serverWithOidc(exchange); });
    std::string shownError;
    int calls = 0;
    DialogAnswer answer([&shownError, &calls](LoginDialog& dialog) {
        // The first round enters a wrong password. The dialog then comes back, and the second
        // round reads its message and gives up.
        if (++calls == 1)
            return enterCredentials(dialog, "ana", "guess");
        // isVisibleTo() asks whether the label would be visible within the dialog, so a message
        // label that is present but hidden does not count as shown.
        for (QLabel const* label : dialog.findChildren<QLabel*>())
            if (label->isVisibleTo(&dialog) && label->text().contains("wrong"))
                shownError = label->text().toStdString();
        return int(QDialog::Rejected);
    });
    EXPECT_FALSE(DadoruAuthorizationProvider::acquireProjectAuthorization(Filesystem::Url(responder.url()), nullptr));
    EXPECT_EQ(answer.dialogs(), 2) << "a wrong password lets the user try again";
    EXPECT_EQ(shownError, "The user name or the password is wrong.");
}

// Cancelling the lookup must not cancel the login: the provider is still created, just without
// single sign-on, although the server offers it.
TEST(DadoruAuthorizationProvider, CancelledLookupOffersThePasswordLoginOnly)
{
    // The delay of 700 ms keeps the lookup waiting long enough for its busy dialog to appear and
    // be cancelled.
    LoopbackResponder responder([](HttpExchange const& exchange) { return serverWithOidc(exchange, std::chrono::milliseconds(700)); });
    // The timer has to stay alive during the call below, so the pointer is kept although it is not
    // used again.
    std::unique_ptr<QTimer> const cancel = TestSupport::cancelTheBusyDialogOnceShown();
    std::vector<std::string> tabs;
    DialogAnswer answer([&tabs](LoginDialog& dialog) {
        tabs = loginTabs(dialog);
        return enterCredentials(dialog, "ana", "pw");
    });
    EXPECT_TRUE(DadoruAuthorizationProvider::acquireProjectAuthorization(Filesystem::Url(responder.url()), nullptr));
    EXPECT_EQ(tabs, std::vector<std::string>{"User name and password"});
}
