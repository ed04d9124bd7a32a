/*
 * Checks the upgrade of old project folders to version 23 by running it on small projects in
 * temporary folders and comparing the resulting files, property trees and error messages. Most
 * tests take a tree from a fixture or from withVersion(), pass it with the folder to
 * updateToLatestVersion(), then reopen the project from disk through openUpgraded() and
 * expectOpensWithFilesInPlace(). Tests of interruption kill a child process in mid-upgrade or
 * plant a journal, then call the upgrade again, which must finish from that journal or refuse it.
 * Tests of refusal compare snapshots from before and after the call.
 */
#include "io/ProjectUpgrade.h"
#include "io/ProjectUpgradeJournal.h"
#include "model/DataDescriptor.h"
#include "model/Experiments.h"
#include "model/LayerDefinitions.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/CrashPoint.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/support/IoTestSupport.h"
#include "tests/io/OldProjectFixtures.h"
#include "tests/model/CapturedLog.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/ManyElements.h"
#include "sdk/core/Progress.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <stdexcept>

namespace Ombrelix {
namespace {

using Fixtures = TestSupport::OldProjectFixtures;

using ProjectUpgrade = TestSupport::UpgradeTest;

// A file that cannot be opened yields the text "<missing>" instead of an empty array, so a lost
// file does not pass for an empty one. Two files that are both missing still compare equal, so
// compare against known content or check existence separately where that matters.
QByteArray contentOf(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Builds the smallest tree with a version that these tests need: the version parameter and a
// "project" node without content. That is enough for classification, for a journal's upgraded tree
// and for the step from 22 to 23 once a name is set.
Properties withVersion(std::string const& version)
{
    Properties root;
    root.setParam("version", version);
    root.addSubProperties("project");
    return root;
}

// The kinds expected from projectVersion() are 0 for an unreadable version, 1 for one that can be
// upgraded, 2 for the current one and 3 for a newer one. With 23 as the current version, "abc"
// gives 0, "7" gives 1, "23" gives 2 and "24" gives 3. Other tests in this file reuse 1 and 2 with
// the same meaning.
TEST_F(ProjectUpgrade, ClassifiesVersionsAndRefusesWhatItCannotUpgrade)
{
    QTemporaryDir dir;
    struct Case
    {
        std::string version;    // empty: no parameter
        int kind;
        std::string error;
    };
    for (Case const& c : {Case{"", 0, "Cannot read version number from project properties"},
                          Case{"abc", 0, "Cannot read version number from project properties"},
                          Case{"24", 3, "Cannot upgrade project of a newer version"}, Case{"23", 2, ""}, Case{"7", 1, ""}})
    {
        // The case without a version uses a default tree, so the parameter is absent and not
        // merely unreadable. "abc" covers the unreadable one, and both must end in the same
        // message.
        Properties root = c.version.empty() ? Properties() : withVersion(c.version);
        EXPECT_EQ(ProjectHelpers::projectVersion(root), c.kind) << c.version;
        // Version 7 is classified but not upgraded here: the tree has an empty project node, not
        // the content a project of that version would have, and the checks below expect an
        // untouched folder.
        if (c.kind == 1)
            continue;
        TestSupport::CapturedLog log;
        // A current project has no error text in its case and must come back equal to what was
        // passed in. The refused ones must throw with exactly the listed message.
        if (c.error.empty())
            EXPECT_EQ(ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr), root);
        else
        {
            try
            {
                ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr);
                // ADD_FAILURE records the failure without leaving the function, so the log and
                // folder checks below still run for this case and the loop goes on.
                ADD_FAILURE() << "no failure for " << c.version;
            }
            catch (std::runtime_error const& e)
            {
                EXPECT_EQ(e.what(), c.error);
            }
        }
        EXPECT_TRUE(log.empty());
        EXPECT_TRUE(QDir(dir.path()).isEmpty()) << "no backup and no project file";
    }
}

// Runs the last step alone, from 22 to 23. The folder starts empty, which shows that the upgrade
// works on the tree it is given and does not need a project file on disk: both the backup and the
// new project file come from this call.
TEST_F(ProjectUpgrade, LastStepWritesBackupOfTheOldTreeThenTheNewProjectFile)
{
    QTemporaryDir dir;
    Properties root = withVersion("22");
    root.subProperties("project")->setParam("name", "p");
    TestSupport::CapturedLog log;
    Properties const upgraded = ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr);
    int version = 0;
    EXPECT_TRUE(upgraded.param("version", version));
    EXPECT_EQ(version, 23);
    EXPECT_TRUE(log.contains(Log::Info, "", "Upgrading from V22 to V23"));
    // The number in the backup's name is the version upgraded to, while its content is the tree
    // from before the upgrade. Here project_ver_23_backup.xml holds a tree of version 22.
    auto backup = PropertiesIO::readXMLFile(dir.filePath("project_ver_23_backup.xml").toStdString());
    ASSERT_TRUE(backup);
    // The first dereference opens the read result and the second follows the pointer in it, so
    // whole trees are compared and not addresses.
    EXPECT_EQ(**backup, root);
    // The returned tree and the one read back from disk must agree, since callers go on with the
    // first and the next open uses the second.
    EXPECT_EQ(ProjectHelpers::readRootProperties(dir.path()), upgraded);
}

// Reads the tree from the folder again instead of taking the one the upgrade returned, so an error
// in the written project file shows up in the tests that open the project.
std::unique_ptr<Project> openUpgraded(QString const& folder)
{
    Properties const root = ProjectHelpers::readRootProperties(folder);
    ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(root);
    return Project::loadLocalProject(folder, db.project, true);
}

