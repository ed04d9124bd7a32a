// A dataset of the labels-server stand-in that another user holds: the panel gives it only to the tools that read.
#include "files/Saving.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ThumbnailLoader.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/network/ServerFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/tools/gui/PanelFixture.h"

#include <QAbstractItemView>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::Testing;

namespace {

class LockedDatasetServerTest : public LabelsServerTest
{
protected:
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }
};

}    // namespace

// Ana creates the project, gives ben rights on it and uploads a dataset. Both then open the
// project and load that dataset, and ben's panel is checked tool by tool.
TEST_F(LockedDatasetServerTest, OnlyReadingToolsGetADatasetAnotherUserHolds)
{
    QJsonObject const created = m_server.createProject("ana", "Held", 0);
    std::string const projectPath = "/api/v1/projects/" + std::to_string(created.value("project").toInt());
    // Ben gets the rights to annotate, add and edit, so what his panel withholds below follows
    // from the lock ana holds and not from missing permissions.
    m_server.runScript("c = client('ana')\nassert c.put('" + projectPath +
                       "/permissions/ben', {'can_annotate': True, 'can_add_data': True, 'can_edit_data': True}).status in (200, 204)\n");
    QTemporaryDir folder;
    QString const image = folder.filePath("image.oxf");
    SharedImageSet volume;
    volume.add(TestSupport::frame<std::uint8_t>(Eigen::Vector3i(4, 4, 2), {}, Eigen::Vector3d(1.0, 1.0, 2.5)));
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(volume, image, false, nullptr));
    // The path goes into a Python raw string in single quotes, so backslashes in it stay as they
    // are.
    m_server.runScript("c = client('ana')\ndata = open(r'" + image.toStdString() + "', 'rb').read()\nr = c.send_multipart('POST', '" + projectPath +
                       "/datasets', upload_parts('held', data=data))\nassert r.status == 201, r\n");

    std::string const url = m_server.url() + projectPath;
    auto ana = Project::loadRemoteProject(url, m_server.login("ana", "secret-a"), nullptr);
    auto ben = Project::loadRemoteProject(url, m_server.login("ben", "secret-b"), nullptr);
    ASSERT_EQ(ana->descriptors.size(), 1u);
    // The order matters: ana loads first and gets the lock. Ben's load of the same dataset still
    // succeeds, but without a lock, and this is the state under test.
    auto held = ana->loadDataSet(*ana->descriptors[0], nullptr);
    ASSERT_TRUE(held) << held.error();
    ASSERT_TRUE((*held)->hasLock());
    auto seen = ben->loadDataSet(*ben->descriptors[0], nullptr);
    ASSERT_TRUE(seen) << seen.error();
    DataSet& dataSet = **seen;
    ASSERT_FALSE(dataSet.hasLock());

    TestSupport::registerPanelTools();
    GUI::RadiologyDisplay display;
    ThumbnailLoader thumbnails(10, true);
    AnnotationPanel panel(*ben, DisplayWidgetMultiAdapter(display), thumbnails, false, false);
    panel.dataLoaded(dataSet);
    // The equality checks both directions: a read-only tool must have received the dataset, and a
    // tool that writes must still hold null.
    for (auto const& record : panel.actions())
        EXPECT_EQ(record.action->dataSet != nullptr, record.action->isReadOnly()) << record.text.toStdString();

    // findText gives -1 for an absent entry, so the check stops the test before that is used as a
    // row.
    int const brushRow = panel.dropdown()->findText("Brush");
    ASSERT_GE(brushRow, 0);
    panel.dropdown()->setCurrentIndex(brushRow);
    // The brush can still be chosen in the dropdown: it becomes the current action, but stays
    // inactive and its page is disabled.
    AnnotationAction const& brush = *panel.actions()[std::size_t(panel.currentAction())].action;
    EXPECT_EQ(panel.actions()[std::size_t(panel.currentAction())].text, "Brush");
    EXPECT_FALSE(brush.active);
    EXPECT_FALSE(panel.stack()->currentWidget()->isEnabled());
}
