/*
 * Checks how access tokens are read from OAuth2 replies, how a provider finds the token for a URL,
 * and which URLs may be sent credentials at all. Tokens belong to a server, meaning scheme, host
 * and port, so whatever is stored for one path serves the others on that server. The transfer
 * policy accepts https anywhere and plain http on loopback hosts, plus servers allowed explicitly.
 * That list is shared state outside any object, so a test that adds a server has to take it out
 * again.
 */
#include "sdk/net/AccessToken.h"
#include "sdk/net/AuthorizationProvider.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "sdk/net/TransferPolicy.h"

#include "sdk/core/ScopeGuard.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::Network;

TEST(AccessToken, ReadsTokenReplies)
{
    Filesystem::Url const endpoint("https://labels.example.org/api/v1/token");
    // Taken before the call, so that the expiry can be bracketed: at least this time plus 300 s,
    // and at most the time after the call plus 300 s.
    auto const before = std::chrono::system_clock::now();
    // The last argument is the refresh token already held; "r1" in the reply replaces "old". The
    // type "bearer" is brought to the spelling "Bearer", which the header then uses.
    Utils::Expected<AccessToken> const token =
        AccessToken::fromOAuth2(R"({"access_token": "abc", "token_type": "bearer", "expires_in": 300, "refresh_token": "r1"})", endpoint, "client", "old");
    ASSERT_TRUE(token);
    EXPECT_EQ(token->token, "abc");
    EXPECT_EQ(token->tokenType, "Bearer");
    EXPECT_EQ(token->refreshToken, "r1");
    EXPECT_EQ(token->clientId, "client");
    EXPECT_EQ(token->tokenEndpoint, endpoint);
    EXPECT_GE(token->expiry, before + std::chrono::seconds(300));
    EXPECT_LE(token->expiry, std::chrono::system_clock::now() + std::chrono::seconds(300));
    EXPECT_EQ(token->authorizationHeader(), "Bearer abc");

    // With only the access token given, the type falls back to Bearer, and a missing expires_in
    // gives the latest possible time instead of an expired token.
    Utils::Expected<AccessToken> const bare = AccessToken::fromOAuth2(R"({"access_token": "xyz"})", endpoint, "", "kept");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->refreshToken, "kept") << "a refresh reply may leave the refresh token out";
    EXPECT_EQ(bare->expiry, std::chrono::system_clock::time_point::max());
    EXPECT_EQ(bare->authorizationHeader(), "Bearer xyz");

    struct Refusal
    {
        char const* reply;
        char const* message;
    };
    // The third reply has no access_token either, so the server's own error must be looked at
    // before the missing token is reported.
    for (Refusal const& refusal : {Refusal{"<html>", "The token reply is not a JSON object"},
                                   Refusal{R"({"token_type": "Bearer"})", "The token reply has no access_token"},
                                   Refusal{R"({"error": "invalid_grant", "error_description": "Bad credentials"})",
                                           "The token request was refused: invalid_grant (Bad credentials)"}})
    {
        Utils::Expected<AccessToken> const refused = AccessToken::fromOAuth2(refusal.reply, endpoint, "", "");
        ASSERT_FALSE(refused) << refusal.reply;
        EXPECT_EQ(refused.error(), refusal.message);
    }
}

TEST(AuthorizationProvider, ServerUrlsAndStaticTokens)
{
    // Scheme and host are lowercased and the port is kept; path, query and fragment are dropped.
    EXPECT_EQ(AuthorizationProvider::extractServerUrl(Filesystem::Url("HTTPS://Labels.Example.org:8443/api/v1/projects/3?x=1#f")).string(),
              "https://labels.example.org:8443");
    EXPECT_EQ(AuthorizationProvider::extractServerUrl(Filesystem::Url("http://127.0.0.1/a")).string(), "http://127.0.0.1");

    StaticAuthorizationProvider provider;
    provider.addAuthorization(Filesystem::Url("https://labels.example.org/api/v1/projects/3"), "t0k");
    EXPECT_EQ(provider.authorization(Filesystem::Url("https://labels.example.org/api/v1/projects/9/events")), "Bearer t0k");
    EXPECT_EQ(provider.authorization(Filesystem::Url("https://other.example.org/")), "");
    EXPECT_FALSE(provider.refreshAuthorization(Filesystem::Url("https://labels.example.org"), 0));
    // The token was added under a project path and is removed by the bare server address, as both
    // reduce to the same key.
    provider.removeAuthorization(Filesystem::Url("https://labels.example.org"));
    EXPECT_FALSE(provider.accessToken(Filesystem::Url("https://labels.example.org")));
}

TEST(TransferPolicy, CredentialsNeedHttpsOrLoopback)
{
    for (char const* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"})
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    // Near misses that a test for the prefix "127." or "localhost" would let through: too few
    // numbers, a number above 255, or a longer host name.
    for (char const* host : {"", "127.0.0", "127.0.0.1.example.org", "127.0.0.256", "128.0.0.1", "localhost.example.org", "[::2]", "10.0.0.1"})
        EXPECT_FALSE(isLoopbackHost(host)) << host;

    EXPECT_TRUE(mayCarryCredentials(Filesystem::Url("https://labels.example.org/api")));
    EXPECT_TRUE(mayCarryCredentials(Filesystem::Url("http://127.0.0.1:5000/api")));
    EXPECT_TRUE(mayCarryCredentials(Filesystem::Url("http://[::1]:5000/api")));
    EXPECT_FALSE(mayCarryCredentials(Filesystem::Url("http://labels.example.org/api")));
    // Loopback alone is not enough; the scheme has to be http or https.
    EXPECT_FALSE(mayCarryCredentials(Filesystem::Url("ftp://127.0.0.1/api")));

}

TEST(TransferPolicy, PlainHttpIsAllowedOnlyToTheServersAllowedOneByOne)
{
    Filesystem::Url const server("http://Labels.LAN:8080");
    setPlainHttpCredentialsAllowed(server, true);
    // Takes the permission back on each way out of the test, as it would otherwise still hold for
    // later tests in this process.
    Utils::ScopeGuard const restore([&] { setPlainHttpCredentialsAllowed(server, false); });
    struct Case
    {
        char const* url;
        bool allowed;
    };
    // Host and scheme are compared without regard to case, but the port must match: without one,
    // http means 80, which is not the 8080 allowed above.
    for (Case const& c : {Case{"http://labels.lan:8080/api/v1/projects", true}, Case{"HTTP://LABELS.LAN:8080/x", true}, Case{"http://labels.lan/api", false},
                          Case{"http://labels.lan:9090/api", false}, Case{"http://other.lan:8080/api", false}, Case{"http://labels.lan.evil.example:8080/", false}})
        EXPECT_EQ(mayCarryCredentials(Filesystem::Url(c.url)), c.allowed) << c.url;

    Filesystem::Url const defaultPort("http://wiki.lan");
    setPlainHttpCredentialsAllowed(defaultPort, true);
    // A server allowed without a port is the same as one with :80 written out.
    EXPECT_TRUE(mayCarryCredentials(Filesystem::Url("http://wiki.lan:80/login")));
    setPlainHttpCredentialsAllowed(defaultPort, false);
    EXPECT_FALSE(mayCarryCredentials(Filesystem::Url("http://wiki.lan/login")));
}