/// After an upgrade the project opens and each dataset's label map and thumbnails are where its record says.
void expectOpensWithFilesInPlace(QString const& folder, std::map<std::string, QByteArray> const& labelMapsByName)
{
    // A failed ASSERT in this helper leaves the helper and not the test that called it. Code after
    // the call must therefore not count on the project having opened.
    std::unique_ptr<Project> project = openUpgraded(folder);
    ASSERT_NE(project, nullptr);
    // The count is compared before the lookup by name, so a dataset lost in the upgrade is noticed
    // even though the loop visits just the datasets that are there.
    ASSERT_EQ(project->descriptors.size(), labelMapsByName.size());
    for (auto const& descriptor : project->descriptors)
    {
        SCOPED_TRACE(descriptor->name.toStdString());
        auto const expected = labelMapsByName.find(descriptor->name.toStdString());
        ASSERT_NE(expected, labelMapsByName.end());
        ASSERT_NE(descriptor->pixelwise(0), nullptr);
        // The path is taken from the opened dataset and not spelled out by the test, so a file
        // moved to the right place with a wrong record fails as much as a right record with the
        // file left behind.
        EXPECT_EQ(contentOf(descriptor->pixelwise(0)->dataPath()), expected->second);
    }
}

// Runs the whole chain on the oldest layout. The fixture's files start in places such as
// old/label0.oxf, so this covers the moves of label maps and thumbnails as well as the changes to
// the tree.
TEST_F(ProjectUpgrade, FullChainFromVersion0MovesFilesAndOpens)
{
    QTemporaryDir dir;
    Properties const root = Fixtures::writeVersion0(dir.path());
    // Confirms that the fixture on disk is read as an upgradable project, so that a success below
    // cannot come from a project that was already current.
    ASSERT_EQ(ProjectHelpers::projectVersion(ProjectHelpers::readRootProperties(dir.path())), 1);
    TestSupport::CapturedLog log;
    Properties const upgraded = ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr);
    // Expects one log entry for each of the 23 steps: v = 0 gives "Upgrading from V0 to V1" and v
    // = 22 gives "Upgrading from V22 to V23". A step skipped in the chain is thus named by the
    // missing entry.
    for (int v = 0; v < 23; ++v)
        EXPECT_TRUE(log.contains(Log::Info, "", "Upgrading from V" + std::to_string(v) + " to V" + std::to_string(v + 1)));

    EXPECT_FALSE(QFileInfo::exists(dir.filePath("project_db")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("project_ver_23_backup.xml")));
    expectOpensWithFilesInPlace(dir.path(), {{"head.nii.gz", Fixtures::fileContent("label0")},
                                             {"series", Fixtures::fileContent("label1")}});
    // The experiment's result had no score time: the upgrade gives it one, so the project opens with the experiment.
    EXPECT_EQ(openUpgraded(dir.path())->experiments->count(), 1u);

    // The thumbnail paths are built from identifiers found in the upgraded tree: the dataset's
    // own, and that of the pixelwise layer stored under "0". The files must have been named after
    // the same identifiers that the tree records.
    Properties const& project = *upgraded.subProperties("project");
    std::string layerId;
    ASSERT_TRUE(project.subProperties("pixelwiseLayers")->subProperties("0")->param("id", layerId));
    for (int k = 0; k < 2; ++k)
    {
        Properties const& dataset = *project.subProperties("descriptors")->subProperties(std::to_string(k));
        std::string id;
        ASSERT_TRUE(dataset.param("identifier", id));
        QString const qid = QString::fromStdString(id);
        QString const n = QString::number(k);
        EXPECT_EQ(contentOf(dir.filePath("thumbnails/data/" + qid + ".png")), Fixtures::fileContent("thumb" + n.toStdString()));
        // A label map's thumbnail lies one folder deeper than the image's, under the layer's
        // identifier, so that several layers of one dataset do not share a file name.
        EXPECT_EQ(contentOf(dir.filePath("thumbnails/dadoru/" + QString::fromStdString(layerId) + "/" + qid + ".png")),
                  Fixtures::fileContent("labelthumb" + n.toStdString()));
        std::string loader;
        EXPECT_TRUE(dataset.subProperties("dataSource")->param("loader", loader));
        // Dataset 0 is the single NIfTI file and dataset 1 the DICOM series, so the loader has to
        // be worked out for each dataset separately.
        EXPECT_EQ(loader, k == 0 ? "IO.NiftiIo" : "DICOM.DicomIOAlgorithmFolder");
        std::uint64_t byteSize = 0;
        EXPECT_TRUE(dataset.param("byteSize", byteSize));
        // The product is 96, and both datasets must report it. The variable starts at 0, so a size
        // that was never filled in does not match.
        EXPECT_EQ(byteSize, 4u * 4u * 3u * 2u) << "step 3 opened the image";
    }
}

// Also with the folder named relative to the working folder, as on a command line: the copies land in the project.
TEST_F(ProjectUpgrade, ChainFromVersion18ConvertsAnnotationsAndOpens)
{
    // Both passes must give the same result. The relative one catches paths that get resolved
    // against the working folder instead of the project.
    for (bool const relative : {false, true})
    {
        SCOPED_TRACE(relative ? "folder relative to the working folder" : "absolute folder");
        QTemporaryDir dir;
        Properties const root = Fixtures::writeVersion18(dir.path());
        QString const working = QDir::currentPath();
        // The working folder belongs to the whole process. The guard restores it also when an
        // ASSERT leaves the test early or the upgrade throws, since later tests would otherwise
        // run from the wrong place.
        Utils::ScopeGuard const backToWorking([&working] { QDir::setCurrent(working); });
        if (relative)
        {
            // Moves to the parent of the temporary folder, from where the folder's bare name is a
            // valid path. That bare name is what the upgrade is given in this pass.
            ASSERT_TRUE(QDir::setCurrent(QFileInfo(dir.path()).path()));
        }
        Properties const upgraded
            = ProjectHelpers::updateToLatestVersion(relative ? QFileInfo(dir.path()).fileName() : dir.path(), root, nullptr);
        // Restored before the checks and not just by the guard, which runs at the end of the pass.
        // A record that held the relative folder name would resolve from the parent but no longer
        // from here.
        QDir::setCurrent(working);
        expectOpensWithFilesInPlace(dir.path(), {{"ds0", Fixtures::fileContent("label ds0")}, {"ds1", Fixtures::fileContent("label ds1")}});

        // The box of six numbers and the landmark of three come from different old folders and
        // must both end up as readable property files under geometricAnnotations, with their
        // points in the same order.
        for (auto const& [file, expected] : {std::pair{"geometricAnnotations/bb/ds0.txt", std::vector<double>{0, 0, 0, 2, 2, 1}},
                                             std::pair{"geometricAnnotations/lm/ds0.txt", std::vector<double>{1, 2, 3}}})
        {
            auto annotations = PropertiesIO::readXMLFile(dir.filePath(file).toStdString());
            ASSERT_TRUE(annotations) << file;
            std::vector<double> points;
            EXPECT_TRUE((*annotations)->subProperties("0")->param("points", points)) << file;
            EXPECT_EQ(points, expected) << file;
        }
        EXPECT_TRUE(QFileInfo::exists(dir.filePath("landmarks/lm/ds0.txt"))) << "the old folders stay";
        // A finished upgrade takes its journal away. One left behind would make the next open
        // treat the upgrade as interrupted.
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("project_upgrade_journal.xml")));

        std::string uid;
        EXPECT_TRUE(upgraded.subProperties("project")->subProperties("descriptors")->subProperties("ds1")->param("seriesInstanceUID", uid));
        EXPECT_FALSE(uid.empty());
    }
}

