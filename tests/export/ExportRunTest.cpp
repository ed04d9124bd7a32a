/*
 * Runs whole exports of a small demo project and checks both the returned result and the files
 * left on disk. The fixture opens a fresh project and prepares options that work; a test then
 * damages a file, an option or the output folder, calls exportData and reads the data list back.
 * Tests that need process limits or missing permissions run the export in a child process, which
 * reports only success or failure. The comparisons by voxel content make sure that each row of a
 * list still names the file of its own dataset.
 */
#include "export/ExportRun.h"

#include "files/PathLoading.h"
#include "model/DataDescriptor.h"
#include "model/ProjectSortFilter.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"
#include "model/ProjectHelpers.h"
#include "sdk/image/PixelType.h"
#include "tests/export/RunFixtures.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/ImageFixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

namespace Ombrelix::Export {
namespace {

using TestSupport::ChildLimits;
using TestSupport::ChildOutcome;
using TestSupport::runInChild;

/// Cancels the export's own task when it reaches a given step (loads open tasks of their own on the way).
class CancellingProgress : public Progress
{
public:
    // The step is counted over the whole run and not per dataset.
    explicit CancellingProgress(int cancelAtStep) : m_cancelAtStep(cancelAtStep) {}

protected:
    void onTaskAdded(Task* task) override
    {
        // The text is the only thing that tells the export's own task from the ones that loading
        // opens. If that text changes, nothing is cancelled and the test fails on its counts.
        if (task->text() == "Computing...")
            m_task = task;
    }
    void onTaskUpdated(Task const* task) override
    {
        // The callback passes a const task, so the pointer kept from onTaskAdded is needed to set
        // the flag.
        if (task == m_task && task->currentStep() == m_cancelAtStep)
            m_task->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const* task) override
    {
        // Forgotten as soon as the task is gone, so that a later task at the same address is not
        // mistaken for it.
        if (task == m_task)
            m_task = nullptr;
    }

private:
    int m_cancelAtStep;
    Task* m_task = nullptr;
};

// The project and the output folder lie side by side in one temporary folder, so a test can also
// see what an export writes next to them.
class ExportRunTest : public ::testing::Test
{
protected:
    // Runs once for the suite, before any SetUp, as the export formats have to be registered
    // before options can name one.
    static void SetUpTestSuite() { ExportTest::registerWriters(); }

    void SetUp() override
    {
        project = ExportTest::openDemoProject(root.path() + "/demo");
        output = root.path() + "/export";
        // The export does not create its output folder; a missing one is among the refusals tested
        // below.
        ASSERT_TRUE(QDir().mkpath(output));
        // The options have to fit the layers and tags of this very project, so a test that opens
        // another project must build them again.
        options = ExportTest::exportOptions(*project, output, "nii.gz");
    }

    DataDescriptor& dataset(std::size_t index) { return *project->descriptors[index]; }

    // Hidden entries are not listed, so staging files with a leading dot do not show here. The
    // tests that care about them list the folder with QDir::Hidden.
    QStringList outputFiles() const { return QDir(output).entryList(QDir::Files, QDir::Name); }

