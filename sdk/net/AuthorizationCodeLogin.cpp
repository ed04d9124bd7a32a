/*
 * Runs one browser login from the listening port to the token. start opens the listener, makes the
 * state and the code challenge and returns the address to open; the redirect then arrives in
 * onRedirected, which checks it and exchanges its code. Results go through finish, which reports
 * the first one and drops the rest; cancel sets the same m_done flag and so silences later ones.
 * start must come first, as the exchange uses the redirect address and verifier it stored.
 */
#include "sdk/net/AuthorizationCodeLogin.h"

#include "sdk/net/LoopbackRedirect.h"
#include "sdk/net/TokenWait.h"

#include <QWidget>

namespace Ombrelix::Network {

namespace {

/// Compares secrets in a time that does not depend on where they first differ.
bool sameSecret(std::string const& a, std::string const& b)
{
    // A differing length is recorded and the loop still runs over the shorter text; each differing
    // byte leaves bits set in difference that no later byte can clear.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string queryValue(QUrlQuery const& query, char const* key)
{
    return query.queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

// Makes the message for the user: an error without an HTTP status keeps its own, 400 and 401 add
// the OAuth2 error code if there is one, such as "(invalid_grant)", and other statuses show just
// their number.
HttpError exchangeRefusal(HttpError const& error)
{
    if (error.status() == NoStatus)
        return error;
    if (error.status() == 400 || error.status() == Unauthorized)
    {
        std::string const code = OAuth2::errorCode(error);
        return HttpError(error.status(), "The server refused the login" + (code.empty() ? std::string() : " (" + code + ")") + ". Please log in again.");
    }
    return HttpError(error.status(), "The login failed (HTTP " + std::to_string(error.status()) + ").");
}

}    // namespace

AuthorizationCodeLogin::AuthorizationCodeLogin(OAuth2::AuthorizationCodeFlowConfig config, std::function<void(Outcome)> finished, QWidget* parent)
    : QObject(parent), m_config(std::move(config)), m_finished(std::move(finished)), m_parent(parent), m_redirect(new LoopbackRedirect(this))
{
    connect(m_redirect, &LoopbackRedirect::redirected, this, &AuthorizationCodeLogin::onRedirected);
}

AuthorizationCodeLogin::~AuthorizationCodeLogin() = default;

Utils::Expected<std::string, HttpError> AuthorizationCodeLogin::start()
{
    if (!m_redirect->listen())
        return Utils::makeUnexpected(HttpError(NoStatus, "The login cannot wait for the browser: no local port could be opened."));
    // Kept because OAuth2 wants the same redirect address in the code exchange as in the
    // authorisation request.
    m_redirectUri = m_redirect->redirectUri();
    m_state = OAuth2::makeState();
    m_challenge = OAuth2::makeCodeChallenge();
    // Only the challenge goes out through the browser; the verifier stays here until the exchange,
    // where it proves that both requests come from the same login.
    return OAuth2::authorizationRequestUrl(m_config, m_redirectUri, m_state, m_challenge.challenge);
}

void AuthorizationCodeLogin::cancel()
{
    m_done = true;
    m_redirect->close();
}

void AuthorizationCodeLogin::onRedirected(QUrlQuery const& query)
{
    if (m_done)
        return;
    // The state comes first: an answer that another page sent to this port (an error included) is not this login's.
    if (!sameSecret(queryValue(query, "state"), m_state))
    {
        finish(Utils::makeUnexpected(HttpError(NoStatus, "The browser came back with an answer that does not belong to this login. Please log in again.")));
        return;
    }
    if (std::string const error = queryValue(query, "error"); !error.empty())
    {
        std::string const description = queryValue(query, "error_description");
        finish(Utils::makeUnexpected(HttpError(NoStatus, "The server refused the login (" + error + (description.empty() ? "" : ": " + description) + ").")));
        return;
    }
    std::string const code = queryValue(query, "code");
    if (code.empty())
    {
        finish(Utils::makeUnexpected(HttpError(NoStatus, "The browser came back without an authorisation code. Please log in again.")));
        return;
    }
    // The lambda may hold code by reference because waitForToken returns the outcome of the
    // exchange, so code outlives its use. If the login was cancelled meanwhile, finish finds
    // m_done set and discards that outcome.
    Outcome exchanged = waitForToken({tr("Logging in..."), m_parent}, [this, &code](Progress::Task* task) {
        return OAuth2::exchangeAuthorizationCode(m_config, code, m_redirectUri, m_challenge.verifier, task);
    });
    if (!exchanged)
        finish(Utils::makeUnexpected(exchangeRefusal(exchanged.error())));
    else
        finish(std::move(exchanged));
}

void AuthorizationCodeLogin::finish(Outcome outcome)
{
    if (m_done)
        return;
    // Set before the callback, so that a cancel or a second answer arriving from within it cannot
    // report again. The callback comes last, when the port is closed and state and verifier are
    // cleared.
    m_done = true;
    m_redirect->close();
    m_challenge = {};
    m_state.clear();
    m_finished(std::move(outcome));
}

}    // namespace Ombrelix::Network
