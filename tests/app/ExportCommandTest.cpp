/*
 * Runs the export command on demo projects written to temporary folders and checks what its caller
 * sees: exit code, output text, error text, exported files and the lock file. Tests that leave the
 * project's data alone share one demo project; tests that change it create their own and point the
 * command's project path there. The usual path is to build a command, perhaps with a changed
 * options file, run it in this process and compare the captured result; one test goes through the
 * launcher instead. Two tests first crash a helper program at a chosen point of a label change and
 * then require the export to succeed on what it left.
 */
#include "app/DemoProject.h"
#include "app/ExportCommand.h"
#include "files/PathLoading.h"
#include "model/DataDescriptor.h"
#include "model/LayerFileRewrite.h"
#include "model/Project.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/app/LauncherRun.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>

using namespace Ombrelix;

namespace {

struct CommandRun
{
    // Starts at a value that no test expects, so a result that was never filled in cannot pass for
    // success (0) or for a reported failure (1).
    int exitCode = -1;
    std::string out;
    std::string err;
};

/// The demo project, made once for all tests: the export only reads it (and takes its lock meanwhile).
class ExportCommandTest : public ::testing::Test
{
protected:
    // Made anew for every run of the suite (a repeated run must not find the last one's project and lock).
    static void SetUpTestSuite()
    {
        // Assigning a new directory destroys the one held before, and QTemporaryDir removes its
        // folder when destroyed. A repeated run of the suite therefore begins without the old
        // project.
        s_root = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_root->isValid());
        Utils::Expected<void> const created = Dadoru::createDemoProject(demoFolder());
        ASSERT_TRUE(created) << created.error();
    }
    static void TearDownTestSuite() { s_root.reset(); }

    // Usable only between the set-up and tear-down of the suite, because it dereferences s_root,
    // which is null outside them.
    static QString demoFolder() { return s_root->path() + "/demo"; }

    // Calls the command in this process with two string streams, so that output and errors are
    // captured apart and a test can require one of them to be empty.
    CommandRun run(Dadoru::Args::ExportCommand const& command)
    {
        std::ostringstream out;
        std::ostringstream err;
        CommandRun result;
        result.exitCode = Dadoru::runExportCommand(command, out, err);
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    // Aims at the shared demo project; a test with a project of its own must overwrite projectPath
    // afterwards. Without `options` the configuration stays unset and the export falls back on the
    // options saved in the project.
    Dadoru::Args::ExportCommand command(QString const& output, std::optional<std::string> options = std::nullopt)
    {
        Dadoru::Args::ExportCommand command;
        command.projectPath = demoFolder().toStdString();
        command.outputFolder = output.toStdString();
        command.configuration = std::move(options);
        return command;
    }

    /// The project's saved export options changed by `change`, written to the file `name` of the test.
    std::string optionsFile(QString const& name, std::function<void(Properties&)> const& change)
    {
        std::unique_ptr<Properties> root = PropertiesIO::loadFromXML((demoFolder() + "/project.xml").toStdString());
        // The change is made on a separate Properties object and saved below m_dir, so the project
        // file of the shared demo stays as it was for the other tests.
        Properties options = *root->subProperties("uiSettings")->subProperties("export");
        change(options);
        std::string const path = m_dir.filePath(name).toStdString();
        // An ASSERT macro returns from its function without a value and would not compile in one
        // that returns a string, so a failed save is recorded here and the path is returned all
        // the same.
        EXPECT_TRUE(PropertiesIO::saveToXML(options, path));
        return path;
    }

    static std::unique_ptr<QTemporaryDir> s_root;
    // GoogleTest builds a new fixture object for each test, so two tests may both write to "out"
    // without meeting. Runs within one test do share this folder.
    QTemporaryDir m_dir;
};

std::unique_ptr<QTemporaryDir> ExportCommandTest::s_root;

// Gives paths relative to `folder`, in sorted order because QDirIterator promises none. A folder
// that does not exist yields an empty list, so callers compare sizes instead of relying on an
// error here.
QStringList filesBelow(QString const& folder)
{
    QStringList files;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << QDir(folder).relativeFilePath(it.next());
    files.sort();
    return files;
}

}    // namespace

