/*
 * Runs the dataset commands on a local project and checks what they do to the datasets, the files
 * and the dialogs. The commands take no dataset argument: they work on the selection of the
 * ProjectSortFilter, so the tests add datasets, run the filter and set a selection before calling
 * one. RecordedDialogs answers each message box with a fixed button and keeps its text, so no test
 * waits for a user.
 */
#include "database/DatasetCommands.h"

#include "files/Saving.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/DialogSeam.h"
#include "tests/io/LocalProjectFixture.h"
#include "tests/support/RecordedDialogs.h"

#include <QFile>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace Ombrelix::Testing {
namespace {

class DatasetCommandsTest : public IoTest::LocalProjectTest
{
protected:
    void SetUp() override
    {
        // Has to come first, since the list is built from the project the base fixture provides.
        IoTest::LocalProjectTest::SetUp();
        m_list = std::make_unique<ProjectSortFilter>(*m_project);
    }

    // Names in project order, so a comparison shows both which datasets are left and that their
    // order is unchanged.
    std::vector<QString> names() const
    {
        std::vector<QString> result;
        for (auto const& dataset : m_project->descriptors)
            result.push_back(dataset->name);
        return result;
    }

    std::unique_ptr<ProjectSortFilter> m_list;
};

TEST_F(DatasetCommandsTest, DeleteRemovesOnlyWritableDatasetsAfterYes)
{
    DataDescriptor& a = addOwnedDataset("a");
    DataDescriptor& kept = addOwnedDataset("kept");
    DataDescriptor& b = addOwnedDataset("b");
    kept.readOnly = true;
    m_list->runSortFilter();
    // One object serves the whole test, although the selection changes between calls: each command
    // reads the selection when it runs.
    Database::DatasetCommands const commands(*m_project, *m_list, nullptr);

    {
        // Each block has its own recorder, so the count of seen boxes starts at zero and the
        // answer can differ.
        TestSupport::RecordedDialogs no(QMessageBox::No);
        // Three datasets are selected and one is read-only, hence the 2 to delete and the 1 to
        // keep in the question.
        m_list->setSelection({&a, &kept, &b});
        commands.deleteSelection();
        ASSERT_EQ(no.seen().size(), 1u);
        EXPECT_TRUE(no.seen()[0].startsWith("Delete data: You are about to remove <b>2</b> datasets")) << no.seen()[0].toStdString();
        EXPECT_TRUE(no.seen()[0].contains("<b>1</b> read-only dataset of the selection will be kept."));
        EXPECT_EQ(names(), (std::vector<QString>{"a", "kept", "b"}));
    }
    {
        TestSupport::RecordedDialogs yes(QMessageBox::Yes);
        m_list->setSelection({&kept});
        commands.deleteSelection();
        EXPECT_TRUE(yes.seen().empty()) << "nothing writable: nothing to ask";
        m_list->setSelection({&a, &kept, &b});
        commands.deleteSelection();
        EXPECT_EQ(yes.seen().size(), 1u);
        EXPECT_EQ(names(), std::vector<QString>{"kept"});
        // The kept dataset leaves the selection too, not only the deleted ones.
        EXPECT_TRUE(m_list->selection().empty());
    }
    {
        TestSupport::RecordedDialogs boxes(QMessageBox::Yes);
        m_project->permissions.canDeleteData = false;
        // The datasets a and b have left the project, so the remaining one is taken from the
        // project itself. It is read-only, yet a box appears this time: the missing right is
        // reported before the read-only state matters.
        m_list->setSelection({m_project->descriptors.front().get()});
        commands.deleteSelection();
        EXPECT_EQ(boxes.seen(), std::vector<QString>{"Error in Insufficient Permissions: You don't have the permission to delete datasets from this project."});
        EXPECT_EQ(names(), std::vector<QString>{"kept"});
    }
}

TEST_F(DatasetCommandsTest, MakeDataLocalCopiesExternalDatasetsAndCountsFailures)
{
    QString const outside = m_dir.path() + "/outside.oxf";
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(*IoTest::countingImage(1), outside, true, nullptr));
    DataSource source;
    source.path = outside.toStdString();
    source.loader = "IO.OmbrelixFileIo";
    DataDescriptor& external = TestSupport::addDescriptor(*m_project, "external", TestSupport::imageMetadata(1, 1), source);
    source.path = (m_dir.path() + "/gone.oxf").toStdString();
    // Nothing writes gone.oxf, so this dataset points to a missing file and its copy has to fail.
    DataDescriptor& gone = TestSupport::addDescriptor(*m_project, "gone", TestSupport::imageMetadata(1, 1), source);
    DataDescriptor& owned = addOwnedDataset("owned");
    m_list->runSortFilter();
    m_list->setSelection({&external, &owned, &gone});

