/*
 * Drives the interactive segmentation tool on a small synthetic dataset and checks its label map,
 * undo levels, progress bar and dialogs. A fixture paints a scribble and background seeds into raw
 * label memory, and the tests then compute, accept, save, export, import or leave the tool.
 * Computations end asynchronously, so tests wait for the watershed tool to be idle before relying
 * on its state. Dialog answerers are nested: the one installed last answers, and its destructor
 * brings the previous one back.
 */
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/seg/Brush.h"
#include "sdk/seg/WatershedTool.h"
#include "segmentation/InteractiveSegAction.h"
#include "sdk/qt/DialogSeam.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/support/SystemInput.h"
#include "tests/support/TestSupport.h"
#include "tests/tools/gui/SingleToolFixture.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Ombrelix {
namespace {

// Label map value that marks a background seed. It lies above 250, the highest value an imported
// label map may hold, so no imported label can be taken for a seed.
constexpr std::uint8_t seed = 253;

/// Ends a running delay as its running out would, at once: the test, not the machine's speed, says when it runs out.
void runOut(QTimer& delay)
{
    // A delay that was not started stays silent, so a test may call this without knowing whether
    // the tool started one.
    if (!delay.isActive())
        return;
    // Stopped before the signal goes out, so the same delay cannot also fire later from the event
    // loop.
    delay.stop();
    // Called by name because QTimer's timeout signal is private to emit. In the timer's own thread
    // the connected slots have run when this returns.
    QMetaObject::invokeMethod(&delay, "timeout");
}

/// The tool on a 32 x 32 x 1 dataset of two frames showing a bright disc; frame 0's label map holds a scribble of
/// Liver (1) in the disc and background seeds along the left and right borders.
/// Declines every box, also the question of the tool's deactivation when a fixture ends with a result pending.
struct DeclineBoxes
{
    // Held in a base of its own, so that it is installed before the tool exists and still answers
    // while the tool is torn down.
    TestSupport::RecordedDialogs declined{QMessageBox::No};
};

// The order of the bases matters: DeclineBoxes is built first and destroyed last, so a question
// asked in the destructor of SingleToolFixture still gets its No.
struct SegFixture : DeclineBoxes, TestSupport::SingleToolFixture<InteractiveSegAction>
{
    SegFixture() : SingleToolFixture({32, 32, 1}, 2)
    {
        dataSet->image->setFocus(0);
        for (int frame = 0; frame < 2; ++frame)
        {
            auto& image = *dataSet->image->mem(frame)->typed<std::int16_t>();
            // Disc of radius 8 around (14, 16). Voxel (14, 10) is 6 away and gets 500, voxel (26,
            // 16) is 12 away and gets 0; the accept test looks at both.
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x)
                    image.setValue(std::hypot(x - 14, y - 16) < 8 ? 500 : 0, x, y);
        }
        // Raw access to the map: voxel (x, y) is at x + 32 * y, and no dirty mark or timestamp
        // follows from writing here.
        std::uint8_t* map = labels(0);
        // Five voxels, x = 12 to 16 in row 16. The export and save tests count on exactly these 5.
        for (int x = 12; x <= 16; ++x)
            map[x + 32 * 16] = 1;
        // Columns 0 and 31 of 32 rows make 64 seeds, the number that later expectations use.
        for (int y = 0; y < 32; ++y)
            map[32 * y] = map[31 + 32 * y] = seed;
    }

    /// Runs one computation through the run button and lets its reports arrive.
    void runOnce()
    {
        // The run that activation started (without seeds yet) ends first.
        ASSERT_TRUE(TestSupport::eventually([&] { return tool.watershedTool()->isIdle(); }));
        // Handles what the first run left in the event queue, so that its late reports are not
        // mixed with those of the run started next.
        QCoreApplication::processEvents();
        tool.runButton()->click();
        // Waits for the button to pop up as well as for the tool to be idle. A failed ASSERT
        // leaves just this helper, so the calling test goes on and fails at its own checks.
        ASSERT_TRUE(TestSupport::eventually([&] { return !tool.runButton()->isChecked() && tool.watershedTool()->isIdle(); }));
        QCoreApplication::processEvents();
    }
    // Counts the seeds in one frame's label map. std::count returns a signed number; the cast lets
    // it be compared with unsigned literals such as 64u.
    std::size_t seeds(int frame) const { return std::size_t(std::count(labels(frame), labels(frame) + 32 * 32, seed)); }
};

