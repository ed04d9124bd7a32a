/*
 * Drives the Run Algorithm tool through its own widgets, with a C++ bridge answering for Python,
 * and checks what a run leaves in the labels, the undo list, the recent list and the error boxes.
 * A test sets a path and clicks Run; the tool hands the cropped image to the bridge and merges the
 * returned labels into the layer. Bridge and interpreter are process-wide globals, so SetUp
 * installs them and TearDown takes them away. The last two tests start real model processes that
 * do not end and cancel them from a dialog.
 */
#include "ml/RecentAlgorithms.h"
#include "ml/RunAlgorithmAction.h"
#include "model/DataSet.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/ModelProcess.h"
#include "sdk/qt/DialogSeam.h"
#include "tests/ml/gui/MlToolFixtures.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ScopedLogLevel.h"
#include "tests/support/BusyDialogs.h"
#include "tests/support/PythonStandIns.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "utils/DadoruPythonBridgeInterface.h"
#include "utils/Utils.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// A script's labels: value (x + 2y + z + frame) mod 4 in the coordinates of the image it is given, 3 replaced by 9 (no label of the layer), or nothing for
/// "none.py".
struct PatternBridge : DadoruPythonBridgeInterface
{
    std::unique_ptr<SharedImageSet> runScriptFile(std::string const& script, SharedImageSet* image, SharedImageSet*, DataDescriptor*) override
    {
        // The length check has to come first: for a name under seven characters, size() - 7 would
        // wrap round and compare would throw.
        if (script.size() >= 7 && script.compare(script.size() - 7, 7, "none.py") == 0)
            return nullptr;
        auto set = std::make_unique<SharedImageSet>();
        for (int frame = 0; frame < image->size(); ++frame)
        {
            Eigen::Vector3i const size = image->mem(frame)->dimensions();
            auto labels = std::make_unique<TypedImage<std::uint8_t>>(size);
            labels->setSpacing(image->mem(frame)->descriptor().spacing(), true);
            for (int z = 0; z < size.z(); ++z)
                for (int y = 0; y < size.y(); ++y)
                    for (int x = 0; x < size.x(); ++x)
                    {
                        // At frame 0, voxel (1, 1, 0) gives 1 + 2 = 3 and so becomes 9, while (2,
                        // 1, 0) gives 4 mod 4 = 0. The frame number shifts the pattern, so swapped
                        // frames would show.
                        int const value = (x + 2 * y + z + frame) % 4;
                        labels->setValue(std::uint8_t(value == 3 ? 9 : value), x, y, z);
                    }
            set->add(std::move(labels));
        }
        set->setModality(Data::Modality::Label);
        return set;
    }
    std::unique_ptr<SharedImageSet> runLoadedScript(SharedImageSet*, SharedImageSet*, DataDescriptor*) override { return nullptr; }
    std::vector<std::unique_ptr<SharedImageSet>> runPreprocessingScript(std::string const&, SharedImageSet const&, SharedImageSet const*) override { return {}; }
};

class RunAlgorithmActionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QSettings().remove("recentAlgorithms");
        // The global holds a plain pointer to a member of this fixture, which is why TearDown has
        // to clear it before the fixture goes.
        Utils::g_pythonInterpreter = &m_interpreter;
        Utils::g_pythonBridge = std::make_unique<PatternBridge>();
    }
    void TearDown() override
    {
        Utils::g_pythonBridge.reset();
        Utils::g_pythonInterpreter = nullptr;
        QSettings().remove("recentAlgorithms");
    }

    // Creates an empty file and returns its full path. EXPECT is used because ASSERT cannot stand
    // in a function that returns a value.
    QString touch(QString const& name) const
    {
        QFile file(m_folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        return file.fileName();
    }
    std::vector<std::uint8_t> frameValues(int frame) const { return {f.labels(frame), f.labels(frame) + f.voxelCount()}; }
    void run(QString const& path)
    {
        f.tool.scriptPath()->setText(path);
        f.tool.runScript()->click();
    }

    QTemporaryDir m_folder;
    TestSupport::StandInInterpreter m_interpreter;
    TestSupport::SingleToolFixture<RunAlgorithmAction> f;
};

}    // namespace

