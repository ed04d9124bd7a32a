/*
 * Runs the tool that lists stored models and fills the active label layer from the chosen one,
 * using a small real network and a temporary models folder. SetUp writes the folder before a test
 * builds the tool, since the tool reads the store and starts loading a model as it is built.
 * Loading goes on in a worker, so tests handle events until the model combo is enabled again and
 * then ask hasModel(). A full run is checked against the same network in Python, and steps that
 * might not end are watched by a thread that ends the program.
 */
#include "ml/ModelStoreFile.h"
#include "ml/TotalSegmentatorAction.h"
#include "model/DataSet.h"
#include "sdk/core/GlobalSettings.h"
#include "tests/ml/StoreTestSupport.h"
#include "tests/ml/gui/MlToolFixtures.h"
#include "tests/sdk/ml/ToyModels.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"
#include "utils/DadoruSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <tuple>

using namespace Ombrelix;
using TestSupport::readFile;
using TestSupport::writeFile;

namespace {

using CtFixture = TestSupport::SingleToolFixture<TotalSegmentatorAction>;

/// A models folder holding the toy network (outputs "lung_upper_lobe_left" and "spleen", input scaled by 0.01) as
/// "CT Organs", "Another" whose model file no engine reads and "Upper" whose ending "ONNX" is not "onnx".
class TotalSegmentatorActionTest : public ::testing::Test
{
protected:
    // Order matters: the files come before their records, and the folder setting comes last, when
    // the store is complete.
    void SetUp() override
    {
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "ML Gui Tests"));
        auto const& toys = TestSupport::ToyModels::get();
        ASSERT_TRUE(toys.ok()) << toys.output();
        QFile::copy(toys.path("toy.pt"), path("ct.pt"));
        // The scale of 0.01 turns a stored voxel of 100 into the network's input 1.0.
        writeFile(path("ct.yaml"), "Engine: torch\nModelFile: ct.pt\nInput: {Scale: 0.01}\nNames:\n  Prediction: [lung_upper_lobe_left, spleen]\n"
                                   "Credits:\n  Name: Toy organs\n  License: MIT\n");
        writeFile(path("another.tflite"), "not a network");
        writeFile(path("another.yaml"), "Engine: torch\nModelFile: another.tflite\nNames:\n  Prediction: [liver]\n");
        addRecord("CT Organs", "ct.pt", "ct.yaml");
        addRecord("Another", "another.tflite", "another.yaml");
        QFile::copy(toys.path("toy.onnx"), path("upper.ONNX"));
        writeFile(path("upper.yaml"), "Engine: onnx\nModelFile: upper.ONNX\nNames:\n  Prediction: [liver]\n");
        addRecord("Upper", "upper.ONNX", "upper.yaml");
        setModelsFolder(m_models.path().toStdString());
    }
    void TearDown() override { setModelsFolder(""); }

    void addRecord(std::string name, std::string model, std::string config)
    {
        ModelsManager::ModelInfo const record = TestSupport::storedRecord(QDir(m_models.path()), std::move(name), model, config);
        ASSERT_TRUE(ModelsManager::addModelToJsonFile(record, Filesystem::Path(m_models.path().toStdString())));
    }
    static void setModelsFolder(std::string const& folder)
    {
        DadoruSettings settings;
        settings.m_modelsLocalDir.setValue(folder);
    }
    QString path(QString const& name) const { return m_models.filePath(name); }

    std::unique_ptr<CtFixture> makeTool()
    {
        auto fixture = std::make_unique<CtFixture>(Eigen::Vector3i{64, 64, 64}, 1);
        waitForLoad(*fixture);
        return fixture;
    }
    // The combo is disabled while a load runs, so its being enabled marks the end, also of a
    // failed or canceled load. The result reaches the tool through the event loop, hence
    // processEvents(). After two minutes the wait gives up without failing, so the caller has to
    // check the outcome.
    static void waitForLoad(CtFixture& f)
    {
        QElapsedTimer timer;
        timer.start();
        while (!f.tool.modelCombo()->isEnabled() && timer.elapsed() < 120000)
        {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
    }

    QTemporaryDir m_models;
};

/// Ends the test program with `what` unless `done` is set within a minute: a step that never ends fails the test
/// rather than hanging it.
std::shared_ptr<std::promise<void>> endUnlessDoneWithinAMinute(char const* what)
{
    // The caller keeps the promise and calls set_value() when its step is over. If a failed ASSERT
    // drops the promise first, the future turns ready as well, with a broken promise, so the
    // program is not ended for it.
    auto done = std::make_shared<std::promise<void>>();
    // The thread is detached and may outlast the test, so `what` must be a string that lives as
    // long as the program, such as a literal.
    std::thread([finished = done->get_future(), what]() mutable {
        if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        {
            std::fputs(what, stderr);
            // Ends at once without running destructors or exit handlers, which could block on the
            // step that hangs.
            std::_Exit(1);
        }
    }).detach();
    return done;
}

