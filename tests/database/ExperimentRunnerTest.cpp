#include "database/ExperimentRunner.h"

#include "database/ExperimentResults.h"

#include "files/PathLoading.h"
#include "files/Thumbnails.h"
#include "model/Experiments.h"
#include "sdk/core/Progress.h"
#include "sdk/seg/LabelMap.h"
#include "tests/io/LocalProjectFixture.h"
#include "tests/model/ProjectFolderFixture.h"
#include "tests/support/FolderSnapshot.h"
#include "tests/support/PythonStandIns.h"
#include "tests/support/RecordedDialogs.h"
#include "utils/DadoruPythonBridgeInterface.h"
#include "utils/Utils.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

namespace Ombrelix {
namespace {

using Experiment = Experiments::Experiment;
constexpr std::size_t vessels = 1;
constexpr std::uint8_t artery = 7;

/// The label map of the counting image with `value` where a voxel is above `level`.
std::unique_ptr<SharedImageSet> thresholded(SharedImageSet const& image, double level, std::uint8_t value = artery)
{
    // The map takes its frames and size from the image, so one index addresses the same voxel in
    // both. The comparison is strict: at level 100 the voxel of value 100 stays background, and
    // 101 to 191 are labelled.
    std::unique_ptr<SharedImageSet> labels = Seg::createCompatibleLabelMap(image);
    for (int frame = 0; frame < image.size(); ++frame)
        for (std::size_t i = 0; i < image.mem(frame)->elementCount(); ++i)
            labels->mem(frame)->typed<std::uint8_t>()->pointer()[i] = image.mem(frame)->valueAsDouble(i) > level ? value : 0;
    return labels;
}

QByteArray bytesOf(QString const& path)
{
    // A file that cannot be opened gives an empty array instead of a failure, so a test that needs
    // the file to exist has to check that separately.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::size_t countOf(SharedImageSet const& labels, std::uint8_t value)
{
    auto const* voxels = labels.mem(0)->typed<std::uint8_t>();
    return std::size_t(std::count(voxels->pointer(), voxels->pointer() + voxels->elementCount(), value));
}

/// A Python bridge whose script labels the image's voxels above 100 with the artery value. Each call is recorded;
/// `onCall` may fail it or cancel the run, `answer` may replace its label map.
class ThresholdBridge final : public DadoruPythonBridgeInterface
{
public:
    // The two entry points leave different entries in calls, so a test can see that a run hands
    // over the script path once and uses the loaded script from then on.
    std::unique_ptr<SharedImageSet> runScriptFile(std::string const& scriptPath, SharedImageSet* image, SharedImageSet* labels,
                                                  DataDescriptor* descriptor) override
    {
        calls.push_back("file " + scriptPath);
        return run(*image, *labels, *descriptor);
    }
    std::unique_ptr<SharedImageSet> runLoadedScript(SharedImageSet* image, SharedImageSet* labels, DataDescriptor* descriptor) override
    {
        calls.push_back("loaded");
        return run(*image, *labels, *descriptor);
    }
    std::vector<std::unique_ptr<SharedImageSet>> runPreprocessingScript(std::string const&, SharedImageSet const&, SharedImageSet const*) override { return {}; }

    std::vector<std::string> calls;
    /// Per call: image name, its "id" and "projectDir" properties and the artery voxels of the manual labels.
    std::vector<std::string> seen;
    // Runs after the call was recorded and before a label map is made, so a call that throws here
    // still counts in calls and seen.
    std::function<void(DataDescriptor&)> onCall;
    std::function<std::unique_ptr<SharedImageSet>(SharedImageSet const& image)> answer;

private:
    std::unique_ptr<SharedImageSet> run(SharedImageSet& image, SharedImageSet& labels, DataDescriptor& descriptor)
    {
        std::string id, projectDir;
        image.properties().param("id", id);
        image.properties().param("projectDir", projectDir);
        seen.push_back(image.name() + " " + id + " " + projectDir + " " + std::to_string(countOf(labels, artery)));
        if (onCall)
            onCall(descriptor);
        return answer ? answer(image) : thresholded(image, 100);
    }
};

/// Lets the test reach the run's task, to cancel it.
class TaskWatch : public Progress
{
public:
    // Set only while the run's task exists: code called from within a script call may use it, and
    // once the task is removed it is null again.
    Task* task = nullptr;
    int reached = 0;

protected:
    void onTaskAdded(Task* added) override { task = added; }
    void onTaskUpdated(Task const* updated) override { reached = updated->currentStep(); }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override { task = nullptr; }
};

class ExperimentRunnerTest : public IoTest::LocalProjectTest
{
protected:
    void SetUp() override
    {
        IoTest::LocalProjectTest::SetUp();
        auto bridge = std::make_unique<ThresholdBridge>();
        // The raw pointer is taken before ownership moves to the global slot. It stays valid until
        // that slot is reset, which TearDown does at the end and the "no Python" case does
        // earlier.
        m_bridge = bridge.get();
        Utils::g_pythonBridge = std::move(bridge);
        Utils::g_pythonInterpreter = &m_interpreter;
        m_script = m_dir.path() + "/scripts/seg.py";
        TestSupport::writeFile(m_script, "def process(image, labels, info):\n    return image > 100\n");
    }
    void TearDown() override
    {
        Utils::g_pythonBridge.reset();
        Utils::g_pythonInterpreter = nullptr;
    }

    /// Datasets "d1" … "dN" (16 x 12 voxels counting up from 0).
    std::vector<DataDescriptor*> datasets(int count)
    {
        std::vector<DataDescriptor*> added;
        for (int i = 1; i <= count; ++i)
            added.push_back(&addOwnedDataset(("d" + std::to_string(i)).c_str()));
        return added;
    }

    /// Stores a manual vessel label map: the dataset's image thresholded at `level`.
    void giveManualLabels(DataDescriptor& descriptor, double level)
    {
        auto const image = descriptor.loadImage(nullptr);
        DataDescriptor::PixelwiseData& record = *descriptor.pixelwise(vessels);
        ASSERT_TRUE(record.saveLabelMap(*thresholded(*image, level), true, "", nullptr));
        // Experiments go by this stamp: a result keeps the one it was scored against, and
        // isOutdated reports true once the record's stamp has moved on. Raising it here helps a
        // replaced map count as new even when it is stored right after the old one.
        record.fileTimestamp() += 1;
    }

    bool run(QString const& name, std::vector<DataDescriptor*> const& list, Progress* progress = nullptr, std::size_t layer = vessels)
    {
        return ExperimentRunner(*m_project).runExperiment(name, m_script, list, layer, progress);
    }

    Experiments& experiments() { return *m_project->experiments; }

    /// Everything below the project folder that a run may leave: its working and experiment folders.
    QStringList runLeftovers() const
    {
        QStringList found;
        // A folder that exists but is empty yields an entry with nothing after the colon, while an
        // absent one yields no entry, so callers can tell emptied folders from removed ones.
        for (char const* folder : {"temp", "experiments", "thumbnails/experiments"})
            if (QFileInfo::exists(projectFile(folder)))
                found << QString(folder) + ": " + QDir(projectFile(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(",");
        return found;
    }

    TestSupport::StandInInterpreter m_interpreter;
    ThresholdBridge* m_bridge = nullptr;
    QString m_script;
};

// Dice over the layer's own label value (7): a Part-style mean over the values 1 … N-1 would score every dataset 1.
TEST_F(ExperimentRunnerTest, PythonRunScoresEachDatasetAndKeepsItsResults)
{
    // The second dataset gets no manual map. It is scored all the same, with 0 rather than the -1
    // of a result without a score.
    std::vector<DataDescriptor*> const list = datasets(3);
    giveManualLabels(*list[0], 150);    // 41 artery voxels inside the result's 91
    giveManualLabels(*list[2], 100);    // the result itself
    std::vector<std::string> notices;
    // The added signal has to come before the changed one and carry the final name, in which the
    // colon asked for has become an underscore. That name also serves as the folder name.
    experiments().experimentAdded.connect([&](Experiment const* e) { notices.push_back("added " + e->name.toStdString()); });
    experiments().experimentsChanged.connect([&] { notices.push_back("changed"); });
    TaskWatch progress;
    auto const before = std::uint64_t(QDateTime::currentMSecsSinceEpoch());

    ASSERT_TRUE(run("Vessels: threshold", list, &progress));

    EXPECT_EQ(notices, (std::vector<std::string>{"added Vessels_ threshold", "changed"}));
    ASSERT_EQ(experiments().count(), 1u);
    Experiment const& experiment = *experiments().at(0);
    EXPECT_EQ(experiment.name, "Vessels_ threshold");
    EXPECT_EQ(experiment.scriptName, "seg.py");
    EXPECT_EQ(experiment.layerId, "VesselLayer02");
    EXPECT_EQ(experiment.comment, "");
    EXPECT_GE(experiment.date, before);
    EXPECT_LE(experiment.date, std::uint64_t(QDateTime::currentMSecsSinceEpoch()));
    ASSERT_EQ(experiment.results.size(), 3u);
    // Dice is twice the overlap divided by the sum of both sizes. For d1 the 41 manual voxels lie
    // inside the 91 of the result, giving 82 / 132, about 0.62. For d2 nothing overlaps, so 0 / 91
    // = 0, and for d3 both maps are equal, so 182 / 182 = 1.
    std::vector<double> const expected{2.0 * 41 / (41 + 91), 0.0, 1.0};
    for (std::size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        Experiment::Result const& result = experiment.results[i];
        EXPECT_EQ(result.descriptor, list[i]);
        EXPECT_DOUBLE_EQ(result.accuracy, expected[i]);
        EXPECT_EQ(result.labelTimestamp, list[i]->pixelwise(vessels)->fileTimestamp());
        std::unique_ptr<SharedImageSet> const stored = IO::loadSharedImageSetFromPath(experiments().experimentResultPath(experiment, *list[i]), "", {}, nullptr);
        ASSERT_TRUE(stored);
        EXPECT_EQ(countOf(*stored, artery), 91u);
        EXPECT_TRUE(IO::isCompletePng(experiments().experimentResultThumbnailPath(experiment, *list[i])));
    }
    EXPECT_EQ(progress.reached, 3);

    // The script ran once from its file, then as loaded, on each dataset's image and manual labels.
    EXPECT_EQ(m_bridge->calls, (std::vector<std::string>{"file " + m_script.toStdString(), "loaded", "loaded"}));
    std::string const folder = m_project->settings.path.toStdString();
    EXPECT_EQ(m_bridge->seen, (std::vector<std::string>{"d1 " + list[0]->id.toStdString() + " " + folder + " 41",
                                                         "d2 " + list[1]->id.toStdString() + " " + folder + " 0",
                                                         "d3 " + list[2]->id.toStdString() + " " + folder + " 91"}));
    EXPECT_GT(m_interpreter.guards, 0);

    QDir const results(experiments().experimentDir(experiment));
    // Three result files and the copy of the script.
    EXPECT_EQ(results.entryList(QDir::Files, QDir::Name).size(), 4);
    EXPECT_EQ(bytesOf(results.filePath("seg.py")), bytesOf(m_script));
    EXPECT_FALSE(QFileInfo::exists(projectFile("temp")));
}

// Cancelling is not a failure: the dataset in progress is finished and kept, the loop stops before
// the fourth, and the run returns true with an experiment of three results.
TEST_F(ExperimentRunnerTest, CancelDuringTheThirdOfFiveKeepsThreeResults)
{
    std::vector<DataDescriptor*> const list = datasets(5);
    TaskWatch progress;
    m_bridge->onCall = [&](DataDescriptor& descriptor) {
        if (&descriptor == list[2])
            progress.task->setWasCanceled(true);
    };

    ASSERT_TRUE(run("run", list, &progress));

    ASSERT_EQ(experiments().count(), 1u);
    EXPECT_EQ(experiments().at(0)->results.size(), 3u);
    EXPECT_EQ(m_bridge->calls.size(), 3u);
    EXPECT_EQ(QDir(projectFile("experiments/run")).entryList(QDir::Files).size(), 4);
    EXPECT_EQ(QDir(projectFile("thumbnails/experiments/run")).entryList(QDir::Files).size(), 3);
    EXPECT_FALSE(QFileInfo::exists(projectFile("temp")));
}

// Where the bridge fails on d3, it has already answered for d1 and d2, so whatever was written for
// finished datasets has to go as well.
TEST_F(ExperimentRunnerTest, AFailingDatasetEndsTheRunWithNothingKept)
{
    std::vector<DataDescriptor*> const list = datasets(3);
    DataDescriptor& last = *list[2];
    QString const context = "d3 (" + QString::fromStdString(last.absoluteDataSourcePath().toLocalFile()) + ")";
    QString const failed = "Error in Experiments: Error during experiment on data " + context + " : ";
    QString const failedFirst = "Error in Experiments: Error during experiment on data d1 (" +
                                QString::fromStdString(list[0]->absoluteDataSourcePath().toLocalFile()) + ") : ";
    auto onLast = [&](std::function<void()> action) { return [&last, action](DataDescriptor& d) { if (&d == &last) action(); }; };
    // Taking the reason from validityToError ties the expected message to the kind of mismatch and
    // not to its wording.
    auto const invalid = [](Seg::LabelValidity v) { return Utils::validityToError(v); };

    struct Case
    {
        char const* what;
        std::function<void()> prepare;
        QString message;
    };
    // The cases that set onCall or answer react to d3 alone. An error without text gives the
    // generic message, with no dataset named. The "no Python" case fails on d1 already and must
    // stay last, because it resets the bridge and nothing installs a new one for a case after it.
    Case const cases[] = {
        {"script raises", [&] { m_bridge->onCall = onLast([] { throw std::runtime_error("boom"); }); }, failed + "boom"},
        {"error without text", [&] { m_bridge->onCall = onLast([] { throw std::runtime_error(""); }); }, "Error in Experiments: Unknown error during algorithm execution"},
        {"no label map", [&] { m_bridge->answer = [&](SharedImageSet const& image) { return image.name() == "d3" ? nullptr : thresholded(image, 100); }; },
         failed + "The script returned no label map."},
        {"wrong size", [&] { m_bridge->answer = [&](SharedImageSet const& image) {
             if (image.name() != "d3")
                 return thresholded(image, 100);
             auto small = std::make_unique<SharedImageSet>(TestSupport::frame<std::uint8_t>({4, 4, 1}));
             small->setModality(Data::Modality::Label);
             return small;
         }; },
         failed + "Result label map is invalid: " + invalid(Seg::LabelValidity::ImageSizeMismatch) + "."},
        {"wrong pixel type", [&] { m_bridge->answer = [&](SharedImageSet const& image) {
             if (image.name() != "d3")
                 return thresholded(image, 100);
             auto floats = std::make_unique<SharedImageSet>(TestSupport::frame<float>({16, 12, 1}));
             floats->setModality(Data::Modality::Label);
             return floats;
         }; },
         failed + "Result label map is invalid: " + invalid(Seg::LabelValidity::NotUnsignedChar) + "."},
        {"extra frame", [&] { m_bridge->answer = [&](SharedImageSet const& image) {
             std::unique_ptr<SharedImageSet> labels = thresholded(image, 100);
             // Size and pixel type fit, so the frame count is the only thing wrong: two against
             // the image's one.
             if (image.name() == "d3")
                 labels->add(TestSupport::frame<std::uint8_t>({16, 12, 1}));
             return labels;
         }; },
         failed + "Result label map is invalid: " + invalid(Seg::LabelValidity::FrameCountMismatch) + "."},
        {"unreadable manual labels", [&] {
             // Puts plain text where the manual map of d3 belongs, so loading fails although the
             // file exists.
             TestSupport::writeFile(last.pixelwise(vessels)->dataPath(), "not a label map");
         },
         failed + "Couldn't load the label map of d3"},
        {"no Python", [&] { Utils::g_pythonBridge.reset(); }, failedFirst + "Python support is not available."},
    };
    // All cases use the experiment name "run". A folder left behind by one would get the next
    // refused because its destination exists, so a missed cleanup also shows up in the case that
    // follows.
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        c.prepare();
        TestSupport::RecordedDialogs dialogs;

        EXPECT_FALSE(run("run", list));

        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_TRUE(dialogs.seen()[0].startsWith(c.message)) << dialogs.seen()[0].toStdString();
        EXPECT_EQ(experiments().count(), 0u);
        EXPECT_EQ(runLeftovers(), QStringList()) << runLeftovers().join("; ").toStdString();
        // After the "no Python" case the bridge is destroyed and m_bridge no longer points to a
        // live object, so it may be touched only while the global is set.
        if (Utils::g_pythonBridge)
        {
            m_bridge->onCall = {};
            m_bridge->answer = {};
        }
        // Clears away the text file of the "unreadable manual labels" case, so that the next one
        // starts without a manual map. In cases that stored no such file there is nothing to
        // remove, and the returned false is ignored.
        QFile::remove(last.pixelwise(vessels)->dataPath());
    }
}

TEST_F(ExperimentRunnerTest, AResultThatCannotBeWrittenFailsItsDataset)
{
    std::vector<DataDescriptor*> const list = datasets(2);
    TestSupport::RecordedDialogs dialogs;
    {
        // The limit holds for this block only, so it is lifted again before the checks run.
        ProjectFolderFixture::FileSizeLimit const tiny(64);
        EXPECT_FALSE(run("run", list));
    }
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_TRUE(dialogs.seen()[0].startsWith("Error in Experiments: Error during experiment on data d1 (")) << dialogs.seen()[0].toStdString();
    EXPECT_TRUE(dialogs.seen()[0].contains(" : Could not write the thumbnail of the result")) << dialogs.seen()[0].toStdString();
    EXPECT_EQ(experiments().count(), 0u);
    EXPECT_EQ(runLeftovers(), QStringList());
}

TEST_F(ExperimentRunnerTest, RunsRefusedBeforeTheyStart)
{
    std::vector<DataDescriptor*> const list = datasets(1);
    // One name is taken among the experiments, the other only among the thumbnails; either is
    // enough to refuse a run.
    TestSupport::writeFile(projectFile("experiments/taken/old.oxf"), "left over");
    TestSupport::writeFile(projectFile("thumbnails/experiments/shown/old.png"), "left over");
    TestSupport::writeFile(m_dir.path() + "/scripts/notes.txt", "text");

    struct Case
    {
        QString name;
        QString script;
        std::size_t layer;
        QString message;
    };
    QString const scripts = m_dir.path() + "/scripts/";
    // An empty message means a refusal without a dialog, as for the empty name and for layer 2,
    // one past the vessel layer. A folder given as the script counts as a missing file. The file
    // notes.txt does exist, so it is refused for its extension.
    for (Case const& c : {Case{"", m_script, vessels, ""}, Case{"run", m_script, 2, ""},
                          Case{"taken", m_script, vessels, "The desination folder already exists."},
                          Case{"shown", m_script, vessels, "The desination folder already exists."},
                          Case{"run", scripts + "absent.py", vessels, "This file does not exist."},
                          Case{"run", scripts, vessels, "This file does not exist."},
                          Case{"run", scripts + "notes.txt", vessels,
                               "Only Python scripts (.py), workspaces (.oxw) and machine learning models (.configtxt, .yaml) can be run."},
                          Case{"..", m_script, vessels, "The experiment name \"..\" cannot be used as a folder name."}})
    {
        SCOPED_TRACE(c.name.toStdString() + " " + c.script.toStdString());
        TestSupport::RecordedDialogs dialogs;
        EXPECT_FALSE(ExperimentRunner(*m_project).runExperiment(c.name, c.script, list, c.layer, nullptr));
        EXPECT_EQ(dialogs.seen(), c.message.isEmpty() ? std::vector<QString>{} : std::vector<QString>{"Error in Experiments: " + c.message});
        EXPECT_TRUE(m_bridge->calls.empty());
        // Only the two folders made above may be listed: a refused run adds nothing and does not
        // remove what was there.
        EXPECT_EQ(runLeftovers(), QStringList({"experiments: taken", "thumbnails/experiments: shown"}));
    }

    // A file URL names the script as well; without datasets the experiment holds only the copy of the script.
    EXPECT_TRUE(ExperimentRunner(*m_project).runExperiment("url", "file://" + m_script, {}, vessels, nullptr));
    EXPECT_EQ(QDir(projectFile("experiments/url")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"seg.py"}));
    EXPECT_EQ(QDir(projectFile("thumbnails/experiments/url")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(QFileInfo(projectFile("thumbnails/experiments/url")).isDir());

    auto inMemory = Project::dummyProject(Project::Pixelwise, TestSupport::organAndVesselLayers(), {});
    {
        // Datasets of another project, even under an identifier this project uses, and datasets no longer listed.
        DataDescriptor& stranger = TestSupport::addDescriptor(*inMemory, "d1", TestSupport::imageMetadata(1, 1));
        // Sharing the identifier of d1 shows that membership is decided by the dataset object
        // itself and not by its id.
        stranger.id = list[0]->id;
        // Takes d1 off the project's list but keeps the object alive, so its pointer can still be
        // passed to the runner. It goes back into the list after the loop.
        std::unique_ptr<DataDescriptor> removed = std::move(m_project->descriptors.back());
        m_project->descriptors.pop_back();
        for (DataDescriptor* foreign : {&stranger, removed.get()})
        {
            TestSupport::RecordedDialogs dialogs;
            EXPECT_FALSE(ExperimentRunner(*m_project).runExperiment("foreign", m_script, {foreign}, vessels, nullptr));
            EXPECT_EQ(dialogs.seen(), std::vector<QString>{"Error in Experiments: The datasets of an experiment must belong to the project."});
            EXPECT_TRUE(m_bridge->calls.empty());
            EXPECT_FALSE(QFileInfo::exists(projectFile("experiments/foreign")));
        }
        m_project->descriptors.push_back(std::move(removed));
    }
    // The answer is an optional reason: present for the project that exists in memory only, empty
    // for the local one.
    EXPECT_TRUE(ExperimentRunner::whyNoNewExperiment(*inMemory));
    EXPECT_FALSE(ExperimentRunner::whyNoNewExperiment(*m_project));
    TestSupport::RecordedDialogs dialogs;
    EXPECT_FALSE(ExperimentRunner(*inMemory).runExperiment("run", m_script, {}, 0, nullptr));
    EXPECT_EQ(dialogs.seen(), std::vector<QString>{"Error in Experiments: " + *ExperimentRunner::whyNoNewExperiment(*inMemory)});
}

// The update returns true when every result ends up current, even if there was nothing to do, and
// false when one of them cannot be scored. Such a result keeps the score it had.
TEST_F(ExperimentRunnerTest, ReScoringFollowsTheManualLabelMaps)
{
    std::vector<DataDescriptor*> const list = datasets(2);
    giveManualLabels(*list[0], 150);
    ASSERT_TRUE(run("run", list));
    Experiment* experiment = experiments().at(0);
    EXPECT_FALSE(experiments().isOutdated(*experiment));
    EXPECT_TRUE(ExperimentRunner(*m_project).updateAccuracyScoresOfExperiment(experiment)) << "all current";

    // The manual map of d1 becomes the result: re-scoring gives 1.
    giveManualLabels(*list[0], 100);
    EXPECT_TRUE(experiments().isOutdated(*experiment));
    EXPECT_TRUE(ExperimentRunner(*m_project).updateAccuracyScoresOfExperiment(experiment));
    EXPECT_DOUBLE_EQ(experiment->results[0].accuracy, 1.0);
    EXPECT_EQ(experiment->results[0].labelTimestamp, list[0]->pixelwise(vessels)->fileTimestamp());
    EXPECT_FALSE(experiments().isOutdated(*experiment));

    // d2 has no manual label map to score against: its result keeps its values.
    experiment->results[1].accuracy = -1.0;
    // The -1 makes d2 due for scoring although its stamp has not changed. With its earlier score
    // of 0 it counted as current and did not stop the update from returning true.
    EXPECT_FALSE(ExperimentRunner(*m_project).updateAccuracyScoresOfExperiment(experiment));
    EXPECT_EQ(experiment->results[1].accuracy, -1.0);

    // A result file changed on disk into another size cannot be scored.
    experiment->results[1].accuracy = 0.5;
    // With 0.5 in place of -1, d2 counts as scored again, so the false expected below can only
    // come from d1. The 4 x 4 map overwrites the result file of d1.
    std::unique_ptr<SharedImageSet> small = Seg::createCompatibleLabelMap(SharedImageSet(TestSupport::frame<short>({4, 4, 1})));
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(*small, experiments().experimentResultPath(*experiment, *list[0]), true, nullptr));
    // Without a newer manual map the score of d1 would count as current, and the changed result
    // file would not be looked at.
    giveManualLabels(*list[0], 120);
    EXPECT_FALSE(ExperimentRunner(*m_project).updateAccuracyScoresOfExperiment(experiment));
    EXPECT_DOUBLE_EQ(experiment->results[0].accuracy, 1.0);

    Experiment unlisted;
    EXPECT_FALSE(ExperimentRunner(*m_project).updateAccuracyScoresOfExperiment(&unlisted));
    EXPECT_FALSE(ExperimentRunner(*m_project).updateAccuracyScoresOfExperiment(nullptr));
}

TEST_F(ExperimentRunnerTest, DeletingADatasetOrTheLayerRemovesResultsAndFiles)
{
    std::vector<DataDescriptor*> const list = datasets(2);
    ASSERT_TRUE(run("run", list));
    Experiment const& experiment = *experiments().at(0);
    // The paths are built before the deletion because they need the dataset, and list[0] must not
    // be used once it is deleted.
    QString const gone = experiments().experimentResultPath(experiment, *list[0]);
    QString const goneThumbnail = experiments().experimentResultThumbnailPath(experiment, *list[0]);
    QString const kept = experiments().experimentResultPath(experiment, *list[1]);

    ASSERT_TRUE(m_project->deleteDescriptors({list[0]}));

    EXPECT_FALSE(QFileInfo::exists(gone));
    EXPECT_FALSE(QFileInfo::exists(goneThumbnail));
    EXPECT_TRUE(QFileInfo::exists(kept));
    ASSERT_EQ(experiment.results.size(), 1u);
    EXPECT_EQ(experiment.results[0].descriptor, list[1]);

    std::vector<std::string> notices;
    // Notes whether the result file was still there when the signal came: listeners are told first
    // and the files go afterwards.
    experiments().experimentRemoved.connect([&](Experiment const*) { notices.push_back(QFileInfo::exists(kept) ? "removed with files" : "removed"); });
    experiments().experimentsChanged.connect([&] { notices.push_back("changed"); });
    Project::PixelwiseLayers organsOnly;
    // Only the organ layer is carried over. The experiment was run on the vessel layer, so it has
    // to disappear together with that layer.
    organsOnly.push_back(std::move(TestSupport::organAndVesselLayers()[0]));
    ASSERT_TRUE(m_project->applyNewLayers(m_project->settings.projectType, std::move(organsOnly), {{0, 1, 2}}, TestSupport::pointLayer(), {{0, 1}}, nullptr));

    EXPECT_EQ(notices, (std::vector<std::string>{"removed with files", "changed"}));
    EXPECT_EQ(experiments().count(), 0u);
    // The experiment's own folders are gone, while their parent folders stay behind empty.
    EXPECT_EQ(runLeftovers(), QStringList({"experiments: ", "thumbnails/experiments: "}));
}

TEST_F(ExperimentRunnerTest, ResultUsedAsLabelThenRescoredGivesFullMarks)
{
    std::vector<DataDescriptor*> const list = datasets(2);
    giveManualLabels(*list[0], 150);
    ASSERT_TRUE(run("run", list));
    Experiment* experiment = experiments().at(0);
    Experiment::Result& result = experiment->results[0];
    DataDescriptor::PixelwiseData& record = *list[0]->pixelwise(vessels);
    QString const resultFile = experiments().experimentResultPath(*experiment, *list[0]);
    QByteArray const manualBefore = bytesOf(record.dataPath());
    std::uint64_t const stamp = record.fileTimestamp();
    // Makes d1 the current dataset, so that the later check for null shows it being closed when
    // its label map is replaced.
    ASSERT_TRUE(m_project->loadDataSet(*list[0], nullptr));

    list[1]->readOnly = true;
    EXPECT_EQ(ExperimentResults::whyResultCannotBecomeLabel(*m_project, *experiment, experiment->results[1]), QString("The dataset is read-only."));
    EXPECT_FALSE(ExperimentResults::useResultAsLabel(*m_project, *experiment, experiment->results[1]));

    // A result that cannot be copied leaves the manual label map and the scores as they were.
    ASSERT_TRUE(QFile::rename(resultFile, resultFile + ".away"));
    // The result file has been renamed, so the copy does not find its source. Map, stamp and score
    // are then compared with the values from before the attempt.
    Utils::Expected<void> const failed = ExperimentResults::useResultAsLabel(*m_project, *experiment, result);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), ("Could not copy labels from " + resultFile + " to : " + record.dataPath()).toStdString());
    EXPECT_EQ(bytesOf(record.dataPath()), manualBefore);
    EXPECT_EQ(record.fileTimestamp(), stamp);
    EXPECT_DOUBLE_EQ(result.accuracy, 2.0 * 41 / (41 + 91));
    ASSERT_TRUE(QFile::rename(resultFile + ".away", resultFile));

    ASSERT_TRUE(ExperimentResults::useResultAsLabel(*m_project, *experiment, result));
    EXPECT_EQ(m_project->currentDataSet, nullptr);
    EXPECT_EQ(bytesOf(record.dataPath()), bytesOf(resultFile));
    EXPECT_EQ(bytesOf(record.thumbnailPath()), bytesOf(experiments().experimentResultThumbnailPath(*experiment, *list[0])));
    EXPECT_EQ(result.accuracy, 1.0);
    // The record's stamp moves on by one while the result still holds the old one, which is why
    // the experiment shows as outdated although the score is already 1.
    EXPECT_EQ(record.fileTimestamp(), stamp + 1);
    EXPECT_TRUE(record.hasData());
    EXPECT_TRUE(experiments().isOutdated(*experiment)) << "shown as not current until re-scored";

    EXPECT_TRUE(ExperimentRunner(*m_project).updateAccuracyScoresOfExperiment(experiment));
    EXPECT_DOUBLE_EQ(result.accuracy, 1.0);
    // The scores are 1 for d1 and 0 for d2, which has no manual map. Their average is 50%, and
    // with two values the median is the upper one, 100%.
    EXPECT_EQ(ExperimentResults::summaryText(ExperimentResults::statistics(*experiment)), "Average: 50.00% / Median: 100.00%");
}

}    // namespace
}    // namespace Ombrelix
