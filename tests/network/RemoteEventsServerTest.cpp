// A second client changes a remote project on the labels-server stand-in; its events reach the first client's project.
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>

#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

/// What a project announced, by dataset identifier.
struct Announcements
{
    explicit Announcements(Project& project)
    {
        project.descriptorsAdded.connect([this] { ++added; });
        project.descriptorChanged.connect([this](DataDescriptor* d) { ++changed[d->id.toStdString()]; });
        project.descriptorAboutToBeRemoved.connect([this](DataDescriptor const* d) { removed.push_back(d->id.toStdString()); });
        project.thumbnailChanged.connect([this](DataDescriptor const* d) { thumbnails.push_back(d->id.toStdString()); });
        project.labelMapChanged.connect([this](DataDescriptor const* d, QString const& layer) {
            labelMaps.push_back(d->id.toStdString() + "/" + layer.toStdString());
        });
        project.synchronizationLost.connect([this](std::string message) { messages.push_back(std::move(message)); });
        project.rightsChanged.connect([this](std::string message) { messages.push_back(std::move(message)); });
    }

    int added = 0;
    std::map<std::string, int> changed;
    std::vector<std::string> removed;
    std::vector<std::string> thumbnails;
    std::vector<std::string> labelMaps;
    std::vector<std::string> messages;
};

class RemoteEventsServerTest : public LabelsServerTest
{
protected:
    void SetUp() override
    {
        LabelsServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        QJsonObject const created = m_server.createProject("ana", "Liver study", 1);
        m_projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
        m_first = std::to_string(created.value("datasets").toArray().at(0).toInt());
        ben("assert c.put(p + '/permissions/ben', {'can_annotate': True, 'can_add_data': True, 'can_edit_data': True, "
            "'can_delete_data': True}).status in (200, 204)",
            "ana");
        m_project = Project::loadRemoteProject(m_server.url() + m_projectPath, m_server.login("ana", "secret-a"), nullptr);
        ASSERT_EQ(m_project->descriptors.size(), 1u);
    }

    /// Runs `snippet` as the Python client of `who` with `c` the client, `p` the project path and `d` the first dataset.
    QJsonObject ben(std::string const& snippet, std::string const& who = "ben") const
    {
        return m_server.runScript("c = client('" + who + "')\np = '" + m_projectPath + "'\nd = p + '/datasets/" + m_first + "'\n" + snippet);
    }

    DataDescriptor* descriptor(std::string const& id) const { return m_project->findDescriptorFromID(QString::fromStdString(id)); }

    std::string m_projectPath;
    std::string m_first;
    std::unique_ptr<Project> m_project;
};

}    // namespace

TEST_F(RemoteEventsServerTest, ChangesOfAnotherClientReachTheOpenProject)
{
    Announcements const seen(*m_project);
    std::vector<TagType> const& tags = m_project->tagSystem().tagTypes();
    QString const segmentation = m_project->pixelwise(0)->id();
    QString const landmarks = m_project->geometricAnnotations(0)->id();
    int const tip = m_project->geometricAnnotations(0)->types()[0].id;
    int const before = m_project->latestEventTimestamp;

    QJsonObject const second = ben("r = c.send_multipart('POST', p + '/datasets', upload_parts('second'))\n"
                                   "assert r.status == 201, r\n"
                                   "result = {'id': str(r.json()['id'])}\n");
    std::string const added = second.value("id").toString().toStdString();
    ASSERT_EQ(m_project->queryAndApplyNewerEvents(), 1);
    ASSERT_NE(descriptor(added), nullptr);
    EXPECT_EQ(descriptor(added)->name, "second");
    EXPECT_EQ(m_project->descriptors.back().get(), descriptor(added));
    EXPECT_EQ(seen.added, 1);

    std::string const edits = "import json\nfrom helpers import png\n"
                              "assert c.put(d, {'name': 'renamed', 'comments': 'check apex', 'tags': [{'id': " +
                              tags[0].id.toStdString() + ", 'value': True}, {'id': " + tags[2].id.toStdString() +
                              ", 'value': 'bad'}]}).status in (200, 204)\n"
                              "assert c.put(d + '/lock/BenToken000001').status == 200\n"
                              "parts = [('file', b'labels', 'l.oxf', 'application/octet-stream'), ('thumbnail', png(), 't.png', 'application/octet-stream'),\n"
                              "         ('is_empty', 'false'),\n"
                              "         ('lock_token', 'BenToken000001'), ('project_revision', str(c.get(p).json()['revision']))]\n"
                              "assert c.send_multipart('POST', d + '/layers/" +
                              segmentation.toStdString() +
                              "', parts).status == 201\n"
                              "marks = [{'label_id': " +
                              std::to_string(tip) +
                              ", 'frame': 0, 'points': [[1, 2, 3]]}]\n"
                              "assert c.send_multipart('POST', d + '/layers/" +
                              landmarks.toStdString() +
                              "', [('lock_token', 'BenToken000001', None, 'multipart/form-data'),\n"
                              "    ('annotations', json.dumps(marks), None, 'application/json')]).status == 200\n"
                              "assert c.send_multipart('PUT', d + '/thumbnail', [('file', png(), 't.png', 'application/octet-stream')]).status in (200, 204)\n";
    ben(edits);
    DataDescriptor const& first = *descriptor(m_first);
    // Name, comments and tags, the lock, the label map, the annotations and the thumbnail: five events.
    ASSERT_EQ(m_project->queryAndApplyNewerEvents(), 5);
    EXPECT_EQ(first.name, "renamed");
    EXPECT_EQ(first.comments, "check apex");
    EXPECT_TRUE(first.tagValues.getBool(0, nullptr));
    EXPECT_EQ(first.tagValues.getEnumName(2, nullptr), "bad");
    EXPECT_TRUE(first.lockedByOtherUser);
    EXPECT_TRUE(first.pixelwise(0)->hasData());
    EXPECT_TRUE(first.geometricAnnotations(0)->hasData());
    EXPECT_EQ(seen.labelMaps, std::vector<std::string>{m_first + "/" + segmentation.toStdString()});
    EXPECT_EQ(seen.thumbnails, std::vector<std::string>{m_first});
    EXPECT_GE(seen.changed.at(m_first), 4);

    ben("assert c.delete(d + '/lock/BenToken000001').status in (200, 204)\n"
        "assert c.delete(p + '/datasets/" +
        added + "').status in (200, 204)\n");
    ASSERT_EQ(m_project->queryAndApplyNewerEvents(), 2);
    EXPECT_FALSE(first.lockedByOtherUser);
    EXPECT_EQ(descriptor(added), nullptr);
    EXPECT_EQ(m_project->descriptors.size(), 1u);
    EXPECT_EQ(seen.removed, std::vector<std::string>{added});

    // A change of rights is reported (one of another user's is not); a new name and fewer tags are taken in place.
    ben("assert c.put(p + '/permissions/cai', {'can_annotate': True}).status in (200, 204)\n"
        "assert c.put(p + '/permissions/ana', {'can_annotate': True, 'can_edit_config': True, 'can_delete': True}).status in (200, 204)\n"
        "record = c.get(p).json()\n"
        "record['name'] = 'Renamed study'\n"
        "record['tags'] = record['tags'][:1]\n"
        "assert c.put(p, record).status in (200, 204)\n",
        "ana");
    ASSERT_EQ(m_project->queryAndApplyNewerEvents(), 3);
    TestSupport::eventually([&seen] { return !seen.messages.empty(); });
    EXPECT_EQ(seen.messages, (std::vector<std::string>{"Your rights in this project changed on the server. You may no longer edit datasets (rename "
                                                        "them, make them read-only, group them); add datasets; delete datasets."}));
    EXPECT_EQ(m_project->tagSystem().tagTypes().size(), 1u);
    EXPECT_EQ(m_project->settings.name, "Renamed study");

    ben("assert c.delete(p).status in (200, 204)\n", "ana");
    ASSERT_EQ(m_project->queryAndApplyNewerEvents(), 1);
    EXPECT_EQ(seen.messages.back(), "The project has been deleted on the server.");
    EXPECT_EQ(m_project->latestEventTimestamp, before + 12);
    EXPECT_EQ(m_project->queryAndApplyNewerEvents(), 0);
}

