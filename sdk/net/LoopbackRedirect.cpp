#include "sdk/net/LoopbackRedirect.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace Ombrelix::Network {

namespace {

constexpr char callbackPath[] = "/callback";
constexpr qint64 maxRequestBytes = 8192;
constexpr int requestTimeoutMs = 10000;

void answer(QTcpSocket* socket, QByteArray const& status, QString const& text)
{
    QByteArray const body = "<!DOCTYPE html><html><head><meta charset='utf-8'><title>Ombrelix Dadoru</title></head><body><p>" +
                            text.toHtmlEscaped().toUtf8() + "</p></body></html>";
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

}    // namespace

LoopbackRedirect::LoopbackRedirect(QObject* parent) : QObject(parent), m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackRedirect::accept);
}

LoopbackRedirect::~LoopbackRedirect() = default;

bool LoopbackRedirect::listen()
{
    return m_server->isListening() || m_server->listen(QHostAddress::LocalHost, 0);
}

std::string LoopbackRedirect::redirectUri() const
{
    if (!m_server->isListening())
        return {};
    return "http://127.0.0.1:" + std::to_string(m_server->serverPort()) + callbackPath;
}

void LoopbackRedirect::close()
{
    m_server->close();
    // A connection that was answered closes by itself once its page is sent.
    for (QTcpSocket* socket : m_server->findChildren<QTcpSocket*>())
        if (socket->state() != QAbstractSocket::ClosingState)
        {
            socket->abort();
            socket->deleteLater();
        }
}

void LoopbackRedirect::accept()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection())
    {
        // A connection that sends no whole request in time is dropped, so that it cannot hold the login up.
        QTimer::singleShot(requestTimeoutMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
    }
}

void LoopbackRedirect::read(QTcpSocket* socket)
{
    if (socket->bytesAvailable() > maxRequestBytes)
    {
        socket->readAll();
        answer(socket, "431 Request Header Fields Too Large", "The request is too large.");
        return;
    }
    QByteArray const request = socket->peek(maxRequestBytes);
    if (!request.contains("\r\n\r\n"))
        return;
    socket->readAll();
    QList<QByteArray> const requestLine = request.left(request.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || requestLine[0] != "GET")
    {
        answer(socket, "405 Method Not Allowed", "Only the browser's return from the login is answered here.");
        return;
    }
    QUrl const target = QUrl::fromEncoded(requestLine[1]);
    if (!m_server->isListening() || target.path() != callbackPath)
    {
        answer(socket, "404 Not Found", "Not found.");
        return;
    }
    m_server->close();
    answer(socket, "200 OK", "The login has come back to Ombrelix Dadoru. You can close this page.");
    // A form-encoded query may write a blank as "+". Told from the event loop, not from within the socket's signal:
    // whoever listens may run an event loop of its own, in which the answered socket closes and goes.
    QUrlQuery const query(target.query(QUrl::FullyEncoded).replace('+', "%20"));
    QMetaObject::invokeMethod(this, [this, query] { emit redirected(query); }, Qt::QueuedConnection);
}

}    // namespace Ombrelix::Network
