/*
 * Runs a private Orthanc server as a child process so that tests can talk to a real PACS and
 * DICOMweb server. `start` picks loopback ports, writes them into a configuration in the temporary
 * folder, launches the server and polls it over HTTP until it answers. `store` and the two address
 * functions use those ports, so they make sense only after a successful `start`. Failures come
 * back as text, with an empty string for success.
 */
#include "tests/sdk/dicom/OrthancFixture.h"

#include "tests/support/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Ombrelix::Testing {

namespace {

char const* const orthancProgram = "/usr/sbin/Orthanc";
char const* const dicomWebPlugin = "/usr/share/orthanc/plugins/libOrthancDicomWeb.so";

/// A loopback port that was free a moment ago.
int freePort()
{
    // The zeroed address leaves the port at 0, which asks the system to choose one; `getsockname`
    // then reads back the choice. The socket is closed so that the server can bind the port
    // itself. The result stays 0 if either call fails.
    int const socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(socket);
    return port;
}

}    // namespace

OrthancFixture::OrthancFixture() = default;

OrthancFixture::~OrthancFixture()
{
    // The process has to end before the members go, because the temporary folder holding its
    // storage is removed with them.
    stop();
}

// Reports the first missing item only, files before programs. Being static, it can be asked before
// a fixture is built.
std::string OrthancFixture::missingDependency()
{
    for (char const* file : {orthancProgram, dicomWebPlugin})
        if (!QFile::exists(file))
            return std::string(file) + " is missing (scripts/setup installs orthanc and orthanc-dicomweb)";
    for (char const* program : {"storescu", "curl"})
        if (!TestSupport::hasProgram(program))
            return std::string(program) + " is missing (scripts/setup installs dcmtk and curl)";
    return {};
}

std::string OrthancFixture::start()
{
    m_httpPort = freePort();
    m_dicomPort = freePort();
    // Nothing here listens on this port: Orthanc is only told to send C-MOVE results there, so the
    // receiver is up to the test.
    m_movePort = freePort();
    QJsonObject ombrelix{{"AET", "OMBRELIX"}, {"Host", "127.0.0.1"},  {"Port", m_movePort}, {"AllowEcho", true},
                         {"AllowFind", true}, {"AllowGet", true},       {"AllowMove", true},  {"AllowStore", true}};
    QJsonObject const configuration{
        {"Name", "OmbrelixTest"},
        {"StorageDirectory", m_folder.filePath("storage")},
        {"IndexDirectory", m_folder.filePath("index")},
        {"HttpPort", m_httpPort},
        {"DicomPort", m_dicomPort},
        {"DicomAet", "ORTHANC"},
        {"RemoteAccessAllowed", false},
        {"AuthenticationEnabled", true},
        {"RegisteredUsers", QJsonObject{{user, password}}},
        {"Plugins", QJsonArray{dicomWebPlugin}},
        {"DicomWeb", QJsonObject{{"Enable", true}, {"Root", "/dicom-web/"}}},
        {"DicomModalities", QJsonObject{{"ombrelix", ombrelix}}},
        {"DicomAlwaysAllowStore", true},
        {"StableAge", 1},
    };
    QFile file(m_folder.filePath("orthanc.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(configuration).toJson()) < 0)
        return "cannot write the Orthanc configuration";
    // Closing flushes the buffered text, so Orthanc reads a complete file.
    file.close();

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(orthancProgram, {file.fileName()});
    if (!m_process.waitForStarted(10000))
        return "cannot start Orthanc";
    QString const probe = QString("http://127.0.0.1:%1/system").arg(m_httpPort);
    // The pauses alone add up to 150 x 200 ms = 30 s.
    for (int attempt = 0; attempt < 150; ++attempt)
    {
        if (m_process.state() != QProcess::Running)
            return "Orthanc stopped: " + m_process.readAll().toStdString();
        // With `-f`, curl also fails on HTTP errors, so a refused login does not count as an
        // answer.
        auto const answer = TestSupport::runProcess("curl", {"-sf", "-u", QString("%1:%2").arg(user, password), probe}, {}, 5000);
        if (answer.exitCode == 0)
            return {};
        QThread::msleep(200);
    }
    // The process is still running at this point; `stop` or the destructor ends it.
    return "Orthanc did not answer: " + m_process.readAll().toStdString();
}

void OrthancFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Orthanc gets ten seconds to shut down by itself before it is killed.
    m_process.terminate();
    if (!m_process.waitForFinished(10000))
    {
        m_process.kill();
        m_process.waitForFinished();
    }
}

std::string OrthancFixture::store(QStringList const& files) const
{
    QStringList arguments{"-aec", "ORTHANC", "-aet", "OMBRELIX", "127.0.0.1", QString::number(m_dicomPort)};
    auto const result = TestSupport::runProcess("storescu", arguments + files);
    return result.exitCode == 0 ? std::string() : result.output;
}

std::string OrthancFixture::pacsAddress() const
{
    return "pacs://ORTHANC@127.0.0.1:" + std::to_string(m_dicomPort);
}

std::string OrthancFixture::dicomWebRoot() const
{
    // The path is the configured `Root` without its final slash.
    return "http://127.0.0.1:" + std::to_string(m_httpPort) + "/dicom-web";
}

std::string OrthancAuthorization::authorization(Filesystem::Url const&) const
{
    // The counter is mutable and atomic because this method is const and may be called from
    // several threads.
    ++m_requests;
    return "Basic " + QByteArray((std::string(OrthancFixture::user) + ":" + OrthancFixture::password).c_str()).toBase64().toStdString();
}

}    // namespace Ombrelix::Testing