    QStringList dataListLines(QString const& name = "data_list.txt") const
    {
        QFile file(output + "/" + name);
        // A line of its own for a missing file, so that it cannot pass for a list that is there
        // but empty.
        if (!file.open(QIODevice::ReadOnly))
            return {"(missing)"};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // Declared first and so destroyed last, after the project that lives inside it.
    QTemporaryDir root;
    std::unique_ptr<Project> project;
    QString output;
    ExportOptions options;
};

struct PreconditionCase
{
    char const* description;
    // Receives options that would work and breaks a single thing in them, so that the refusal can
    // be tied to it. The root folder is passed for building paths.
    std::function<void(ExportOptions&, QString const& root)> spoil;
    /// The reason the result gives.
    char const* refusal;
};

class ExportPreconditionTest : public ExportRunTest, public ::testing::WithParamInterface<PreconditionCase>
{
};

// Covers the checks that come before any output, so not even the options file may appear.
TEST_P(ExportPreconditionTest, RefusesBeforeWritingAnything)
{
    GetParam().spoil(options, root.path());
    ExportDataResult const result = exportData(*project, nullptr, options, nullptr);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.refusal, GetParam().refusal);
    EXPECT_EQ(result.exportedCount, 0);
    EXPECT_TRUE(outputFiles().isEmpty()) << outputFiles().join(", ").toStdString();
    // With an empty folder name a relative path would resolve against the process's working
    // folder.
    EXPECT_FALSE(QFile::exists("export_options.xml")) << "nothing lands in the working folder";
}

// The folder /proc exists but takes no new files, whoever runs the test. Layer indexes count
// within the active type: 2 is past the label-map layers and 1 is already past the annotation
// layers.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExportPreconditionTest,
    ::testing::Values(PreconditionCase{"no format", [](ExportOptions& options, QString const&) { options.imageFormat = nullptr; }, "No image format is chosen."},
                      PreconditionCase{"no folder named", [](ExportOptions& options, QString const&) { options.outputFolder.clear(); }, "No output folder is given."},
                      PreconditionCase{"missing folder", [](ExportOptions& options, QString const& root) { options.outputFolder = root + "/none"; }, "The output folder does not exist."},
                      PreconditionCase{"folder nobody may write", [](ExportOptions& options, QString const&) { options.outputFolder = "/proc"; }, "The output folder is not writable."},
                      PreconditionCase{"encoding of another layer list",
                                       [](ExportOptions& options, QString const&) { options.labelEncoding.pixelwiseEncoding.pop_back(); },
                                       "The label encodings do not fit the project's layers."},
                      PreconditionCase{"label-map layer beyond the layers",
                                       [](ExportOptions& options, QString const&) { options.labelEncoding.activeIndex = 2; },
                                       "The exported layer does not exist in the project."},
                      PreconditionCase{"annotation layer beyond the layers",
                                       [](ExportOptions& options, QString const&) {
                                           // The type is switched as well as the index, because
                                           // index 1 is looked up in the list of the active type.
                                           options.labelEncoding.activeType = Project::GeometricAnnotations;
                                           options.labelEncoding.activeIndex = 1;
                                       },
                                       "The exported layer does not exist in the project."},
                      PreconditionCase{"negative layer index", [](ExportOptions& options, QString const&) { options.labelEncoding.activeIndex = -1; },
                                       "The exported layer does not exist in the project."},
                      PreconditionCase{"tag filter of other tags",
                                       [](ExportOptions& options, QString const&) { options.filtering.customDataFilter.filters.clear(); },
                                       "The tag filters do not fit the project's tags."}),
    [](::testing::TestParamInfo<PreconditionCase> const& info) { return "Case" + std::to_string(info.index); });

// The run holds about four copies of the image it exports, and copies converted to floats are wider than the image
// as stored: the demo's 16-bit volumes (168 and 123 KiB) fit a limit of 1 MiB with five copies of their own size,
// but not with five of twice their size, and are refused before they are read. The 2D images fit either way.
TEST_F(ExportRunTest, ImagesConvertedToFloatsAreChargedForTheirWiderCopies)
{
    ASSERT_TRUE(GlobalSettings::init("OmbrelixTests", "ExportImageCopies"));
    // Put back by a guard because a failed ASSERT leaves the test early, and the limit of 1 MB
    // would then apply to later tests in the same process.
    Utils::ScopeGuard const restore([] { GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 0); });
    ASSERT_TRUE(GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, 1));
    auto const log = std::make_shared<Log::CaptureSink>();
    Log::addSink(log);
    // Declared after the sink it refers to and the guard above, so it runs first when the test
    // ends and the sink is still alive.
    Utils::ScopeGuard const removeSink([&] { Log::removeSink(log); });

    // Five copies of the larger volume take 5 * 168 = 840 KiB, below the 1024 allowed, so all four
    // datasets are written.
    ExportDataResult const asStored = exportData(*project, nullptr, options, nullptr);
    EXPECT_EQ(asStored.failedCount, 0) << asStored.failedDatasets.join("; ").toStdString();
    EXPECT_EQ(asStored.exportedCount, 4);

    // One dataset with a value scaling turns the conversion to floats on for all of them.
    dataset(0).imageMetadata.shift = 1024.0;
    // Floats are twice as wide as the 16-bit voxels, so five copies count as ten of the stored
    // size: 1680 and 1230 KiB, both above the limit.
    options.applyShiftScale = true;
    ExportDataResult const asFloats = exportData(*project, nullptr, options, nullptr);
    // Each failure carries the reason the image was refused.
    ASSERT_EQ(asFloats.failedDatasets.size(), 2);
    // The failures come in dataset order, and the two volumes are datasets 2 and 3, hence the
    // offset.
    for (int index : {0, 1})
    {
        QString const& failed = asFloats.failedDatasets[index];
        EXPECT_TRUE(failed.startsWith(dataset(index + 2).name + ": the image cannot be loaded: ")) << failed.toStdString();
        EXPECT_TRUE(failed.contains("more than the 1 MB allowed")) << failed.toStdString();
    }
    auto const records = log->records();
    // The log has records of both runs, so a single match is enough. The factor of 10 shows that
    // the wider pixel type was taken into account.
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](Log::Record const& record) {
        return record.message.find("with the 10 copies this command works on, more than the 1 MB allowed") != std::string::npos;
    }));
}

TEST_F(ExportRunTest, FormatThatCannotWriteADatasetStopsAfterTheOptionsFile)
{
    options.imageFormat = ExportTest::formatWithExtension("png");
    ExportDataResult const result = exportData(*project, nullptr, options, nullptr);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.refusal, "The format PNG cannot write every selected dataset.");
    // The options file is written before the format is checked against the datasets, so it is the
    // only thing left; there is no data list.
    EXPECT_EQ(outputFiles(), QStringList{"export_options.xml"});
}

TEST_F(ExportRunTest, EmptySelectionWritesAnEmptyList)
{
    // The filter has no selection, so "selected datasets" comes to none, which is a valid run and
    // not a refusal.
    ProjectSortFilter sortFilter(*project);
    options.filtering.selection = ExportOptions::FilteringOptions::SelectedDatasets;
    ExportDataResult const result = exportData(*project, &sortFilter, options, nullptr);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.exportedCount, 0);
    EXPECT_EQ(outputFiles(), (QStringList{"data_list.txt", "export_options.xml"}));
    // No lines means that the list exists and is blank, without even a header; a missing file
    // would give one line.
    EXPECT_TRUE(dataListLines().isEmpty());
}

