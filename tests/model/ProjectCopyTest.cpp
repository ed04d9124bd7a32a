/*
 * Runs ProjectHelpers::copyLocalProject and ProjectHelpers::makeDataOwned on a real project folder
 * in a temporary directory. SetUp writes the source project and some stray entries beside it, and
 * expectedCopy works out from that same folder what a copy must hold, so the tests compare maps of
 * file names and bytes instead of a fixed list. MakeDataOwnedTest builds on the same set-up but
 * opens the source writable, because there the project itself is changed. The images of datasets A
 * to E are given the values 10 to 50, which tells a test which file an image was loaded from.
 */
#include "model/ProjectHelpers.h"

#include "CapturedLog.h"
#include "ProjectFolderFixture.h"
#include "model/DataDescriptor.h"
#include "model/Experiments.h"
#include "model/Project.h"
#include "sdk/core/Filesystem.h"
#include "sdk/io/IoAlgorithmRegistration.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using namespace TestSupport;
using namespace ProjectFolderFixture;

// A source file outside these top-level folders, such as images/c.oxf, must stay behind, and the
// references to it have to be adapted.
QStringList const copiedFolders = {"data", "dadoru", "boundingboxes", "landmarks", "thumbnails", "experiments", "geometricAnnotations"};

/// A project "Lungs" in <root>/src with owned datasets A and B (label data in several layers, experiment results, a
/// file of the old "boundingboxes" layout) and datasets that refer to images: C inside the project folder but
/// outside the copied folders, D inside the copied "data" folder, E beside the project. Beside the copied folders
/// it holds what a copy leaves behind: the lock file, a top-level file, another folder, a hidden file and a link.
class ProjectCopyTest : public ::testing::Test
{
protected:
    // googletest calls this once per suite, so it runs again for the derived MakeDataOwnedTest;
    // the registration has to bear a second call in one process.
    static void SetUpTestSuite() { IO::registerIoAlgorithms(); }

    // The ProjectFolder lives only in this function. Whatever a test needs later must be on disk
    // by the end, so the project is saved before the loose files are put beside it.
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_source = m_root.path() + "/src";
        // Not created here: a copy is given a destination that does not exist yet.
        m_destination = m_root.path() + "/copy";
        ProjectFolder source(m_source);
        // The references are used again after more datasets are added, so adding one must not move
        // the earlier descriptors.
        DataDescriptor& a = source.addOwned("A", "Alpha", 10);
        DataDescriptor& b = source.addOwned("B", "Beta", 20);
        source.addReferenced("C", "Gamma", "images/c.oxf", 30);
        source.addReferenced("D", "Delta", "data/shared/d.oxf", 40);
        source.addReferenced("E", "Epsilon", "../outside/e.oxf", 50);
        ProjectFolder::giveData(*a.pixelwiseRecords[0], "labels A0");
        ProjectFolder::giveData(*a.geometricRecords[0], "points A");
        // B has its labels in the second pixelwise record and A in the first, so a copy that
        // handles only one layer loses a file.
        ProjectFolder::giveData(*b.pixelwiseRecords[1], "labels B1");
        auto experiment = std::make_unique<Experiments::Experiment>();
        experiment->name = "run1";
        experiment->layerId = "OrgansLayer01";
        experiment->scriptName = "run.py";
        // B stands before A, so a subset copy that keeps A has to select the result by its dataset
        // and not by its position.
        experiment->results = {{&b, 0.25, 0}, {&a, 0.5, 0}};
        source.project().experiments->addExperiment(std::move(experiment));
        ASSERT_TRUE(source.save());