TEST_F(ExportCommandTest, ExportsTheDemoProjectWithItsSavedOptions)
{
    // None of these three nested folders exists yet, so the export has to create the missing
    // parents as well.
    QString const output = m_dir.path() + "/not/yet/there";
    CommandRun const result = run(command(output));
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Successfully exported 4 datasets\n");
    EXPECT_EQ(result.err, "");
    // The lock is taken inside the project folder; one left behind would block the next test that
    // exports the shared project.
    EXPECT_FALSE(QFileInfo::exists(demoFolder() + "/lock"));

    QStringList const files = filesBelow(output);
    EXPECT_TRUE(files.contains("export_options.xml")) << files.join(", ").toStdString();
    // The pattern is anchored at the end of the name, so a compressed .nii.gz file would not be
    // counted.
    QStringList images = files.filter(QRegExp(R"(\.nii$)"));
    EXPECT_EQ(images.size(), 8) << files.join(", ").toStdString();    // an image and a label map per dataset

    // Read independently: the image sizes of the four datasets, and label maps holding only the organ labels.
    TestSupport::ProcessResult const read = TestSupport::runPython(R"(
import sys, pathlib, nibabel, numpy
shapes, labels = [], set()
for path in sorted(pathlib.Path(sys.argv[1]).rglob("*.nii")):
    data = numpy.asarray(nibabel.load(str(path)).dataobj)
    shapes.append("x".join(str(n) for n in data.shape if n != 1))
    if data.dtype == numpy.uint8:
        labels |= set(numpy.unique(data).tolist())
print(" ".join(sorted(set(shapes))), sorted(labels))
)",
                                                                    {output});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    // The script drops axes of length 1, keeps each shape once and sorts them as text. Eight files
    // give four shapes only because each label map has the size of its image; a map of another
    // size would add a fifth. Label values are gathered from the uint8 files alone.
    EXPECT_EQ(read.output, "56x56x20 64x56x24 80x80 96x80 [0, 1, 2]\n");
}

// The issue's case: a dataset of two volumes, written with its images split, is still one dataset.
TEST_F(ExportCommandTest, ADatasetWrittenAsSeveralImagesIsCountedOnce)
{
    QString const folder = m_dir.path() + "/with-cine";
    ASSERT_TRUE(Dadoru::createDemoProject(folder));
    {
        // Adds a dataset the way a saved project holds it: load the project, append the
        // descriptor, store its image, then write the configuration back. The braces destroy the
        // loaded project before the export opens the same folder.
        ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
        std::unique_ptr<Project> const project = Project::loadLocalProject(folder, db.project, false);
        auto image = std::make_unique<SharedImageSet>();
        for (int frame = 0; frame < 2; ++frame)
            image->add(TestSupport::frame<std::int16_t>({8, 6, 3}, {std::int16_t(frame)}));
        DataSource source;
        source.loader = "IO.OmbrelixFileIo";
        project->descriptors.push_back(DataDescriptor::create(*project, "Cine", imageMetadataFromImageSet(*image), source));
        ASSERT_TRUE(project->descriptors.back()->saveImage(*image, nullptr));
        // The configuration is written into an empty node instead of over the one the project was
        // loaded from, so no old entries remain beside the new ones. The other parts of `db` go
        // back as they were read.
        db.project = Properties("project");
        project->configuration(&db.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, std::move(db)));
    }
    Dadoru::Args::ExportCommand split = command(m_dir.path() + "/split", optionsFile("split.xml", [](Properties& options) {
                                                    options.setParam("splitMultiImages", true);
                                                    options.setParam("exportOnlyLabeledFrames", false);
                                                }));
    // The options come from the shared demo project, but the export must run on the changed one,
    // so the path set by the helper is replaced.
    split.projectPath = folder.toStdString();
    CommandRun const result = run(split);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Successfully exported 6 datasets\n") << "the count is the data-list rows: 5 datasets as 6 images";
}

