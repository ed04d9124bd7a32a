/*
 * Runs a Python HTTP server as a child process that lives as long as the object. The constructor
 * sends the routes as JSON to its standard input and reads the port back from its standard output.
 * url() builds on that port, and requests() fetches the server's own log over HTTP.
 */
#include "tests/support/DownloadServer.h"

#include "network/Request.h"
#include "tests/support/TestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace Ombrelix::IoTest {

DownloadServer::DownloadServer(QJsonObject const& routes)
{
    m_process.start("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/support/download_server.py"});
    if (!m_process.waitForStarted(10000))
        return;
    m_process.write(QJsonDocument(routes).toJson());
    m_process.closeWriteChannel();
    // Waits for a whole line and gives up when the process ends or stays silent for ten seconds.
    // Empty text then makes toInt() give port 0.
    while (!m_process.canReadLine() && m_process.waitForReadyRead(10000))
    {
    }
    m_port = m_process.readLine().trimmed().toInt();
}

DownloadServer::~DownloadServer()
{
    m_process.kill();
    m_process.waitForFinished(10000);
}

std::string DownloadServer::url(std::string const& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<DownloadServer::Request> DownloadServer::requests() const
{
    Network::initManager();
    Network::Response const response = Network::blockingGetRequest(Filesystem::Url(url("/_requests")), nullptr);
    std::vector<Request> requests;
    QJsonDocument const document = QJsonDocument::fromJson(QByteArray(reinterpret_cast<char const*>(response.body.data()), int(response.body.size())));
    for (QJsonValue const entry : document.array())
    {
        QJsonObject const object = entry.toObject();
        Request request{object.value("path").toString().toStdString(), std::nullopt};
        // Anything but a string leaves nullopt, which stays distinct from an empty header.
        if (object.value("authorization").isString())
            request.authorization = object.value("authorization").toString().toStdString();
        requests.push_back(std::move(request));
    }
    return requests;
}

}    // namespace Ombrelix::IoTest
