/*
 * Checks how a project exchanges its current data set: by loading, unloading, installing or taking
 * one out. Most tests add descriptors, load one data set and then make a call that has to save,
 * replace or refuse it. The result is read from the returned value or error, from currentDataSet
 * and from the notices, which are created just before the steps they should record. Data sets are
 * told apart by the address of their descriptor, so references to descriptors must stay valid
 * while more are added.
 */
#include "LocalProjectFixture.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/core/Progress.h"
#include "sdk/seg/LabelMap.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <tuple>

namespace Ombrelix {
namespace {

using IoTest::DataSetNotices;

/// Cancels every task as soon as it reports, as a user pressing Cancel at once.
class CancelingProgress : public Progress
{
protected:
    void onTaskAdded(Task*) override {}
    // The callback gets a const task, so the cast is needed to set the flag. Nothing is canceled
    // before the first update.
    void onTaskUpdated(Task const* task) override { const_cast<Task*>(task)->setWasCanceled(true); }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override {}
};

class CurrentDatasetSwitching : public IoTest::LocalProjectTest
{
protected:
    DataSet& load(DataDescriptor& descriptor)
    {
        auto loaded = m_project->loadDataSet(descriptor, nullptr);
        EXPECT_TRUE(loaded) << (loaded ? "" : loaded.error());
        return **loaded;
    }

    /// Paints one voxel of the current data set's first layer, as a tool does.
    void paint()
    {
        // Needs a current data set with at least one pixelwise layer. The label map is made from
        // the current image so that the two match. A failed ASSERT leaves only this helper, not
        // the test that called it.
        DataSet::PixelwiseData& layer = *m_project->currentDataSet->pixelwiseLayers[0];
        auto labels = Seg::createCompatibleLabelMap(*m_project->currentDataSet->image);
        labels->mem(0)->typed<std::uint8_t>()->setValue(1, 3, 4);
        ASSERT_TRUE(layer.setLabelMap(*labels));
    }

