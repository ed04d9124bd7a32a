// The pieces of the login in the system browser: the authorisation request with its PKCE challenge, and the one-shot
// listener the browser comes back to.
#include "sdk/net/LoopbackRedirect.h"
#include "sdk/net/OAuth2.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QUrl>
#include <QUrlQuery>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace Ombrelix;
using namespace Ombrelix::Network;

namespace {

/// Sends `request` to 127.0.0.1:`port` from another thread while this one runs the event loop; the status line of the
/// answer, or "refused" when nothing listens.
std::string exchangeWith(int port, std::string const& request)
{
    // The string needs no lock: the client thread writes it before setting `done`, and this thread
    // reads it only after join(). The client uses blocking calls, so it cannot share a thread with
    // the event loop that has to produce the answer.
    std::atomic<bool> done = false;
    std::string statusLine;
    std::thread client([&] {
        int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connect of whatever kind counts as "refused". That is how the test below sees
        // that the listener has closed its port.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            statusLine = "refused";
        else
        {
            (void)!::write(fd, request.data(), request.size());
            std::string answer;
            char buffer[4096];
            // Reads until the other side closes the connection, so the exchange ends only if the
            // listener hangs up after its answer.
            for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
                answer.append(buffer, std::size_t(got));
            // Without a line end find() gives npos and the whole answer is kept; an empty answer
            // gives an empty status line.
            statusLine = answer.substr(0, answer.find("\r\n"));
        }
        ::close(fd);
        done = true;
    });
    // processEvents() returns as soon as nothing is pending, so this loop polls; 20 ms only caps a
    // single round.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    client.join();
    // One more round handles events that the closing connection left in the queue, before the
    // caller looks at the results.
    QCoreApplication::processEvents();
    return statusLine;
}

}    // namespace

TEST(OAuth2, TheAuthorisationRequestCarriesItsStateAndS256Challenge)
{
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(OAuth2::s256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // RFC 7636 allows 43 to 128 characters from the unreserved set; the 64 checked here lie within
    // that.
    OAuth2::CodeChallenge const pair = OAuth2::makeCodeChallenge();
    EXPECT_EQ(pair.verifier.size(), 64u);
    EXPECT_EQ(pair.verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"), std::string::npos);
    EXPECT_EQ(pair.challenge, OAuth2::s256Challenge(pair.verifier));
    EXPECT_NE(OAuth2::makeCodeChallenge().verifier, pair.verifier);
    EXPECT_NE(OAuth2::makeState(), OAuth2::makeState());

    // The endpoint already has a query, which must survive in front of the added items. The "&" in
    // the state has to be percent-encoded, or the state would be read back as just "s".
    std::string const address = OAuth2::authorizationRequestUrl({"https://sso.example.org/auth?tenant=a", "https://sso.example.org/token", "app", "openid profile"},
                                                                "http://127.0.0.1:5000/callback", "s&t+", pair.challenge);
    QUrl const url(QString::fromStdString(address));
    EXPECT_EQ(url.host(), "sso.example.org");
    EXPECT_EQ(url.path(), "/auth");
    std::vector<std::pair<std::string, std::string>> items;
    for (auto const& [key, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
        items.emplace_back(key.toStdString(), value.toStdString());
    // Comparing the whole list in order also catches an item that is missing, doubled or added.
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{{"tenant", "a"},
                                                                       {"response_type", "code"},
                                                                       {"client_id", "app"},
                                                                       {"redirect_uri", "http://127.0.0.1:5000/callback"},
                                                                       {"scope", "openid profile"},
                                                                       {"state", "s&t+"},
                                                                       {"code_challenge", pair.challenge},
                                                                       {"code_challenge_method", "S256"}}));
}

TEST(LoopbackRedirect, AnswersTheFirstReturnToItsPathOnceAndThenCloses)
{
    LoopbackRedirect redirect;
    ASSERT_TRUE(redirect.listen());
    QUrl const uri(QString::fromStdString(redirect.redirectUri()));
    EXPECT_EQ(uri.host(), "127.0.0.1");
    EXPECT_EQ(uri.path(), "/callback");
    // Taken now, because redirectUri() is empty once the listener has closed and the last case
    // still needs the port.
    int const port = uri.port();
    std::vector<QUrlQuery> returns;
    QObject::connect(&redirect, &LoopbackRedirect::redirected, [&returns](QUrlQuery const& query) { returns.push_back(query); });

    struct Case
    {
        char const* what;
        std::string request;
        char const* status;
    };
    // The order matters, since all cases use the same listener. The first three must be answered
    // without using it up, the fourth is the return it waits for, and the fifth must then find the
    // port closed. The request without end has no blank line, so the listener has to answer on
    // size alone while the client is already waiting.
    for (Case const& c : {Case{"another path", "GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 404 Not Found"},
                          Case{"another method", "POST /callback?code=c HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
                          Case{"a request without end", "GET /callback?code=" + std::string(9000, 'a'), "HTTP/1.1 431 Request Header Fields Too Large"},
                          Case{"the return", "GET /callback?code=c%2F1+x&state=s HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK"},
                          Case{"a second return", "GET /callback?code=d HTTP/1.1\r\n\r\n", "refused"}})
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(exchangeWith(port, c.request), c.status);
    }
    // Only the fourth case may emit the signal; the refused requests before it leave no entry.
    ASSERT_EQ(returns.size(), 1u);
    // QUrlQuery decodes %2F but leaves "+" alone, so the blank shows that the listener itself
    // turned "+" into one before handing on the query.
    EXPECT_EQ(returns[0].queryItemValue("code", QUrl::FullyDecoded), "c/1 x");
    EXPECT_EQ(returns[0].queryItemValue("state", QUrl::FullyDecoded), "s");
    EXPECT_EQ(redirect.redirectUri(), "");
}
