#include "sdk/net/TransferPolicy.h"

#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/Platform.h"
#include "sdk/core/String.h"
#include "sdk/qt/RunInBackground.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <mutex>
#include <set>

namespace Ombrelix::Network {

namespace {

std::mutex g_plainHttpServersMutex;
std::set<std::string> g_plainHttpServers;

/// "host:port" of an http URL, the host in lower case; empty for anything else.
std::string plainHttpServerKey(Filesystem::Url const& url)
{
    if (!String::iEquals(url.scheme(), "http") || url.host().empty())
        return {};
    return String::toLowerCopy(url.host()) + ":" + std::to_string(url.port().value_or(80));
}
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

bool isBrowserAddress(std::string const& address)
{
    Filesystem::Url const url(address);
    if (!url.isValid() || url.host().empty())
        return false;
    return String::iEquals(url.scheme(), "https") || (String::iEquals(url.scheme(), "http") && isLoopbackHost(url.host()));
}

bool mayCarryCredentials(Filesystem::Url const& url)
{
    if (String::iEquals(url.scheme(), "https"))
        return true;
    return String::iEquals(url.scheme(), "http") && (isLoopbackHost(url.host()) || plainHttpCredentialsAllowed(url));
}

void setPlainHttpCredentialsAllowed(Filesystem::Url const& server, bool allowed)
{
    std::string key = plainHttpServerKey(server);
    if (key.empty())
        return;
    std::lock_guard const lock(g_plainHttpServersMutex);
    if (allowed)
        g_plainHttpServers.insert(std::move(key));
    else
        g_plainHttpServers.erase(key);
}

bool plainHttpCredentialsAllowed(Filesystem::Url const& url)
{
    std::string const key = plainHttpServerKey(url);
    std::lock_guard const lock(g_plainHttpServersMutex);
    return !key.empty() && g_plainHttpServers.count(key) > 0;
}

std::chrono::seconds stallTimeout()
{
    return std::chrono::seconds(g_stallTimeoutSeconds.load());
}

void setStallTimeout(std::chrono::seconds timeout)
{
    g_stallTimeoutSeconds.store(std::max<long long>(timeout.count(), 1));
}

namespace {

bool aWindowIsShown()
{
    QWidgetList const windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget const* window) { return window->isVisible(); });
}

}    // namespace

void checkRequestThread(std::string_view request)
{
    static std::string const checked = Platform::getEnvironmentVariable("OMBRELIX_CHECK_REQUEST_THREAD");
    // Before the event loop runs, and while no window shows, nothing waits for the GUI thread to answer; from then on
    // it must never wait (a window shown between two runs of the loop, as while a project opens, waits all the same).
    if (checked.empty() || !QtHelpers::onGuiThread() || (QThread::currentThread()->loopLevel() == 0 && !aWindowIsShown()))
        return;
    Log::error("", "A request started on the GUI thread: {}", request);
    std::fprintf(stderr, "A request started on the GUI thread: %.*s\n", int(request.size()), request.data());
    std::abort();
}

}    // namespace Ombrelix::Network