TEST_F(ExportRunTest, UnreadableLabelsAndAMissingImageFailTheirDatasets)
{
    for (auto const& [layer, type] : {std::pair{0, Project::Pixelwise}, std::pair{0, Project::GeometricAnnotations}})
    {
        SCOPED_TRACE(type);
        // Each pass damages files of its project, so the next one needs a copy of its own.
        QTemporaryDir freshRoot;
        project = ExportTest::openDemoProject(freshRoot.path() + "/demo");
        options = ExportTest::exportOptions(*project, output, "nii.gz");
        options.labelEncoding.activeType = type;
        // The folder must not hold the list of the pass before: a run with failures keeps an
        // earlier export and would put nothing in place.
        for (QString const& file : outputFiles())
            QFile::remove(output + "/" + file);

        // Dataset 0 has labels that cannot be read, dataset 1 no image; 2 and 3 are sound.
        QString const labels = type == Project::Pixelwise ? dataset(0).pixelwise(layer)->dataPath() : dataset(0).geometricAnnotations(layer)->dataPath();
        QFile garbage(labels);
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly | QIODevice::Truncate));
        garbage.write("not labels");
        // Closed before the export so that the bytes are on disk and not in the file object's
        // buffer.
        garbage.close();
        ASSERT_TRUE(QFile::remove(project->settings.path + "/data/" + dataset(1).id + ".oxf"));

        ExportDataResult const result = exportData(*project, nullptr, options, nullptr);
        // Success says that the run went through, not that each dataset was written; the failures
        // are counted beside it.
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.failedCount, 2) << "unreadable labels are not empty labels, and a missing image is no success";
        ASSERT_EQ(result.failedDatasets.size(), 2);
        EXPECT_TRUE(result.failedDatasets[0].startsWith(dataset(0).name + ": the ")) << result.failedDatasets[0].toStdString();
        EXPECT_TRUE(result.failedDatasets[1].startsWith(dataset(1).name + ": the image cannot be loaded: ")) << result.failedDatasets[1].toStdString();
        EXPECT_TRUE(result.failedDatasets[1].contains(dataset(1).id + ".oxf")) << "the reason names the missing file";
        EXPECT_EQ(result.exportedCount, 2);
        QStringList const lines = dataListLines();
        ASSERT_EQ(lines.size(), 3);
        // Numbers are given to the datasets that are written, so dataset 2 becomes 0 and dataset 3
        // becomes 1, without gaps for the two that failed.
        EXPECT_TRUE(lines[1].startsWith("0.nii.gz\t") && lines[1].contains(dataset(2).id)) << lines[1].toStdString();
        EXPECT_TRUE(lines[2].startsWith("1.nii.gz\t") && lines[2].contains(dataset(3).id)) << lines[2].toStdString();
        EXPECT_FALSE(outputFiles().contains("2.nii.gz"));
        // The count takes in the data list and the options file as well as images and labels.
        EXPECT_EQ(result.writtenFileCount, outputFiles().size()) << "each file written counted once: " << outputFiles().join(", ").toStdString();
    }
}

TEST_F(ExportRunTest, CancellationKeepsTheRowsOfTheDatasetsBefore)
{
    // Four datasets, five steps each: stage 2 of the third dataset is step 12.
    CancellingProgress progress(12);
    // Datasets 0 and 1 take steps 0 to 9 and the third starts at 10, so step 12 = 2 * 5 + 2 stops
    // it half way. It must leave neither a file nor a row.
    ExportDataResult const result = exportData(*project, nullptr, options, &progress);
    EXPECT_TRUE(result.success);
    // A cancelled run is still a success, with the interruption told apart by its own flag.
    EXPECT_TRUE(result.interrupted);
    EXPECT_EQ(result.exportedCount, 2);
    // The header and the rows of the two finished datasets.
    EXPECT_EQ(dataListLines().size(), 3);
    EXPECT_FALSE(outputFiles().contains("2.nii.gz"));
}

TEST_F(ExportRunTest, AFolderInTheWayOfTheExportLeavesTheOutputFolderAsItWas)
{
    // A folder cannot be replaced by the list, so the finished run cannot be put in place.
    ASSERT_TRUE(QDir(output).mkdir("data_list.txt"));
    ExportDataResult const result = exportData(*project, nullptr, options, nullptr);
    EXPECT_TRUE(result.success);
    EXPECT_TRUE(result.placementError.contains("data_list.txt' is in the way: it is a folder")) << result.placementError.toStdString();
    // The counts speak of what reached the output folder, so they are 0 although the datasets
    // themselves could be exported.
    EXPECT_EQ(result.exportedCount, 0);
    EXPECT_EQ(result.writtenFileCount, 0);
    // Hidden entries are included, so this also shows that no staging is left and that not even
    // the options file was placed on its own.
    EXPECT_EQ(QDir(output).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"data_list.txt"});
}

TEST_F(ExportRunTest, NonRegularFilesAreRefusedWithoutBlocking)
{
    struct Case
    {
        char const* what;
        // A function instead of a path, because the project is replaced in each pass and the path
        // has to be taken from the new one.
        std::function<QString()> file;
        char const* reason;
    };
    std::vector<Case> const cases{
        {"image", [&] { return project->settings.path + "/data/" + dataset(1).id + ".oxf"; }, "the image cannot be loaded"},
        {"label map", [&] { return dataset(1).pixelwise(0)->dataPath(); }, "the label map cannot be read"},
    };
    for (Case const& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        QTemporaryDir freshRoot;
        project = ExportTest::openDemoProject(freshRoot.path() + "/demo");
        options = ExportTest::exportOptions(*project, output, "nii.gz");
        QString const file = entry.file();
        // mkfifo fails if the name is taken, so the regular file has to go first.
        QFile::remove(file);
        // Opening a FIFO for reading normally waits for a writer, and there is none. If the export
        // opened the file before checking its kind, the test would hang here instead of failing.
        ASSERT_EQ(::mkfifo(file.toUtf8().constData(), 0600), 0);
        ExportDataResult const result = exportData(*project, nullptr, options, nullptr);
        // The second pass finds the first one's export in the output folder, so only the failures
        // are compared and not the exported count, which depends on what is already there.
        EXPECT_EQ(result.failedCount, 1);
        ASSERT_EQ(result.failedDatasets.size(), 1);
        EXPECT_TRUE(result.failedDatasets.front().startsWith(dataset(1).name + ": " + entry.reason)) << result.failedDatasets.front().toStdString();
    }
}

