/*
 * Runs label map propagation on a disc that moves at a known speed, so the right result for each
 * frame can be computed and compared. The fixture labels frame 0 and leaves the others empty; the
 * tests then start the tool by its button or by run() and read status and propagated frames from
 * lastRun(). Frame types in the label map's FrameInfoDataComponent tell hand-drawn from propagated
 * labels, and both the result and the messages depend on them.
 */
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "segmentation/DataSetPropagationAlgorithm.h"
#include "segmentation/LabelMapPropagationAction.h"
#include "tests/support/BlobPhantoms.h"
#include "tests/support/RecordedDialogs.h"
#include "tests/tools/gui/SingleToolFixture.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QPushButton>
#include <QSpinBox>

#include <cstring>

namespace Ombrelix {
namespace {

/// The tool on 4 frames of 48 x 48 showing a disc that moves 2 voxels per frame; frame 0's label map holds the
/// disc as Liver (1), drawn by hand.
struct PropagationFixture : TestSupport::SingleToolFixture<LabelMapPropagationAction>
{
    // Takes a display for tests that have to react to its updates. The display must outlive the
    // fixture.
    explicit PropagationFixture(GUI::RadiologyDisplay* display = nullptr) : SingleToolFixture({48, 48, 1}, 4, display)
    {
        for (int frame = 0; frame < 4; ++frame)
        {
            // The centre is at x = 16, 18, 20 and 22 for frames 0 to 3.
            auto ball = TestSupport::ballImage({48, 48, 1}, {16.0 + 2 * frame, 24, 0}, 7);
            auto& image = *dataSet->image->mem(frame)->typed<std::int16_t>();
            // Copied voxel by voxel because the phantom's values are converted to the 16-bit type
            // of the dataset.
            for (std::size_t i = 0; i < image.elementCount(); ++i)
                image[i] = std::int16_t((*ball)[i]);
        }
        auto const truth = TestSupport::ballLabels({48, 48, 1}, {16, 24, 0}, 7);
        // The element count serves as the byte count, which holds because labels take one byte
        // each.
        std::memcpy(labels(0), truth->pointer(), truth->elementCount());
        // The raw copy sets no flag, so frame 0 is marked as labelled by hand; the button state
        // depends on it.
        dataSet->pixelwise()->setHasData(0, true, false);
        dataSet->image->setFocus(0);
        // The tool was built before the labels were there, so its button has to be worked out
        // again.
        tool.updatePropagationButton();
    }
    QPushButton* button() const { return tool.form().ButtonRunPropagation; }
};

TEST(LabelMapPropagationAction, ButtonStateAndTooltip)
{
    struct Row
    {
        bool labelsChosen, framesAvailable, labelled;
        bool enabled;
        char const* toolTip;
    };
    // The rows also fix which reason wins: with everything missing, the tool tip names the labels
    // and not the frames.
    for (Row const& row : {Row{false, true, true, false, "No labels selected."}, Row{true, false, true, false, "No frames to propagate to."},
                           Row{false, false, false, false, "No labels selected."}, Row{true, true, false, false, "This frame does not have labels."},
                           Row{true, true, true, true, ""}})
    {
        PropagationButtonState const state = propagationButtonState(row.labelsChosen, row.framesAvailable, row.labelled);
        EXPECT_EQ(state.enabled, row.enabled);
        EXPECT_EQ(state.toolTip, row.toolTip);
    }

    PropagationFixture f;
    EXPECT_TRUE(f.button()->isEnabled());
    // From the first frame, direction 1 has nowhere to go, although labels are chosen and present.
    f.tool.form().comboBoxDirection->setCurrentIndex(1);
    EXPECT_EQ(f.button()->toolTip(), "No frames to propagate to.");
    f.tool.form().comboBoxDirection->setCurrentIndex(0);
    // Frame 3 is the last one and has no labels either; the missing target frames are reported
    // first.
    f.dataSet->image->setFocus(3);
    EXPECT_EQ(f.button()->toolTip(), "No frames to propagate to.");
    f.dataSet->image->setFocus(1);
    EXPECT_EQ(f.button()->toolTip(), "This frame does not have labels.");
    f.dataSet->image->setFocus(0);
    // Row 0 alone does not count as a chosen label.
    f.state.labelMapSettings.active = {0};
    f.state.labelMapSettings.changed.emitSignal();
    EXPECT_EQ(f.button()->toolTip(), "No labels selected.");
    EXPECT_FALSE(f.button()->isEnabled());
}

TEST(LabelMapPropagationAction, RunMarksThePropagatedFramesUnderOneUndoLevel)
{
    PropagationFixture f;
    TestSupport::RecordedDialogs dialogs;
    f.button()->click();
    EXPECT_TRUE(dialogs.seen().empty());
    ASSERT_NE(f.tool.lastRun(), nullptr);
    EXPECT_EQ(f.tool.lastRun()->status(), 0);
    EXPECT_EQ(f.tool.lastRun()->propagatedFrames(), (std::vector<std::size_t>{1, 2, 3}));
    auto const* frames = f.dataSet->pixelwise()->labelMap->components().get<FrameInfoDataComponent>();
    for (std::size_t frame : {1u, 2u, 3u})
        EXPECT_EQ(frames->frameType(frame), FrameInfoDataComponent::Type::Propagated) << frame;
    EXPECT_EQ(f.undo.levelNames(0).back(), "Propagate Label Map");
    // Three steps of 2 voxels take the centre from x = 16 to 22, where the labels of frame 3
    // should be.
    auto const truth = TestSupport::ballLabels({48, 48, 1}, {22, 24, 0}, 7);
    TypedImage<std::uint8_t> const& last = *f.dataSet->pixelwise()->labelMap->mem(3)->typed<std::uint8_t>();
    // Labels copied without following the motion would reach a Dice value of only about 0.5, so
    // 0.9 shows that the disc was tracked.
    EXPECT_GE(TestSupport::dice(last, *truth), 0.9);
}

TEST(LabelMapPropagationAction, ADatasetClosedDuringTheRunStopsItAndIsNeverTouchedAgain)
{
    // Declared before the fixture, so it is destroyed after the tool that uses it.
    GUI::RadiologyDisplay display;
    PropagationFixture f(&display);
    // Once the first frame is shown, the window replaces the dataset from the progress dialog's event loop (a switch,
    // a lock change or a deletion from the server), as the tool panel and the project do.
    bool queued = false;
    bool gone = false;
    auto switchAway = display.updateRequested.connect([&] {
        // The queued flag is tested first: once the switch is under way the dataset may be gone,
        // and the short circuit keeps this handler from touching it.
        if (queued || f.dataSet->image->focus() != 1)
            return;
        queued = true;
        // Queued and not called directly, so the dataset goes when the event loop gets control
        // during the run, not in the middle of the display's signal.
        QMetaObject::invokeMethod(f.button(), [&] {
            gone = true;
            // Tool and undo let go of the dataset before the project gives it up in the last step.
            f.tool.dataSet = nullptr;
            f.tool.dataSetChanged();
            f.undo.dataSet = nullptr;
            f.undo.dataSetChanged();
            f.tools.project->takeCurrentDataSet().reset();
        }, Qt::QueuedConnection);
    });
    TestSupport::RecordedDialogs dialogs;
    f.button()->click();
    // Later display updates must not reach the handler, which refers to local variables.
    switchAway->disconnect();
    // Without this check the test could pass although the switch had not taken place.
    ASSERT_TRUE(gone);
    EXPECT_TRUE(dialogs.seen().empty()) << "neither \"interrupted\" nor an error: the window says why the dataset went";
    ASSERT_NE(f.tool.lastRun(), nullptr);
    EXPECT_EQ(f.tool.lastRun()->status(), DataSetPropagationAlgorithm::statusCancelled);
    EXPECT_EQ(f.tool.lastRun()->propagatedFrames(), std::vector<std::size_t>{1}) << "no frame after the dataset went";
}

TEST(LabelMapPropagationAction, OutcomeMessages)
{
    PropagationFixture f;
    // Status 2 from a frame that was itself propagated says nothing; from a frame drawn by hand it explains.
    f.tool.form().comboBoxDirection->setCurrentIndex(2);
    // An empty reference frame leaves nothing to propagate.
    std::memset(f.labels(0), 0, 48 * 48);
    f.dataSet->pixelwise()->labelMap->get(0)->setDirtyMem();
    f.dataSet->pixelwise()->labelMap->components().getOrCreate<FrameInfoDataComponent>().addFrame(0, FrameInfoDataComponent::Type::Manual);
    {
        TestSupport::RecordedDialogs dialogs;
        // Called directly, because the button is no way in for a frame without labels.
        f.tool.run();
        ASSERT_EQ(dialogs.seen().size(), 1u);
        EXPECT_TRUE(dialogs.seen()[0].contains("This propagation is not possible.")) << dialogs.seen()[0].toStdString();
    }
    // The focus frame holds labels that came from an earlier propagation: it is no reference.
    auto const truth = TestSupport::ballLabels({48, 48, 1}, {16, 24, 0}, 7);
    std::memcpy(f.labels(0), truth->pointer(), truth->elementCount());
    f.dataSet->pixelwise()->labelMap->get(0)->setDirtyMem();
    // Frame 0 is entered again, now as Propagated; the type decides whether status 2 is explained
    // to the user.
    f.dataSet->pixelwise()->labelMap->components().getOrCreate<FrameInfoDataComponent>().addFrame(0, FrameInfoDataComponent::Type::Propagated);
    {
        TestSupport::RecordedDialogs dialogs;
        f.tool.run();
        EXPECT_EQ(f.tool.lastRun()->status(), 2);
        EXPECT_TRUE(dialogs.seen().empty());
    }
}

TEST(LabelMapPropagationAction, SettingsFromAProjectAreClampedToTheWidgets)
{
    PropagationFixture f;
    Properties settings;
    // Each of the three values is out of range: 100000 becomes 9999, 0 becomes 2, and algorithm 7
    // ends at index 2.
    settings.setParam("maxIterations", 100000);
    settings.setParam("halfKernelSize", 0);
    settings.setParam("algorithm", 7);
    f.tool.configure(&settings);
    EXPECT_EQ(f.tool.form().spinBoxIterations->value(), 9999);
    EXPECT_EQ(f.tool.form().spinBoxSmoothing->value(), 2);
    EXPECT_EQ(f.tool.form().comboBoxAlgorithm->currentIndex(), 2);
    // The settings hold no value for the levels, so the widget keeps its 3.
    EXPECT_EQ(f.tool.form().spinBoxLevels->value(), 3);
}

}    // namespace
}    // namespace Ombrelix