// A DICOM image gives its rows and columns one orientation at right angles: a grid sheared in its slices' plane (a
// NIfTI whose sform holds a shear, as nibabel writes one) cannot be one. Its dataset is refused by name, with its
// image and its labels, the others are written, and the run ends with code 1.
TEST_F(ExportCommandTest, DicomRefusesADatasetWhoseGridIsShearedByName)
{
    QString const folder = m_dir.path() + "/sheared";
    ASSERT_TRUE(Dadoru::createDemoProject(folder));
    QString const nifti = m_dir.filePath("sheared.nii.gz");
    // The shear sits in the third row of the affine. One voxel step along the first axis is (0.9,
    // 0, 0.12) and along the second (0, 0.8, 0.25); their dot product is 0.12 * 0.25 = 0.03
    // instead of 0, so the two in-plane axes meet at about 87.7 degrees, not at a right angle.
    TestSupport::ProcessResult const made = TestSupport::runPython(R"(
import sys, numpy as np, nibabel
data = (np.arange(12 * 10 * 6).reshape(12, 10, 6) % 90).astype(np.int16)
affine = np.array([[0.9, 0.0, 0.0, -20.0], [0.0, 0.8, 0.0, 10.0], [0.12, 0.25, 2.5, 35.0], [0, 0, 0, 1]])
nibabel.save(nibabel.Nifti1Image(data, affine), sys.argv[1])
)",
                                                                   {nifti});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    {
        ProjectHelpers::ProjectDB db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
        std::unique_ptr<Project> const project = Project::loadLocalProject(folder, db.project, false);
        std::unique_ptr<SharedImageSet> const image = IO::loadSharedImageSetFromPath(nifti, {}, nullptr, nullptr);
        ASSERT_NE(image, nullptr);
        project->descriptors.push_back(DataDescriptor::create(*project, "Sheared", imageMetadataFromImageSet(*image), DataSource::ownCopy()));
        // Checks the premise of the test: if loading had lost the shear, the export would have no
        // reason to refuse the dataset.
        EXPECT_TRUE(project->descriptors.back()->imageMetadata.slicesSheared);
        ASSERT_TRUE(project->descriptors.back()->saveImage(*image, nullptr));
        db.project = Properties("project");
        project->configuration(&db.project);
        ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder, std::move(db)));
    }
    QString const output = m_dir.path() + "/sheared-out";
    // Chooses DICOM as the image format and turns off both labeled-only options, since no label is
    // drawn on the added dataset and it must still reach the DICOM writer to be refused there.
    std::string const options = optionsFile("dicom.xml", [](Properties& options) {
        options.setParam("imageFormat", std::string("DICOM.DicomIOAlgorithmFile"));
        options.setParam("imageFormatName", std::string("DICOM File"));
        options.setParam("exportOnlyLabeled", false);
        options.setParam("exportOnlyLabeledFrames", false);
    });
    // The launcher's own run, with every writer it registers.
    AppTests::LauncherRun const result =
        AppTests::runLauncher({"export", "-c", QString::fromStdString(options), folder, output}, {{"HOME", m_dir.path()}, {"XDG_CONFIG_HOME", m_dir.path() + "/config"}},
                              {"DISPLAY", "WAYLAND_DISPLAY", "TEAMCITY_VERSION"}, 60000);
    // Checked before the exit code, which says nothing about the export if the launcher was still
    // running at the time limit.
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 1);
    // One refused dataset is enough to suppress the success line, even though the other four are
    // written.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("Could not export the dataset Sheared: its grid is sheared; DICOM cannot hold it\n"), std::string::npos)
        << result.err;
    // The four demo datasets are written, image and labels, and nothing of the sheared one.
    QStringList const written = filesBelow(output).filter(QRegExp(R"(\.dcm$)"));
    // Four demo datasets with an image and a label map each make 4 * 2 = 8 files; a file of the
    // sheared dataset would raise the count.
    EXPECT_EQ(written.size(), 8) << filesBelow(output).join(", ").toStdString() << "\n" << result.err;
}

// A file manager hands over the project file: it stands for the project's folder.
TEST_F(ExportCommandTest, TheProjectMayBeNamedByItsProjectFile)
{
    Dadoru::Args::ExportCommand byFile = command(m_dir.path() + "/out");
    byFile.projectPath = (demoFolder() + "/project.xml").toStdString();
    CommandRun const result = run(byFile);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Successfully exported 4 datasets\n");
    EXPECT_FALSE(QFileInfo::exists(demoFolder() + "/lock"));
}