TEST_F(ExportRunTest, ALabelMapThatShouldBeThereButCannotBeReadFailsItsDataset)
{
    // Each found as the project opens, so that its scan of the label files takes none of them for one.
    struct Case
    {
        char const* what;
        std::function<void(QString const& labelMap)> spoil;
        char const* reason;
        // Set for the case that relies on folder permissions: a process that may override them,
        // such as one run by root, would read the folder anyway. The child gives up that ability.
        bool withoutFileOverrides = false;
    };
    // An ASSERT inside one of these functions leaves only that function, not the test.
    std::vector<Case> const cases{
        {"a FIFO", [](QString const& labelMap) { ASSERT_TRUE(QFile::remove(labelMap)); ASSERT_EQ(::mkfifo(labelMap.toUtf8().constData(), 0600), 0); },
         "is not a regular file that can be read"},
        {"a missing file whose thumbnail is there", [](QString const& labelMap) { ASSERT_TRUE(QFile::remove(labelMap)); },
         "is missing, though the thumbnail of its labels is there"},
        {"a folder that cannot be read", [](QString const& labelMap) { ASSERT_EQ(::chmod(QFileInfo(labelMap).path().toUtf8().constData(), 0), 0); },
         "cannot be read: Permission denied", true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        QTemporaryDir freshRoot;
        QString const folder = freshRoot.path() + "/demo";
        project = ExportTest::openDemoProject(folder);
        // The expected name is taken before the damage, from the project that is still whole.
        QString const name = dataset(1).name;
        // Done after the project was opened here but before the child opens it again, so the
        // child's project meets the damage from its start.
        c.spoil(dataset(1).pixelwise(0)->dataPath());
        // Assertions made in the child would not reach this process. The check is therefore
        // reduced to one bool, and the details go to the error output.
        ChildOutcome const outcome = runInChild(
            [&] {
                std::unique_ptr<Project> const reopened =
                    Project::loadLocalProject(folder, ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(folder)).project, true);
                ExportDataResult const result = exportData(*reopened, nullptr, options, nullptr);
                // Other datasets may fail as well, for instance when their labels share the
                // unreadable folder, but each failure has to give the same reason. The test for an
                // empty list is needed because all_of is true for nothing.
                bool const failed = !result.failedDatasets.isEmpty() && std::all_of(result.failedDatasets.begin(), result.failedDatasets.end(), [&](QString const& entry) {
                    return entry.contains(c.reason);
                });
                // Exactly one entry has to be about the damaged dataset.
                bool const named = result.failedDatasets.filter(name + ": the label map cannot be read").size() == 1;
                if (!failed || !named)
                    std::cerr << result.failedDatasets.join("\n").toStdString() << std::endl;
                return failed && named;
            },
            ChildLimits{std::nullopt, c.withoutFileOverrides});
        // An EXPECT and not an ASSERT, so that the chmod below still runs; a folder with mode 0
        // could not be emptied when the temporary folder is removed.
        EXPECT_TRUE(outcome.reportedSuccess());
        ::chmod(QFileInfo(dataset(1).pixelwise(0)->dataPath()).path().toUtf8().constData(), 0755);
    }
}

/// The voxels of each dataset's image (its first frame) by identifier, taken while every image can be loaded.
using DatasetVoxels = std::map<QString, QByteArray>;

// Puts the three dimensions in front of the raw voxels, 12 bytes with 4-byte ints, so that a 2 x 6
// and a 3 x 4 image with the same bytes do not compare equal. Both parts are copied, so the result
// may outlive the image.
QByteArray voxelsOf(SharedImageSet const& image)
{
    MemImage const& frame = *image.mem(0);
    Eigen::Vector3i const& size = frame.dimensions();
    QByteArray bytes(reinterpret_cast<char const*>(size.data()), sizeof(int) * 3);
    return bytes + QByteArray(static_cast<char const*>(frame.data()), int(frame.byteSize()));
}

DatasetVoxels voxelsOfDatasets(Project const& project)
{
    DatasetVoxels voxels;
    // A dataset whose image cannot be loaded is left out silently, so a caller has to check the
    // number of entries.
    for (auto const& dataset : project.descriptors)
        if (std::unique_ptr<SharedImageSet> const image = dataset->loadImage(nullptr))
            voxels[dataset->id] = voxelsOf(*image);
    return voxels;
}

/// Expects every row of every data list in `folder` to name an image file that holds its dataset's voxels.
void expectRowsNameTheirDatasetsFiles(DatasetVoxels const& datasets, QString const& folder)
{
    // The pattern also takes in the several lists of a run that splits its datasets.
    for (QString const& list : QDir(folder).entryList({"data_list*.txt"}, QDir::Files))
    {
        QFile file(folder + "/" + list);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The header is skipped. Only empty lines are dropped here, while empty fields survive the
        // split by tabs and keep the columns in place.
        for (QString const& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts).mid(1))
        {
            SCOPED_TRACE((list + ": " + line).toStdString());
            QStringList const fields = line.split('\t');
            // Field 0 is the image file and field 2 the identifier of the dataset, so fewer than
            // three fields cannot be checked.
            ASSERT_GE(fields.size(), 3);
            auto const expected = datasets.find(fields[2]);
            ASSERT_NE(expected, datasets.end());
            std::unique_ptr<SharedImageSet> const written = IO::loadSharedImageSetFromPath(folder + "/" + fields[0], {}, {}, nullptr);
            ASSERT_TRUE(written);
            // Compared inside EXPECT_TRUE so that a mismatch does not print whole voxel buffers.
            EXPECT_TRUE(voxelsOf(*written) == expected->second);
        }
    }
}

