#include "network/DadoruAuthorizationProvider.h"

#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/net/LoginDialog.h"
#include "sdk/net/TokenWait.h"

#include <chrono>

namespace Ombrelix {

namespace {

std::string serverKey(Filesystem::Url const& url)
{
    return Network::AuthorizationProvider::extractServerUrl(url).string();
}

/// A token from the server's own password login whose credentials were kept, so that the login can be repeated.
bool isRepeatablePasswordLogin(Network::AccessToken const& token)
{
    std::string_view const passwordEndpoint = "/api/v1/token";
    std::string const endpoint = token.tokenEndpoint.string();
    bool const fromPasswordEndpoint =
        endpoint.size() >= passwordEndpoint.size() && endpoint.compare(endpoint.size() - passwordEndpoint.size(), passwordEndpoint.size(), passwordEndpoint) == 0;
    return fromPasswordEndpoint && !token.userName.empty() && !token.password.empty();
}

Utils::Expected<Network::AccessToken, Network::HttpError> renew(Network::AccessToken const& token, Progress::Task* task)
{
    if (!token.refreshToken.empty())
    {
        Log::debug("", "Refreshing with OAuth2 refresh flow");
        return Network::OAuth2::refreshToken(token, task);
    }
    Log::debug("", "Refreshing with password flow");
    Utils::Expected<Network::AccessToken, Network::HttpError> renewed =
        Network::OAuth2::getToken({token.tokenEndpoint.string(), "", "", ""}, token.userName, token.password, task);
    if (renewed)
    {
        renewed->userName = token.userName;
        renewed->password = token.password;
    }
    return renewed;
}

/// The renewal lock, or an empty one once `task` was cancelled while another renewal held it.
std::unique_lock<std::timed_mutex> takeUnlessCancelled(std::timed_mutex& mutex, Progress::Task const* task)
{
    std::unique_lock lock(mutex, std::defer_lock);
    while (!lock.try_lock_for(std::chrono::milliseconds(100)))
        if (task && task->wasCanceled())
            break;
    return lock;
}

}    // namespace

DadoruAuthorizationProvider::DadoruAuthorizationProvider(std::string const& url, std::optional<OIDCConfig> oidc)
    : QtAuthorizationProvider(nullptr), m_url(url)
{
    Filesystem::Url const server = extractServerUrl(Filesystem::Url(url));
    Filesystem::Url tokenEndpoint = server;
    tokenEndpoint.setPath("/api/v1/token");
    addOAuth2PasswordFlow(server, {tokenEndpoint.string(), "", "", ""});
    if (oidc)
        addOAuth2DeviceFlow(server, {oidc->deviceAuthorizationEndpoint, oidc->tokenEndpoint, oidc->clientId, ""});
}

void DadoruAuthorizationProvider::addOAuth2PasswordFlow(Filesystem::Url const& server, Network::OAuth2::PasswordFlowConfig config)
{
    m_flows[serverKey(server)].emplace_back(std::move(config));
}

void DadoruAuthorizationProvider::addOAuth2DeviceFlow(Filesystem::Url const& server, Network::OAuth2::DeviceFlowConfig config)
{
    m_flows[serverKey(server)].emplace_back(std::move(config));
}

void DadoruAuthorizationProvider::addOAuth2AuthCodeFlow(Filesystem::Url const& server, Network::OAuth2::AuthorizationCodeFlowConfig config)
{
    m_flows[serverKey(server)].emplace_back(std::move(config));
}

bool DadoruAuthorizationProvider::refreshAuthorization(Filesystem::Url const& url, int attempt)
{
    std::string const key = serverKey(url);
    if (key != serverKey(Filesystem::Url(m_url)))
        return QtAuthorizationProvider::refreshAuthorization(url, attempt);
    if (!storedToken(key))
        return QtAuthorizationProvider::refreshAuthorization(url, attempt);
    // Its busy dialog shows only when the server is slow. The lock is taken off the GUI thread, so that a renewal
    // asked for by an event handled meanwhile waits instead of locking twice.
    Utils::Expected<bool, Network::HttpError> const renewed =
        Network::waitForToken({"Renewing the login...", dialogParent(), std::chrono::milliseconds(500)}, [this, &url](Progress::Task* task) {
            return Utils::Expected<bool, Network::HttpError>(renewAuthorization(url, task));
        });
    return renewed && *renewed;
}

bool DadoruAuthorizationProvider::renewAuthorization(Filesystem::Url const& url, Progress::Task* task)
{
    std::string const key = serverKey(url);
    if (key != serverKey(Filesystem::Url(m_url)))
        return false;
    std::unique_lock const renewing = takeUnlessCancelled(m_renewalMutex, task);
    return renewing.owns_lock() && renewStoredToken(key, task);
}

bool DadoruAuthorizationProvider::renewRejected(Filesystem::Url const& url, std::string const& rejected, Progress::Task* task) const
{
    std::string const key = serverKey(url);
    if (key != serverKey(Filesystem::Url(m_url)))
        return false;
    std::unique_lock const renewing = takeUnlessCancelled(m_renewalMutex, task);
    if (!renewing.owns_lock())
        return false;
    std::string const current = authorization(url);
    if (current.empty())
        return false;
    if (current != rejected)
        return true;
    Log::info("", "The server refused the access token; renewing it");
    // The token store is shared by every holder of the provider and guarded by its own lock.
    return const_cast<DadoruAuthorizationProvider*>(this)->renewStoredToken(key, task);
}

bool DadoruAuthorizationProvider::renewStoredToken(std::string const& key, Progress::Task* task)
{
    std::optional<Network::AccessToken> token = storedToken(key);
    if (!token)
        return false;
    Utils::ScopeGuard const wipeCopy([&token] { token->wipeSecrets(); });

    if (token->refreshToken.empty() && !isRepeatablePasswordLogin(*token))
    {
        eraseToken(key);
        return false;
    }
    Utils::Expected<Network::AccessToken, Network::HttpError> renewed = renew(*token, task);
    if (renewed)
    {
        storeToken(key, std::move(renewed).value());
        return true;
    }
    Log::error("", "Could not refresh token: {}", renewed.error().message());
    // Only a refused grant proves the token dead; after a failed connection, a time-out, a Cancel or a server error it
    // stays usable until it expires, and the next refresh may succeed.
    if (Network::OAuth2::errorCode(renewed.error()) == "invalid_grant")
        eraseToken(key);
    return false;
}

std::unique_ptr<Network::LoginDialog> DadoruAuthorizationProvider::createDialog(Filesystem::Url const& url) const
{
    auto dialog = std::make_unique<Network::LoginDialog>(url, dialogParent());
    auto const found = m_flows.find(serverKey(url));
    if (found == m_flows.end())
    {
        dialog->addBasicAuthorization();
        return dialog;
    }
    for (FlowConfig const& flow : found->second)
    {
        if (auto const* device = std::get_if<Network::OAuth2::DeviceFlowConfig>(&flow))
            dialog->addOAuth2DeviceFlow(*device);
        else if (auto const* authorizationCode = std::get_if<Network::OAuth2::AuthorizationCodeFlowConfig>(&flow))
            dialog->addOAuth2AuthCodeFlow(*authorizationCode);
        else
            dialog->addOAuth2PasswordFlow(std::get<Network::OAuth2::PasswordFlowConfig>(flow));
    }
    return dialog;
}

}    // namespace Ombrelix
