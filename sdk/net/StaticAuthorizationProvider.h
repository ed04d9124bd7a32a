#pragma once

#include "sdk/net/AuthorizationProvider.h"

#include <map>
#include <mutex>

namespace Ombrelix::Network {

/// Fixed bearer tokens per server, registered up front; nothing is renewed and no one is asked to log in.
class StaticAuthorizationProvider : public AuthorizationProvider
{
public:
    /// Requests to the server of `url` carry "Bearer " and `token`; a later call for the same server replaces it.
    void addAuthorization(Filesystem::Url const& url, std::string token);

    std::string authorization(Filesystem::Url const& url) const override;
    bool refreshAuthorization(Filesystem::Url const& url, int attempt) override;
    bool acquireAuthorization(Filesystem::Url const& url, std::string message) override;
    void removeAuthorization(Filesystem::Url const& url) override;
    std::optional<AccessToken> accessToken(Filesystem::Url const& url) const override;

private:
    mutable std::mutex m_mutex;
    std::map<std::string, AccessToken> m_tokens;
};

}    // namespace Ombrelix::Network
