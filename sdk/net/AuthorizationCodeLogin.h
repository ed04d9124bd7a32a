#pragma once

#include "sdk/core/Expected.h"
#include "sdk/net/AccessToken.h"
#include "sdk/net/HttpError.h"
#include "sdk/net/OAuth2.h"

#include <QObject>
#include <QUrlQuery>

#include <functional>
#include <string>

class QWidget;

namespace Ombrelix::Network {

class LoopbackRedirect;

/// One login in the system browser with the authorisation code grant and PKCE. `start` listens on the loopback
/// address and gives the address the browser is to open; when the browser comes back, the answer must carry this
/// login's `state`, and its code is exchanged for tokens (with the verifier) off the GUI thread behind a progress
/// dialog whose Cancel ends the login. Until then `cancel` ends it at any time. GUI thread.
class AuthorizationCodeLogin : public QObject
{
    Q_OBJECT

public:
    using Outcome = Utils::Expected<AccessToken, HttpError>;

    /// `finished` gets the token, or an error whose message is meant for the user; it is called once, and not after
    /// `cancel`. The progress dialog of the exchange is shown over `parent`.
    AuthorizationCodeLogin(OAuth2::AuthorizationCodeFlowConfig config, std::function<void(Outcome)> finished, QWidget* parent);
    ~AuthorizationCodeLogin() override;

    /// Starts listening; the address of the authorisation request, or why the login cannot start.
    Utils::Expected<std::string, HttpError> start();
    /// Ends the login: the listener closes and `finished` is not called.
    void cancel();

private:
    void onRedirected(QUrlQuery const& query);
    void finish(Outcome outcome);

    OAuth2::AuthorizationCodeFlowConfig m_config;
    std::function<void(Outcome)> m_finished;
    QWidget* m_parent;
    LoopbackRedirect* m_redirect;
    std::string m_redirectUri;
    std::string m_state;
    OAuth2::CodeChallenge m_challenge;
    bool m_done = false;
};

}    // namespace Ombrelix::Network