TEST_F(ExportCommandTest, FailuresEndNonZeroWithTheirMessage)
{
    QString const output = m_dir.path() + "/out";
    struct Case
    {
        char const* what;
        Dadoru::Args::ExportCommand command;
        std::string message;
    };
    // The whole table is built before the first run, so the options files already exist by then.
    // The lambdas with a trailing () are called on the spot, because these cases need a changed
    // projectPath and the table is const.
    std::vector<Case> const cases = {
        {"unreadable options", command(output, m_dir.filePath("missing.xml").toStdString()),
         "Could not read properties from " + m_dir.filePath("missing.xml").toStdString()},
        {"options without image format", command(output, optionsFile("noFormat.xml", [](Properties& options) { options.removeParam("imageFormat"); })),
         "The export failed: No image format is chosen."},
        {"script not allowed", command(output, optionsFile("script.xml", [](Properties& options) {
                                           options.setParam("runScript", true);
                                           options.setParam("scriptPath", std::string("/nowhere/prepare.py"));
                                       })),
         "The pre-processing script stopped the export"},
        {"no such project", [&] {
             Dadoru::Args::ExportCommand missing = command(output);
             missing.projectPath = m_dir.filePath("nothing").toStdString();
             return missing;
         }(),
         "does not exist"},
        {"a remote project", [&] {
             Dadoru::Args::ExportCommand remote = command(output);
             remote.projectPath = "http://127.0.0.1:1/api/v1/projects/3";
             return remote;
         }(),
         "The export command exports project folders; a remote project is exported from its window: open it with open-project "
         "http://127.0.0.1:1/api/v1/projects/3 and use the Export screen."},
    };
    for (Case const& c : cases)
    {
        // Adds the case's name to any failure in this turn. The checks below do not abort, so the
        // remaining cases still run.
        SCOPED_TRACE(c.what);
        CommandRun const result = run(c.command);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The local cases share one project folder: a lock left by one would make the next fail
        // for a different reason than the one it tests.
        EXPECT_FALSE(QFileInfo::exists(demoFolder() + "/lock"));
    }
}

TEST_F(ExportCommandTest, LockedProjectIsLeftAlone)
{
    // A lock file that names no owner, fresh or an hour old, may be an older version's that holds the project: it
    // holds, and the message says the way out.
    for (int const ageSeconds : {0, 3600})
    {
        SCOPED_TRACE(ageSeconds);
        // Opening for writing creates the file with no content, which is what makes its owner
        // unknown.
        QFile lock(demoFolder() + "/lock");
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // Qt can set the time only while the file is open, so this comes before close().
        ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        lock.close();
        CommandRun const result = run(command(m_dir.path() + "/out"));
        EXPECT_TRUE(QFileInfo::exists(lock.fileName()));
        // The size is read from disk after the run: still 0 means that the export did not write
        // itself in as the owner.
        EXPECT_EQ(lock.size(), 0);
        // Removed before the result is examined, since the project is shared and the next turn and
        // later tests need it unlocked.
        lock.remove();
        EXPECT_EQ(result.exitCode, 1);
        // Searching backwards from position 0 can match only at the very start, so this requires
        // the message to begin with the text; the next check accepts its text anywhere.
        EXPECT_EQ(result.err.rfind("The project is currently locked by an unknown process (the lock file names no owner", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("if none does, remove the file " + lock.fileName().toStdString() + "."), std::string::npos) << result.err;
        // The lock must be tested before any output is created, so a refused run leaves no folder
        // behind.
        EXPECT_FALSE(QFileInfo::exists(m_dir.path() + "/out"));
    }
}

TEST_F(ExportCommandTest, AChangeOfLabelValuesCutOffByACrashIsFinishedBeforeTheExportReadsIt)
{
    QString const project = m_dir.path() + "/demo";
    ASSERT_TRUE(Dadoru::createDemoProject(project));
    auto exportTo = [&](QString const& name) {
        Dadoru::Args::ExportCommand exporting = command(m_dir.path() + "/" + name);
        exporting.projectPath = project.toStdString();
        return run(exporting);
    };
    // Voxels of the values 1 and 2 over every exported label map.
    auto labelCounts = [&](QString const& name) {
        TestSupport::ProcessResult const read = TestSupport::runPython(R"(
import sys, pathlib, nibabel, numpy
counts = [0, 0]
for path in pathlib.Path(sys.argv[1]).rglob("*.nii"):
    data = numpy.asarray(nibabel.load(str(path)).dataobj)
    if data.dtype == numpy.uint8:
        counts[0] += int((data == 1).sum())
        counts[1] += int((data == 2).sum())
print(counts[0], counts[1])
)",
                                                                        {m_dir.path() + "/" + name});
        EXPECT_EQ(read.exitCode, 0) << read.output;
        return read.output;
    };
    // The reference export has to run before the change, while the project is still whole.
    ASSERT_EQ(exportTo("before").exitCode, 0);

    // In a process of its own: one that has run exports may not fork.
    QProcess changing;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("OMBRELIX_CRASH_POINT", "LayerFileRewrite.renamed#2");
    changing.setProcessEnvironment(environment);
    changing.start(TestSupport::builtProgram("label_value_exchanger"), {project});
    ASSERT_TRUE(changing.waitForFinished(120000));
    // A normal exit would mean that the crash point was never reached and that the rest of the
    // test proves nothing.
    ASSERT_EQ(changing.exitStatus(), QProcess::CrashExit) << changing.readAllStandardError().toStdString();
    ASSERT_TRUE(LayerFileRewrite::isPending(project));

    CommandRun const after = exportTo("after");
    ASSERT_EQ(after.exitCode, 0) << after.err;
    // The export must have completed the change on disk, not merely read around it; otherwise the
    // next program to open the project would still find it half done.
    EXPECT_FALSE(LayerFileRewrite::isPending(project));
    EXPECT_EQ(labelCounts("after"), labelCounts("before"));
}

