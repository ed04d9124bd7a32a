#include "sdk/net/StaticAuthorizationProvider.h"

namespace Ombrelix::Network {

void StaticAuthorizationProvider::addAuthorization(Filesystem::Url const& url, std::string token)
{
    AccessToken entry;
    entry.token = std::move(token);
    entry.tokenType = "Bearer";
    std::lock_guard lock(m_mutex);
    m_tokens[extractServerUrl(url).string()] = std::move(entry);
}

std::string StaticAuthorizationProvider::authorization(Filesystem::Url const& url) const
{
    std::optional<AccessToken> const token = accessToken(url);
    return token ? token->authorizationHeader() : std::string();
}

bool StaticAuthorizationProvider::refreshAuthorization(Filesystem::Url const&, int)
{
    return false;
}

bool StaticAuthorizationProvider::acquireAuthorization(Filesystem::Url const& url, std::string)
{
    return accessToken(url).has_value();
}

void StaticAuthorizationProvider::removeAuthorization(Filesystem::Url const& url)
{
    std::lock_guard lock(m_mutex);
    m_tokens.erase(extractServerUrl(url).string());
}

std::optional<AccessToken> StaticAuthorizationProvider::accessToken(Filesystem::Url const& url) const
{
    std::lock_guard lock(m_mutex);
    auto const found = m_tokens.find(extractServerUrl(url).string());
    if (found == m_tokens.end())
        return std::nullopt;
    return found->second;
}

}    // namespace Ombrelix::Network