// Gives the first progress dialog on the screen, or null. A closed dialog can still be among the
// top-level widgets, hence isVisible().
QProgressDialog* visibleProgressDialog()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
            return dialog;
    return nullptr;
}

}    // namespace

TEST_F(TotalSegmentatorActionTest, ListsOnlyModelsAnEngineReadsAndLoadsTheFirst)
{
    auto f = std::make_unique<CtFixture>(Eigen::Vector3i{8, 8, 8}, 1);
    QComboBox* combo = f->tool.modelCombo();
    ASSERT_EQ(combo->count(), 1);
    EXPECT_EQ(combo->itemText(0), "CT Organs");
    EXPECT_FALSE(combo->isEnabled()) << "the load runs on the worker";
    EXPECT_FALSE(f->tool.infoButton()->isEnabled());
    waitForLoad(*f);
    ASSERT_TRUE(f->tool.hasModel()) << f->tool.errorLabel()->text().toStdString();
    EXPECT_TRUE(f->tool.infoButton()->isEnabled());
    EXPECT_EQ(f->tool.rowBoxes().size(), 3u);

    // Stored settings list the store again and load its first model again.
    DadoruSettings::settingsChanged.emitSignal();
    // Checked straight after the signal: the old model is dropped at once, not when the new one
    // arrives.
    EXPECT_FALSE(f->tool.hasModel());
    EXPECT_FALSE(f->tool.infoButton()->isEnabled()) << "no credits while no model is loaded";
    waitForLoad(*f);
    EXPECT_TRUE(f->tool.hasModel());

    // Two loads asked for before either result arrived: the latest wins, nothing reports an internal error.
    f->tool.selectModel(0);
    f->tool.selectModel(0);
    waitForLoad(*f);
    // The first result may come in after the combo is enabled. These extra rounds let it arrive,
    // so a stale result that did damage would show.
    for (int i = 0; i < 50; ++i)
        QCoreApplication::processEvents();
    EXPECT_TRUE(f->tool.hasModel());
    EXPECT_TRUE(f->tool.errorLabel()->isHidden()) << f->tool.errorLabel()->text().toStdString();

    TestSupport::renderForReview(*f->page, "ct-tool-loaded");
}

TEST_F(TotalSegmentatorActionTest, EmptyStoreShowsTheSettingsHintAndDisablesTheMapping)
{
    setModelsFolder(m_models.path().toStdString() + "/absent");
    CtFixture f(Eigen::Vector3i{8, 8, 8}, 1);
    EXPECT_EQ(f.tool.modelCombo()->count(), 0);
    EXPECT_EQ(f.tool.errorLabel()->text(),
              "An error occurred while retrieving AI Models. Please go to Settings > Application > AI Models to download required models.");
    // isHidden() asks about the label itself, so the answer does not depend on the page being on
    // the screen.
    EXPECT_FALSE(f.tool.errorLabel()->isHidden());
    EXPECT_FALSE(f.tool.autoFillButton()->isEnabled());
    EXPECT_FALSE(f.tool.infoButton()->isEnabled());
}

TEST_F(TotalSegmentatorActionTest, CompatibilityNeedsOneFrameAndAnActiveLabelLayer)
{
    CtFixture f(Eigen::Vector3i{8, 8, 8}, 2);
    EXPECT_FALSE(f.tool.isDataSetCompatible(*f.dataSet));
    EXPECT_TRUE(f.tool.areActiveLayersCompatible());
    f.tools.project->activePixelwise.reset();
    EXPECT_FALSE(f.tool.areActiveLayersCompatible());
    EXPECT_TRUE(f.tool.isProjectCompatible());
    EXPECT_FALSE(f.tool.isProjectCompatible(Flags<Project::ProjectType>(Project::ProjectType(0x10)), true));
}