        // These files are unknown to the project's records. The three in experiments and
        // boundingboxes must still be copied; lock, notes.txt, other/x.txt and data/.hidden must
        // not.
        for (auto const& [file, bytes] : {std::pair{"experiments/run1/A.json", "{}"}, std::pair{"experiments/run1/B.json", "{}"},
                                          std::pair{"boundingboxes/A.txt", "old"}, std::pair{"lock", ""}, std::pair{"notes.txt", "x"},
                                          std::pair{"other/x.txt", "x"}, std::pair{"data/.hidden", "x"}})
            ASSERT_TRUE(writeFile(m_source + "/" + file, bytes));
        // The link leads to the image of dataset E, which exists, so it is left out for being a
        // link and not for having no target.
        ASSERT_TRUE(QFile::link(m_root.path() + "/outside/e.oxf", m_source + "/data/link.oxf"));
    }

    /// The files of the source that a copy of the datasets `keep` (all without a set) must hold, with their bytes.
    std::map<QString, QByteArray> expectedCopy(std::optional<std::set<QString>> const& keep) const
    {
        // Walks the source as it is at the time of the call, so a file that a test adds to a
        // copied folder is expected without further changes.
        std::map<QString, QByteArray> expected;
        for (auto const& [file, bytes] : folderContents(m_source))
        {
            // baseName() is the file name up to its first dot: dadoru/OrgansLayer01/A.oxf gives
            // "A". With keep = {"A"} that file is expected, while data/shared/d.oxf gives "d" and
            // is not.
            QFileInfo const info(m_source + "/" + file);
            // The first path section of data/shared/d.oxf is "data". A top-level file such as
            // notes.txt has no slash, gives its own name and is therefore not in the list.
            bool const inCopiedFolder = copiedFolders.contains(file.section('/', 0, 0));
            // "/." catches a hidden file or folder at any depth below the first. A hidden
            // top-level entry has no slash in front but fails the folder check above.
            bool const visible = !file.contains("/.") && !info.isSymLink();
            if (inCopiedFolder && visible && (!keep || keep->count(info.baseName())))
                expected[file] = bytes;
        }
        return expected;
    }

    // The copy gets a project.xml of its own with another project name, so its bytes cannot match
    // the source; the tests check it by opening the copy instead.
    std::map<QString, QByteArray> copiedFiles() const
    {
        auto files = folderContents(m_destination);
        files.erase("project.xml");
        return files;
    }

    QTemporaryDir m_root;
    QString m_source;
    QString m_destination;
};

// Checks the returned project, the files and the project read back from disk separately, since a
// copy can be right in memory and still be written wrongly.
TEST_F(ProjectCopyTest, FullCopyTakesEveryVisibleFileOfTheProjectFoldersAndKeepsImagesReachable)
{
    std::unique_ptr<Project> copy = ProjectHelpers::copyLocalProject(m_source, m_destination, std::nullopt);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->readOnly);
    EXPECT_EQ(copy->settings.name, "Lungs (copy)");
    EXPECT_EQ(copy->settings.path, m_destination);

    std::map<QString, QByteArray> const expected = expectedCopy(std::nullopt);
    // Guards the derived expectation: if expectedCopy filtered out too much, two equally poor maps
    // would compare equal below.
    EXPECT_TRUE(expected.count("experiments/run1/B.json") && expected.count("geometricAnnotations/PointsLayer03/A.txt") &&
                expected.count("boundingboxes/A.txt") && expected.count("data/shared/d.oxf"));
    EXPECT_EQ(copiedFiles(), expected);
    EXPECT_FALSE(QFileInfo::exists(m_destination + "/lock"));

    // The interface settings are a group of their own in the project file and not part of Project,
    // so they are read from the file.
    Properties const root = ProjectHelpers::readRootProperties(m_destination);
    ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(root);
    std::string layout;
    EXPECT_TRUE(db.uiSettings.param("layout", layout));
    EXPECT_EQ(layout, "two views");

    // Every dataset of the reopened copy loads its image: a reference relative to the source folder stays relative
    // only when the copy holds the file.
    std::unique_ptr<Project> reopened = ProjectFolder::open(m_destination);
    ASSERT_EQ(reopened->descriptors.size(), 5u);
    EXPECT_EQ(reopened->settings.name, "Lungs (copy)");
    // An empty path marks an image the project owns. C becomes absolute because images/ is not
    // copied, D stays relative because its file came along, and E's "../outside/e.oxf", taken from
    // <root>/src, becomes <root>/outside/e.oxf.
    std::map<QString, std::string> const expectedPaths = {{"A", ""},
                                                          {"B", ""},
                                                          {"C", m_source.toStdString() + "/images/c.oxf"},
                                                          {"D", "data/shared/d.oxf"},
                                                          {"E", m_root.path().toStdString() + "/outside/e.oxf"}};
    // The values rise by 10 in the order the datasets were added, so this loop also fails if the
    // copy changes that order.
    short firstValue = 10;
    for (auto const& descriptor : reopened->descriptors)
    {
        EXPECT_EQ(descriptor->dataSource.path, expectedPaths.at(descriptor->id)) << descriptor->id.toStdString();
        auto image = descriptor->loadImage(nullptr);
        ASSERT_NE(image, nullptr) << descriptor->id.toStdString();
        EXPECT_EQ(values<short>(*image->mem(0))[0], firstValue) << descriptor->id.toStdString();
        firstValue = short(firstValue + 10);
    }
    EXPECT_TRUE(reopened->descriptors[0]->pixelwiseRecords[0]->hasData());
    EXPECT_TRUE(reopened->descriptors[1]->pixelwiseRecords[1]->hasData());
}