// Finding no loader for a file must not fail the upgrade. The choice is put off until the image is
// loaded, and the second half of the test makes that load happen.
TEST_F(ProjectUpgrade, ADatasetWithoutKnownLoaderGetsOneGuessedWhenItsImageLoads)
{
    QTemporaryDir dir;
    Properties root = Fixtures::writeVersion18(dir.path());
    // One slice of the series under a name without extension: the upgrade finds no loader for it.
    QStringList const slices = QDir(dir.filePath("scans/series")).entryList(QDir::Files, QDir::Name);
    ASSERT_FALSE(slices.isEmpty());
    ASSERT_TRUE(QFile::copy(dir.filePath("scans/series/" + slices.front()), dir.filePath("scans/slice")));
    Properties& descriptors = *root.subProperties("project")->subProperties("descriptors");
    // Takes ds0's record by value as a template. The new dataset starts with everything ds0 has,
    // and the three parameters set below replace what must differ: its identifier, its name and
    // the path of its image.
    Properties const first = *descriptors.subProperties("ds0");
    Properties& dataset = *descriptors.addSubProperties("ds2");
    dataset.copyFrom(first);
    dataset.setParam("identifier", "ds2");
    dataset.setParam("name", "ds2");
    dataset.setParam("originalDataPath", "scans/slice");
    // The new dataset's label map gets its own file, named after the identifier like that of ds0.
    // The record copied from ds0 does not create one.
    Fixtures::writeFile(dir.filePath("dadoru/pix/ds2.oxf"), Fixtures::fileContent("label ds2"));

    Properties const upgraded = ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr);
    // The starting text differs from the value expected below, so a read that leaves the variable
    // untouched cannot pass the check.
    std::string loader = "(none)";
    upgraded.subProperties("project")->subProperties("descriptors")->subProperties("ds2")->subProperties("dataSource")->param("loader", loader);
    EXPECT_EQ(loader, "");

    std::unique_ptr<Project> project = openUpgraded(dir.path());
    // The dataset is looked up by name, because its place among the opened descriptors need not be
    // the order in which it was added to the tree.
    auto const found = std::find_if(project->descriptors.begin(), project->descriptors.end(), [](auto const& d) { return d->name == "ds2"; });
    ASSERT_NE(found, project->descriptors.end());
    std::unique_ptr<SharedImageSet> const image = (*found)->loadImage(nullptr);
    ASSERT_NE(image, nullptr) << "the loader is guessed from the file";
    EXPECT_EQ(image->img(0)->descriptor().width(), 4);
}

// Starts at version 13, so the steps from 13 to 18, which the tests on version 18 do not reach,
// run on real files without those before 13.
TEST_F(ProjectUpgrade, ChainFromVersion13GivesEachLayerItsFolder)
{
    QTemporaryDir dir;
    Properties const root = Fixtures::writeVersion13(dir.path());
    Properties const upgraded = ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr);
    expectOpensWithFilesInPlace(dir.path(), {{"ds0", Fixtures::fileContent("label ds0")}});

    ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(dir.path()));
    std::unique_ptr<Project> project = Project::loadLocalProject(dir.path(), db.project, true);
    DataDescriptor const& dataset = *project->descriptors.front();
    ASSERT_NE(dataset.geometricAnnotations(0), nullptr);
    // Reads the landmarks through the path that the opened dataset gives, which ties the converted
    // file to its layer's record. The points 1, 2, 3 must have survived the conversion unchanged.
    auto landmarks = PropertiesIO::readXMLFile(dataset.geometricAnnotations(0)->dataPath().toStdString());
    ASSERT_TRUE(landmarks);
    std::vector<double> points;
    EXPECT_TRUE((*landmarks)->subProperties("0")->param("points", points));
    EXPECT_EQ(points, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(contentOf(dataset.pixelwise(0)->thumbnailPath()), Fixtures::fileContent("labelthumb ds0"));

    std::string allowed;
    EXPECT_TRUE(upgraded.subProperties("uiSettings")->subProperties("annotation")->param("allowedActions", allowed));
    // The list of allowed actions is one text with its entries parted by semicolons. The order
    // counts too, since the whole text is compared.
    EXPECT_EQ(allowed, "Brush;Geometric Annotations");
}