    TestSupport::RecordedDialogs boxes(QMessageBox::Yes);
    Database::DatasetCommands(*m_project, *m_list, nullptr).makeSelectionLocal();
    // One box asks before the copy and one reports after it. The owned dataset is not counted, so
    // the question speaks of 2 datasets and the report splits them into 1 copied and 1 failed.
    ASSERT_EQ(boxes.seen().size(), 2u);
    EXPECT_TRUE(boxes.seen()[0].startsWith("Data Copy: 2 datasets will be copied into the project folder.")) << boxes.seen()[0].toStdString();
    EXPECT_EQ(boxes.seen()[1], "Data Copy: 1 dataset has been copied into the project.\n1 dataset could not be copied into the project.");
    EXPECT_TRUE(external.dataSource.isOwnedByProject(*m_project));
    // A failed copy leaves the dataset with a source outside the project.
    EXPECT_FALSE(gone.dataSource.isOwnedByProject(*m_project));
}

TEST_F(DatasetCommandsTest, ValueCommandsChangeEverySelectedDatasetAndRelatedDataFollowsTheLoadedOne)
{
    DataDescriptor& loaded = addOwnedDataset("loaded");
    DataDescriptor& a = addOwnedDataset("a");
    DataDescriptor& b = addOwnedDataset("b");
    m_list->runSortFilter();
    Database::DatasetCommands const commands(*m_project, *m_list, nullptr);
    m_list->setSelection({&a, &b});

    commands.setReadOnly(true);
    EXPECT_TRUE(a.readOnly && b.readOnly);
    EXPECT_FALSE(loaded.readOnly);
    commands.setReadOnly(false);
    EXPECT_FALSE(a.readOnly || b.readOnly);

    // Without a loaded dataset there is nothing to attach the links to, so the command changes
    // nothing.
    commands.addToRelatedData();
    EXPECT_TRUE(loaded.relatedData.empty()) << "nothing loaded";
    ASSERT_TRUE(m_project->setCurrentDataSet(std::make_unique<DataSet>(loaded)));
    commands.addToRelatedData();
    ASSERT_EQ(loaded.relatedData.size(), 2u);
    // Links are added in the order of the selection.
    EXPECT_EQ(loaded.relatedData[0].id, a.id);
    EXPECT_EQ(loaded.relatedData[1].id, b.id);
    m_list->setSelection({&b});
    commands.removeFromRelatedData();
    ASSERT_EQ(loaded.relatedData.size(), 1u);
    EXPECT_EQ(loaded.relatedData[0].id, a.id);

    commands.releaseLock();
    EXPECT_TRUE(m_project->currentDataSet) << "the selected dataset is not the loaded one";
    m_list->setSelection({&loaded});
    // With the loaded dataset selected, releasing the lock also unloads it, so the project has no
    // current dataset afterwards.
    commands.releaseLock();
    EXPECT_FALSE(m_project->currentDataSet);
}

TEST_F(DatasetCommandsTest, TheLoadedDatasetIsSavedBeforeItGoesToTheViewer)
{
    DataDescriptor& loaded = addOwnedDataset("loaded");
    DataDescriptor& other = addOwnedDataset("other");
    m_list->runSortFilter();
    ASSERT_TRUE(m_project->loadDataSet(loaded, nullptr));
    DataSet::PixelwiseData* layer = m_project->currentDataSet->pixelwise();
    ASSERT_TRUE(layer && layer->labelMap);
    // The change is made on a clone and handed back through setLabelMap, so the layer holds a
    // label map that is not yet on disk.
    std::unique_ptr<SharedImageSet> const stroke = layer->labelMap->clone();
    stroke->mem(0)->typed<std::uint8_t>()->setValue(1, 2, 3, 0);
    ASSERT_TRUE(layer->setLabelMap(*stroke));
    QString const stored = loaded.pixelwiseRecords[*m_project->activePixelwise]->dataPath();
    // The file must not exist yet, otherwise finding it later would not prove that the hand-off
    // saved it.
    ASSERT_FALSE(QFile::exists(stored));
    Database::DatasetCommands const commands(*m_project, *m_list, nullptr);
    // No viewer is set up here: each hand-off ends with its error box, after the save.
    TestSupport::RecordedDialogs boxes(QMessageBox::Ok);

    m_list->setSelection({&other});
    commands.openInViewer();
    EXPECT_FALSE(QFile::exists(stored)) << "another dataset's hand-off leaves the loaded one alone";
    m_list->setSelection({&loaded});
    commands.openInViewer();
    EXPECT_TRUE(QFile::exists(stored)) << "the strokes are saved before the viewer reads the label map";
    // One error box per hand-off shows that the first call reached the viewer step too, although
    // it saved nothing.
    EXPECT_EQ(boxes.seen().size(), 2u);
}

}    // namespace
}    // namespace Ombrelix::Testing