// Ben, made an admin, takes a right of ana's while the server is slow to tell her rights: her project goes on with the
// events at once and says what changed once the answer is back. A project closed while its rights are being read
// drops the answer.
TEST_F(RemoteEventsServerTest, RightsChangedElsewhereAreReadWhileTheProjectGoesOn)
{
    Announcements const seen(*m_project);
    ben("assert c.put(p + '/permissions/ben', {'can_annotate': True, 'can_edit_data': True, 'can_edit_config': True}).status in (200, 204)", "ana");
    ASSERT_EQ(m_project->queryAndApplyNewerEvents(), 1);
    m_server.addFault(QJsonObject{{"route", "/user/me$"}, {"delay", 4}, {"count", 1}});
    ben("assert c.put(p + '/permissions/ana', {'can_annotate': True, 'can_edit_config': True, 'can_edit_data': True, 'can_add_data': True, "
        "'can_delete_data': True}).status in (200, 204)\n"
        "assert c.put(d, {'name': 'renamed'}).status in (200, 204)\n");
    ASSERT_EQ(m_project->queryAndApplyNewerEvents(), 2);
    EXPECT_EQ(descriptor(m_first)->name, "renamed");
    EXPECT_EQ(seen.messages, std::vector<std::string>{}) << "the project waited for the rights";
    EXPECT_TRUE(m_project->permissions.canDelete);
    ASSERT_TRUE(TestSupport::eventually([&seen] { return !seen.messages.empty(); }));
    EXPECT_EQ(seen.messages, std::vector<std::string>{"Your rights in this project changed on the server. You may no longer delete the project."});
    EXPECT_FALSE(m_project->permissions.canDelete);

    m_server.addFault(QJsonObject{{"route", "/user/me$"}, {"delay", 60}, {"count", 1}});
    ben("assert c.put(p + '/permissions/ana', {'can_annotate': True, 'can_edit_config': True}).status in (200, 204)\n");
    ASSERT_EQ(m_project->queryAndApplyNewerEvents(), 1);
    m_project.reset();
    // The project's reading thread ended with it and an answer it had posted went with it: the events that follow
    // reach no project.
    QCoreApplication::processEvents();
}

TEST_F(RemoteEventsServerTest, CatchingUpWithoutAnAnswerGivesNothing)
{
    m_server.addFault(QJsonObject{{"route", "/events"}, {"status", 500}});
    EXPECT_EQ(m_project->queryAndApplyNewerEvents(), std::nullopt);
    m_server.clearFaults();
    EXPECT_EQ(m_project->queryAndApplyNewerEvents(), 0);

    auto local = std::make_unique<Project>(false, Project::Local, nullptr);
    EXPECT_EQ(local->queryAndApplyNewerEvents(), std::nullopt);
}