// Covers an upgrade that fails after it has begun to change files, in contrast to
// FailureOfATreeStepChangesNoFile. Whatever was copied or moved has to be put back before the
// error reaches the caller.
TEST_F(ProjectUpgrade, FailureInTheFileChangesLeavesTheOldProjectWithItsFiles)
{
    QTemporaryDir dir;
    Properties const root = Fixtures::writeVersion18(dir.path(), true);
    QByteArray const before = contentOf(dir.filePath("project.xml"));
    try
    {
        ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr);
        FAIL() << "no failure";
    }
    catch (std::runtime_error const& e)
    {
        // rfind() with position 0 looks at the start of the text and nowhere else, so this asks
        // whether the message begins with "Properties at ". It makes sure that the expected
        // failure happened and not an earlier one.
        EXPECT_EQ(std::string(e.what()).rfind("Properties at ", 0), 0u) << e.what();
    }
    EXPECT_EQ(contentOf(dir.filePath("project.xml")), before);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("geometricAnnotations/lm/ds0.txt"))) << "copies are taken back";
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("geometricAnnotations/bb/ds0.txt")));
    EXPECT_EQ(contentOf(dir.filePath("dadoru/pix/ds0.oxf")), Fixtures::fileContent("label ds0"));
    // The project is still classified as upgradable, so a later open can try again from the old
    // state.
    EXPECT_EQ(ProjectHelpers::projectVersion(ProjectHelpers::readRootProperties(dir.path())), 1);
}

// Each case runs the upgrade twice on one folder: first in a child process that is killed at a
// named point, then in the test's own process, which must complete it from whatever the child left
// on disk.
TEST_F(ProjectUpgrade, AKillAtAnyStepIsFinishedOnTheNextOpenWithNoLabelMapLost)
{
    struct Case
    {
        char const* fixture;
        char const* crashPoint;
    };
    // Six kills hit a version 0 project, whose files are moved, and three a version 18 project,
    // whose annotations are copied and converted. The kill after the project file is written is
    // tested for version 18 in the next test, where the project is also edited in between.
    std::vector<Case> const cases{
        {"0", "ProjectUpgrade.journal"},           {"0", "ProjectUpgradeJournal.operation#2"}, {"0", "ProjectUpgradeJournal.operation#4"},
        {"0", "ProjectUpgradeJournal.operation#6"}, {"0", "ProjectUpgrade.applied"},            {"0", "ProjectUpgrade.written"},
        {"18", "ProjectUpgradeJournal.operation#3"}, {"18", "ProjectUpgradeJournal.operation#4"}, {"18", "ProjectUpgrade.applied"},
    };
    for (Case const& entry : cases)
    {
        SCOPED_TRACE(std::string(entry.fixture) + " " + entry.crashPoint);
        QTemporaryDir dir;
        bool const version0 = std::string(entry.fixture) == "0";
        Properties const root = version0 ? Fixtures::writeVersion0(dir.path()) : Fixtures::writeVersion18(dir.path());
        auto const outcome = TestSupport::runInChild([&] {
            // Set inside the child, the variable dies with it. Set in the parent, it would also
            // kill the second run.
            qputenv("OMBRELIX_CRASH_POINT", entry.crashPoint);
            ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr);
            return true;
        });
        // Without this check a crash point that is never reached, for instance after a rename,
        // would let the first run complete and leave the recovery untested.
        EXPECT_EQ(outcome.signal, SIGKILL);

        // Passes the old tree again, even where the project file on disk is already the new one.
        // The call must then return the upgraded tree that matches the disk and not apply the
        // steps a second time.
        Properties const upgraded = ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr);
        EXPECT_EQ(ProjectHelpers::readRootProperties(dir.path()), upgraded);
        if (version0)
            expectOpensWithFilesInPlace(dir.path(), {{"head.nii.gz", Fixtures::fileContent("label0")}, {"series", Fixtures::fileContent("label1")}});
        else
            expectOpensWithFilesInPlace(dir.path(), {{"ds0", Fixtures::fileContent("label ds0")}, {"ds1", Fixtures::fileContent("label ds1")}});
        // Searches all subfolders and hidden files for the journal and for originals kept during
        // the conversion. A message after << is evaluated just on failure, so next() is not called
        // on an iterator that found nothing.
        QDirIterator leftovers(dir.path(), {"project_upgrade_journal.xml", "*.before-upgrade"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        EXPECT_FALSE(leftovers.hasNext()) << leftovers.next().toStdString();
    }
}

