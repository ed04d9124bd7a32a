/*
 * Runs the labels server as a Python child process and gives tests the calls to drive it, over
 * HTTP or through Python snippets. A start assembles the argument list, and the launch step reads
 * the server's URL and port from its first line of output. Logins, scripts and the test endpoints
 * build on that URL, so they need a successful start first. A restart reuses the stored arguments
 * and port, which keeps the URL and the data the same.
 */
#include "tests/network/ServerFixture.h"

#include "network/Request.h"

#include "tests/support/TestSupport.h"

#include "sdk/net/OAuth2.h"

#include <QJsonDocument>
#include <QRegularExpression>

namespace Ombrelix::Testing {

namespace {

QString serverFolder()
{
    return TestSupport::sourceDir() + "/server";
}

void postTestEndpoint(std::string const& url, Network::RequestType method, QJsonObject const& body)
{
    // Held in a local because the view passed to the request only points at these bytes.
    QByteArray const bytes = QJsonDocument(body).toJson();
    Network::Response const response = offGuiThread([&] {
        return Network::blockingRequest(Filesystem::Url(url), method, Network::Json,
                                        ByteBufferView(bytes.constData(), static_cast<std::size_t>(bytes.size())), true, nullptr);
    });
    // A refused request marks the test as failed but lets it go on.
    EXPECT_TRUE(Network::isSuccessStatus(response.status)) << url << ": " << textOf(response.body);
}

}    // namespace

ServerFixture::ServerFixture() = default;

ServerFixture::~ServerFixture()
{
    // Ends the process before the members are destroyed, so the server no longer runs when the
    // temporary data folder is removed.
    stop();
}

std::string ServerFixture::missingDependency()
{
    // Asked before every test: one Python start per test program is enough.
    static std::string const missing = [] {
        TestSupport::ProcessResult const probe = TestSupport::runPython("import flask, jwt, cryptography");
        if (probe.exitCode == 0)
            return std::string();
        return "the labels-server stand-in needs python3-flask, python3-jwt and python3-cryptography (scripts/setup installs them): " +
               probe.output;
    }();
    return missing;
}

std::string ServerFixture::start(QStringList const& users, QStringList const& extraArguments)
{
    if (!m_data.isValid())
        return "no temporary data folder";
    // Kept for runScript, which hands the same "name:password" entries to each script.
    m_users = users;
    // The port is left out of the stored arguments, since start and restart each append their own
    // to a copy.
    m_arguments = QStringList{serverFolder() + "/labels_server.py", "--host", "127.0.0.1", "--data", m_data.path(), "--test-mode"};
    for (QString const& user : users)
        m_arguments << "--user" << user;
    m_arguments << extraArguments;
    // Port 0 lets the system pick a free port; launch learns which one from the server's output.
    return launch(QStringList(m_arguments) << "--port" << "0");
}

std::string ServerFixture::restart()
{
    stop();
    // Asks for the port learned at the last launch, so URLs that clients already hold stay valid.
    return launch(QStringList(m_arguments) << "--port" << QString::number(m_port));
}

std::string ServerFixture::launch(QStringList const& arguments)
{
    // Standard output carries the LISTENING line and standard error the request log; merged, a log
    // line could be taken for the first line.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start("/usr/bin/python3", arguments);
    if (!m_process.waitForStarted(10000))
        return "could not start /usr/bin/python3";
    // Loops because a read may deliver only part of a line; the 30 seconds apply to each wait, not
    // to the whole start.
    while (!m_process.canReadLine())
        if (!m_process.waitForReadyRead(30000))
            return "the server did not say LISTENING: " + m_process.readAllStandardError().toStdString();
    QString const line = QString::fromUtf8(m_process.readLine()).trimmed();
    if (!line.startsWith("LISTENING "))
        return "unexpected first line: " + line.toStdString();
    m_url = line.mid(10).toStdString();
    m_port = Filesystem::Url(m_url).port().value_or(0);
    return {};
}

void ServerFixture::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
    {
        // A server that has not ended within 5 seconds of the terminate request is killed, then
        // waited for.
        m_process.kill();
        m_process.waitForFinished();
    }
}

