// Creating, opening and locking remote projects against the labels-server stand-in.
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/RemoteDataLockGuard.h"
#include "tests/network/ServerFixture.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

Project::Settings newProjectSettings(std::string const& serverUrl, QString name = "Liver study")
{
    Project::Settings settings;
    settings.name = std::move(name);
    settings.path = QString::fromStdString(serverUrl);
    settings.projectType = Flags<Project::ProjectType>(Project::Pixelwise) | Project::GeometricAnnotations;
    settings.dataType = Project::Data3DSingleChannel;
    return settings;
}

Project::PixelwiseLayers pixelwiseLayers()
{
    Project::PixelwiseLayers layers;
    layers.push_back(std::make_unique<PixelwiseLayer>(
        "Organs", "", std::vector<PixelwiseLabelType>{{-1, "Liver", 1, {1, 0, 0, 1}}, {-1, "Tumour", 2, {0, 1, 0, 1}}}));
    return layers;
}

Project::GeometricAnnotationLayers geometricLayers()
{
    Project::GeometricAnnotationLayers layers;
    layers.push_back(std::make_unique<GeometricAnnotationLayer>(
        "Points", "", std::vector<GeometricAnnotationType>{{-1, "Tip", {0, 0, 1, 1}, GeometricAnnotationKind::Landmark},
                                                           {-1, "Box", {1, 1, 0, 1}, GeometricAnnotationKind::BoundingBox}}));
    return layers;
}

std::vector<TagType> tagTypes()
{
    TagType reviewed;
    reviewed.name = "reviewed";
    reviewed.color = QColor("#123456");
    TagType phase;
    phase.name = "phase";
    phase.color = QColor("#654321");
    phase.kind = TagType::Enum;
    phase.appendNewEnumValue("arterial");
    phase.appendNewEnumValue("venous");
    return {reviewed, phase};
}

/// What a project says of itself on the server, identifiers included.
QJsonObject recordOf(Project const& project)
{
    return Project::toJson(project.settings, project.tagSystem().tagTypes(), project.pixelwiseLayers, project.geometricAnnotationLayers);
}

std::string errorOf(std::function<void()> const& action)
{
    try
    {
        action();
    }
    catch (std::runtime_error const& e)
    {
        return e.what();
    }
    return "(nothing thrown)";
}

class RemoteProjectServerTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        m_ana = m_server.login("ana", "secret-a");
        ASSERT_TRUE(m_ana);
    }

    std::unique_ptr<Project> create(QString const& name = "Liver study")
    {
        return Project::createNewRemoteProject(newProjectSettings(m_server.url(), name), tagTypes(), pixelwiseLayers(), geometricLayers(), m_ana, nullptr);
    }

    /// Runs `snippet` as the Python client `who` (a logged-in server/testing.py Client bound to `c`) with `p` the
    /// project path.
    QJsonObject asClient(std::string const& who, Project const& project, std::string const& snippet) const
    {
        return m_server.runScript("c = client('" + who + "')\np = '/api/v1/projects/" + std::to_string(project.projectId()) + "'\n" + snippet);
    }

    std::shared_ptr<Network::StaticAuthorizationProvider> m_ana;
};

}    // namespace

// The creation of a project loses its answer, after the server made the project or before it served the request: the
// client lists the server's projects before it says anything. The project the server made opens, and nothing is sent
// again; a project never made is told so, without a status no server sent. The server ends with one or no such project.
TEST_F(RemoteProjectServerTest, ACreationWhoseAnswerIsLostFindsTheProjectTheServerMade)
{
    for (char const* reset : {"after", "before"})
    {
        SCOPED_TRACE(reset);
        bool const made = reset == std::string("after");
        QString const name = QString("Kidney study ") + reset;
        m_server.addFault({{"route", "/api/v1/projects/?$"}, {"method", "POST"}, {"reset", reset}, {"count", 1}});
        // A creation sent again meets a refusal.
        m_server.addFault({{"route", "/api/v1/projects/?$"}, {"method", "POST"}, {"status", 418}, {"count", 1}});
        std::unique_ptr<Project> created;
        std::string error;
        try
        {
            created = create(name);
        }
        catch (std::runtime_error const& e)
        {
            error = e.what();
        }
        m_server.clearFaults();
        EXPECT_EQ(bool(created), made) << error;
        if (created)
        {
            EXPECT_EQ(created->settings.name, name);
        }
        else
            EXPECT_EQ(error, "The project was not created: the server's answer did not come (no answer: the server could not be reached or the connection "
                             "broke), and the server has not made the change.");
        int const held = m_server.runScript("result = {'n': len([p for p in client('ana').get('/api/v1/projects/').json() if p['name'] == '" +
                                            name.toStdString() + "'])}")
                             .value("n")
                             .toInt(-1);
        EXPECT_EQ(held, made ? 1 : 0);
    }
}