TEST(InteractiveSegAction, AcceptingACompletedRunRecordsOneLevelAndKeepsTheSeeds)
{
    SegFixture f;
    // With auto-run off, the result under test comes from the run button and not from a delayed
    // start.
    f.tool.autoRunBox()->setChecked(false);
    // Without a result accepting writes nothing and records nothing.
    EXPECT_FALSE(f.tool.acceptSegmentation());
    // The empty check comes first because back() must not be called on an empty list.
    EXPECT_TRUE(f.undo.levelNames(0).empty() || f.undo.levelNames(0).back() != "Interactive Segmentation");

    f.runOnce();
    EXPECT_EQ(f.tool.progressBar()->format(), "Completed");
    EXPECT_TRUE(f.tool.acceptButton()->isEnabled());
    EXPECT_TRUE(f.tool.resultPending());
    // Taken after the run and before accepting, so the difference of one belongs to the accept
    // click alone.
    std::size_t const before = f.undo.levelNames(0).size();
    f.tool.acceptButton()->click();
    ASSERT_EQ(f.undo.levelNames(0).size(), before + 1);
    EXPECT_EQ(f.undo.levelNames(0).back(), "Interactive Segmentation");
    // Three probes of the written result: the scribble keeps its label, (14, 10) in the disc was
    // unlabelled and is now filled, and (26, 16) outside the disc stays 0 rather than getting a
    // background value.
    EXPECT_EQ(f.labels(0)[14 + 32 * 16], 1);
    EXPECT_EQ(f.labels(0)[14 + 32 * 10], 1);
    EXPECT_EQ(f.labels(0)[26 + 32 * 16], 0);
    // Accepting leaves all 64 seeds in place, so the user can refine and run again.
    EXPECT_EQ(f.seeds(0), 64u);
    EXPECT_TRUE(f.dataSet->pixelwise()->hasData()[0]);
}