TEST_F(ExportCommandTest, AChangeThatAddsALabelCutOffByACrashExportsWithTheNewLabels)
{
    struct Case
    {
        char const* crashPoint;
        // Whether the change must still be waiting to be finished after the crash. At the last
        // point it is already complete, so the export has nothing to recover.
        bool pending;
    };
    // From the journal on, the project file staged with the new labels is put in place by the export's open.
    for (Case const& c : {Case{"LayerFileRewrite.journal", true}, Case{"LayerFileRewrite.renamed#2", true}, Case{"LayerFileRewrite.done", false}})
    {
        SCOPED_TRACE(c.crashPoint);
        // A new folder for every turn, so each crash point starts from an untouched project and an
        // empty output place.
        QTemporaryDir root;
        QString const project = root.path() + "/demo";
        ASSERT_TRUE(Dadoru::createDemoProject(project));
        QProcess changing;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("OMBRELIX_CRASH_POINT", c.crashPoint);
        changing.setProcessEnvironment(environment);
        changing.start(TestSupport::builtProgram("label_value_exchanger"), {project, "--add-label"});
        ASSERT_TRUE(changing.waitForFinished(120000));
        ASSERT_EQ(changing.exitStatus(), QProcess::CrashExit) << changing.readAllStandardError().toStdString();
        EXPECT_EQ(LayerFileRewrite::isPending(project), c.pending);

        Dadoru::Args::ExportCommand exporting = command(root.path() + "/out");
        exporting.projectPath = project.toStdString();
        CommandRun const result = run(exporting);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "Successfully exported 4 datasets\n");
    }
}

TEST_F(ExportCommandTest, VisibleSelectionNeedsTheSavedDatabaseFilter)
{
    // The same options file serves both runs below, so the only difference between success and
    // failure is the project's saved Database settings.
    std::string const options = optionsFile("visible.xml", [](Properties& options) { options.setParam("selection", 1u); });
    CommandRun const result = run(command(m_dir.path() + "/visible", options));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Successfully exported 4 datasets\n");

    // Without the saved Database screen settings the filter cannot be rebuilt.
    QTemporaryDir copy;
    ASSERT_TRUE(copy.isValid());
    ASSERT_TRUE(Dadoru::createDemoProject(copy.path() + "/demo"));
    std::unique_ptr<Properties> root = PropertiesIO::loadFromXML((copy.path() + "/demo/project.xml").toStdString());
    // Points into the tree owned by `root`. Assigning through it changes that tree in place, so
    // saving `root` writes the project file without the group.
    Properties* ui = root->subProperties("uiSettings");
    *ui = TestSupport::withoutGroup(*ui, "database");
    ASSERT_TRUE(PropertiesIO::saveToXML(*root, (copy.path() + "/demo/project.xml").toStdString()));
    Dadoru::Args::ExportCommand withoutFilter = command(m_dir.path() + "/visible2", options);
    withoutFilter.projectPath = (copy.path() + "/demo").toStdString();
    CommandRun const failed = run(withoutFilter);
    EXPECT_EQ(failed.exitCode, 1);
    // Compared in full, so the run must stop at this message and add no second error after it.
    EXPECT_EQ(failed.err, "Could not restore database filter\n");
}