TEST_F(RemoteProjectServerTest, CreatedProjectLoadsBackEqualWithItsDatasetsLocksAndRights)
{
    std::unique_ptr<Project> const created = create();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->type, Project::Remote);
    EXPECT_FALSE(created->readOnly);
    EXPECT_EQ(created->settings.path.toStdString(), m_server.projectUrl(created->projectId()));
    EXPECT_TRUE(created->permissions.canAnnotate && created->permissions.canEditConfig && created->permissions.canDelete);
    EXPECT_GT(created->permissions.userId, 0);
    EXPECT_EQ(created->serverInfo.name, "Zezove Divera");
    EXPECT_FALSE(created->serverInfo.supportedDataSourceLoaders.empty());
    EXPECT_TRUE(created->descriptors.empty());

    // What was sent comes back, with the server's identifiers.
    ASSERT_EQ(created->pixelwiseLayers.size(), 1u);
    ASSERT_EQ(created->geometricAnnotationLayers.size(), 1u);
    EXPECT_EQ(created->pixelwise(0)->name(), "Organs");
    ASSERT_EQ(created->pixelwise(0)->types().size(), 3u);
    EXPECT_EQ(created->pixelwise(0)->types()[2].name, "Tumour");
    EXPECT_EQ(created->pixelwise(0)->types()[2].value, 2);
    EXPECT_EQ(created->geometricAnnotations(0)->types()[1].kind, GeometricAnnotationKind::BoundingBox);
    ASSERT_EQ(created->tagSystem().tagTypes().size(), 2u);
    EXPECT_EQ(created->tagSystem().tagTypes()[1].kind, TagType::Enum);
    EXPECT_EQ(created->tagSystem().tagTypes()[1].enumValues.size(), 2u);
    EXPECT_TRUE(created->pixelwise() && created->geometricAnnotations());

    // Another client adds datasets and locks one of them.
    QJsonObject const added = asClient("ana", *created,
                                       "ids = []\n"
                                       "for name in ('first', 'second'):\n"
                                       "    reply = c.send_multipart('POST', p + '/datasets', upload_parts(name))\n"
                                       "    assert reply.status == 201, reply\n"
                                       "    ids.append(reply.json()['id'])\n"
                                       "assert c.put('%s/datasets/%d/lock/OtherClient001' % (p, ids[1])).status == 200\n"
                                       "result = {'first': ids[0], 'second': ids[1]}\n");

    std::unique_ptr<Project> const loaded = Project::loadRemoteProject(created->settings.path.toStdString(), m_ana, nullptr);
    EXPECT_EQ(recordOf(*loaded), recordOf(*created));
    EXPECT_EQ(loaded->settings.revision, created->settings.revision);
    EXPECT_GT(loaded->latestEventTimestamp, created->latestEventTimestamp);
    ASSERT_EQ(loaded->descriptors.size(), 2u);
    EXPECT_EQ(loaded->descriptors[0]->id, QString::number(added.value("first").toInt()));
    EXPECT_EQ(loaded->descriptors[0]->name, "first");
    EXPECT_EQ(loaded->descriptors[1]->name, "second");
    EXPECT_FALSE(loaded->descriptors[0]->lockedByOtherUser);
    EXPECT_TRUE(loaded->descriptors[1]->lockedByOtherUser);
}