// Auto-fill, run on 64^3 with Spleen locked and a region, against numpy's write-back of the python3-torch
// prediction; one undo restores every voxel.
TEST_F(TotalSegmentatorActionTest, RunWritesThePredictionInsideTheRegionAroundLockedLabels)
{
    auto f = std::make_unique<CtFixture>(Eigen::Vector3i{64, 64, 64}, 1);
    // The new name is announced before the test waits for the load, so auto-fill later works with
    // "Lung ULL" and has to match it to lung_upper_lobe_left.
    f->tools.project->pixelwiseLayers[0]->types()[1].name = "Lung ULL";
    f->tools.project->layersChanged.emitSignal();
    waitForLoad(*f);
    ASSERT_TRUE(f->tool.hasModel()) << f->tool.errorLabel()->text().toStdString();

    auto const& toys = TestSupport::ToyModels::get();
    std::vector<float> const input = toys.input(TestSupport::ToyModels::cube);
    auto* voxels = static_cast<std::int16_t*>(f->dataSet->image->mem(0)->data());
    std::uint8_t* labels = f->labels(0);
    std::size_t const count = f->voxelCount();
    for (std::size_t i = 0; i < count; ++i)
    {
        // The network scales by 0.01, so its input is stored times 100: 0.257 becomes 25.7 and is
        // rounded to 26, which the network reads as 0.26. Python is given the rounded voxels too,
        // so rounding makes no difference.
        voxels[i] = std::int16_t(std::lround(input[i] * 100.0f));
        labels[i] = std::uint8_t(i % 3 == 0 ? 0 : i % 3 == 1 ? 1 : 2);
    }
    f->undo.recordUndoLevel("Paint", {});
    std::vector<std::uint8_t> const before(labels, labels + count);
    f->state.labelMapSettings.locked[2] = true;
    // Leaves x 2 to 63, y 0 to 60 and z 1 to 63, the same box that the Python code below writes as
    // [1:64, 0:61, 2:64] in z, y, x order.
    f->tools.descriptor->viewerMetadata.roiLower = {2, 0, 1};
    f->tools.descriptor->viewerMetadata.roiUpper = {0, 3, 0};

    f->tool.autoFillButton()->click();
    std::vector<QString> chosen;
    for (QComboBox* box : f->tool.rowBoxes())
        chosen.push_back(box->currentText());
    // The third label matches no class of the network and so stays on Ignore.
    EXPECT_EQ(chosen, (std::vector<QString>{"lung_upper_lobe_left", "spleen", "Ignore"}));
    ASSERT_TRUE(f->tool.runButton()->isEnabled());
    TestSupport::renderForReview(*f->page, "ct-tool-mapped");

    TestSupport::RecordedBoxes boxes;
    f->tool.runButton()->click();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();

    QTemporaryDir work;
    TestSupport::writeBytes(work.filePath("image.i16"), voxels, count * 2);
    TestSupport::writeBytes(work.filePath("labels.u8"), before.data(), count);
    // by_pred turns class 1 into label 1 and class 2 into label 2, and gives -1 for the rest. At
    // -1, a voxel with a mapped label is cleared and another keeps its label: class 0 over label 1
    // gives 0, while over an unmapped label nothing changes. Locked label 2 is put back next, and
    // the region is cut out last.
    auto const reference = TestSupport::runPython(
        "import numpy as np, sys, torch\n"
        "d = sys.argv[2]\n"
        "img = np.fromfile(d + '/image.i16', np.int16).reshape(64, 64, 64).astype(np.float32) * np.float32(0.01)\n"
        "net = torch.jit.load(sys.argv[1])\n"
        "with torch.no_grad():\n"
        "    pred = net(torch.from_numpy(img)[None, None])[0].numpy().argmax(axis=0).astype(np.uint8)\n"
        "cur = np.fromfile(d + '/labels.u8', np.uint8).reshape(64, 64, 64)\n"
        "by_pred = np.full(256, -1, np.int16); by_pred[1] = 1; by_pred[2] = 2\n"
        "mapped = np.zeros(256, bool); mapped[[1, 2]] = True\n"
        "new = np.take(by_pred, pred)\n"
        "new = np.where(new >= 0, new, np.where(np.take(mapped, cur), 0, cur)).astype(np.uint8)\n"
        "new = np.where(cur == 2, cur, new)\n"
        "out = cur.copy()\n"
        "out[1:64, 0:61, 2:64] = new[1:64, 0:61, 2:64]\n"
        "out.tofile(d + '/expected.u8')\n",
        {toys.path("toy.pt"), work.path()});
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    std::vector<std::uint8_t> const expected = TestSupport::readBytes(work.filePath("expected.u8"));
    std::vector<std::uint8_t> const after(labels, labels + count);
    ASSERT_EQ(after.size(), expected.size());
    // Counts the differences instead of comparing the vectors, so a failure prints one number and
    // not 262144 voxels.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < count; ++i)
        differing += after[i] != expected[i];
    EXPECT_EQ(differing, 0u);
    EXPECT_NE(after, before);

    EXPECT_EQ(f->undo.levelNames(0).back(), "Automatic Segmentation");
    f->undo.previous();
    EXPECT_EQ(std::vector<std::uint8_t>(f->labels(0), f->labels(0) + count), before);
}