// File names are plain numbers here, so a partial second run could put another dataset's voxels
// under a name that the old list still points to. The test follows one folder through a failed, an
// impossible and two complete runs.
TEST_F(ExportRunTest, AFailedReExportKeepsTheEarlierExportWhole)
{
    // Voxels as the datasets hold them, so that a file can be told by its content.
    options.keepOrientationY = true;
    DatasetVoxels const voxels = voxelsOfDatasets(*project);
    // Makes sure that no image was skipped while loading, as the later comparisons rely on all
    // four.
    ASSERT_EQ(voxels.size(), 4u);
    ASSERT_EQ(exportData(*project, nullptr, options, nullptr).exportedCount, 4);
    QStringList const earlier = dataListLines();
    // The header and four rows, kept as the state that the failed runs must not change.
    ASSERT_EQ(earlier.size(), 5);
    QStringList const earlierFiles = outputFiles();
    expectRowsNameTheirDatasetsFiles(voxels, output);

    // One dataset fails: the others would take its number and the earlier list name their files.
    QString const image = project->settings.path + "/data/" + dataset(1).id + ".oxf";
    // Renamed and not removed, so that the complete run further down can have it back.
    ASSERT_TRUE(QFile::rename(image, image + ".away"));
    ExportDataResult const failed = exportData(*project, nullptr, options, nullptr);
    EXPECT_EQ(failed.failedCount, 1);
    // Names the list whose presence stopped the run from being put in place.
    EXPECT_EQ(failed.keptDataLists, QStringList{"data_list.txt"});
    // The other three datasets could be exported, but nothing was placed, so nothing counts as
    // exported or written.
    EXPECT_EQ(failed.exportedCount, 0);
    EXPECT_EQ(failed.writtenFileCount, 0);
    EXPECT_EQ(dataListLines(), earlier);
    EXPECT_EQ(outputFiles(), earlierFiles);
    EXPECT_EQ(QDir(output).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), earlierFiles) << "no staging is left";
    // The old rows have to lead to the old voxels still; comparing names alone would not notice
    // files that were overwritten.
    expectRowsNameTheirDatasetsFiles(voxels, output);

    // Nothing can be written (a full disk): the earlier export stays too.
    ChildOutcome const onAFullDisk = runInChild([&] { return exportData(*project, nullptr, options, nullptr).keptDataLists == QStringList{"data_list.txt"}; },
                                                ChildLimits{0});
    // The limit is set in the child only, so the runs that follow can write again.
    EXPECT_TRUE(onAFullDisk.reportedSuccess());
    EXPECT_EQ(dataListLines(), earlier);

    // Into a folder without an earlier export the run is put in place with the rows of what it wrote.
    QString const fresh = root.path() + "/fresh";
    ASSERT_TRUE(QDir().mkpath(fresh));
    ExportOptions freshOptions = options;
    freshOptions.outputFolder = fresh;
    // The same dataset still fails, but no earlier list is there to protect, so the other three
    // are kept.
    EXPECT_EQ(exportData(*project, nullptr, freshOptions, nullptr).exportedCount, 3);
    expectRowsNameTheirDatasetsFiles(voxels, fresh);

    // A complete run replaces the earlier export, and takes away the lists of the earlier one that it does not write.
    ASSERT_TRUE(QFile::rename(image + ".away", image));
    // A split run writes lists under other names, which makes the earlier data_list.txt stale; it
    // has to disappear although no new file takes its name.
    options.splitDatasets = true;
    ExportDataResult const split = exportData(*project, nullptr, options, nullptr);
    EXPECT_TRUE(split.keptDataLists.isEmpty());
    EXPECT_TRUE(split.placementError.isEmpty()) << split.placementError.toStdString();
    EXPECT_FALSE(QFile::exists(output + "/data_list.txt"));
    options.splitDatasets = false;
    // A changed name together with file names taken from it gives the new run different files, so
    // the first row shows which run the list belongs to.
    dataset(0).name = "Renamed";
    options.useDatasetNameAsFilename = true;
    ExportDataResult const complete = exportData(*project, nullptr, options, nullptr);
    EXPECT_TRUE(complete.keptDataLists.isEmpty());
    EXPECT_TRUE(dataListLines()[1].startsWith("Renamed.nii.gz\t")) << dataListLines()[1].toStdString();
    // This time the lists of the split run are the stale ones and have to go.
    EXPECT_TRUE(QDir(output).entryList({"data_list_*"}).isEmpty());
    expectRowsNameTheirDatasetsFiles(voxels, output);
}