TEST_F(RemoteProjectServerTest, RightsDecideTheReadOnlyFlag)
{
    std::unique_ptr<Project> const project = create();
    std::string const url = project->settings.path.toStdString();
    asClient("ana", *project,
             "assert c.put(p + '/permissions/ben', {'can_edit_data': True}).status in (200, 204)\n"
             "assert c.put(p + '/permissions/cai', {'can_annotate': True}).status in (200, 204)\n");

    std::unique_ptr<Project> const viewer = Project::loadRemoteProject(url, m_server.login("ben", "secret-b"), nullptr);
    EXPECT_TRUE(viewer->readOnly);
    EXPECT_TRUE(viewer->permissions.canEditData);
    EXPECT_FALSE(viewer->permissions.canAnnotate);
    EXPECT_EQ(viewer->permissionsProblem, std::nullopt) << "rights read, nothing to explain";
    EXPECT_FALSE(Project::loadRemoteProject(url, m_server.login("cai", "secret-c"), nullptr)->readOnly);

    // A server without the rights endpoint grants everything; rights that could not be read grant nothing.
    m_server.addFault(QJsonObject{{"route", "/user/me$"}, {"status", 404}, {"body", "{\"detail\": \"Not Found\"}"}});
    std::unique_ptr<Project> const older = Project::loadRemoteProject(url, m_ana, nullptr);
    EXPECT_FALSE(older->readOnly);
    EXPECT_EQ(older->permissions.userId, -1);
    EXPECT_TRUE(older->permissions.canDelete && older->permissions.canAnnotate && older->permissions.canAddData);
    EXPECT_EQ(older->permissionsProblem, std::nullopt);
    m_server.clearFaults();
    m_server.addFault(QJsonObject{{"route", "/user/me$"}, {"status", 500}});
    std::unique_ptr<Project> const unknown = Project::loadRemoteProject(url, m_ana, nullptr);
    EXPECT_TRUE(unknown->readOnly);
    EXPECT_EQ(unknown->permissions.userId, -1);
    EXPECT_FALSE(unknown->permissions.canAnnotate || unknown->permissions.canAddData);
    EXPECT_EQ(unknown->permissionsProblem, std::optional<std::string>("the server answered 500 (Internal Server Error)")) << "the window says why";
    m_server.clearFaults();

    // The server information is optional.
    m_server.addFault(QJsonObject{{"route", "/api/v1/info"}, {"status", 500}});
    std::unique_ptr<Project> const anonymous = Project::loadRemoteProject(url, m_ana, nullptr);
    EXPECT_TRUE(anonymous->serverInfo.name.empty() && anonymous->serverInfo.version.empty());
    EXPECT_TRUE(anonymous->serverInfo.supportedDataSourceLoaders.empty());
}

TEST_F(RemoteProjectServerTest, FailuresThrowTheTextsToShow)
{
    std::unique_ptr<Project> const project = create();
    std::string const url = project->settings.path.toStdString();
    QJsonObject const listing = asClient("ana", *project,
                                         "assert c.send_multipart('POST', p + '/datasets', upload_parts('one')).status == 201\n"
                                         "import base64\n"
                                         "result = {'listing': base64.b64encode(json.dumps(c.get(p + '/datasets').json()).encode()).decode()}\n");
    // runScript hands back flat objects only: the listing travels base64-encoded.
    QJsonArray const records = QJsonDocument::fromJson(QByteArray::fromBase64(listing.value("listing").toString().toLatin1())).array();
    ASSERT_EQ(records.size(), 1);
    QJsonObject broken = records.at(0).toObject();
    broken.insert("tags", "not a list");
    auto const text = [](QJsonArray const& array) { return QString::fromUtf8(QJsonDocument(array).toJson()); };

    struct Case
    {
        char const* route;
        int status;
        QString body;
        std::string expected;
    };
    Case const cases[] = {
        {"/latest_event_timestamp$", 403, "{}", "You do not have access to this project."},
        {"/latest_event_timestamp$", 500, "{}", "Could not retrieve latest event timestamp."},
        {"/projects/\\d+$", 403, "{}", "You don't have access to this project."},
        {"/projects/\\d+$", 404, "{}", "Could not retrieve project data"},
        {"/projects/\\d+$", 200, "no json", "Invalid server reply"},
        {"/projects/\\d+$", 200, "[1, 2]", "Invalid server reply"},
        {"/projects/\\d+$", 200, "{\"revision\": 3}", "Missing project name"},
        {"/datasets$", 500, "{}", "Could not retrieve datasets data"},
        {"/datasets$", 200, "{}", "Invalid server reply"},
        {"/datasets$", 200, "[{\"name\": \"no id\"}]", "Invalid descriptor ID"},
        {"/datasets$", 200, text({records.at(0), records.at(0)}), "Non-unique IDs in project"},
        {"/datasets$", 200, text({broken}),
         "Invalid record of dataset " + std::to_string(broken.value("id").toInt()) + ": Unexpected descriptor fields"},
        {"/locks$", 500, "{}", "Could not retrieve locks state"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::string(c.route) + " " + std::to_string(c.status) + " " + c.body.toStdString());
        m_server.addFault(QJsonObject{{"route", c.route}, {"status", c.status}, {"body", c.body}, {"method", "GET"}});
        EXPECT_EQ(errorOf([&] { Project::loadRemoteProject(url, m_ana, nullptr); }), c.expected);
        m_server.clearFaults();
    }
    EXPECT_EQ(errorOf([&] { Project::loadRemoteProject(url, m_ana, nullptr); }), "(nothing thrown)");

    // Creation.
    EXPECT_EQ(errorOf([&] { create(""); }), "Invalid project name");
    m_server.addFault(QJsonObject{{"route", "/projects/$"}, {"method", "POST"}, {"status", 422},
                                  {"body", R"({"detail": [{"loc": ["body", "name"], "msg": "too long"}, {"loc": [], "msg": "again"}]})"}});
    EXPECT_EQ(errorOf([&] { create(); }), "Creating remote project failed (HTTP status 422)\nbody/name: too long\nagain");
    m_server.clearFaults();
    for (char const* answer : {"[]", "{\"name\": \"no id\"}", "not json"})
    {
        SCOPED_TRACE(answer);
        m_server.addFault(QJsonObject{{"route", "/projects/$"}, {"method", "POST"}, {"status", 201}, {"body", answer}});
        EXPECT_EQ(errorOf([&] { create(); }), "Unexpected answer from server");
        m_server.clearFaults();
    }
}