    QString labelMapFile(DataDescriptor const& descriptor) const { return descriptor.pixelwiseRecords[0]->dataPath(); }
};

TEST_F(CurrentDatasetSwitching, LoadingReplacesTheCurrentDataSetAndSavesItsEditsFirst)
{
    DataDescriptor& first = addOwnedDataset("first");
    DataDescriptor& second = addOwnedDataset("second");
    DataSetNotices notices(*m_project);

    EXPECT_EQ(&load(first).descriptor, &first);
    paint();
    EXPECT_EQ(&load(second).descriptor, &second);

    // The first pair belongs to the first load. The second load sends "unload" before its own
    // "load", so the old data set is announced gone before the new one is begun.
    EXPECT_EQ(notices.names, (std::vector<std::string>{"load", "loaded", "unload", "load", "loaded"}));
    EXPECT_EQ(&m_project->currentDataSet->descriptor, &second);
    EXPECT_TRUE(QFileInfo::exists(labelMapFile(first))) << "the edits of the first dataset were written before it went";
    EXPECT_TRUE(first.pixelwiseRecords[0]->hasData());
}

TEST_F(CurrentDatasetSwitching, AFailedSaveKeepsTheDataSetUnlessTheUserLetsTheEditsGo)
{
    struct Case
    {
        char const* what;
        std::vector<Project::FailureAction> answers;    // none: no failure callback
        bool switched;
    };
    // In the second case the first failure is answered with Retry, the save fails again, and the
    // second failure gets Discard.
    std::vector<Case> const cases = {
        {"nobody to ask", {}, false},
        {"retried, then discarded", {Project::Retry, Project::Discard}, true},
        {"exported", {Project::Export}, true},
    };
    DataDescriptor& first = addOwnedDataset("first");
    DataDescriptor& second = addOwnedDataset("second");
    blockLabelMapFolder(0);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        m_project->takeCurrentDataSet();    // the previous case's edits go with it
        m_project->setFailureCallback({});
        if (!c.answers.empty())
        {
            QString const exportFile = m_dir.path() + "/exported.oxf";
            // Mutable because the lambda uses up its own copy of the answers. The last answer is
            // never erased, so further failures repeat it and front() always has an element.
            m_project->setFailureCallback([answers = c.answers, exportFile](std::string) mutable {
                Project::FailureAction const answer = answers.front();
                if (answers.size() > 1)
                    answers.erase(answers.begin());
                return std::make_tuple(answer, exportFile.toStdString());
            });
        }
        load(first);
        paint();
        DataSetNotices notices(*m_project);

        auto loaded = m_project->loadDataSet(second, nullptr);

        EXPECT_EQ(bool(loaded), c.switched);
        EXPECT_EQ(&m_project->currentDataSet->descriptor, c.switched ? &second : &first);
        if (!c.switched)
        {
            EXPECT_NE(loaded.error().find("could not be saved"), std::string::npos) << loaded.error();
            // A refused switch is given up before "unload" is sent. Unloading and installing
            // another data set are refused because of the same unsaved edits.
            EXPECT_TRUE(notices.names.empty());
            EXPECT_FALSE(m_project->unloadCurrentDataSet(nullptr));
            EXPECT_FALSE(m_project->setCurrentDataSet(std::make_unique<DataSet>(second)));
            EXPECT_EQ(&m_project->currentDataSet->descriptor, &first) << "the edits are still there to be saved";
        }
    }
}

TEST_F(CurrentDatasetSwitching, FailedLoadsLeaveNoCurrentDataSet)
{
    DataDescriptor& first = addOwnedDataset("first");
    DataDescriptor& missing = TestSupport::addDescriptor(*m_project, "missing", TestSupport::imageMetadata(1, 1),
                                                         TestSupport::fileSource((m_dir.path() + "/absent.nii").toStdString()));
    load(first);

    auto unloadable = m_project->loadDataSet(missing, nullptr);
    ASSERT_FALSE(unloadable);
    // A search with rfind from position 0 can match only at the start, so 0 means that the message
    // begins with this text.
    EXPECT_EQ(unloadable.error().rfind("The selected dataset could not be loaded from <b>file://", 0), 0u) << unloadable.error();
    EXPECT_NE(unloadable.error().find("absent.nii</b>"), std::string::npos);
    EXPECT_NE(unloadable.error().find("<b>" + m_project->settings.path.toStdString() + "/project.xml</b>"), std::string::npos);
    // The first data set was current until this call; it is given up even though the new one could
    // not be loaded.
    EXPECT_EQ(m_project->currentDataSet, nullptr);

    // The first dataset loaded without trouble above, so this failure comes from the cancel alone.
    CancelingProgress canceling;
    auto canceled = m_project->loadDataSet(first, &canceling);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error(), "INTERRUPTED");
    EXPECT_EQ(m_project->currentDataSet, nullptr);
}

TEST_F(CurrentDatasetSwitching, ADatasetOfAKindTheProjectRefusesIsNotOpenedAndKept)
{
    DataDescriptor& volume = addOwnedDataset("volume", 4);
    QString const image = QString::fromStdString(volume.absoluteDataSourcePath().toLocalFile());
    ASSERT_TRUE(QFileInfo::exists(image));
    DataSetNotices notices(*m_project);

    auto loaded = m_project->loadDataSet(volume, nullptr);

    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error(), "The dataset <b>file://" + image.toStdString() +
                                  "</b> does not seem to be compatible with the current project settings.<br />It was not opened and stays in "
                                  "this project; change the accepted image kinds in the project settings or remove it from the database.");
    // There is no "unload", as nothing was current, and no "loaded", as the refusal comes after
    // loading was announced.
    EXPECT_EQ(notices.names, (std::vector<std::string>{"load"}));
    EXPECT_EQ(m_project->descriptors.size(), 1u);
    EXPECT_TRUE(QFileInfo::exists(image));
    EXPECT_EQ(m_project->currentDataSet, nullptr);
}

TEST_F(CurrentDatasetSwitching, InstallingNothingAndTakingNothingChangeNothing)
{
    DataDescriptor& first = addOwnedDataset("first");
    load(first);
    DataSetNotices notices(*m_project);
    EXPECT_TRUE(m_project->setCurrentDataSet(nullptr));
    EXPECT_EQ(&m_project->currentDataSet->descriptor, &first);
    // The first call empties the project and sends the single "unload"; the second finds nothing,
    // returns null and sends none.
    ASSERT_NE(m_project->takeCurrentDataSet(), nullptr);
    EXPECT_EQ(m_project->takeCurrentDataSet(), nullptr);
    EXPECT_EQ(notices.names, (std::vector<std::string>{"unload"}));
}

}    // namespace
}    // namespace Ombrelix
