#pragma once

#include "sdk/net/OAuth2.h"
#include "sdk/net/QtAuthorizationProvider.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QWidget;

namespace Ombrelix {

/// The authorisation provider of a labels server, shared by everything that talks to that server. Its login dialog
/// offers the server's password login at "/api/v1/token" and, when the server delegates login to an OpenID Connect
/// authority, the device flow there. It renews its server's token with the refresh grant, or a password login with
/// the stored credentials. Tokens, user names and passwords stay in memory.
class DadoruAuthorizationProvider : public Network::QtAuthorizationProvider
{
public:
    /// What a server's "/api/v1/oidc" and its authority's discovery document give for the device flow.
    struct OIDCConfig
    {
        std::string deviceAuthorizationEndpoint;
        std::string tokenEndpoint;
        std::string clientId;
    };

    /// The endpoints of a discovery document; empty when a key is missing or not a text.
    struct WellKnown
    {
        std::string authorizationEndpoint;
        std::string deviceAuthorizationEndpoint;
        std::string tokenEndpoint;
    };

    using FlowConfig =
        std::variant<Network::OAuth2::DeviceFlowConfig, Network::OAuth2::AuthorizationCodeFlowConfig, Network::OAuth2::PasswordFlowConfig>;

    /// `url` is the server's base URL (scheme, host and port). Registers the password flow of the server and, with
    /// `oidc`, the device flow after it.
    DadoruAuthorizationProvider(std::string const& url, std::optional<OIDCConfig> oidc);

    void addOAuth2PasswordFlow(Filesystem::Url const& server, Network::OAuth2::PasswordFlowConfig config);
    void addOAuth2DeviceFlow(Filesystem::Url const& server, Network::OAuth2::DeviceFlowConfig config);
    /// The login in the system browser (authorisation code with PKCE). The constructor registers none.
    void addOAuth2AuthCodeFlow(Filesystem::Url const& server, Network::OAuth2::AuthorizationCodeFlowConfig config);

    /// Renews the token of this provider's server: through the refresh grant when the token has a refresh token, else
    /// by repeating a password login with the stored credentials. True once a new token is stored. A refused renewal
    /// (the server answers "invalid_grant") erases the token; any other failure keeps it for as long as it is valid.
    /// On the GUI thread the renewal runs off it, behind a busy dialog (shown when it takes long) whose Cancel ends it.
    /// Other servers, and a server without token, are left to the base class.
    bool refreshAuthorization(Filesystem::Url const& url, int attempt) override;
    /// Renews the token as refreshAuthorization does, on the calling thread and without a dialog: for renewals that
    /// nobody asked for, sent off the GUI thread. A cancelled `task` ends the request.
    bool renewAuthorization(Filesystem::Url const& url, Progress::Task* task);
    /// Renews this provider's server token as refreshAuthorization does, once for all the requests that were refused
    /// with the same token. A cancelled `task` ends the renewal, or the wait for one under way.
    bool renewRejected(Filesystem::Url const& url, std::string const& rejected, Progress::Task* task) const override;

    /// A login dialog with the flows registered for the URL's server in registration order; basic authorisation for
    /// a server without flows.
    std::unique_ptr<Network::LoginDialog> createDialog(Filesystem::Url const& url) const override;

    /// GET `server` + "/api/v1/oidc" and the authority's discovery document. Nothing when the server does not
    /// delegate login ("{}", no log line) or when anything is wrong (logged as an error): the caller then offers
    /// the password login only. The authority and its endpoints must be https (http only to a loopback host) and
    /// the endpoints must lie on the authority's host.
    static std::optional<OIDCConfig> getOIDCConfig(std::string const& server);
    /// GET the authority's path + "/.well-known/openid-configuration" (query and fragment dropped). Nothing when the
    /// request fails.
    static std::optional<WellKnown> getWellKnown(Filesystem::Url authority);

    /// Looks the server of `url` up behind a busy dialog, builds its provider and lets the user log in (GUI thread).
    /// Null when the user did not log in.
    static std::shared_ptr<DadoruAuthorizationProvider> acquireProjectAuthorization(Filesystem::Url const& url, QWidget* parent);

private:
    /// The renewal itself, under the renewal lock; `task` ends it when cancelled.
    bool renewStoredToken(std::string const& key, Progress::Task* task);

    std::string m_url;
    /// One renewal at a time: a refresh token may be good for one use only. Waited for in turns, so that a cancelled
    /// request stops waiting (a renewal whose answer a server holds would otherwise hold every request behind it, and
    /// whatever joins their threads, for as long as the server keeps it).
    mutable std::timed_mutex m_renewalMutex;
    /// Keyed by the text of the server URL.
    std::map<std::string, std::vector<FlowConfig>> m_flows;
};

}    // namespace Ombrelix