TEST_F(ProjectUpgrade, AnUpgradeKilledAfterWritingTheProjectFileIsClosedWithoutRunningAgain)
{
    QTemporaryDir dir;
    Properties const root = Fixtures::writeVersion18(dir.path());
    auto const outcome = TestSupport::runInChild([&] {
        qputenv("OMBRELIX_CRASH_POINT", "ProjectUpgrade.written");
        ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr);
        return true;
    });
    EXPECT_EQ(outcome.signal, SIGKILL);
    // The project is current, and was worked on since: an annotation file was saved again.
    Properties const current = ProjectHelpers::readRootProperties(dir.path());
    // Kind 2 means current. The rest of the test makes sense just for a project file that was
    // already written, hence the ASSERT.
    ASSERT_EQ(ProjectHelpers::projectVersion(current), 2);
    QString const edited = dir.filePath("geometricAnnotations/lm/ds0.txt");
    // The original from before the upgrade still lies beside the converted file. This is the trap:
    // a second run that put it back or converted it again would destroy the edit made below.
    ASSERT_TRUE(QFileInfo::exists(edited + ".before-upgrade"));
    QByteArray const work = contentOf(edited) + "<!-- edited -->";
    QFile file(edited + ".new");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(work) == work.size());
    file.close();
    // Imitates a save that replaces the file with a new one instead of writing into it. The old
    // file has to go first, because QFile::rename() does not overwrite an existing file.
    ASSERT_TRUE(QFile::remove(edited) && QFile::rename(edited + ".new", edited));
    QByteArray const projectFile = contentOf(dir.filePath("project.xml"));

    // The call has to end the interrupted upgrade by clearing away the journal and the kept
    // originals, while the edited annotation and the project file stay as they are, byte for byte.
    EXPECT_EQ(ProjectHelpers::updateToLatestVersion(dir.path(), current, nullptr), current);
    EXPECT_EQ(contentOf(edited), work);
    EXPECT_EQ(contentOf(dir.filePath("project.xml")), projectFile);
    QDirIterator leftovers(dir.path(), {"project_upgrade_journal.xml", "*.before-upgrade"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    EXPECT_FALSE(leftovers.hasNext()) << leftovers.next().toStdString();
}

TEST_F(ProjectUpgrade, ALabelMapThatCannotBeMovedFailsTheUpgrade)
{
    QTemporaryDir dir;
    Properties const root = Fixtures::writeVersion0(dir.path());
    // A folder in the way of the first label map's new place.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("dadoru")));
    // The folder exists but loses its write permission, so no file can be moved into it. mkpath()
    // above could still succeed on it, which puts the failure at the move itself.
    QFile::setPermissions(dir.filePath("dadoru"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // The child turns the outcome into its return value: true if the upgrade went through, false
    // if it threw. The parent then reads the false as a reported failure, which also sets it apart
    // from a crash.
    auto const outcome = TestSupport::runInChild(
        [&] {
            try
            {
                ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr);
                return true;
            }
            catch (std::runtime_error const&)
            {
                return false;
            }
        },
        {std::nullopt, true});
    // Given back before the checks, so that anything inside can be deleted along with the
    // temporary folder, whatever the checks find.
    QFile::setPermissions(dir.filePath("dadoru"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(outcome.reportedFailure());
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("old/label0.oxf")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("project_db")));
    // The old files are in place and no journal remains, so the next open begins a new upgrade
    // instead of trying to finish this one.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("project_upgrade_journal.xml")));
}

TEST_F(ProjectUpgrade, FailureOfATreeStepChangesNoFile)
{
    QTemporaryDir dir;
    Properties root = Fixtures::writeVersion0(dir.path());
    // Removing one parameter makes a step that works on the tree fail. In version 0 the node is
    // still called "Project" with a capital, while the upgraded tree calls it "project".
    root.subProperties("Project")->subProperties("descriptors")->subProperties("1")->removeParam("comments");
    EXPECT_THROW(ProjectHelpers::updateToLatestVersion(dir.path(), root, nullptr), std::runtime_error);
    // Neither the backup nor the new label map folder exists, which shows that the tree steps come
    // before the first change on disk. A new step that touched files directly would break this
    // order.
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("project_ver_23_backup.xml")));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("dadoru")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("old/label0.oxf")));
    EXPECT_TRUE(QFileInfo::exists(dir.filePath("project_db")));
}