TEST_F(ExportRunTest, LinksPlantedInTheOutputFolderAreReplacedNotWrittenThrough)
{
    // Lies outside the output folder and is the target of each planted link, so a write through
    // any of them would change it.
    QString const outside = root.path() + "/outside.txt";
    QFile victim(outside);
    ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
    victim.write("keep me");
    victim.close();
    QString const script = root.path() + "/script.py";
    QFile scriptFile(script);
    ASSERT_TRUE(scriptFile.open(QIODevice::WriteOnly));
    scriptFile.write("# the new script\n");
    scriptFile.close();
    // The names that the two runs below are going to write, each already taken by a link.
    QStringList const planted{"data_list.txt", "export_options.xml", "export_script.py", "0.nii.gz", "0-labels.nii.gz"};
    for (QString const& name : planted)
        ASSERT_TRUE(QFile::link(outside, output + "/" + name));
    // A run that asks for a script it may not run stops after the options file and the script copy.
    options.runScript = true;
    options.scriptPath = script;
    exportData(*project, nullptr, options, nullptr);
    // The second run goes without the script and therefore gets as far as the list, the images and
    // the labels.
    options.runScript = false;
    ExportDataResult const result = exportData(*project, nullptr, options, nullptr);
    EXPECT_EQ(result.failedCount, 0);
    EXPECT_EQ(result.exportedCount, 4);
    for (QString const& name : planted)
        EXPECT_FALSE(QFileInfo(output + "/" + name).isSymLink()) << name.toStdString();
    // Opened again after both runs to read what is on disk now.
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "keep me");
    QFile copy(output + "/export_script.py");
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    // The copy made by the first run is still there after the second, which had no script of its
    // own to write.
    EXPECT_EQ(copy.readAll(), "# the new script\n");
}

TEST_F(ExportRunTest, DatasetNamesBecomeDistinctFilesInsideTheFolder)
{
    // One name tries to climb out of the folder, two differ only in case once the extension is
    // dropped, and "%1" would be replaced if the name were used as a QString::arg pattern.
    char const* const names[] = {"../../escape.nii.gz", "Scan", "scan.nrrd", "%1"};
    for (std::size_t i = 0; i < 4; ++i)
        dataset(i).name = names[i];
    options.useDatasetNameAsFilename = true;
    ExportDataResult const result = exportData(*project, nullptr, options, nullptr);
    EXPECT_EQ(result.exportedCount, 4);
    // The climbing name comes out as "_.._escape", and "scan.nrrd" becomes "scan_2" because it
    // would clash with "Scan" on file systems that ignore case. The listing sorts by character
    // code, so capitals come before the underscore and small letters.
    EXPECT_EQ(outputFiles(), (QStringList{"%1-labels.nii.gz", "%1.nii.gz", "Scan-labels.nii.gz", "Scan.nii.gz", "_.._escape-labels.nii.gz",
                                          "_.._escape.nii.gz", "data_list.txt", "export_options.xml", "scan_2-labels.nii.gz", "scan_2.nii.gz"}));
    // Nothing may have appeared next to the project and the output folder.
    EXPECT_EQ(QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), (QStringList{"demo", "export"}));
}

// DICOM holds images of 8 or 16 bits (and 8-bit RGB), the labels of any image: a run asked for images it cannot
// write refuses before it writes an image or labels, with the datasets and the reason, where each image failed after the
// screen had offered it; the labels alone are written.
TEST_F(ExportRunTest, DicomImagesOfOtherPixelTypesAreRefusedBeforeAnythingIsWritten)
{
    options.imageFormat = ExportTest::formatWithExtension("dcm");
    // Only the metadata changes, the stored image stays as it is. The refusal therefore has to
    // come from the metadata, before any image is loaded.
    dataset(1).imageMetadata.type = std::int32_t(PixelType::Int);
    ExportDataResult refused = exportData(*project, nullptr, options, nullptr);
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.refusal.toStdString(), "DICOM File cannot hold the images of " + dataset(1).name.toStdString()
                                                 + ": a DICOM image holds 8- or 16-bit integers in one channel or 8-bit RGB, not int32 in 1 "
                                                   "channel. Export the labels only, or choose another format.");
    EXPECT_EQ(outputFiles(), QStringList{"export_options.xml"}) << "as for a format that cannot write a dataset at all";

    // Intensity mapping turns every image into floats, which DICOM does not hold either.
    dataset(1).imageMetadata.type = std::int32_t(PixelType::Short);
    // A shift on one dataset is enough, as the conversion then applies to all images of the run.
    dataset(2).imageMetadata.shift = 1024.0;
    options.applyShiftScale = true;
    refused = exportData(*project, nullptr, options, nullptr);
    EXPECT_FALSE(refused.success);
    // The advice differs from the first refusal: leaving out the mapping is offered only when the
    // mapping is what causes the floats.
    EXPECT_TRUE(refused.refusal.endsWith("not float in 1 channel. Leave out \"Apply intensity mapping (shift/scale)\", export the labels only, or "
                                         "choose another format."))
        << refused.refusal.toStdString();

    // The mapping is still switched on, but no image is written any more, so the same options
    // pass.
    options.exportLabelmapOnly = true;
    ExportDataResult const labels = exportData(*project, nullptr, options, nullptr);
    EXPECT_TRUE(labels.success) << labels.refusal.toStdString();
    EXPECT_EQ(labels.failedCount, 0);
    EXPECT_EQ(labels.exportedCount, 4);
}

