#include "sdk/net/TransferPolicy.h"

#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/Platform.h"
#include "sdk/core/String.h"

#include <algorithm>
#include <atomic>

namespace Ombrelix::Network {

namespace {

std::atomic<bool> g_plainHttpCredentialsAllowed{false};
std::atomic<long long> g_stallTimeoutSeconds{120};

}    // namespace

std::string const& certificateBundlePath()
{
    static std::string const path = [] {
        std::string value = Platform::getEnvironmentVariable("CURL_CA_BUNDLE");
        if (!value.empty())
            Log::debug("", "Using CURL_CA_BUNDLE environment variable");
        return value;
    }();
    return path;
}

bool isLoopbackHost(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host == "::1" || String::iEquals(host, "localhost"))
        return true;
    // 127.0.0.0/8: four decimal parts, the first 127.
    if (host.substr(0, 4) != "127.")
        return false;
    int parts = 0;
    std::size_t start = 0;
    while (start <= host.size())
    {
        std::size_t end = host.find('.', start);
        if (end == std::string_view::npos)
            end = host.size();
        std::string_view const part = host.substr(start, end - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos || std::stoi(std::string(part)) > 255)
            return false;
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

bool mayCarryCredentials(Filesystem::Url const& url)
{
    if (String::iEquals(url.scheme(), "https"))
        return true;
    return String::iEquals(url.scheme(), "http") && (isLoopbackHost(url.host()) || plainHttpCredentialsAllowed());
}

void setPlainHttpCredentialsAllowed(bool allowed)
{
    g_plainHttpCredentialsAllowed.store(allowed);
}

bool plainHttpCredentialsAllowed()
{
    return g_plainHttpCredentialsAllowed.load();
}

std::chrono::seconds stallTimeout()
{
    return std::chrono::seconds(g_stallTimeoutSeconds.load());
}

void setStallTimeout(std::chrono::seconds timeout)
{
    g_stallTimeoutSeconds.store(std::max<long long>(timeout.count(), 1));
}

}    // namespace Ombrelix::Network