TEST_F(ProjectUpgrade, AJournalThatReachesOutsideTheProjectIsRefusedBeforeAnythingChanges)
{
    using Kind = IO::ProjectUpgradeJournal::Kind;
    // The fields match the parameters of an operation in the journal file. Which of them count
    // depends on the kind: CreateFolders, for example, uses the source as the base and the names
    // as the folders to make in it.
    struct Entry
    {
        Kind kind;
        std::string source;
        std::string target;
        std::vector<std::string> names;
    };
    struct Case
    {
        char const* what;
        Entry entry;
    };
    QTemporaryDir base;
    QString const outside = base.filePath("outside");
    std::string const absoluteOutside = outside.toStdString();
    // Sixteen entries try paths that climb with "..", that are absolute, or that pass through a
    // link, in the source, the target or the names. A new kind of operation should get entries
    // here for each path it uses.
    std::vector<Case> const cases{
        {"climbing source", {Kind::Rename, "../outside/precious.txt", "moved.txt", {}}},
        {"climbing target", {Kind::RenameRequired, "inside.txt", "../outside/moved.txt", {}}},
        {"absolute source", {Kind::RenameIfPresent, absoluteOutside + "/precious.txt", "moved.txt", {}}},
        {"absolute target", {Kind::Rename, "inside.txt", absoluteOutside + "/moved.txt", {}}},
        {"source through a link", {Kind::RenameRequired, "linked/precious.txt", "moved.txt", {}}},
        {"target through a link", {Kind::Rename, "inside.txt", "linked/moved.txt", {}}},
        {"climbing folder name", {Kind::CreateFolders, ".", "", {"../made"}}},
        {"absolute folders", {Kind::CreateFolders, absoluteOutside + "/made", "", {"a"}}},
        {"required folder through a link", {Kind::RequireFolder, "linked/made", "", {}}},
        {"files of a linked folder", {Kind::MoveFilesIntoSubfolder, "linked", "sub", {}}},
        {"files into a climbing subfolder", {Kind::MoveFilesIntoSubfolder, ".", "../made", {}}},
        {"files into a linked subfolder", {Kind::MoveFilesIntoSubfolder, ".", "linked", {}}},
        {"copy into a linked folder", {Kind::CopyFolderContents, "annotations", "linked/copy", {}}},
        {"copy from outside", {Kind::CopyFolderContents, "../outside", "copy", {}}},
        {"conversion outside", {Kind::ConvertAnnotationFiles, "../outside", "", {}}},
        {"conversion through a link", {Kind::ConvertAnnotationFiles, "linked", "", {}}},
    };
    for (Case const& c : cases)
    {
        // Version 18 stands for an upgrade that was interrupted and has to be finished, version 23
        // for one that had already written the project file. The same journal must raise an error
        // in the first case and be ignored in the second.
        for (char const* version : {"18", "23"})
        {
            SCOPED_TRACE(std::string(c.what) + ", project version " + version);
            // Clears what the previous pass left, so that each pass starts from the same files and
            // a change made by one case is not blamed on the next.
            QDir(outside).removeRecursively();
            QDir(base.filePath("made")).removeRecursively();
            // Outside: a file, and an annotation layer whose converted file has its original kept beside it.
            Fixtures::writeFile(outside + "/precious.txt", "precious");
            Fixtures::writeFile(outside + "/layer/a.txt", "<converted/>");
            Fixtures::writeFile(outside + "/layer/a.txt.before-upgrade", "the only original");
            QTemporaryDir project;
            Fixtures::writeFile(project.filePath("inside.txt"), "inside");
            Fixtures::writeFile(project.filePath("annotations/layer/b.txt"), "<b/>");
            ASSERT_TRUE(QFile::link(outside, project.filePath("linked")));
            // A layer folder that is a link: its kept originals are not the project's either.
            ASSERT_TRUE(QFile::link(outside + "/layer", project.filePath("annotations/planted")));

            // The journal is put together as a plain tree, not through ProjectUpgradeJournal, so
            // that the paths reach the file exactly as the case gives them. Names of nodes and
            // parameters must therefore follow the journal's format if that changes.
            Properties journal("upgradeJournal");
            journal.addSubProperties("upgraded")->copyFrom(withVersion("23"));
            Properties& operations = *journal.addSubProperties("operations");
            // A harmless first change: nothing of the journal runs when any change is refused.
            for (Entry const& entry : {Entry{Kind::CreateFolders, ".", "", {"first"}}, c.entry,
                                       Entry{Kind::ConvertAnnotationFiles, "annotations", "", {}}})
            {
                Properties& operation = *operations.addSubProperties("operation");
                operation.setParam("kind", int(entry.kind));
                operation.setParam("source", entry.source);
                operation.setParam("target", entry.target);
                operation.setParam("names", entry.names);
                operation.setParam("failureMessage", std::string("failed"));
            }
            ASSERT_TRUE(PropertiesIO::writeFile(journal, project.filePath("project_upgrade_journal.xml").toStdString()));
            // Taken after the journal is written, so the snapshot includes it. Equality at the end
            // then shows that the journal was neither removed nor altered, and that the folder
            // "first" was not made.
            auto const outsideBefore = TestSupport::folderSnapshot(outside);
            auto const projectBefore = TestSupport::folderSnapshot(project.path());

            if (std::string(version) == "18")
            {
                try
                {
                    ProjectHelpers::updateToLatestVersion(project.path(), withVersion(version), nullptr);
                    ADD_FAILURE() << "the journal was followed";
                }
                catch (std::runtime_error const& e)
                {
                    // Any other error, such as one for a malformed journal, would also be a
                    // runtime_error. The text makes sure that the location of the path was the
                    // reason.
                    EXPECT_NE(std::string(e.what()).find("outside the project folder"), std::string::npos) << e.what();
                }
            }
            else
            {
                // The upgrade had ended: the project opens, and the journal is left alone.
                EXPECT_NO_THROW(ProjectHelpers::updateToLatestVersion(project.path(), withVersion(version), nullptr));
            }
            EXPECT_EQ(TestSupport::folderSnapshot(outside), outsideBefore);
            EXPECT_EQ(TestSupport::folderSnapshot(project.path()), projectBefore);
            EXPECT_FALSE(QFileInfo::exists(base.filePath("made")));
        }
    }

    // A journal of the project's own folders is closed, but a linked layer folder among them is not searched.
    QTemporaryDir project;
    Fixtures::writeFile(project.filePath("annotations/layer/b.txt"), "<b/>");
    Fixtures::writeFile(project.filePath("annotations/layer/b.txt.before-upgrade"), "<b original/>");
    ASSERT_TRUE(QFile::link(outside + "/layer", project.filePath("annotations/planted")));
    IO::ProjectUpgradeJournal journal;
    journal.add({Kind::ConvertAnnotationFiles, project.filePath("annotations"), {}, {}, {}});
    // This journal is written by the class itself, with absolute paths handed to add() and the
    // project folder to save(). It serves as the accepted counterpart to the refused ones above.
    ASSERT_TRUE(journal.save(project.filePath("project_upgrade_journal.xml"), project.path(), withVersion("23")));
    // The outside folder still has the files from the loop's last pass, among them
    // layer/a.txt.before-upgrade. Clearing the originals through the "planted" link would delete
    // that file and change the snapshot.
    auto const outsideBefore = TestSupport::folderSnapshot(outside);
    EXPECT_EQ(ProjectHelpers::updateToLatestVersion(project.path(), withVersion("23"), nullptr), withVersion("23"));
    EXPECT_EQ(TestSupport::folderSnapshot(outside), outsideBefore);
    // The project's own kept original is removed, so the journal was really closed and the
    // untouched outside folder is not just the result of nothing being done.
    EXPECT_FALSE(QFileInfo::exists(project.filePath("annotations/layer/b.txt.before-upgrade")));
    EXPECT_FALSE(QFileInfo::exists(project.filePath("project_upgrade_journal.xml")));
}