// The label-map file of "Chest 2D A" holds the map of the 64 x 56 x 24 volume: fitted onto the 96 x 80 image it
// would export as all background, and did so with exit 0.
TEST_F(ExportCommandTest, ALabelMapThatDoesNotFitItsImageEndsNonZeroNamingTheDataset)
{
    QString const folder = m_dir.path() + "/misfit";
    ASSERT_TRUE(Dadoru::createDemoProject(folder));
    {
        ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
        std::unique_ptr<Project> const project = Project::loadLocalProject(folder, db.project, false);
        // Gives the path of the dataset's first label map, or an empty string when no dataset has
        // the name. The callers assert that it is not empty, so a renamed demo dataset fails there
        // and not in the file operations.
        auto named = [&project](QString const& name) {
            for (auto const& dataset : project->descriptors)
                if (dataset->name == name)
                    return dataset->pixelwise(0)->dataPath();
            return QString();
        };
        QString const volumeMap = named("Abdomen 3D A");
        QString const chestMap = named("Chest 2D A");
        ASSERT_FALSE(volumeMap.isEmpty());
        ASSERT_FALSE(chestMap.isEmpty());
        // QFile::copy does not overwrite an existing file, so the old map has to go first. The
        // project keeps its path and now finds the wrong map under it.
        ASSERT_TRUE(QFile::remove(chestMap));
        ASSERT_TRUE(QFile::copy(volumeMap, chestMap));
    }
    Dadoru::Args::ExportCommand misfit = command(m_dir.path() + "/misfit-out");
    misfit.projectPath = folder.toStdString();
    CommandRun const result = run(misfit);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Chest 2D A"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("does not fit its image"), std::string::npos) << result.err;
    // Besides the dataset and the reason, the run reports the number of incomplete images; just
    // one is expected, as the other datasets were not touched.
    EXPECT_NE(result.err.find("1 exported image could not be written completely\n"), std::string::npos) << result.err;
}

// The image of "Chest 2D A" cut short: the export names the dataset in its log and in its failure.
TEST_F(ExportCommandTest, AnImageThatCannotBeLoadedIsNamedWithItsDataset)
{
    QString const folder = m_dir.path() + "/unloadable";
    ASSERT_TRUE(Dadoru::createDemoProject(folder));
    {
        ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder));
        std::unique_ptr<Project> const project = Project::loadLocalProject(folder, db.project, false);
        // Stays false if no dataset has the name or the file cannot be resized. Cutting to 100
        // bytes leaves a file that exists but lacks most of its image, so loading fails on the
        // content and not on a missing file.
        bool cut = false;
        for (auto const& dataset : project->descriptors)
            if (dataset->name == "Chest 2D A")
                cut = QFile::resize(QString::fromStdString(dataset->absoluteDataSourcePath().toLocalFile()), 100);
        ASSERT_TRUE(cut);
    }
    // The sink is registered only around the run, so it holds the records of this export. The
    // shared pointer keeps them readable after the sink is removed.
    auto capture = std::make_shared<Log::CaptureSink>();
    Log::addSink(capture);
    Dadoru::Args::ExportCommand unloadable = command(m_dir.path() + "/unloadable-out");
    unloadable.projectPath = folder.toStdString();
    CommandRun const result = run(unloadable);
    Log::removeSink(capture);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("Could not export the dataset Chest 2D A"), std::string::npos) << result.err;
    bool named = false;
    // The log record must match in full, while the error output above is only searched, as it may
    // carry further text.
    for (Log::Record const& record : capture->records())
        named = named || record.message == "Unable to load the image of dataset 'Chest 2D A'";
    EXPECT_TRUE(named);
}