// Spleen (2) locked, a region with a lower x margin of 2 and an upper y margin of 1: the script's labels land inside,
// locked voxels keep 2, the unknown value 9 becomes 0; numpy gives the same from the same arrays. One undo level.
TEST_F(RunAlgorithmActionTest, ScriptLabelsAreMergedAroundLockedLabelsInsideTheRegion)
{
    // Labels come in runs of three voxels: 0 0 0 1 1 1 2 2 2 and again. Voxel 7 gives 7 / 3 = 2,
    // which is Spleen, so locked and free voxels lie side by side.
    for (int frame = 0; frame < 2; ++frame)
    {
        std::uint8_t* labels = f.labels(frame);
        for (std::size_t i = 0; i < f.voxelCount(); ++i)
            labels[i] = std::uint8_t((i / 3) % 3);
    }
    // Undo steps back to a recorded level, so the painted labels need a level of their own before
    // the script adds its one.
    f.undo.recordUndoLevel("Paint", {});
    std::vector<std::uint8_t> const before[2] = {frameValues(0), frameValues(1)};
    f.state.labelMapSettings.locked[2] = true;
    // The layer is 16 x 12 x 4, so these margins leave x from 2 to 15 and y from 0 to 10. The
    // script sees the cropped image, and its x = 0 is x = 2 of the layer.
    f.tools.descriptor->viewerMetadata.roiLower = {2, 0, 0};
    f.tools.descriptor->viewerMetadata.roiUpper = {0, 1, 0};
    QString const script = touch("organs.py");

    TestSupport::RecordedBoxes boxes;
    run(script);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();

    QTemporaryDir work;
    for (int frame = 0; frame < 2; ++frame)
        TestSupport::writeBytes(work.filePath(QString("before%1.u8").arg(frame)), before[frame].data(), f.voxelCount());
    // The table gives 0 for a label that may be overwritten, 1 for a locked one and 2 for a value
    // the layer lacks. Take voxel (5, 0, 0) of frame 0: the script gives 5 - 2 = 3, so 9; the
    // voxel held 1, which is not locked, and 9 is unknown, so it ends as 0. Outside the region res
    // is cur, so nothing changes there.
    auto const reference = TestSupport::runPython(
        "import numpy as np, sys\n"
        "d = sys.argv[1]\n"
        "table = np.full(256, 2, np.uint8); table[[0, 1, 2]] = [0, 0, 1]\n"
        "for frame in range(2):\n"
        "    cur = np.fromfile(d + '/before%d.u8' % frame, np.uint8).reshape(4, 12, 16)\n"
        "    z, y, x = np.indices(cur.shape)\n"
        "    script = ((x - 2) + 2 * y + z + frame) % 4\n"
        "    script[script == 3] = 9\n"
        "    inside = (x >= 2) & (y <= 10)\n"
        "    res = np.where(inside, script, cur).astype(np.uint8)\n"
        "    merged = np.where(np.take(table, cur) == 1, cur, np.where(np.take(table, res) == 2, 0, res)).astype(np.uint8)\n"
        "    merged.tofile(d + '/expected%d.u8' % frame)\n",
        {work.path()});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    for (int frame = 0; frame < 2; ++frame)
        EXPECT_EQ(frameValues(frame), TestSupport::readBytes(work.filePath(QString("expected%1.u8").arg(frame)))) << frame;

    EXPECT_EQ(f.undo.levelNames(0).back(), "Python script organs.py");
    f.undo.previous();
    EXPECT_EQ(frameValues(0), before[0]);
    EXPECT_EQ(frameValues(1), before[1]);
    EXPECT_EQ(RecentAlgorithms::paths(), QStringList{script});
}