TEST_F(TotalSegmentatorActionTest, RegionThatLeavesNothingIsRefusedAndChangesNothing)
{
    auto f = makeTool();
    ASSERT_TRUE(f->tool.hasModel());
    f->tool.autoFillButton()->click();
    // The margins add up to 70 on a side of 64 voxels, so no voxel is left between them.
    f->tools.descriptor->viewerMetadata.roiLower = {40, 0, 0};
    f->tools.descriptor->viewerMetadata.roiUpper = {30, 0, 0};
    std::uint8_t* labels = f->labels(0);
    // With label 1 everywhere, a single voxel written with another value makes the count below
    // fall short.
    std::fill(labels, labels + f->voxelCount(), 1);
    TestSupport::RecordedBoxes boxes;
    f->tool.runButton()->click();
    ASSERT_EQ(boxes.shown.size(), 1u);
    // rfind from position 0 finds only a match at the very start, so this checks the beginning and
    // leaves the rest of the text free.
    EXPECT_EQ(boxes.shown[0].rfind("Error in Run Segmentation: The region of interest (margins 40 0 0 / 30 0 0)", 0), 0u) << boxes.shown[0];
    EXPECT_EQ(std::count(labels, labels + f->voxelCount(), 1), std::ptrdiff_t(f->voxelCount()));
}

TEST_F(TotalSegmentatorActionTest, AModelThatLoadsWithoutEndIsCanceledOrPassedOverAndClosingDoesNotWaitForIt)
{
    // A store with a model that never ends loading (its __setstate__ loops) beside the toy network.
    QTemporaryDir store;
    auto const made = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/ml/make_hostile_models.py", store.path()}, {}, 300000);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    writeFile(store.filePath("loop.yaml"), "Engine: torch\nModelFile: loop.pt\nNames:\n  Prediction: [liver]\n");
    QFile::copy(path("ct.pt"), store.filePath("ct.pt"));
    QFile::copy(path("ct.yaml"), store.filePath("ct.yaml"));
    for (auto const& [name, model, config] : {std::tuple{"Looping", "loop.pt", "loop.yaml"}, std::tuple{"CT Organs", "ct.pt", "ct.yaml"}})
        ASSERT_TRUE(ModelsManager::addModelToJsonFile(TestSupport::storedRecord(QDir(store.path()), name, model, config),
                                                      Filesystem::Path(store.path().toStdString())));
    setModelsFolder(store.path().toStdString());

    auto f = std::make_unique<CtFixture>(Eigen::Vector3i{8, 8, 8}, 1);
    QComboBox* combo = f->tool.modelCombo();
    ASSERT_EQ(combo->count(), 2);
    int const looping = combo->findText("Looping"), organs = combo->findText("CT Organs");
    ASSERT_TRUE(looping >= 0 && organs >= 0);
    // The tool already loads one of the two models. Choosing Looping makes it the one that loads;
    // if it is the current entry, the combo emits nothing and its load is running anyway.
    combo->setCurrentIndex(looping);
    EXPECT_FALSE(combo->isEnabled());
    ASSERT_FALSE(f->tool.cancelLoadButton()->isHidden()) << "a load offers Cancel";
    f->tool.cancelLoadButton()->click();
    waitForLoad(*f);
    // waitForLoad() also returns when its time is up, so this tells a canceled load from one that
    // still runs.
    ASSERT_TRUE(combo->isEnabled());
    EXPECT_FALSE(f->tool.hasModel());
    EXPECT_EQ(f->tool.errorLabel()->text(), "Loading the model was canceled.");
    EXPECT_TRUE(f->tool.cancelLoadButton()->isHidden());

    // Another model chosen while one loads without end: the latest chosen loads.
    f->tool.selectModel(looping);
    // The combo is disabled during the load, but that stops the user and not setCurrentIndex().
    combo->setCurrentIndex(organs);
    waitForLoad(*f);
    ASSERT_TRUE(f->tool.hasModel()) << f->tool.errorLabel()->text().toStdString();

    // Closing the tool while a model loads without end: the load is stopped, not waited for. A closing that waits
    // ends the test program with a message rather than hanging it.
    combo->setCurrentIndex(looping);
    auto closed = std::make_shared<std::promise<void>>();
    std::thread([done = closed->get_future()]() mutable {
        if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        {
            std::fputs("Closing the tool waited on a model that loads without end\n", stderr);
            std::_Exit(1);
        }
    }).detach();
    f.reset();
    closed->set_value();
}