// Files are chosen by dataset, but folders are taken over whether or not a file for them remains.
TEST_F(ProjectCopyTest, SubsetCopyKeepsOnlyTheChosenDatasetsAndTheWholeFolderStructure)
{
    std::set<QString> const keep = {"A"};
    std::unique_ptr<Project> copy = ProjectHelpers::copyLocalProject(m_source, m_destination, keep);
    ASSERT_EQ(copy->descriptors.size(), 1u);
    EXPECT_EQ(copy->descriptors[0]->id, "A");
    EXPECT_EQ(copiedFiles(), expectedCopy(keep));
    EXPECT_TRUE(copiedFiles().count("dadoru/OrgansLayer01/A.oxf"));
    // The file maps cannot show an empty folder. dadoru/VesselLayer02, for example, held only B's
    // labels and must still be there for later labels of A.
    for (char const* folder : {"dadoru/VesselLayer02", "thumbnails/dadoru/VesselLayer02", "data/shared", "experiments/run1"})
        EXPECT_TRUE(QFileInfo(m_destination + "/" + folder).isDir()) << folder;

    std::unique_ptr<Project> reopened = ProjectFolder::open(m_destination);
    ASSERT_EQ(reopened->descriptors.size(), 1u);
    EXPECT_EQ(reopened->descriptors[0]->name, "Alpha");
    // The experiment keeps the result of the copied dataset only.
    for (Project const* project : {copy.get(), reopened.get()})
    {
        ASSERT_EQ(project->experiments->count(), 1u);
        ASSERT_EQ(project->experiments->at(0)->results.size(), 1u);
        // A result refers to its dataset by pointer, so it has to point into the list of its own
        // project; one into another project would dangle once that is destroyed.
        EXPECT_EQ(project->experiments->at(0)->results[0].descriptor, project->descriptors[0].get());
    }
}