TEST_F(RunAlgorithmActionTest, RefusedRunsShowTheirErrorsAndKeepTheLabels)
{
    std::vector<std::uint8_t> const before = frameValues(0);
    QString const known = touch("known.py");
    QString const capitals = touch("seg.PY");
    RecentAlgorithms::recordRun(capitals);
    RecentAlgorithms::recordRun(known);
    f.tool.refreshTableWidget();
    std::size_t const levels = f.undo.levelNames(0).size();

    struct Case
    {
        QString path;
        std::string box;
        QStringList recent;
    };
    QString const missing = m_folder.filePath("missing.py");
    std::vector<Case> const cases = {
        {missing, "Error in Run Algorithm: The file " + missing.toStdString() + " does not exist.", {known, capitals}},
        {capitals, "Error in Run Algorithm: Incorrect file extension.", {known}},
        {"file://" + touch("none.py"), "", {m_folder.filePath("none.py"), known}},
    };
    for (Case const& c : cases)
    {
        TestSupport::RecordedBoxes boxes;
        run(c.path);
        EXPECT_EQ(boxes.shown, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box}) << c.path.toStdString();
        EXPECT_EQ(RecentAlgorithms::paths(), c.recent) << c.path.toStdString();
        EXPECT_EQ(f.tool.recentTable()->rowCount(), c.recent.size());
    }

    // Takes Python away to reach the error for a missing integration. TearDown clears the same two
    // globals again; resetting an empty pointer does nothing.
    Utils::g_pythonBridge.reset();
    Utils::g_pythonInterpreter = nullptr;
    TestSupport::RecordedBoxes boxes;
    run(known);
    EXPECT_EQ(boxes.shown, std::vector<std::string>{"Error in Python script: The python integration has not been initialized, please verify your settings."});
    // none.py was first until now, so known.py was moved to the front although its run failed.
    EXPECT_EQ(RecentAlgorithms::paths().first(), known) << "a file that could not run is still recent";
    EXPECT_EQ(frameValues(0), before);
    EXPECT_EQ(f.undo.levelNames(0).size(), levels);
}

TEST_F(RunAlgorithmActionTest, RecentTableRunsItsNameColumnOnly)
{
    QString const script = touch("organs.py");
    RecentAlgorithms::recordRun(touch("other.yaml"));
    RecentAlgorithms::recordRun(script);
    f.tool.refreshTableWidget();
    QTableWidget* table = f.tool.recentTable();
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 0)->text(), "organs.py");
    EXPECT_EQ(table->item(0, 0)->toolTip(), script);
    std::size_t const levels = f.undo.levelNames(0).size();
    // Emits the table's signal directly. Column 1 must start nothing, so the undo levels stay the
    // same; column 0 of the same row runs the script.
    emit table->cellActivated(0, 1);
    EXPECT_EQ(f.undo.levelNames(0).size(), levels);
    emit table->cellActivated(0, 0);
    EXPECT_EQ(f.undo.levelNames(0).back(), "Python script organs.py");

    // clear() does not emit textEdited, which Qt keeps for typing, so the signal is sent by hand.
    // One letter is enough to enable Run: whether the file exists is checked on the run.
    f.tool.scriptPath()->clear();
    emit f.tool.scriptPath()->textEdited("");
    EXPECT_FALSE(f.tool.runScript()->isEnabled());
    emit f.tool.scriptPath()->textEdited("a");
    EXPECT_TRUE(f.tool.runScript()->isEnabled());
    TestSupport::renderForReview(*f.page, "run-algorithm-tool");
}

