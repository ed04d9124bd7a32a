// How the client finds out how to log in to a labels server, and builds the server's authorisation provider.
#include "network/BackgroundRequests.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/Request.h"

#include "sdk/core/Log.h"
#include "sdk/core/String.h"
#include "sdk/net/TransferPolicy.h"

namespace Ombrelix {

namespace {

/// Runs `function` (which returns an optional) on a worker thread behind a busy dialog; nothing when it gave nothing
/// or the user cancelled.
template <class Result, class Function>
std::optional<Result> runInBackgroundOpt(std::string title, Function function)
{
    // Two layers of optional: the outer one is empty when the run gave no result, the inner one
    // when the function itself returned nothing. The return below folds both into one empty
    // optional, so callers cannot tell a cancelled run from a failed one.
    std::optional<std::optional<Result>> result =
        Network::runRequestsInBackground(title, [function = std::move(function)](Progress::Task*) { return function(); });
    return result ? *result : std::nullopt;
}

std::string text(QJsonObject const& object, char const* key)
{
    // A missing key or a value that is not a string gives an empty string, which the callers treat
    // as "not given".
    return object.value(key).toString().toStdString();
}

/// Logins go to an OpenID Connect authority only over https; plain http only to this machine or to a server the
/// user allowed.
bool isSecureEndpoint(Filesystem::Url const& url)
{
    return url.isValid() && Network::mayCarryCredentials(url);
}

bool isSecureEndpointOn(std::string const& endpoint, Filesystem::Url const& authority)
{
    // Only the host has to match the authority's, ignoring case; path and port may differ. An
    // endpoint on another host fails even when it uses https.
    Filesystem::Url const url(endpoint);
    return isSecureEndpoint(url) && String::iEquals(url.host(), authority.host());
}

}    // namespace

std::optional<DadoruAuthorizationProvider::OIDCConfig> DadoruAuthorizationProvider::getOIDCConfig(std::string const& server)
{
    Network::Response const response = Network::blockingRequest(Filesystem::Url(server + "/api/v1/oidc"), Network::Get, Network::NoContentType, {}, true, nullptr);
    if (!Network::isSuccessStatus(response.status))
    {
        Log::error("", "Could not retrieve OpenID Connect config");
        return std::nullopt;
    }
    QJsonObject const settings = Network::jsonObjectOf(response.body);
    if (settings.isEmpty())
        return std::nullopt;

    // The authority is checked in two steps, first for being a URL with a host and then for its
    // scheme, so that each failure gets its own log line. Both come before the discovery request,
    // which therefore goes only to an address that passed.
    Filesystem::Url const authority(text(settings, "authority_url"));
    if (!authority.isValid() || authority.host().empty())
    {
        Log::error("", "authority_url is missing or not a valid URL.");
        return std::nullopt;
    }
    if (!isSecureEndpoint(authority))
    {
        Log::error("", "authority_url must be an https URL: {}", authority.string());
        return std::nullopt;
    }
    std::optional<WellKnown> const wellKnown = getWellKnown(authority);
    if (!wellKnown)
    {
        Log::error("", "Could not retrieve .well-known/openid-configuration from {}", authority.string());
        return std::nullopt;
    }
    std::string const clientId = text(settings, "client_id");
    // A missing key in the discovery document arrives here as an empty string. The authorization
    // endpoint is not required, since the resulting config holds only the device and token
    // endpoints and the client id.
    if (wellKnown->deviceAuthorizationEndpoint.empty() || wellKnown->tokenEndpoint.empty() || clientId.empty())
    {
        Log::error("", "Invalid keycloak config response");
        return std::nullopt;
    }
    // The endpoints come from a downloaded document, so they are held to the same transport rule
    // as the authority and to its host.
    if (!isSecureEndpointOn(wellKnown->deviceAuthorizationEndpoint, authority) || !isSecureEndpointOn(wellKnown->tokenEndpoint, authority))
    {
        Log::error("", "The OpenID Connect endpoints must be https URLs on the host of {}", authority.string());
        return std::nullopt;
    }
    return OIDCConfig{wellKnown->deviceAuthorizationEndpoint, wellKnown->tokenEndpoint, clientId};
}

std::optional<DadoruAuthorizationProvider::WellKnown> DadoruAuthorizationProvider::getWellKnown(Filesystem::Url authority)
{
    // The well-known path is appended to the authority's own path, so a query or fragment must not
    // trail behind it. A path "/realms/a" becomes "/realms/a/.well-known/openid-configuration"; an
    // empty path first becomes "/", and an existing final slash is not doubled.
    authority.setQuery("");
    authority.setFragment("");
    std::string path = authority.path();
    if (path.empty() || path.back() != '/')
        path += '/';
    authority.setPath(path + ".well-known/openid-configuration");

    Network::Response const response = Network::blockingRequest(authority, Network::Get, Network::NoContentType, {}, true, nullptr);
    if (!Network::isSuccessStatus(response.status))
        return std::nullopt;
    QJsonObject const document = Network::jsonObjectOf(response.body);
    return WellKnown{text(document, "authorization_endpoint"), text(document, "device_authorization_endpoint"), text(document, "token_endpoint")};
}

std::shared_ptr<DadoruAuthorizationProvider> DadoruAuthorizationProvider::acquireProjectAuthorization(Filesystem::Url const& url, QWidget* parent)
{
    Filesystem::Url const server = extractServerUrl(url);
    std::string const serverText = server.string();
    Log::info("", "Requesting authorization for {}", serverText);
    // The lambda holds its own copy of the server text, as it runs on a worker thread. An empty
    // result does not end the login: the provider is built with it, and acquireAuthorization
    // decides.
    std::optional<OIDCConfig> const oidc =
        runInBackgroundOpt<OIDCConfig>("Getting login information", [serverText] { return getOIDCConfig(serverText); });

    auto provider = std::make_shared<DadoruAuthorizationProvider>(serverText, oidc);
    // The parent is set before authorization is requested, so that dialogs opened during it can
    // use it.
    provider->setDialogParent(parent);
    if (!provider->acquireAuthorization(server, ""))
        return nullptr;
    return provider;
}

}    // namespace Ombrelix