TEST_F(RemoteProjectServerTest, LockGuardHoldsTheLockForItsScope)
{
    std::unique_ptr<Project> const project = create();
    Filesystem::Url const projectUrl(project->settings.path.toStdString());
    QJsonObject const ids = asClient("ana", *project,
                                     "ids = [c.send_multipart('POST', p + '/datasets', upload_parts(n)).json()['id'] for n in 'abc']\n"
                                     "assert c.put('%s/datasets/%d/lock/OtherToken0001' % (p, ids[2])).status == 200\n"
                                     "result = {'free': str(ids[0]), 'other': str(ids[1]), 'held': str(ids[2])}\n");
    std::string const free = ids.value("free").toString().toStdString();
    std::string const other = ids.value("other").toString().toStdString();
    std::string const held = ids.value("held").toString().toStdString();
    auto const lockCount = [&] {
        return asClient("ana", *project, "result = {'locks': len(c.get(p + '/locks').json())}").value("locks").toInt();
    };

    {
        RemoteDataLockGuard guard;
        EXPECT_TRUE(guard.lock(projectUrl, free, "GuardToken0001", m_ana));
        EXPECT_TRUE(guard.isLocked());
        EXPECT_EQ(lockCount(), 2);
    }
    EXPECT_EQ(lockCount(), 1);

    {
        // Another token holds it: the failed guard releases nothing at its end.
        RemoteDataLockGuard guard;
        EXPECT_FALSE(guard.lock(projectUrl, held, "GuardToken0002", m_ana));
        EXPECT_FALSE(guard.isLocked());
    }
    EXPECT_EQ(lockCount(), 1);

    {
        // Moving the guard to another dataset gives the first lock back; a refused move keeps the lock it holds.
        RemoteDataLockGuard guard;
        ASSERT_TRUE(guard.lock(projectUrl, free, "GuardToken0003", m_ana));
        EXPECT_TRUE(guard.lock(projectUrl, other, "GuardToken0003", m_ana));
        EXPECT_EQ(lockCount(), 2);
        EXPECT_TRUE(guard.lock(projectUrl, held, "GuardToken0003", m_ana));
        EXPECT_EQ(lockCount(), 2);
        EXPECT_TRUE(guard.lock(projectUrl, free, "GuardToken0003", m_ana));
        EXPECT_EQ(lockCount(), 2);
    }
    EXPECT_EQ(lockCount(), 1);
}