TEST(InteractiveSegAction, AnAcceptedResultIsNotOfferedAgain)
{
    SegFixture f;
    // Auto-run has to be on here: the test is about accepting not leading to a new computation
    // through the delay.
    ASSERT_TRUE(f.tool.autoRunBox()->isChecked());
    f.runOnce();
    ASSERT_TRUE(f.tool.acceptButton()->isEnabled());
    TestSupport::clickOn(f.tool.acceptButton());
    EXPECT_EQ(f.undo.levelNames(0).back(), "Interactive Segmentation");
    // Were the auto-run delay started, it runs out, and a run it would start ends.
    runOut(f.tool.autoRunTimer());
    ASSERT_TRUE(TestSupport::eventually([&] { return f.tool.watershedTool()->isIdle(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.tool.acceptButton()->isEnabled());
    EXPECT_FALSE(f.tool.resultPending());

    // A recorder of its own, so that it holds just the boxes of this deactivation.
    TestSupport::RecordedDialogs dialogs(QMessageBox::No);
    f.tool.active = false;
    f.tool.deactivate();
    // The streamed part is evaluated on failure alone, when the list has a first entry, so the
    // index is valid.
    EXPECT_TRUE(dialogs.seen().empty()) << dialogs.seen()[0].toStdString();
    // Brings the tool back to its active state, as the fixture's teardown deactivates it again.
    f.tool.active = true;
    f.tool.activate();
}

TEST(InteractiveSegAction, StopReasonsShowOnTheProgressBar)
{
    // A stop reason with the progress bar format and the accept button state it must lead to.
    struct Row
    {
        int reason;
        char const* format;
        bool accept;
    };
    SegFixture f;
    // Reasons are fed straight into stopped(), without a computation. Reason 0 alone offers a
    // result and fills the bar to 100; reason 3 goes back to the plain percentage, where Qt
    // replaces %p by the number.
    for (Row const& row : {Row{0, "Completed", true}, Row{1, "Need background seeds", false}, Row{2, "Need at least 2 labels", false},
                           Row{3, "%p%", false}, Row{4, "Unknown error?", false}})
    {
        // Reset for each row, so that an enabled button can come from this row's reason and not
        // from an earlier one.
        f.tool.acceptButton()->setEnabled(false);
        f.tool.stopped(row.reason);
        EXPECT_EQ(f.tool.progressBar()->format(), row.format) << row.reason;
        EXPECT_EQ(f.tool.acceptButton()->isEnabled(), row.accept) << row.reason;
        EXPECT_EQ(f.tool.progressBar()->value(), row.accept ? 100 : 0) << row.reason;
    }
    // A number outside the table falls back to the same text as reason 4.
    f.tool.stopped(9);
    EXPECT_EQ(f.tool.progressBar()->format(), "Unknown error?");
}

TEST(InteractiveSegAction, ThreeQuickStrokesStartOneComputation)
{
    SegFixture f;
    // The computation begun by activation has to be over before the counter below is connected, or
    // the test would not start from rest.
    ASSERT_TRUE(TestSupport::eventually([&] { return f.tool.watershedTool()->isIdle(); }));
    // The auto-run delay is the test's: it runs out when the test says so, however slowly the machine goes.
    QTimer& delay = f.tool.autoRunTimer();
    // The largest interval, nearly 25 days in milliseconds, keeps the delay from running out by
    // itself while the strokes are made.
    delay.setInterval(std::numeric_limits<int>::max());
    int starts = 0;
    f.tool.watershedTool()->computationStarted.connect(nullptr, [&] { ++starts; });
    for (int stroke = 0; stroke < 3; ++stroke)
    {
        // The brush signals are emitted directly; no voxel is painted, as the delay depends on the
        // signals alone.
        f.tool.brush()->strokeStarted.emitSignal();
        f.tool.brush()->strokeFinished.emitSignal();
        EXPECT_TRUE(delay.isActive()) << "each stroke starts the delay anew, stroke " << stroke;
        // Gives a start that was queued by the stroke the chance to happen, so that the zero below
        // means something.
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(starts, 0);
    // The delay runs out once, after the last stroke.
    runOut(delay);
    // Checked without waiting, since runOut() delivers the timeout directly and the start follows
    // within that call.
    EXPECT_EQ(starts, 1);
}

TEST(InteractiveSegAction, SeedsNeverReachASaveAndLeaveWithTheTool)
{
    SegFixture f;
    QTemporaryDir folder;
    // The project is pointed at the temporary folder before the storage path is asked for.
    f.tools.project->settings.path = folder.path();
    QString const stored = f.dataSet->pixelwise()->descriptorData()->dataPath();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(stored).path()));
    // Ten seeds on the frame out of focus, so that the save has to clear more than the current
    // one.
    std::memset(f.labels(1), seed, 10);
    // Writing through the raw pointer told nobody, so the dirty mark, the data flags and the
    // timestamp are updated by hand before saving.
    f.dataSet->pixelwise()->labelMap->get(1)->setDirtyMem();
    f.dataSet->pixelwise()->refreshFlagsByHistogram();
    f.dataSet->pixelwise()->incrementDataTimestamp();
    Utils::Expected<void> const saved = f.dataSet->save(nullptr);
    ASSERT_TRUE(saved) << saved.error();
    // The save takes the seeds out of the maps in memory too: 64 from frame 0 and 10 from frame 1.
    EXPECT_EQ(f.seeds(0), 0u);
    EXPECT_EQ(f.seeds(1), 0u);
    // What reached the disk, read by the format's own reader: both frames, the scribble, no seed.
    auto const read = TestSupport::runPython(
        "import sys, numpy; sys.path.insert(0, sys.argv[-1]); from oxf_reader import read_oxf; f = read_oxf(sys.argv[-2]); "
        "v = numpy.concatenate([i.ravel() for i in f]); print(len(f), int((v == 253).sum()), int((v == 1).sum()))",
        {stored, TestSupport::sourceDir() + "/tests/support"});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    // Printed in the order frames, voxels of 253, voxels of 1: two frames, no seed, and the five
    // scribble voxels.
    EXPECT_EQ(QString::fromStdString(read.output).trimmed(), "2 0 5");

    // Seeds painted again (an undo can bring them back) go when the tool is left, on every frame.
    std::memset(f.labels(0), seed, 10);
    std::memset(f.labels(1), seed, 10);
    f.dataSet->pixelwise()->incrementDataTimestamp();
    f.tool.active = false;
    f.tool.deactivate();
    EXPECT_EQ(f.seeds(0), 0u);
    EXPECT_EQ(f.seeds(1), 0u);
    // Removing the seeds on leaving is itself an undo level, which is how they can come back.
    EXPECT_EQ(f.undo.levelNames(0).back(), "Clear Background Seeds");
    f.tool.active = true;
    f.tool.activate();
}

TEST(InteractiveSegAction, LeavingWithAPendingResultAsksAndNoKeepsTheLabelMap)
{
    SegFixture f;
    f.tool.autoRunBox()->setChecked(false);
    f.runOnce();
    ASSERT_TRUE(f.tool.resultPending());
    // Copied after the run: a pending result is not yet in the label map, so this holds the
    // scribble and the seeds.
    std::vector<std::uint8_t> const before(f.labels(0), f.labels(0) + 32 * 32);
    TestSupport::RecordedDialogs dialogs(QMessageBox::No);
    f.tool.active = false;
    f.tool.deactivate();
    ASSERT_EQ(dialogs.seen().size(), 1u);
    EXPECT_TRUE(dialogs.seen()[0].startsWith("Interactive Segmentation: The result of the interactive segmentation has not been accepted"));
    // Declining drops the result, yet the seeds still go. Voxel 512 at (0, 16) turns from 253 to
    // 0, while voxel 524 at (12, 16) keeps its 1.
    for (std::size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(f.labels(0)[i], before[i] == seed ? 0 : before[i]) << i;
    EXPECT_EQ(f.tool.progressBar()->value(), 0);
    f.tool.active = true;
    f.tool.activate();
}

TEST(InteractiveSegAction, ConfigurationReadsOnlyThePresentKeys)
{
    SegFixture f;
    f.tool.autoRunBox()->setChecked(false);
    // Holds no autoRun key. The box was unticked above, so a default applied for the missing key
    // would tick it again and show up below.
    Properties smoothingOnly;
    smoothingOnly.setParam("smoothing", true);
    f.tool.configure(&smoothingOnly);
    EXPECT_FALSE(f.tool.autoRunBox()->isChecked());
    EXPECT_TRUE(f.tool.smoothingBox()->isChecked());
    // A configuration restored while the tool is away reaches the tool built on the next activation.
    f.tool.active = false;
    f.tool.deactivate();
    f.tool.active = true;
    f.tool.activate();
    ASSERT_TRUE(f.tool.watershedTool());
    EXPECT_GT(f.tool.watershedTool()->inputSmoothing(), 0) << "the ticked Smoothing box smooths";
    Properties written;
    f.tool.configuration(&written);
    // Starts with the opposite of the expected value, so the false below must have been read from
    // the written properties.
    bool autoRun = true;
    ASSERT_TRUE(written.param("autoRun", autoRun));
    EXPECT_FALSE(autoRun);
}

/// Answers file pickers with a path and message boxes with Ok, keeping "title: text" of the boxes.
struct PickedPath
{
    // Installs itself as the answerer and keeps the one it replaces. The lambda holds `this`, so
    // the object must stay where it is until its destructor has run.
    explicit PickedPath(QString path)
    {
        previous = QtHelpers::setDialogAnswerer([this, path](QtHelpers::DialogRequest const& request) {
            QtHelpers::DialogAnswer answer;
            if (request.kind == QtHelpers::DialogRequest::Kind::MessageBox)
            {
                boxes.push_back(request.title + ": " + request.text);
                answer.code = QMessageBox::Ok;
            }
            else
                answer.paths = QStringList{path};
            return std::optional(answer);
        });
    }
    // Restores the former answerer. Nested instances must therefore end in reverse order of their
    // creation, which scopes ensure.
    ~PickedPath() { QtHelpers::setDialogAnswerer(std::move(previous)); }
    QtHelpers::DialogAnswerer previous;
    std::vector<QString> boxes;
};

TEST(InteractiveSegAction, ExportWritesTheActiveLabelOnlyOrSaysWhyNot)
{
    SegFixture f;
    ASSERT_TRUE(TestSupport::eventually([&] { return f.tool.watershedTool()->isIdle(); }));
    QTemporaryDir folder;
    QString const path = folder.filePath("liver.oxf");
    {
        // The block ends this answerer before the second one, with another path, is installed.
        PickedPath picked(path);
        f.tool.customExportAction();
        EXPECT_TRUE(picked.boxes.empty());
    }
    auto const read = TestSupport::runPython(
        "import sys, numpy; sys.path.insert(0, sys.argv[-1]); from oxf_reader import read_oxf; f = read_oxf(sys.argv[-2]); "
        "print(len(f), f[0].shape, sorted(set(f[0].ravel().tolist())), int(numpy.count_nonzero(f[0])))",
        {path, TestSupport::sourceDir() + "/tests/support"});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    // One frame although the dataset has two, and no value but 0 and 1: the 64 seeds are left out
    // and the five Liver voxels remain.
    EXPECT_EQ(QString::fromStdString(read.output).trimmed(), "1 (1, 32, 32, 1) [0, 1] 5");

    QString const unwritable = folder.filePath("missing/liver.oxf");
    PickedPath picked(unwritable);
    f.tool.customExportAction();
    ASSERT_EQ(picked.boxes.size(), 1u);
    EXPECT_EQ(picked.boxes[0], "Export failed: The labelmap could not be exported to the given path. Please check that the path exists and is writable");
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).contains("liver.oxf"));
    // A failed export must not leave a newly made folder behind.
    EXPECT_FALSE(QFileInfo::exists(folder.filePath("missing")));
}


/// Writes a label map of `frames` 32 x 32 frames of 0.5 mm, all 0 but `value` in rows 2 and 3 of the first frame.
QString writeLabelFile(QString const& path, int frames, std::uint8_t value)
{
    SharedImageSet labels;
    labels.setModality(Data::Modality::Label);
    for (int frame = 0; frame < frames; ++frame)
    {
        ImageDescriptor descriptor(PixelType::UByte, {32, 32, 1});
        descriptor.setSpacing({0.5, 0.5, 2.0}, true);
        auto image = TypedImage<std::uint8_t>::zeros(descriptor);
        // Elements 64 to 127 are rows 2 and 3, as 2 * 32 = 64 and 4 * 32 = 128. This has to happen
        // before the image is moved into the set.
        if (frame == 0)
            std::fill(image->pointer() + 64, image->pointer() + 128, value);
        labels.add(std::move(image));
    }
    // EXPECT and not ASSERT, since ASSERT can be used in functions returning void alone; after a
    // failed write the path is still returned.
    EXPECT_TRUE(OmbrelixFile(path.toStdString()).save(&labels));
    return path;
}

TEST(InteractiveSegAction, ImportGivesTheFilesVoxelsTheActiveLabelAndSparesLockedOnes)
{
    // The import finds its loaders among the registered algorithms, so this comes before it.
    IO::registerIoAlgorithms();
    SegFixture f;
    ASSERT_TRUE(TestSupport::eventually([&] { return f.tool.watershedTool()->isIdle(); }));
    QTemporaryDir folder;
    // Voxel 70 is (6, 2), inside the rows that the file fills; with label 2 locked it has to
    // survive the import.
    f.labels(0)[70] = 2;
    f.state.labelMapSettings.locked[2] = true;
    // The settings are plain fields, so the change has to be announced for listeners to take
    // notice.
    f.state.labelMapSettings.changed.emitSignal();
    std::vector<std::uint8_t> const before(f.labels(0), f.labels(0) + 32 * 32);
    std::uint64_t const edits = f.dataSet->pixelwise()->dataTimestamp();
    {
        PickedPath picked(writeLabelFile(folder.filePath("organs.oxf"), 2, 7));
        f.tool.customImportAction();
        EXPECT_TRUE(picked.boxes.empty());
    }
    for (std::size_t i = 0; i < before.size(); ++i)
    {
        // The file's value 7 becomes the active label 1 in voxels 64 to 127, including the four
        // seeds there (64, 95, 96 and 127). Voxel 70 keeps its locked 2, and what the file leaves
        // at 0 stays as it was.
        std::uint8_t const expected = i == 70 ? 2 : (i >= 64 && i < 128 ? 1 : before[i]);
        ASSERT_EQ(f.labels(0)[i], expected) << i;
    }
    EXPECT_GT(f.dataSet->pixelwise()->dataTimestamp(), edits) << "the layer counts as edited";
    EXPECT_EQ(f.undo.levelNames(0).back(), "Import Selected Label");
}

TEST(InteractiveSegAction, AnImportThatTheLoaderRefusesSaysWhyAndChangesNothing)
{
    IO::registerIoAlgorithms();
    SegFixture f;
    ASSERT_TRUE(TestSupport::eventually([&] { return f.tool.watershedTool()->isIdle(); }));
    QTemporaryDir folder;
    QString const garbage = folder.filePath("garbage.nii");
    {
        // The block closes the file, so its content is on disk before the import reads it.
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an image at all");
    }
    struct Case
    {
        QString path;
        QString reason;
    };
    // One case for each stage of refusal: a file that cannot be read, three frames against the
    // dataset's two, and the value 251, one above the limit.
    for (Case const& c : {Case{garbage, "Could not load '" + garbage + "' as label map"},
                          Case{writeLabelFile(folder.filePath("three.oxf"), 3, 1), "Imported labels are incompatible with the dataset:"},
                          Case{writeLabelFile(folder.filePath("high.oxf"), 2, 251),
                               "Cannot load label maps due to invalid values (must be between 0 and 250)."}})
    {
        std::vector<std::uint8_t> const before(f.labels(0), f.labels(0) + 32 * 32);
        std::size_t const levels = f.undo.levelNames(0).size();
        // A new answerer per case, so the single box expected below belongs to this case.
        PickedPath picked(c.path);
        f.tool.customImportAction();
        ASSERT_EQ(picked.boxes.size(), 1u) << c.path.toStdString();
        EXPECT_TRUE(picked.boxes[0].startsWith("Error in Import Label Map: Could not load the label Liver from " + c.path + ": " + c.reason))
            << picked.boxes[0].toStdString();
        EXPECT_TRUE(std::equal(before.begin(), before.end(), f.labels(0))) << c.path.toStdString();
        EXPECT_EQ(f.undo.levelNames(0).size(), levels);
    }
}

TEST(InteractiveSegAction, ExportsOfTheFocusedFrameImportBackOnTheSameDataset)
{
    IO::registerIoAlgorithms();
    SegFixture f;
    f.tool.autoRunBox()->setChecked(false);
    ASSERT_TRUE(TestSupport::eventually([&] { return f.tool.watershedTool()->isIdle(); }));
    auto const count = [&](std::uint8_t value) { return std::count(f.labels(0), f.labels(0) + 32 * 32, value); };
    // Makes one row the sole active one and announces it. Row 0 stands for the background seeds,
    // row 1 for Liver.
    auto const activate = [&](std::size_t row) {
        f.state.labelMapSettings.active = {row};
        f.state.labelMapSettings.changed.emitSignal();
    };
    QTemporaryDir folder;
    QString const liver = folder.filePath("liver.oxf");
    QString const seeds = folder.filePath("seeds.oxf");
    for (auto const& [row, path] : {std::pair{std::size_t(1), liver}, std::pair{std::size_t(0), seeds}})
    {
        activate(row);
        PickedPath picked(path);
        f.tool.customExportAction();
        ASSERT_TRUE(QFileInfo::exists(path));
    }
    // Both exports are done by now. Wiping frame 0 ensures that what is counted below came from
    // the files.
    std::fill(f.labels(0), f.labels(0) + 32 * 32, std::uint8_t(0));
    f.dataSet->pixelwise()->labelMap->get(0)->setDirtyMem();

    struct Case
    {
        std::size_t row;
        QString path;
        std::uint8_t value;
        long voxels;
        char const* undoLevel;
    };
    // Each import must bring back what its export held, 64 seeds and 5 Liver voxels, under an undo
    // level named after its kind.
    for (Case const& c : {Case{0, seeds, seed, 64, "Import Background Seeds"}, Case{1, liver, 1, 5, "Import Selected Label"}})
    {
        activate(c.row);
        // Changing the active label may set off a computation; the import waits until none is
        // running.
        ASSERT_TRUE(TestSupport::eventually([&] { return f.tool.watershedTool()->isIdle(); }));
        PickedPath picked(c.path);
        f.tool.customImportAction();
        EXPECT_TRUE(picked.boxes.empty()) << picked.boxes.front().toStdString();
        EXPECT_EQ(count(c.value), c.voxels) << c.undoLevel;
        EXPECT_EQ(f.undo.levelNames(0).back(), c.undoLevel);
    }
    EXPECT_EQ(std::count(f.labels(1), f.labels(1) + 32 * 32, std::uint8_t(0)), 32 * 32) << "the other frame is untouched";

    // A file of a third frame count fits neither the focused frame nor the dataset; the box names label and cause.
    activate(0);
    PickedPath picked(writeLabelFile(folder.filePath("three.oxf"), 3, 1));
    f.tool.customImportAction();
    ASSERT_EQ(picked.boxes.size(), 1u);
    EXPECT_TRUE(picked.boxes[0].startsWith("Error in Import Label Map: Could not load background seeds from " + folder.filePath("three.oxf") +
                                           ": Imported labels are incompatible with the dataset:"))
        << picked.boxes[0].toStdString();
}

}    // namespace
}    // namespace Ombrelix