// The file picker offers the three kinds; the kind the user picked is kept in the shared state for the next time.
TEST_F(RunAlgorithmActionTest, ThePickerKeepsTheChosenKindInTheSharedState)
{
    QString const workspace = touch("segment.oxw");
    QStringList offered;
    // Answers the file dialog in place of the user. Index 2 counts from 0 and picks the third
    // offered kind, the workspace. The lambda refers to locals of this test, so the previous
    // answerer has to be put back before they go.
    QtHelpers::DialogAnswerer const previous = QtHelpers::setDialogAnswerer([&](QtHelpers::DialogRequest const& request) {
        offered = request.options;
        QtHelpers::DialogAnswer answer;
        answer.paths = QStringList{workspace};
        answer.index = 2;
        return std::optional(answer);
    });
    f.tool.scriptPicker()->click();
    QtHelpers::setDialogAnswerer(previous);
    EXPECT_EQ(offered, (QStringList{"Python script (*.py)", "Ombrelix ML Model (*.yaml)", "Ombrelix Workspace (*.oxw)"}));
    EXPECT_EQ(f.state.preferredAlgorithmType, "Ombrelix Workspace (*.oxw)");
    EXPECT_EQ(f.tool.scriptPath()->text(), workspace);
}

// A model whose own code never ends while it loads: the load runs off the window's thread behind a busy dialog whose
// Cancel (clicked from the window's own event loop, which goes on answering) stops the model process; nothing is
// written and no error shown.
TEST_F(RunAlgorithmActionTest, AModelThatLoadsWithoutEndIsCanceledWhileTheWindowAnswers)
{
    auto const made = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/ml/make_hostile_models.py", m_folder.path()}, {}, 300000);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    QFile config(m_folder.filePath("loop.yaml"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("Engine: torch\nModelFile: loop.pt\nNames:\n  Prediction: [liver, spleen]\n");
    config.close();
    // Should the load block the window, it ends after 10 s of its own with an error box.
    ML::ModelLimits::setBase(std::uint64_t(1) << 30, 10);
    std::vector<std::uint8_t> const before = frameValues(0);
    std::size_t const levels = f.undo.levelNames(0).size();

    TestSupport::RecordedBoxes boxes;
    TestSupport::CancelWhenBusy cancel;
    run(config.fileName());
    // The limit is shared by the whole process, so the time goes up again before the checks and
    // before later tests.
    ML::ModelLimits::setBase(std::uint64_t(1) << 30, 120);
    // Without this check, a run that stopped early for another reason could meet the checks below.
    EXPECT_TRUE(cancel.clicked());
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
    EXPECT_EQ(frameValues(0), before);
    EXPECT_EQ(f.undo.levelNames(0).size(), levels);
}

// A prediction whose model's code never ends: Cancel of its progress dialog stops it, the log says it was cancelled,
// and no error box shows (before: "Impossible to run this machine learning model."); nothing is written.
TEST_F(RunAlgorithmActionTest, CancelOfAPredictionShowsNoErrorAndKeepsTheLabels)
{
    // The same script makes the models, but loop-forward.pt loads and only then fails to end, so
    // this test reaches the prediction.
    auto const made = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/ml/make_hostile_models.py", m_folder.path()}, {}, 300000);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    QFile config(m_folder.filePath("loop-forward.yaml"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("Engine: torch\nModelFile: loop-forward.pt\nNames:\n  Prediction: [liver, spleen]\n");
    config.close();
    // Should Cancel not stop the prediction, it ends after 10 s of its own.
    ML::ModelLimits::setBase(std::uint64_t(1) << 30, 10);
    std::vector<std::uint8_t> const before = frameValues(0);
    std::size_t const levels = f.undo.levelNames(0).size();

    TestSupport::ScopedLogLevel const level(Log::Info);
    TestSupport::CapturedLog log;
    TestSupport::RecordedBoxes boxes;
    TestSupport::CancelWhenBusy cancel("Loading the model...");
    run(config.fileName());
    ML::ModelLimits::setBase(std::uint64_t(1) << 30, 120);
    EXPECT_TRUE(cancel.clicked());
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
    // Tells a cancelled prediction from a cancelled load, which would leave the labels and boxes
    // just the same.
    EXPECT_TRUE(log.contains(Log::Info, "RegionRuns", "The prediction of '" + config.fileName().toStdString() + "' was cancelled"));
    EXPECT_EQ(frameValues(0), before);
    EXPECT_EQ(f.undo.levelNames(0).size(), levels);
}
