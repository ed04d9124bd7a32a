/*
 * Checks how a frame selector turns the chosen mode, the frame count and two spin boxes into a
 * range of frames. The tests pick a mode by its visible text, which is looked up in the combo box
 * and passed to setMode as an index. Ranges come back as zero-based inclusive pairs, while the
 * spin boxes count from one.
 */
#include "widgets/FrameSelector.h"

#include <QComboBox>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

// Five option bits, 1 + 2 + 4 + 8 + 16, for the five entries of the mode box. The value 30 lacks
// the lowest bit, which drops the first entry.
constexpr int everyMode = 31;

int entryIndex(FrameSelector const& selector, QString const& text)
{
    return selector.modeBox()->findText(text);
}

// An unknown text gives index -1 and fails the assertion. That leaves this helper before setMode,
// but the calling test runs on.
void choose(FrameSelector& selector, QString const& text)
{
    int const index = entryIndex(selector, text);
    ASSERT_GE(index, 0) << text.toStdString();
    selector.setMode(index);
}

}    // namespace

TEST(FrameSelector, OffersTheModesOfItsOptionsInFixedOrder)
{
    FrameSelector all(everyMode);
    QStringList entries;
    for (int i = 0; i < all.modeBox()->count(); ++i)
        entries << all.modeBox()->itemText(i);
    EXPECT_EQ(entries, QStringList({"Only this frame", "This frame and the next ones", "This frame and the previous ones", "A range of frames",
                                    "All frames"}));
    EXPECT_EQ(all.modeBox()->currentText(), "Only this frame");

    FrameSelector noSingle(30);
    EXPECT_EQ(noSingle.modeBox()->count(), 4);
    EXPECT_EQ(noSingle.modeBox()->currentText(), "This frame and the next ones");
}

TEST(FrameSelector, RangesFollowTheChosenModeAndTheFrameCount)
{
    FrameSelector selector(everyMode);
    // Without a size the selector is not useful, and both modes tried here give (0, 0).
    EXPECT_FALSE(selector.useful());
    choose(selector, "All frames");
    EXPECT_EQ(selector.range(0), std::make_pair(0, 0));
    choose(selector, "This frame and the next ones");
    EXPECT_EQ(selector.range(0), std::make_pair(0, 0));

    selector.setSize(10);
    EXPECT_TRUE(selector.useful());
    struct Case
    {
        char const* mode;
        std::pair<int, int> expected;
    };
    for (Case const& c : {Case{"Only this frame", {3, 3}}, Case{"This frame and the next ones", {3, 9}},
                          Case{"This frame and the previous ones", {0, 3}}, Case{"All frames", {0, 9}}})
    {
        choose(selector, c.mode);
        EXPECT_EQ(selector.range(3), c.expected) << c.mode;
    }
    choose(selector, "A range of frames");
    // Boxes 2 to 5 mean frames 1 to 4. The current frame passed in, 3, plays no part in this mode.
    selector.fromBox()->setValue(2);
    selector.toBox()->setValue(5);
    EXPECT_EQ(selector.range(3), std::make_pair(1, 4));
}

TEST(FrameSelector, RangeRowShowsOnlyForARangeOfFrames)
{
    FrameSelector selector(everyMode);
    selector.show();
    EXPECT_FALSE(selector.rangeRow()->isVisible());
    choose(selector, "A range of frames");
    EXPECT_TRUE(selector.rangeRow()->isVisible());

    // An index without an entry clears the mode to -1. The range is then (0, 0), not the current
    // frame 4.
    selector.setMode(17);
    EXPECT_EQ(selector.mode(), -1);
    EXPECT_EQ(selector.range(4), std::make_pair(0, 0));
    EXPECT_FALSE(selector.rangeRow()->isVisible());
}

TEST(FrameSelector, FinishingAnEditPullsTheOtherBoundAlong)
{
    FrameSelector selector(everyMode);
    selector.setSize(10);
    selector.fromBox()->setValue(7);
    selector.toBox()->setValue(4);
    EXPECT_EQ(selector.toBox()->value(), 4) << "no adjustment while values change";
    // Emitted by hand because setValue does not send it. The bound just edited wins: here 7 lifts
    // the upper box from 4 to 7, and further down 4 lowers the lower box from 7 to 4.
    emit selector.fromBox()->editingFinished();
    EXPECT_EQ(selector.toBox()->value(), 7);

    selector.fromBox()->setValue(7);
    selector.toBox()->setValue(4);
    emit selector.toBox()->editingFinished();
    EXPECT_EQ(selector.fromBox()->value(), 4);
    EXPECT_EQ(selector.toBox()->value(), 4);
}

TEST(FrameSelector, SetSizeIgnoresCountsBelowOneAndLimitsTheBoxes)
{
    FrameSelector selector(everyMode);
    selector.setSize(10);
    selector.toBox()->setValue(8);
    for (int count : {0, -3})
    {
        selector.setSize(count);
        EXPECT_TRUE(selector.useful()) << count;
        EXPECT_EQ(selector.toBox()->maximum(), 10) << count;
    }
    // The new maximum of 1 also clamps the 8 that the upper box still holds.
    selector.setSize(1);
    EXPECT_FALSE(selector.useful());
    EXPECT_EQ(selector.fromBox()->maximum(), 1);
    EXPECT_EQ(selector.toBox()->maximum(), 1);
    EXPECT_EQ(selector.toBox()->value(), 1);
}
