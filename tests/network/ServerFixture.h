#pragma once

#include "tests/network/NetworkTestSupport.h"

#include "sdk/net/StaticAuthorizationProvider.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <string>

namespace Ombrelix::Testing {

/// The labels-server stand-in (server/labels_server.py) in test mode on 127.0.0.1, with a fresh data folder.
class ServerFixture
{
public:
    ServerFixture();
    ~ServerFixture();
    ServerFixture(ServerFixture const&) = delete;
    ServerFixture& operator=(ServerFixture const&) = delete;

    /// Why the stand-in cannot run here (python3-flask or python3-jwt missing); empty when it can.
    static std::string missingDependency();

    /// Starts the server with the users ("name:password") and further options; empty on success, else what failed.
    std::string start(QStringList const& users, QStringList const& extraArguments = {});
    /// Stops it (SIGTERM, then kill); the data folder stays.
    void stop();
    /// Starts it again on the same port with the same data.
    std::string restart();
    bool isRunning() const { return m_process.state() == QProcess::Running; }

    /// The LISTENING URL, e.g. "http://127.0.0.1:43117".
    std::string const& url() const { return m_url; }
    std::string projectUrl(int projectId) const { return m_url + "/api/v1/projects/" + std::to_string(projectId); }
    /// The server's data folder (database "labels.sqlite3", stored files "blobs/").
    QString dataFolder() const { return m_data.path(); }
    /// The request lines the server has logged so far ("GET /api/v1/... HTTP/1.1" ...), when started with
    /// "--log-requests".
    QStringList loggedRequests();

    /// Logs the user in with the password grant and returns a provider that sends the token.
    std::shared_ptr<Network::StaticAuthorizationProvider> login(std::string const& user, std::string const& password) const;

    /// Runs a Python snippet with `url` and `client(name)` (a logged-in server/testing.py Client for the users given
    /// to start) and the helpers of server/tests/helpers.py; returns the JSON object it assigns to `result`.
    QJsonObject runScript(std::string const& snippet) const;
    /// Creates a project owned by `owner` with `datasets` uploaded datasets: {"project": id, "datasets": [ids]}.
    QJsonObject createProject(std::string const& owner, std::string const& name, int datasets = 0) const;

    /// Fault injection and live settings of test mode (POST /test/faults, DELETE /test/faults, POST /test/config).
    void addFault(QJsonObject const& rule) const;
    void clearFaults() const;
    void configure(QJsonObject const& settings) const;

private:
    std::string launch(QStringList const& arguments);

    QTemporaryDir m_data;
    QProcess m_process;
    QStringList m_users;
    QStringList m_arguments;
    QStringList m_logged;
    std::string m_url;
    int m_port = 0;
};

/// A test against a running stand-in (users "ana", "ben" and "cai"); skipped when the stand-in cannot run here.
class LabelsServerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    /// Further start options of the server.
    virtual QStringList serverArguments() const { return {}; }

    ServerFixture m_server;
    ThreadRequests m_requests;
};

}    // namespace Ombrelix::Testing