// Links inside the project, wherever they point, are never written through and never left behind: the upgrade
// stops before anything moves, naming the link. Projects of version 18, whose landmark and box folders the upgrade
// copies into "geometricAnnotations", and a journal whose copy target holds a link to outside.
TEST_F(ProjectUpgrade, ALinkOnTheWayOfTheUpgradeStopsItBeforeAnythingMovesNamingTheLink)
{
    using Kind = IO::ProjectUpgradeJournal::Kind;
    QTemporaryDir base;
    QString const outside = base.filePath("outside");
    struct Case
    {
        char const* what;
        /// Where the link is made in the project, and what it points to.
        QString link;
        QString pointsTo;
        /// Instead of a project file to upgrade, a journal of a copy from "src" into "dst" left by an upgrade.
        bool plantedJournal = false;
    };
    // The second case points to a folder within the project and is refused all the same: the rule
    // is about links on the way, not about where they lead. Its relative target resolves from the
    // folder the link lies in.
    std::vector<Case> const cases{
        {"the new folder of the landmark layer leads outside", "geometricAnnotations/lm", outside + "/layer"},
        {"the new folder of all geometric layers leads into the project", "geometricAnnotations", "elsewhere"},
        {"the landmark layer's folder leads outside", "landmarks/lm", outside + "/layer"},
        {"a box file leads outside", "boundingboxes/bb/ds1.txt", outside + "/layer/a.txt"},
        {"a subfolder of the copy's target leads outside", "dst/sub", outside + "/layer", true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        QDir(outside).removeRecursively();
        Fixtures::writeFile(outside + "/layer/a.txt", "<outside/>");
        QTemporaryDir project;
        Properties root = Fixtures::writeVersion18(project.path());
        Fixtures::writeFile(project.filePath("elsewhere/keep.txt"), "kept");
        if (c.plantedJournal)
        {
            Fixtures::writeFile(project.filePath("src/sub/planted.txt"), "planted");
            Fixtures::writeFile(project.filePath("src/sub/deeper/p2.txt"), "p2");
            ASSERT_TRUE(QDir().mkpath(project.filePath("dst")));
            // Copying "src" into "dst" would have to write sub/planted.txt and sub/deeper/p2.txt
            // below dst/sub, which becomes a link further down. The journal is checked in place of
            // a new upgrade, although the folder also holds a version 18 project.
            IO::ProjectUpgradeJournal journal;
            journal.add({Kind::CopyFolderContents, project.filePath("src"), project.filePath("dst"), {}, {}});
            ASSERT_TRUE(journal.save(project.filePath("project_upgrade_journal.xml"), project.path(), withVersion("23")));
        }
        QString const link = project.filePath(c.link);
        // The fixture may already have a folder or a file at the link's place, as with
        // landmarks/lm, and QFile::link() does not replace an existing entry. The result of
        // remove() is ignored because there may be nothing to remove.
        if (QFileInfo(link).isDir())
        {
            ASSERT_TRUE(QDir(link).removeRecursively());
        }
        QFile::remove(link);
        // The link's parent may not exist yet: a version 18 project has no geometricAnnotations
        // folder before the upgrade creates it.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        ASSERT_TRUE(QFile::link(c.pointsTo, link));
        auto const outsideBefore = TestSupport::folderSnapshot(outside);
        auto const projectBefore = TestSupport::folderSnapshot(project.path());

        try
        {
            ProjectHelpers::updateToLatestVersion(project.path(), root, nullptr);
            ADD_FAILURE() << "the project was upgraded";
        }
        catch (std::runtime_error const& e)
        {
            // The comma ends the path in the expected text. Without it, a message naming something
            // deeper, such as dst/sub/deeper, would match dst/sub as well.
            EXPECT_NE(std::string(e.what()).find("holds a link at " + link.toStdString() + ","), std::string::npos) << e.what();
        }
        EXPECT_EQ(TestSupport::folderSnapshot(outside), outsideBefore);
        // Both snapshots must be equal, so the refusal comes before the backup, a new journal or
        // any copied file.
        EXPECT_EQ(TestSupport::folderSnapshot(project.path()), projectBefore);
    }
}

/// Remembers each task's text and the furthest step it reached.
class RecordingProgress : public Progress
{
public:
    // Kept in the order in which the tasks were added, so a test can compare the sequence as well
    // as the steps.
    std::vector<std::pair<std::string, int>> tasks;

protected:
    void onTaskAdded(Task* task) override { tasks.emplace_back(task->text(), 0); }
    void onTaskUpdated(Task const* task) override
    {
        // Tasks are matched by their text, so two tasks with the same text would share the higher
        // step. The maximum keeps the furthest step even if a later update reports a lower one.
        for (auto& [text, step] : tasks)
            if (text == task->text())
                step = std::max(step, task->currentStep());
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override {}
};

// A journal left by an upgrade is read within caps on its size and elements, and finishing a long one shows how far
// it got.
TEST_F(ProjectUpgrade, AnInterruptedUpgradesJournalIsCappedAndFinishingItShowsProgress)
{
    using Kind = IO::ProjectUpgradeJournal::Kind;
    QTemporaryDir project;
    QString const journalPath = project.filePath("project_upgrade_journal.xml");
    IO::ProjectUpgradeJournal journal;
    // None of these 40 files exist, and finishing must still succeed: a missing source is accepted
    // for this kind of operation, as it is when the interrupted run had already moved the file.
    for (int i = 0; i < 40; ++i)
        journal.add({Kind::Rename, project.filePath(QString("old%1.png").arg(i)), project.filePath(QString("new%1.png").arg(i)), {}, {}});
    ASSERT_TRUE(journal.save(journalPath, project.path(), withVersion("23")));
    RecordingProgress progress;
    // The caller passes version 18 and gets back version 23, which was stored in the journal by
    // save(). The result of a finished upgrade comes from there and not from running the steps on
    // the given tree.
    EXPECT_EQ(ProjectHelpers::updateToLatestVersion(project.path(), withVersion("18"), &progress), withVersion("23"));
    // Three tasks in this order: reading, checking for links, then moving. The last one reaches
    // 40, one step per rename, while the first two are never reported beyond step 0.
    EXPECT_EQ(progress.tasks, (std::vector<std::pair<std::string, int>>{{"Reading the journal of the interrupted upgrade", 0},
                                                                        {"Checking the project's folders for links", 0},
                                                                        {"Moving the project's files", 40}}));

    struct Case
    {
        char const* what;
        std::uint64_t elements;
        std::string message;
    };
    // Takes the limit from the class, so the test follows when it is changed. The limit of 512 MB
    // in the second case is spelled out and has to be adapted by hand.
    std::string const cap = std::to_string(IO::ProjectUpgradeJournal::maximumElements);
    std::vector<Case> const cases{
        {"more elements than the cap", IO::ProjectUpgradeJournal::maximumElements, "it holds more than " + cap + " elements"},
        {"more bytes than the cap", 0, "it holds 600 MB, more than the 512 MB that are read"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TestSupport::writeManyElements(journalPath, c.elements));
        if (c.elements == 0)
        {
            // 600 << 20 is 629145600 bytes, which the message gives as 600 MB, so a megabyte there
            // is 2^20 bytes. The file is made large by its length alone, with zero elements asked
            // for.
            ASSERT_TRUE(QFile::resize(journalPath, qint64(600) << 20));
        }
        QStringList const before = QDir(project.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        // The size is compared instead of the content, which would mean reading up to 600 MB into
        // memory twice.
        qint64 const journalSize = QFileInfo(journalPath).size();
        try
        {
            ProjectHelpers::updateToLatestVersion(project.path(), withVersion("18"), nullptr);
            ADD_FAILURE() << "the journal was read";
        }
        catch (std::runtime_error const& e)
        {
            std::string const message = e.what();
            // The message must begin with this text, including the journal's full path. The reason
            // in brackets differs between the two cases and is looked for separately below.
            EXPECT_EQ(message.rfind("Cannot finish the interrupted upgrade of the project: The upgrade journal " + journalPath.toStdString()
                                        + " is too large to be read (",
                                    0),
                      0u)
                << message;
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            EXPECT_NE(message.find("Restore the project folder from a copy made before the upgrade"), std::string::npos) << message;
        }
        // The journal stays and nothing is added, so the user can still act on the advice in the
        // message. A refusal that deleted the journal would make a half-moved project look like an
        // untouched one.
        EXPECT_EQ(QDir(project.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
        EXPECT_EQ(QFileInfo(journalPath).size(), journalSize);
    }
}

// The checks before each change cannot see a folder swapped for a link while the change runs: each file the copy
// and the conversion write reaches its folder again, without following links. The layer folders are swapped at the
// moment of each write in turn (the two copied files, then the two converted ones).
TEST_F(ProjectUpgrade, ALayerFolderSwappedForALinkWhileTheUpgradeWritesIsNeverWrittenThrough)
{
    // There are four writes to hit: two copies and two conversions. If the upgrade comes to write
    // more files for this fixture, the upper bound has to grow with it.
    for (int passage = 1; passage <= 4; ++passage)
    {
        SCOPED_TRACE("swapped at write " + std::to_string(passage));
        QTemporaryDir base;
        QString const outside = base.filePath("outside");
        QString const folder = base.filePath("project");
        Properties const root = Fixtures::writeVersion18(folder);
        // Outside: layers with files of the same names, in the old format the conversion would rewrite, each with a
        // line more than the project's, so that a copy written through a link shows too.
        for (auto const& [layer, original] : {std::pair{"lm", "/landmarks/lm/ds0.txt"}, std::pair{"bb", "/boundingboxes/bb/ds0.txt"}})
            ASSERT_TRUE(TestSupport::writeFile(outside + "/" + layer + "/ds0.txt", contentOf(folder + original) + "\n"));
        auto const outsideBefore = TestSupport::folderSnapshot(outside);
        QByteArray const projectFile = contentOf(folder + "/project.xml");

        int passed = 0;
        // The hook is called with the name of each crash point passed. The counter rises just for
        // the write point, because || does not evaluate its right side when the name differs. For
        // passage 3, writes 1 and 2 are merely counted and the swap happens at the third.
        Utils::setCrashPointHook([&](char const* name) {
            if (std::string(name) != "ProjectUpgradeJournal.write" || ++passed != passage)
                return;
            QDir const annotations(folder + "/geometricAnnotations");
            // The list is read once before the loop, so the folders renamed to ".moved" are not
            // visited again. It holds the layer folders that exist at this moment, which may be
            // fewer at the first write than at the last.
            for (QString const& layer : annotations.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            {
                ASSERT_TRUE(QDir(annotations).rename(layer, layer + ".moved"));
                ASSERT_TRUE(QFile::link(outside + "/" + layer, annotations.filePath(layer)));
            }
        });
        // The hook is global and refers to local variables of this pass. The guard is declared
        // after them and so runs before they are gone, also when a check leaves the test early.
        Utils::ScopeGuard const unhook([] { Utils::setCrashPointHook({}); });
        try
        {
            ProjectHelpers::updateToLatestVersion(folder, root, nullptr);
            ADD_FAILURE() << "the project was upgraded";
        }
        catch (std::runtime_error const& e)
        {
            std::string const message = e.what();
            bool const namesALink = message.find(folder.toStdString() + "/geometricAnnotations/lm") != std::string::npos
                                    || message.find(folder.toStdString() + "/geometricAnnotations/bb") != std::string::npos;
            EXPECT_TRUE(namesALink && message.find("link") != std::string::npos) << message;
        }
        // Equality shows two things: the swap took place, and no further write was begun after it,
        // since that would have counted one more.
        EXPECT_EQ(passed, passage);
        EXPECT_EQ(TestSupport::folderSnapshot(outside), outsideBefore);
        EXPECT_EQ(contentOf(folder + "/project.xml"), projectFile) << "the old project file stays";
    }
}

// Here the dangerous path comes from the old project file and not from a journal. The upgrade
// moves label maps into the project, so following this path would take a file away from somewhere
// else.
TEST_F(ProjectUpgrade, AnOldProjectFileNamingALabelMapOutsideTheProjectIsNotUpgraded)
{
    QTemporaryDir base;
    QString const precious = base.filePath("precious.oxf");
    Fixtures::writeFile(precious, "precious");
    QString const folder = base.filePath("project");
    Properties root = Fixtures::writeVersion0(folder);
    // Both spellings name the same file, since the project folder lies directly beside it in the
    // base folder. An absolute path and a climbing one must be refused alike.
    for (std::string const& path : {precious.toStdString(), std::string("../precious.oxf")})
    {
        SCOPED_TRACE(path);
        root.subProperties("Project")->subProperties("descriptors")->subProperties("0")->setParam("labelDataPath", path);
        auto const before = TestSupport::folderSnapshot(folder);
        try
        {
            ProjectHelpers::updateToLatestVersion(folder, root, nullptr);
            ADD_FAILURE() << "the project was upgraded";
        }
        catch (std::runtime_error const& e)
        {
            EXPECT_NE(std::string(e.what()).find("outside the project folder"), std::string::npos) << e.what();
        }
        // The snapshot is taken after the tree is changed in memory and before the call, so
        // equality means that neither a backup nor a journal was written for the refused project.
        EXPECT_EQ(TestSupport::folderSnapshot(folder), before);
        EXPECT_EQ(contentOf(precious), "precious");
    }
}

}    // namespace
}    // namespace Ombrelix