// Run clicked with the mouse on a model that runs without end, and the progress dialog's Cancel clicked with the mouse
// while it runs: no label changes, no box shows, and a second Run (on a volume the model labels) writes its labels.
TEST_F(TotalSegmentatorActionTest, CancelOfARunThatDoesNotEndChangesNoLabelAndTheNextRunWorks)
{
    QTemporaryDir store;
    auto const made = TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/sdk/ml/make_hostile_models.py", store.path()}, {}, 300000);
    ASSERT_EQ(made.exitCode, 0) << made.output;
    writeFile(store.filePath("spin.yaml"), "Engine: torch\nModelFile: spin-positive.pt\nNames:\n  Prediction: [liver, spleen]\n");
    ASSERT_TRUE(ModelsManager::addModelToJsonFile(TestSupport::storedRecord(QDir(store.path()), "Spinning", "spin-positive.pt", "spin.yaml"),
                                                  Filesystem::Path(store.path().toStdString())));
    setModelsFolder(store.path().toStdString());

    auto f = std::make_unique<CtFixture>(Eigen::Vector3i{16, 16, 16}, 1);
    // This model loads normally; what does not end is its run on a volume with positive voxels, so
    // the load can be awaited as usual.
    waitForLoad(*f);
    ASSERT_TRUE(f->tool.hasModel()) << f->tool.errorLabel()->text().toStdString();
    f->tool.autoFillButton()->click();
    ASSERT_TRUE(f->tool.runButton()->isEnabled());
    std::size_t const count = f->voxelCount();
    auto* voxels = static_cast<std::int16_t*>(f->dataSet->image->mem(0)->data());
    std::fill(voxels, voxels + count, std::int16_t(100));
    std::uint8_t* labels = f->labels(0);
    for (std::size_t i = 0; i < count; ++i)
        labels[i] = std::uint8_t(i % 3);
    std::vector<std::uint8_t> const before(labels, labels + count);
    auto const levelsBefore = f->undo.levelNames(0);
    // Clicks at system level need a window that is really on the screen, so the test waits until
    // it is exposed.
    f->page->show();
    ASSERT_TRUE(TestSupport::waitUntil([&f] { return f->page->windowHandle() && f->page->windowHandle()->isExposed(); }));

    TestSupport::RecordedBoxes boxes;
    // Cancel is clicked once the dialog has shown a while, with the model running in its process.
    bool canceled = false;
    QTimer canceller;
    canceller.setInterval(1000);
    // The run blocks inside the click below, and this timer fires from the event loop that runs
    // meanwhile. A tick that finds no dialog does nothing, and the next one tries again a second
    // later.
    QObject::connect(&canceller, &QTimer::timeout, [&] {
        QProgressDialog* const dialog = visibleProgressDialog();
        if (auto* cancel = dialog ? dialog->findChild<QPushButton*>() : nullptr; cancel && !canceled)
        {
            // Set and stopped before the click, so a tick that falls within it does not click a
            // second time.
            canceled = true;
            canceller.stop();
            TestSupport::placePointerOn(cancel);
            TestSupport::systemClick(cancel);
        }
    });
    canceller.start();
    // The watcher has to be running before the click, which returns when the run is over.
    auto const ran = endUnlessDoneWithinAMinute("Cancel did not stop a run that does not end\n");
    TestSupport::systemClick(f->tool.runButton());
    ran->set_value();
    // Shows that the run was stopped by Cancel; a run that failed at once would also leave the
    // labels alone.
    EXPECT_TRUE(canceled) << "the run showed no dialog with Cancel";
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
    EXPECT_EQ(visibleProgressDialog(), nullptr);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), labels));
    EXPECT_EQ(f->undo.levelNames(0), levelsBefore);
    ASSERT_TRUE(f->tool.hasModel());
    ASSERT_TRUE(f->tool.runButton()->isEnabled());

    // The model gives every voxel of a volume without a positive one the first class, "liver", which Liver is mapped
    // to: the Organs layer is Liver everywhere afterwards.
    std::fill(voxels, voxels + count, std::int16_t(0));
    auto const ranAgain = endUnlessDoneWithinAMinute("The run after a canceled one did not end\n");
    TestSupport::systemClick(f->tool.runButton());
    ranAgain->set_value();
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown.front();
    // No label is locked here, so voxels that held 0 or 2 become 1 as well and the count is the
    // full 4096.
    EXPECT_EQ(std::count(labels, labels + count, std::uint8_t(1)), std::ptrdiff_t(count));
    EXPECT_EQ(f->undo.levelNames(0).back(), "Automatic Segmentation");
}
