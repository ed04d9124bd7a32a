// Editing a remote project's settings, layers and tags against the labels-server stand-in.
#include "model/ProjectEdit.h"

#include "tests/network/ServerFixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <stdexcept>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

class ProjectEditServerTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_projectId = m_server.createProject("ana", "Liver study").value("project").toInt();
        m_url = Filesystem::Url(m_server.projectUrl(m_projectId));
        m_provider = m_server.login("ana", "secret-a");
        ASSERT_TRUE(m_provider);
    }

    /// The project as the server now describes it, read into a new remote project.
    std::unique_ptr<Project> fetch() const
    {
        // runScript hands back flat objects only: the record travels base64-encoded.
        QJsonObject const reply = m_server.runScript("import base64\nrecord = client('ana').get('/api/v1/projects/" + std::to_string(m_projectId) +
                                                     "').json()\nresult = {'record': base64.b64encode(json.dumps(record).encode()).decode()}");
        QJsonObject const record = QJsonDocument::fromJson(QByteArray::fromBase64(reply.value("record").toString().toLatin1())).object();
        auto project = std::make_unique<Project>(false, Project::Remote, nullptr);
        project->settings.path = QString::fromStdString(m_url.string());
        std::optional<std::string> const error = Project::fromJson(record, *project);
        EXPECT_EQ(error, std::nullopt);
        return project;
    }

    void edit(Project const& project) const
    {
        Network::editProject(m_url, *m_provider, project.settings, project.tagSystem().tagTypes(), project.pixelwiseLayers,
                             project.geometricAnnotationLayers, nullptr);
    }

    int m_projectId = 0;
    Filesystem::Url m_url;
    std::shared_ptr<Network::StaticAuthorizationProvider> m_provider;
};

std::vector<QString> labelNames(PixelwiseLayer const& layer)
{
    std::vector<QString> names;
    for (PixelwiseLabelType const& label : layer.types())
        names.push_back(label.name);
    return names;
}

}    // namespace

TEST_F(ProjectEditServerTest, EditedSettingsLayersAndTagsReadBack)
{
    std::unique_ptr<Project> project = fetch();
    ASSERT_EQ(project->pixelwiseLayers.size(), 1u);
    ASSERT_EQ(project->tagSystem().tagTypes().size(), 3u);
    QString const layerId = project->pixelwiseLayers[0]->id();
    int const revision = project->settings.revision;

    project->settings.name = "Liver and tumour study";
    project->settings.groupingHierarchy = {"Patient", "Visit"};
    PixelwiseLabelType cyst;
    cyst.name = "Cyst";
    cyst.value = 3;
    cyst.color = {0, 1, 1, 1};
    project->pixelwiseLayers[0]->types().push_back(cyst);
    std::vector<TagType> tags = project->tagSystem().tagTypes();
    tags[0].name = "Checked";
    TagType urgent;
    urgent.name = "Urgent";
    urgent.color = QColor("#ff8800");
    tags.push_back(urgent);
    ASSERT_TRUE(project->tagSystem().defineNewTags(tags));
    edit(*project);

    std::unique_ptr<Project> const stored = fetch();
    EXPECT_EQ(stored->settings.name, "Liver and tumour study");
    EXPECT_EQ(stored->settings.revision, revision + 1);
    EXPECT_EQ(stored->settings.groupingHierarchy, (std::vector<std::string>{"Patient", "Visit"}));
    ASSERT_EQ(stored->pixelwiseLayers.size(), 1u);
    EXPECT_EQ(stored->pixelwiseLayers[0]->id(), layerId);
    EXPECT_EQ(labelNames(*stored->pixelwiseLayers[0]), (std::vector<QString>{"Background", "Liver", "Tumour", "Cyst"}));
    EXPECT_GE(stored->pixelwiseLayers[0]->types()[3].id, 1) << "the server numbers new labels";
    EXPECT_EQ(stored->pixelwiseLayers[0]->types()[3].value, 3);
    ASSERT_EQ(stored->geometricAnnotationLayers.size(), 1u);
    EXPECT_EQ(stored->geometricAnnotationLayers[0]->types().size(), 2u);

    std::vector<TagType> const& storedTags = stored->tagSystem().tagTypes();
    ASSERT_EQ(storedTags.size(), 4u);
    EXPECT_EQ(storedTags[0].name, "Checked");
    EXPECT_EQ(storedTags[0].id, tags[0].id);
    EXPECT_EQ(storedTags[3].name, "Urgent");
    EXPECT_NE(storedTags[3].id, "0");
}

TEST_F(ProjectEditServerTest, RefusedEditThrowsWithTheServersReasonAndChangesNothing)
{
    std::unique_ptr<Project> project = fetch();
    project->settings.name = "Stale";
    project->settings.revision += 7;
    try
    {
        edit(*project);
        ADD_FAILURE() << "an edit on an outdated revision must fail";
    }
    catch (std::runtime_error const& error)
    {
        std::string const message = error.what();
        EXPECT_EQ(message.rfind("Updating remote project failed (HTTP status 409)\n\t", 0), 0u) << message;
    }

    project->settings.name.clear();
    try
    {
        edit(*project);
        ADD_FAILURE() << "an empty name must be refused before sending";
    }
    catch (std::runtime_error const& error)
    {
        EXPECT_STREQ(error.what(), "Invalid project name");
    }
    EXPECT_EQ(fetch()->settings.name, "Liver study");
}
