/*
 * Cuts a URL down to scheme and authority in lower case, so that host Srv with port 8443 gives
 * srv:8443 whatever the path.
 */
#include "sdk/net/AuthorizationProvider.h"

#include "sdk/core/String.h"

namespace Ombrelix::Network {

Filesystem::Url AuthorizationProvider::extractServerUrl(Filesystem::Url const& url)
{
    std::string authority = String::toLowerCopy(url.host());
    if (std::optional<int> const port = url.port())
        authority += ":" + std::to_string(*port);
    return Filesystem::Url(String::toLowerCopy(url.scheme()), authority, "", "", "");
}

}    // namespace Ombrelix::Network