TEST_F(ExportRunTest, LabelledFramesOfAMultiFrameDatasetBecomeNumberedParts)
{
    // A fifth dataset of three 2D frames whose label map marks frames 0 and 2.
    auto image = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < 3; ++frame)
        image->add(TestSupport::frame<std::int16_t>({8, 6, 1}, {std::int16_t(frame)}));
    auto labels = Seg::createCompatibleLabelMap(*image);
    // Any voxel other than 0 marks its frame as labelled; frame 1 is left as created and so counts
    // as unlabelled.
    labels->mem(0)->typed<std::uint8_t>()->pointer()[5] = 1;
    labels->mem(2)->typed<std::uint8_t>()->pointer()[7] = 2;
    DataSource source;
    // Names the loader that has to read back the image saved below.
    source.loader = "IO.OmbrelixFileIo";
    project->descriptors.push_back(DataDescriptor::create(*project, "Cine", imageMetadataFromImageSet(*image), source));
    DataDescriptor& cine = *project->descriptors.back();
    // The descriptor has to exist before its image and labels can be saved, since it decides where
    // they are stored.
    ASSERT_TRUE(cine.saveImage(*image, nullptr));
    ASSERT_TRUE(cine.pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));

    ProjectSortFilter sortFilter(*project);
    // The export is limited to the new dataset, so the four of the demo project do not add to the
    // counts.
    sortFilter.setSelection({&cine});
    options.filtering.selection = ExportOptions::FilteringOptions::SelectedDatasets;
    options.filtering.exportOnlyLabeledFrames = true;
    options.splitMultiImages = true;
    ExportDataResult const result = exportData(*project, &sortFilter, options, nullptr);
    // Counts images and not datasets: each of the two labelled frames becomes an image of its own.
    EXPECT_EQ(result.exportedCount, 2);
    EXPECT_EQ(result.exportedDatasetCount, 1) << "one dataset, written as two images";
    EXPECT_EQ(exportedDatasetsText(result), "1 dataset as 2 images");
    // The blank frame 1, dropped by the filter.
    EXPECT_EQ(result.unlabelledSkippedCount, 1);
    // The first number stands for the dataset and the second for the part, both counted from 0.
    EXPECT_EQ(outputFiles(), (QStringList{"0_0-labels.nii.gz", "0_0.nii.gz", "0_1-labels.nii.gz", "0_1.nii.gz", "data_list.txt", "export_options.xml"}));
    QStringList const lines = dataListLines();
    ASSERT_EQ(lines.size(), 3);
    // The demo project defines a licence: the list has a licence column.
    EXPECT_TRUE(lines[0].endsWith("Score\tlicense\tframeNumber\t")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("0_0.nii.gz\t0_0-labels.nii.gz\t") && lines[1].endsWith("\t1\t")) << lines[1].toStdString();
    // The part number counts the frames that are left, the frame number those of the source from
    // one: the second part is source frame 2, so the row says 0_1 and 3.
    EXPECT_TRUE(lines[2].startsWith("0_1.nii.gz\t0_1-labels.nii.gz\t") && lines[2].endsWith("\t3\t")) << lines[2].toStdString();
}

// The conversion to floats ("Apply intensity mapping") rounds integers past 2^24 shifted by a fraction, which the
// result says, and turns values past the largest float into infinities, which fails the dataset with the values'
// range instead: before, both were written as if they were the values meant.
TEST_F(ExportRunTest, FloatConversionNamesWhatItRoundsAndRefusesValuesPastTheLargestFloat)
{
    struct Scaled
    {
        char const* name;
        std::unique_ptr<MemImage> voxels;
    };
    // From 2^24 = 16777216 on, neighbouring floats are 2 apart. The value 16777217.5 becomes
    // 16777218, which is off by 0.5, the error that the note has to state.
    auto wide = TestSupport::frame<std::int32_t>({4, 2, 1}, {16777217, 16777219, 20000001, 5});
    wide->setShiftScale(-0.5, 1.0);    // 16777217.5 ...
    auto huge = TestSupport::frame<std::int16_t>({4, 2, 1}, {-30, 100, 383, 7});
    // The stored value is divided by the scale: 383 / 1e-36 = 3.83e38, above the largest float of
    // about 3.4e38, while -30 gives -3e37.
    huge->setShiftScale(0.0, 1e-36);    // up to 3.83e38
    // A plain array, because its elements are built in place; a vector would copy them from its
    // initializer list, which a unique_ptr does not allow.
    Scaled scaled[] = {{"Wide", std::move(wide)}, {"Huge", std::move(huge)}};
    std::vector<DataDescriptor*> selected;
    for (Scaled& entry : scaled)
    {
        auto image = std::make_unique<SharedImageSet>(std::move(entry.voxels));
        auto labels = Seg::createCompatibleLabelMap(*image);
        // Both datasets get a labelled voxel, so they differ only in the values of their images.
        labels->mem(0)->typed<std::uint8_t>()->pointer()[1] = 1;
        DataSource source;
        source.loader = "IO.OmbrelixFileIo";
        project->descriptors.push_back(DataDescriptor::create(*project, entry.name, imageMetadataFromImageSet(*image), source));
        DataDescriptor& added = *project->descriptors.back();
        ASSERT_TRUE(added.saveImage(*image, nullptr));
        ASSERT_TRUE(added.pixelwise(0)->saveLabelMap(*labels, true, "", nullptr));
        // The list of descriptors holds pointers, so this address stays valid when the next pass
        // adds another one.
        selected.push_back(&added);
    }
    ProjectSortFilter sortFilter(*project);
    sortFilter.setSelection(selected);
    options.filtering.selection = ExportOptions::FilteringOptions::SelectedDatasets;
    options.applyShiftScale = true;
    ExportDataResult const result = exportData(*project, &sortFilter, options, nullptr);
    // Rounding is reported but the dataset is still written; values that would become infinite
    // fail it.
    EXPECT_EQ(result.exportedCount, 1);
    EXPECT_EQ(result.failedCount, 1);
    ASSERT_EQ(result.failedDatasets.size(), 1);
    EXPECT_EQ(result.failedDatasets[0].toStdString(), "Huge: its values with their shift and scale applied run from -3e+37 to 3.83e+38, past the largest "
                                                      "32-bit float (3.40282e+38), which the conversion to floats would turn into infinities");
    ASSERT_EQ(result.conversionNotes.size(), 1);
    EXPECT_TRUE(result.conversionNotes[0].endsWith("holds the values with their shift and scale applied as 32-bit floats, which rounds them by up to 0.5"))
        << result.conversionNotes[0].toStdString();
}

