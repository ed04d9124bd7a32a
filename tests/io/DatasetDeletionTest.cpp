/*
 * Checks what deleting datasets from a project does to its descriptor list, its files on disk, its
 * experiment results and the notices it sends. The fixture helpers list the files that belong to a
 * dataset, create them with one byte each and store an experiment with a result per dataset. Each
 * test finishes its setup, constructs DataSetNotices, calls deleteDescriptors and then compares
 * the recorded names and what is left. The last test uses a remote project instead, where the list
 * must stay as it is while no server has answered.
 */
#include "LocalProjectFixture.h"

#include "model/DataDescriptor.h"
#include "model/Experiments.h"
#include "model/Project.h"
#include "network/Request.h"
#include "sdk/core/Properties.h"
#include "sdk/core/ScopeGuard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using IoTest::DataSetNotices;

bool touch(QString const& path)
{
    // QFile::open does not create missing folders, so the parent comes first. If that fails, the
    // open below fails too and the caller gets false.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

class DatasetDeletion : public IoTest::LocalProjectTest
{
protected:
    /// Every file the project keeps for the dataset besides its image: thumbnail, label maps with thumbnails,
    /// annotation files.
    std::vector<QString> layerAndThumbnailFiles(DataDescriptor const& descriptor) const
    {
        std::vector<QString> files{descriptor.thumbnailPath()};
        for (auto const& record : descriptor.pixelwiseRecords)
        {
            files.push_back(record->dataPath());
            files.push_back(record->thumbnailPath());
        }
        for (auto const& record : descriptor.geometricRecords)
            files.push_back(record->dataPath());
        return files;
    }

    // A failed ASSERT only returns from this helper, so the calling test goes on after the failure
    // is recorded. ASSERT also requires the void return type.
    void touchAll(std::vector<QString> const& files)
    {
        for (QString const& file : files)
            ASSERT_TRUE(touch(file)) << file.toStdString();
    }

    /// One experiment "run" with a result for each dataset, stored as the project file holds it.
    void addExperiment(std::vector<DataDescriptor const*> const& datasets)
    {
        Properties group("experiments");
        Properties* experiment = group.addSubProperties("0");
        experiment->setParam("name", std::string("run"));
        experiment->setParam("date", std::uint64_t(1));
        experiment->setParam("scriptName", std::string("run.py"));
        experiment->setParam("layerId", m_project->pixelwise(0)->id().toStdString());
        Properties* results = experiment->addSubProperties("results");
        for (std::size_t i = 0; i < datasets.size(); ++i)
        {
            // Results are named by their position in the list: for {&owned, &kept, &referenced}
            // the kept dataset gets "1".
            Properties* result = results->addSubProperties(std::to_string(i));
            result->setParam("identifier", datasets[i]->id.toStdString());
            result->setParam("accuracy", 1.0);
            result->setParam("labelTimestamp", std::uint64_t(0));
            touchAll({experimentFile(*datasets[i])});
        }
        m_project->experiments->configure(&group);
    }

    // The folder "run" is the experiment name set in addExperiment, so the two must change
    // together.
    QString experimentFile(DataDescriptor const& descriptor) const { return projectFile("experiments/run/" + descriptor.id + ".oxf"); }

    // Reads the results back through configuration() and gives them as "name:identifier". An
    // experiment "0" with results must exist, because each lookup is dereferenced directly.
    std::vector<std::string> experimentResults() const
    {
        Properties group;
        m_project->experiments->configuration(&group);
        std::vector<std::string> ids;
        for (Properties const* result : group.subProperties("0")->subProperties("results")->subProperties())
            ids.push_back(result->name() + ":" + result->findParam("identifier")->value);
        return ids;
    }
};

TEST_F(DatasetDeletion, RemovesTheDatasetWithTheFilesTheProjectOwnsForIt)
{
    DataDescriptor& owned = addOwnedDataset("owned");
    QString const outsideImage = m_dir.path() + "/elsewhere/scan.nii";
    ASSERT_TRUE(touch(outsideImage));
    DataDescriptor& referenced =
        TestSupport::addDescriptor(*m_project, "referenced", TestSupport::imageMetadata(1, 1), TestSupport::fileSource(outsideImage.toStdString()));
    DataDescriptor& kept = addOwnedDataset("kept");
    // Paths are collected before the deletion, while the descriptors they are computed from still
    // exist.
    QString const ownedImage = QString::fromStdString(owned.absoluteDataSourcePath().toLocalFile());
    std::vector<QString> removedFiles = layerAndThumbnailFiles(owned);
    std::vector<QString> const referencedFiles = layerAndThumbnailFiles(referenced);
    removedFiles.insert(removedFiles.end(), referencedFiles.begin(), referencedFiles.end());
    touchAll(removedFiles);
    std::vector<QString> const keptFiles = layerAndThumbnailFiles(kept);
    touchAll(keptFiles);
    addExperiment({&owned, &kept, &referenced});
    // Joined to the list only after touchAll, which would have truncated the image to one byte.
    // The result file was already created by addExperiment.
    removedFiles.push_back(ownedImage);
    removedFiles.push_back(experimentFile(owned));
    DataSetNotices notices(*m_project);

    EXPECT_TRUE(m_project->deleteDescriptors({&owned, &referenced}));

    // Each dataset is announced on its own, but one "removed" closes the whole call.
    EXPECT_EQ(notices.names, (std::vector<std::string>{"removing", "removing", "removed"}));
    ASSERT_EQ(m_project->descriptors.size(), 1u);
    EXPECT_EQ(m_project->descriptors[0].get(), &kept);
    for (QString const& file : removedFiles)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    for (QString const& file : keptFiles)
        EXPECT_TRUE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_TRUE(QFileInfo::exists(outsideImage)) << "a referenced image is not the project's to delete";
    EXPECT_TRUE(QFileInfo::exists(experimentFile(kept)));
    // The kept result moves from "1" to "0", since the remaining results are numbered anew.
    EXPECT_EQ(experimentResults(), (std::vector<std::string>{"0:" + kept.id.toStdString()}));
}

TEST_F(DatasetDeletion, NeverRemovesAFileThatResolvesOutsideTheProjectFolder)
{
    // A sibling folder whose name starts with the project folder's name, reached through a link inside the project.
    QString const sibling = m_project->settings.path + "2/thumbnails";
    ASSERT_TRUE(QDir().mkpath(sibling));
    QString const linked = projectFile("thumbnails/data");
    // The real folder has to go first, as QFile::link does not replace something that already has
    // the link's name.
    ASSERT_TRUE(QDir(linked).removeRecursively());
    ASSERT_TRUE(QFile::link(sibling, linked));
    DataDescriptor& descriptor = addOwnedDataset("linked");
    QString const outside = sibling + "/" + descriptor.id + ".png";
    ASSERT_TRUE(touch(outside));
    // Shows that the descriptor's thumbnail path really reaches the outside file through the link;
    // otherwise the test would pass without testing anything.
    ASSERT_TRUE(QFileInfo::exists(descriptor.thumbnailPath()));

    EXPECT_TRUE(m_project->deleteDescriptors({&descriptor}));

    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(m_project->descriptors.empty());
}

TEST_F(DatasetDeletion, TheCurrentDataSetIsUnloadedWithoutSavingFirst)
{
    DataDescriptor& descriptor = addOwnedDataset("current");
    ASSERT_TRUE(m_project->loadDataSet(descriptor, nullptr));
    // Counts as an edit of the layer, so there is something a save could write.
    m_project->currentDataSet->pixelwiseLayers[0]->incrementDataTimestamp();
    bool saved = false;
    m_project->currentDataSet->aboutToSave.connect([&saved] { saved = true; });
    DataSetNotices notices(*m_project);

    EXPECT_TRUE(m_project->deleteDescriptors({&descriptor}));

    EXPECT_EQ(notices.names, (std::vector<std::string>{"unload", "removing", "removed"}));
    EXPECT_EQ(m_project->currentDataSet, nullptr);
    EXPECT_FALSE(saved) << "the edits of a deleted dataset are not worth writing";
}

TEST_F(DatasetDeletion, ListsWithoutDatasetsOfTheProjectChangeNothing)
{
    DataDescriptor& descriptor = addOwnedDataset("stays");
    auto other = Project::dummyProject(Flags<Project::ProjectType>(), {}, {});
    TestSupport::addDescriptor(*other, "foreign", TestSupport::imageMetadata(1, 1));
    DataSetNotices notices(*m_project);

    EXPECT_FALSE(m_project->deleteDescriptors({}));
    // A valid descriptor that belongs to another project is treated like an empty list: false, and
    // no notice.
    EXPECT_FALSE(m_project->deleteDescriptors({other->descriptors[0].get()}));
    EXPECT_TRUE(notices.names.empty());
    EXPECT_EQ(m_project->descriptors.size(), 1u);

    EXPECT_TRUE(m_project->deleteDescriptors({&descriptor, &descriptor})) << "a repeated entry is removed once";
    EXPECT_EQ(notices.names, (std::vector<std::string>{"removing", "removed"}));
}

TEST(DatasetDeletionRemote, SendsTheRequestAndKeepsTheListUntilTheServerAnswers)
{
    Network::initManager();
    // Declared before the project, so it runs after the project is destroyed and the network
    // manager outlives its user.
    Utils::ScopeGuard const release([] { Network::deinitManager(); });
    Project project(false, Project::Remote, nullptr);
    project.settings.path = "http://127.0.0.1:9/api/v1/projects/1";
    TestSupport::addDescriptor(project, "remote", TestSupport::imageMetadata(1, 1));
    DataSetNotices notices(project);

    EXPECT_FALSE(project.deleteDescriptors({project.descriptors[0].get()})) << "no server deleted it";
    EXPECT_EQ(project.descriptors.size(), 1u);
    EXPECT_TRUE(notices.names.empty());
    // A null entry is tolerated and simply leaves nothing to delete.
    EXPECT_FALSE(project.deleteDescriptors({nullptr}));
}

}    // namespace
}    // namespace Ombrelix