// Each refusal is checked by its full message, which also shows which of several possible errors
// is found first.
TEST_F(ProjectCopyTest, DestinationMustBeEmptyNewAndOutsideTheSource)
{
    QString const missingSource = m_root.path() + "/no-project";
    ASSERT_TRUE(writeFile(m_root.path() + "/plain", "x"));
    // prepare runs right before the copy is tried, so a case builds its destination only when its
    // turn comes.
    struct Case
    {
        char const* name;
        QString source;
        QString destination;
        std::function<void()> prepare;
        std::string error;
    };
    QString const busy = m_root.path() + "/busy";
    QString const withFolder = m_root.path() + "/withFolder";
    QString const inside = m_source + "/data/copy";
    // The first two cases also have a missing source, yet the destination is reported: it is
    // checked first. The source itself is given with a trailing slash, so the comparison must work
    // on folders and not on plain strings. Below the file "plain" no folder can be made.
    std::vector<Case> const cases = {
        {"visible file", missingSource, busy, [&] { writeFile(busy + "/readme", "x"); }, "Destination directory " + busy.toStdString() + " is not empty"},
        {"visible folder", missingSource, withFolder, [&] { QDir().mkpath(withFolder + "/sub"); },
         "Destination directory " + withFolder.toStdString() + " is not empty"},
        {"inside the source", m_source, inside, [] {}, "Destination directory " + inside.toStdString() + " lies inside the project to copy"},
        {"the source itself", m_source, m_source + "/", [] {}, "Destination directory " + m_source.toStdString() + "/ lies inside the project to copy"},
        {"below a file", m_source, m_root.path() + "/plain/copy", [] {}, "Could not create destination directory"},
        {"source without project", missingSource, m_root.path() + "/fresh", [] {},
         "The folder " + missingSource.toStdString() + " does not exist"},
    };
    for (Case const& c : cases)
    {
        c.prepare();
        EXPECT_EQ(runtimeErrorOf([&] { ProjectHelpers::copyLocalProject(c.source, c.destination, std::nullopt); }), c.error) << c.name;
    }
    // A refused copy must not have created its destination within the source, where it would
    // become part of the project's data.
    EXPECT_FALSE(QFileInfo::exists(inside));
    EXPECT_TRUE(QDir(m_root.path() + "/fresh").isEmpty());

    // Only visible entries make a destination count as occupied, so a folder that holds just a
    // hidden settings file is accepted.
    QString const hiddenOnly = m_root.path() + "/hiddenOnly";
    ASSERT_TRUE(writeFile(hiddenOnly + "/.directory", "x"));
    EXPECT_NE(ProjectHelpers::copyLocalProject(m_source, hiddenOnly, std::nullopt), nullptr);
    EXPECT_TRUE(QFileInfo::exists(hiddenOnly + "/project.xml"));
}