TEST_F(ExportRunTest, WhatAKilledExportLeftInTheOutputFolderIsClearedByTheNext)
{
    // Creates the parent folders too, as a staging entry is itself a folder with a file in it.
    auto write = [](QString const& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("half") == 4);
    };
    // An hour back: older than this process.
    auto makeOld = [](QString const& path) {
        // utimensat takes two times, last access and last modification in that order; both are set
        // to the same hour-old moment.
        timespec times[2];
        ::clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= 3600;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Both kinds of leftover have a leading dot, the final file name, 16 hexadecimal digits and an
    // ending.
    QStringList const leftovers{output + "/.0.nii.gz.0123456789abcdef.staging", output + "/.data_list.txt.fedcba9876543210.tmp"};
    // A write of another export started after this process may be under way; names of other programs are not ours.
    QStringList const kept{output + "/.1.nii.gz.00000000ffffffff.staging", output + "/.notes.staging"};
    for (QString const& path : leftovers + kept)
    {
        // Ageing has to come last, because creating a file inside a staging folder renews the
        // folder's modification time.
        write(path.endsWith(".staging") ? path + "/0.nii" : path);
        // The first kept entry has the name of a leftover but a fresh time, the second is old but
        // lacks the digits. Each shows that one condition alone is not enough to be removed.
        if (path != kept.front())
            makeOld(path);
    }
    ASSERT_TRUE(exportData(*project, nullptr, options, nullptr).success);
    for (QString const& path : leftovers)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    // For a staging folder the file inside is checked, which also notices a folder that was
    // emptied but not removed.
    for (QString const& path : kept)
        EXPECT_TRUE(QFileInfo::exists(path + (path.endsWith(".staging") ? "/0.nii" : ""))) << path.toStdString();
}

// A label deleted from the layer while its voxels stay in a label map: the export writes only the labels its
// encoding defines, the others as background, and says what it left out. So does a run that changes the values.
TEST_F(ExportRunTest, VoxelsOfALabelNoLongerDefinedAreWrittenAsBackgroundAndNamed)
{
    DataDescriptor& edited = dataset(0);
    std::vector<std::uint8_t> const& defined = options.labelEncoding.pixelwiseEncoding[0].values;
    // The test means something only while the layer does not define the value 77.
    ASSERT_EQ(std::count(defined.begin(), defined.end(), 77), 0);
    auto loaded = edited.pixelwise(0)->loadLabelMap(nullptr);
    // Two questions in one: whether loading worked, and whether there is a label map at all.
    ASSERT_TRUE(loaded && *loaded);
    SharedImageSet& labels = **loaded;
    auto* voxels = static_cast<std::uint8_t*>(labels.mem(0)->data());
    voxels[0] = 77;
    voxels[1] = 77;
    // The voxels were changed through a raw pointer, which the image cannot notice by itself, so
    // it is told before the map is saved.
    labels.get(0)->setDirtyMem();
    ASSERT_TRUE(edited.pixelwise(0)->saveLabelMap(labels, true, "", nullptr));

    // The first pass uses the encoding as it is. The second changes the same options and exports
    // over the first run's files.
    for (bool const remapped : {false, true})
    {
        SCOPED_TRACE(remapped ? "values changed" : "values kept");
        // Moves each label up by 100, so 1 becomes 101, while 0 stays 0 because it is the
        // background.
        if (remapped)
            for (std::uint8_t& value : options.labelEncoding.pixelwiseEncoding[0].values)
                value = value == 0 ? 0 : std::uint8_t(value + 100);
        ExportDataResult const result = exportData(*project, nullptr, options, nullptr);
        ASSERT_TRUE(result.success) << result.refusal.toStdString();
        // Both passes report the stored value 77 and not a remapped one, so the entry can be
        // traced to the voxels in the project.
        EXPECT_EQ(result.droppedLabels, QStringList{edited.name + " (value 77: 2 voxels)"});
        EXPECT_EQ(droppedLabelsText(result),
                  "Voxels of labels that the layer no longer defines were written as background: " + edited.name + " (value 77: 2 voxels).");
        // Without this flag, a list that names no label file would let the loop pass without
        // having checked anything.
        bool checked = false;
        for (QString const& line : dataListLines())
        {
            QStringList const fields = line.split('\t');
            // Skips the header and any row whose second column is not a label file.
            if (fields.size() < 2 || !fields[1].endsWith("-labels.nii.gz"))
                continue;
            std::unique_ptr<SharedImageSet> const written = IO::loadSharedImageSetFromPath(output + "/" + fields[1], {}, {}, nullptr);
            ASSERT_TRUE(written) << fields[1].toStdString();
            for (int frame = 0; frame < written->size(); ++frame)
            {
                std::vector<std::uint8_t> const values = TestSupport::values<std::uint8_t>(*written->mem(frame));
                // An empty vector would make the count below 0 for the wrong reason, so the pixel
                // type is settled first.
                ASSERT_FALSE(values.empty()) << "the label file is not 8-bit";
                // Neither pass may write 77: unmapped voxels have to become background instead of
                // passing through.
                EXPECT_EQ(std::count(values.begin(), values.end(), 77), 0) << fields[1].toStdString();
            }
            checked = true;
        }
        EXPECT_TRUE(checked) << "no label file was written";
    }
}

}    // namespace
}    // namespace Ombrelix::Export
