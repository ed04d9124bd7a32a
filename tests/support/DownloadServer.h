#pragma once

#include <QJsonObject>
#include <QProcess>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::IoTest {

/// A loopback HTTP server (tests/support/download_server.py under the system Python) that serves files, headers, error
/// bodies and redirects at fixed paths and records every request it receives.
class DownloadServer
{
public:
    struct Request
    {
        /// Path and query as requested.
        std::string path;
        std::optional<std::string> authorization;
    };

    /// Starts the server with the routes described in download_server.py; `port()` is 0 when it did not start.
    explicit DownloadServer(QJsonObject const& routes);
    ~DownloadServer();
    DownloadServer(DownloadServer const&) = delete;
    DownloadServer& operator=(DownloadServer const&) = delete;

    int port() const { return m_port; }
    /// "http://127.0.0.1:<port>" followed by `path`.
    std::string url(std::string const& path) const;
    /// The requests received so far, in order.
    std::vector<Request> requests() const;

private:
    QProcess m_process;
    int m_port = 0;
};

}    // namespace Ombrelix::IoTest
