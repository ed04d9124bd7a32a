#pragma once

#include "sdk/core/Progress.h"
#include "sdk/net/AccessToken.h"

#include <optional>
#include <string>

namespace Ombrelix::Network {

/// Supplies the authorisation of requests to servers; shared (by shared pointer) between everything that talks
/// to one server, across threads.
class AuthorizationProvider
{
public:
    virtual ~AuthorizationProvider() = default;

    /// The Authorization header value for a request to `url`; empty when there is none. Called from any thread.
    virtual std::string authorization(Filesystem::Url const& url) const = 0;
    /// Renews the authorisation of the URL's server; true once a fresh token is stored. `attempt` is passed on.
    virtual bool refreshAuthorization(Filesystem::Url const& url, int attempt) = 0;
    /// Asks the user to log in (showing `message`); true once the user is authorised. GUI thread only.
    virtual bool acquireAuthorization(Filesystem::Url const& url, std::string message) = 0;
    /// A request to `url` was refused (401) while it carried the header value `rejected`. Renews the authorisation
    /// without asking the user, unless another request renewed it meanwhile; true when a request sent now carries a
    /// different authorisation. The request's `task` (may be null), once cancelled, ends the renewal and the wait for
    /// another request's renewal, as it ends the request. Any thread; nothing to renew by default.
    virtual bool renewRejected(Filesystem::Url const& url, std::string const& rejected, Progress::Task* task) const
    {
        (void)url;
        (void)rejected;
        (void)task;
        return false;
    }
    virtual void removeAuthorization(Filesystem::Url const& url) = 0;
    virtual std::optional<AccessToken> accessToken(Filesystem::Url const& url) const = 0;

    /// The server part of a URL: scheme, host and port (scheme and host in lower case). Equal texts mean one server.
    static Filesystem::Url extractServerUrl(Filesystem::Url const& url);
};

}    // namespace Ombrelix::Network
