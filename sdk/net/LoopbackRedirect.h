#pragma once

#include <QObject>
#include <QUrlQuery>

#include <string>

class QTcpServer;
class QTcpSocket;

namespace Ombrelix::Network {

/// Where the browser comes back to at the end of a login in it: a one-shot HTTP listener on 127.0.0.1 at a port the
/// system picks (RFC 8252, 7.3). The first GET of its path ends it: the browser gets a page saying it may be closed,
/// `redirected` gives the query, and the port closes. Other paths (a browser asks for "/favicon.ico") get 404 and
/// leave it listening. A request must arrive whole, in at most 8 KiB, within 10 seconds of its connection.
class LoopbackRedirect : public QObject
{
    Q_OBJECT

public:
    explicit LoopbackRedirect(QObject* parent = nullptr);
    ~LoopbackRedirect() override;

    /// Starts listening; false when no port could be opened.
    bool listen();
    /// "http://127.0.0.1:<port>/callback"; empty while not listening.
    std::string redirectUri() const;
    /// Stops listening and drops the connections not yet answered.
    void close();

signals:
    /// Once, with the decoded query of the redirect.
    void redirected(QUrlQuery const& query);

private:
    void accept();
    void read(QTcpSocket* socket);

    QTcpServer* m_server;
};

}    // namespace Ombrelix::Network