QStringList ServerFixture::loggedRequests()
{
    // Gives QProcess up to 100 ms to take in output that is still on its way.
    m_process.waitForReadyRead(100);
    // Werkzeug colours the request lines of some statuses (201, 204, errors) with terminal escapes.
    QRegularExpression const colours("\x1b\\[[0-9;]*m");
    // Reading drains the channel, so lines are gathered in m_logged and each call returns the full
    // list. The first test strips the colours from the line itself, so the later tests and the
    // stored text see it plain.
    for (QString line : QString::fromUtf8(m_process.readAllStandardError()).split('\n', Qt::SkipEmptyParts))
        if (line.remove(colours).contains("\"GET ") || line.contains("\"POST ") || line.contains("\"PUT ") || line.contains("\"DELETE "))
            m_logged << line;
    return m_logged;
}

std::shared_ptr<Network::StaticAuthorizationProvider> ServerFixture::login(std::string const& user, std::string const& password) const
{
    auto provider = std::make_shared<Network::StaticAuthorizationProvider>();
    auto const token = offGuiThread([&] { return Network::OAuth2::getToken({m_url + "/api/v1/token", "", "", ""}, user, password); });
    EXPECT_TRUE(token) << "login of " << user << " failed: " << (token ? "" : token.error().message());
    // After a failed login the provider is still returned, without an authorization, so callers
    // get no null pointer.
    if (token)
        provider->addAuthorization(Filesystem::Url(m_url), token->token);
    return provider;
}

QJsonObject ServerFixture::runScript(std::string const& snippet) const
{
    // The arguments are the server folder, the URL and then the users. Splitting at the first
    // colon only turns "ana:secret-a" into name and password and leaves later colons in the
    // password.
    std::string script = R"(
import json, sys
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[1] + '/tests')
from testing import Client
from helpers import project_body, upload_parts
url = sys.argv[2]
passwords = dict(entry.split(':', 1) for entry in sys.argv[3:])
def client(name):
    c = Client(url)
    c.login(name, passwords[name])
    return c
result = {}
)";
    script += snippet + "\nprint(json.dumps(result))\n";
    TestSupport::ProcessResult const run = TestSupport::runPython(script, QStringList{serverFolder(), QString::fromStdString(m_url)} << m_users);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // Parsing begins at the last opening brace, which passes over earlier output; the result
    // therefore has to be a flat object, such as {"project": 1, "datasets": [4, 5]}.
    std::string const lastLine = run.output.substr(run.output.rfind('{'));
    return QJsonDocument::fromJson(QByteArray::fromStdString(lastLine)).object();
}

QJsonObject ServerFixture::createProject(std::string const& owner, std::string const& name, int datasets) const
{
    // The owner has to be one of the users given to start, because client() looks up the password
    // by name. With two datasets, the loop uploads "case 0" and "case 1" and collects their ids in
    // that order.
    return runScript("owner = client('" + owner + "')\n" + "project = owner.post('/api/v1/projects/', project_body('" + name +
                     "')).json()\n"
                     "result = {'project': project['id'], 'datasets': []}\n"
                     "for i in range(" +
                     std::to_string(datasets) +
                     "):\n"
                     "    reply = owner.send_multipart('POST', '/api/v1/projects/%d/datasets' % project['id'], upload_parts('case %d' % i))\n"
                     "    assert reply.status == 201, reply\n"
                     "    result['datasets'].append(reply.json()['id'])\n");
}

void ServerFixture::addFault(QJsonObject const& rule) const
{
    postTestEndpoint(m_url + "/test/faults", Network::Post, rule);
}

void ServerFixture::clearFaults() const
{
    postTestEndpoint(m_url + "/test/faults", Network::Delete, {});
}

void ServerFixture::configure(QJsonObject const& settings) const
{
    postTestEndpoint(m_url + "/test/config", Network::Post, settings);
}

void LabelsServerTest::SetUp()
{
    // Skipping returns from here, so no server is started.
    if (std::string const missing = ServerFixture::missingDependency(); !missing.empty())
        GTEST_SKIP() << missing;
    std::string const failure = m_server.start({"ana:secret-a", "ben:secret-b", "cai:secret-c"}, serverArguments());
    ASSERT_TRUE(failure.empty()) << failure;
}

void LabelsServerTest::TearDown()
{
    // Also runs after a skipped or failed SetUp, where stop returns at once if no process is
    // running.
    m_server.stop();
}

}    // namespace Ombrelix::Testing