TEST_F(ProjectCopyTest, FileThatCannotBeCopiedFailsTheCopyByName)
{
    // 256 KiB is four times the limit of 64 KiB set below, so writing the copy of this file breaks
    // off part way.
    QString const large = m_source + "/dadoru/VesselLayer02/B.oxf";
    ASSERT_TRUE(writeFile(large, QByteArray(256 * 1024, 'L')));
    std::string error;
    {
        // The inner block ends the lifetime of the limit before the checks run, so only the copy
        // is subject to it.
        FileSizeLimit const limit(64 * 1024);
        error = runtimeErrorOf([&] { ProjectHelpers::copyLocalProject(m_source, m_destination, std::nullopt); });
    }
    // rfind with position 0 tests for a prefix. The target after " to " is left open.
    EXPECT_EQ(error.rfind("Could not copy " + large.toStdString() + " to ", 0), 0u) << error;
    // Without a project file, the half-filled folder cannot be taken for a complete project.
    EXPECT_FALSE(QFileInfo::exists(m_destination + "/project.xml"));
    EXPECT_FALSE(QFileInfo::exists(m_destination + "/dadoru/VesselLayer02/B.oxf"));
    // No temporary copy is left behind.
    EXPECT_TRUE(QDir(m_destination + "/dadoru/VesselLayer02").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
}

// Works on the source project itself instead of a copy, so the base set-up has to finish before
// the project is opened.
class MakeDataOwnedTest : public ProjectCopyTest
{
protected:
    void SetUp() override
    {
        ProjectCopyTest::SetUp();
        m_project = ProjectFolder::open(m_source, false);
    }

    /// Records what the user would be told.
    std::function<void(QString const&, QString const&)> const m_confirm = [this](QString const& title, QString const& text) {
        // m_boxes is declared after this function object and so is built later; that works because
        // the body touches it only when called.
        m_boxes.push_back(title + ": " + text);
    };

    // Members of the derived class are destroyed first, so the project is gone before m_root
    // deletes its folder.
    std::unique_ptr<Project> m_project;
    std::vector<QString> m_boxes;
};

// After the call no dataset refers to a file elsewhere: each image lies under data/ with the
// dataset's identifier as its name.
TEST_F(MakeDataOwnedTest, ExternalImagesBecomeProjectCopies)
{
    TaskRecorder progress;
    ProjectHelpers::makeDataOwned(*m_project, &progress, m_confirm);

    ASSERT_EQ(progress.tasks.size(), 1u);
    EXPECT_EQ(progress.tasks[0].text, "Copying datasets...");
    // A step is counted for each of the five datasets, including A and B, which own their images
    // from the start.
    EXPECT_EQ(progress.tasks[0].steps, 5);
    EXPECT_EQ(progress.tasks[0].reached, 5);
    EXPECT_EQ(m_boxes, std::vector<QString>{"Copy project: Project was successfully copied."});
    short firstValue = 10;
    for (auto const& descriptor : m_project->descriptors)
    {
        EXPECT_TRUE(descriptor->dataSource.path.empty()) << descriptor->id.toStdString();
        EXPECT_TRUE(QFileInfo::exists(m_source + "/data/" + descriptor->id + ".oxf"));
        auto image = descriptor->loadImage(nullptr);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(values<short>(*image->mem(0))[0], firstValue);
        firstValue = short(firstValue + 10);
    }

    m_boxes.clear();
    // A second run finds nothing left to copy and still reports success. It also shows that the
    // progress argument may be null.
    ProjectHelpers::makeDataOwned(*m_project, nullptr, m_confirm);
    EXPECT_EQ(m_boxes, std::vector<QString>{"Copy project: Project was successfully copied."});
}

// One dataset that fails does not stop the others: D and E are converted, and the exception comes
// only after the loop.
TEST_F(MakeDataOwnedTest, FailuresAreLoggedPerDatasetAndReportedAfterAll)
{
    ASSERT_TRUE(QFile::remove(m_source + "/images/c.oxf"));
    CapturedLog log;
    EXPECT_EQ(runtimeErrorOf([&] { ProjectHelpers::makeDataOwned(*m_project, nullptr, m_confirm); }), "Not all datasets could be copied");
    // The log names the full path, although the dataset holds only the relative "images/c.oxf".
    EXPECT_TRUE(log.contains(Log::Level::Error, "", "Error during loading of data file://" + m_source.toStdString() + "/images/c.oxf with index 0"));
    EXPECT_TRUE(m_boxes.empty());
    // The failed dataset keeps its old reference, so it still says where its image belongs.
    EXPECT_EQ(m_project->findDescriptorFromID("C")->dataSource.path, "images/c.oxf");
    for (char const* id : {"D", "E"})
        EXPECT_TRUE(m_project->findDescriptorFromID(id)->dataSource.path.empty()) << id;
}

// The project is writable, so its being remote is what makes the call do nothing: no change to the
// source, no task and no message.
TEST_F(MakeDataOwnedTest, RemoteProjectIsLeftAlone)
{
    Project remote(false, Project::Remote, nullptr);
    remote.settings.path = "https://labels.example/api/v1/projects/3";
    DataSource external;
    external.externalId = 1;
    external.path = "studies/1";
    DataDescriptor& descriptor = addDescriptor(remote, "R", imageMetadata(1, 1), external);
    TaskRecorder progress;
    ProjectHelpers::makeDataOwned(remote, &progress, m_confirm);
    EXPECT_EQ(descriptor.dataSource, external);
    EXPECT_TRUE(progress.tasks.empty());
    EXPECT_TRUE(m_boxes.empty());
}

}    // namespace
}    // namespace Ombrelix
