#pragma once

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "tests/network/ServerFixture.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>
#include <string>

namespace Ombrelix::Testing {

/// A remote project of "ana" on the stand-in with one uploaded dataset, read as the client reads it.
class RemoteProjectTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_provider = m_server.login("ana", "secret-a");
        ASSERT_TRUE(m_provider);
        openNewProject();
    }

    /// Creates another such project and reads it, in place of the one before.
    void openNewProject()
    {
        QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
        m_projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
        m_datasetId = QString::number(created.value("datasets").toArray().at(0).toInt());

        m_project = std::make_unique<Project>(false, Project::Remote, m_provider);
        m_project->settings.path = QString::fromStdString(m_server.url() + m_projectPath);
        ASSERT_EQ(Project::fromJson(serverJson(m_projectPath).object(), *m_project), std::nullopt);
        m_project->descriptors.push_back(DataDescriptor::fromRemoteDesc(*m_project, m_datasetId));
        m_descriptor = m_project->descriptors.back().get();
        m_descriptor->configureFromRemote(datasetRecord());
    }

    /// What the server answers to a GET of `path` (below the server URL), read as "ana".
    QJsonDocument serverJson(std::string const& path) const
    {
        // runScript hands back flat objects only: the answer travels base64-encoded.
        QJsonObject const reply = m_server.runScript("import base64\nresult = {'body': base64.b64encode(json.dumps(client('ana').get('" + path +
                                                     "').json()).encode()).decode()}");
        return QJsonDocument::fromJson(QByteArray::fromBase64(reply.value("body").toString().toLatin1()));
    }

    QJsonObject datasetRecord() const { return serverJson(m_projectPath + "/datasets/" + m_datasetId.toStdString()).object(); }
    /// The server's live locks: [{"dataset", "user_id", "user_name", "expires_in"}].
    QJsonArray locks() const { return serverJson(m_projectPath + "/locks").array(); }
    Filesystem::Url projectUrl() const { return Filesystem::Url(m_server.url() + m_projectPath); }

    std::string m_projectPath;
    QString m_datasetId;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_provider;
    std::unique_ptr<Project> m_project;
    DataDescriptor* m_descriptor = nullptr;
};

}    // namespace Ombrelix::Testing
