/*
 * Exercises the state that the annotation tools share: its defaults, its storage in a Properties
 * block, and the translation of lock flags into voxel values. A common fixture supplies a layer of
 * three labels and records the change signals, so a test can check both the values and how often
 * listeners were told. Per-label flags are indexed by the label's position in the layer, whereas
 * the locked table is indexed by voxel value.
 */
#include "sdk/core/Properties.h"
#include "tests/model/ProjectFixtures.h"
#include "tools/AnnotationActionSharedState.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

/// A shared state whose active layer has three labels, as the panel sets it up.
struct ThreeLabels
{
    // Only Liver (value 3) and Spleen (value 7) are passed in; Background takes index 0, which is
    // why the flag lists below have three entries.
    ThreeLabels()
        : layer("Organs", "OrgansLayer01",
                std::vector{TestSupport::label(1, "Liver", 3, {1, 0, 0, 1}), TestSupport::label(2, "Spleen", 7, {0, 1, 0, 1})})
    {
        state.labelMapSettings.layer = &layer;
        state.labelMapSettings.locked = {false, false, false};
        state.labelMapSettings.visible = {false, true, true};
        // Both handlers capture this, so the fixture must stay where it was built: in a copy they
        // would still write to the original.
        state.brushSettings.changed.connect([this](bool realign) { brushSignals.push_back(realign); });
        state.labelMapSettings.changed.connect([this] { ++labelSignals; });
    }

    // Declared before the state, which keeps a pointer to it, so the layer is destroyed after the
    // state.
    PixelwiseLayer layer;
    AnnotationActionSharedState state;
    std::vector<bool> brushSignals;
    int labelSignals = 0;
};

}    // namespace

TEST(SharedToolState, DefaultsAndKeysRoundTrip)
{
    AnnotationActionSharedState fresh;
    EXPECT_EQ(fresh.brushSettings.radius, 0.0f);
    EXPECT_EQ(fresh.brushSettings.adaptiveness, 0.5f);
    EXPECT_TRUE(fresh.brushSettings.linkViews && fresh.brushSettings.sampleOnPath && fresh.brushSettings.filter);
    EXPECT_FALSE(fresh.brushSettings.only2D);
    EXPECT_EQ(fresh.brushSettings.imageFilterLevel, 0);
    EXPECT_TRUE(fresh.labelMapSettings.globalVisibility2D && fresh.labelMapSettings.globalVisibility3D);
    EXPECT_EQ(fresh.labelMapSettings.globalOpacity3D, 1.0f);
    EXPECT_EQ(fresh.lineSettings.size, 10.0);
    EXPECT_EQ(fresh.landmarkSettings.pointSize, 10.0);
    EXPECT_EQ(fresh.frameColorMarked, QColor(0, 200, 0, 50));

    // The stored values differ from those of a newly built fixture, so a field that configure
    // skips shows up as a mismatch in the target.
    ThreeLabels source;
    source.state.brushSettings.radius = 2.5f;
    source.state.brushSettings.only2D = true;
    source.state.brushSettings.imageFilterLevel = 4;
    source.state.labelMapSettings.active = {2, 1};
    source.state.labelMapSettings.locked = {false, true, false};
    source.state.labelMapSettings.globalOpacity2D = 0.25f;
    source.state.preferredAlgorithmType = "Workspaces (*.oxw)";
    Properties stored;
    source.state.configuration(&stored);
    std::vector<std::string> keys;
    for (auto const& param : stored.params())
        keys.push_back(param.name);
    // The exact list pins both the names and their order. A renamed key would no longer be found
    // in settings stored under the old name.
    EXPECT_EQ(keys, (std::vector<std::string>{"radius", "adaptiveness", "linkViews", "only2D", "sampleOnPath", "filter", "imageFilterLevel", "active",
                                              "locked", "visible", "globalVisibility2D", "globalOpacity2D", "globalVisibility3D", "globalOpacity3D",
                                              "preferredAlgorithmType"}));

    // A second fixture, so that the values can only have come through the block. Its layer also
    // has three labels, which the stored flag lists must match to be accepted.
    ThreeLabels target;
    target.state.configure(&stored);
    EXPECT_EQ(target.state.brushSettings.radius, 2.5f);
    EXPECT_TRUE(target.state.brushSettings.only2D);
    EXPECT_EQ(target.state.brushSettings.imageFilterLevel, 4);
    EXPECT_EQ(target.state.labelMapSettings.active, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(target.state.labelMapSettings.locked, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(target.state.labelMapSettings.globalOpacity2D, 0.25f);
    EXPECT_EQ(target.state.preferredAlgorithmType, "Workspaces (*.oxw)");
    // However many fields were restored, each group signals once, and the brush signal carries
    // true.
    EXPECT_EQ(target.brushSignals, std::vector<bool>{true});
    EXPECT_EQ(target.labelSignals, 1);
}

// A stored value is applied only if it has the right type and, for flag lists, one entry per
// label. Otherwise the current value stays; it is not replaced by a default.
TEST(SharedToolState, ConfigureKeepsWhatDoesNotFit)
{
    struct Case
    {
        char const* what;
        std::function<void(Properties&)> stored;
        std::vector<bool> locked;
        std::vector<bool> visible;
        float radius;
    };
    // With three labels, lists of two or four flags are ignored whole, not cut or padded. The list
    // {true, true, false} fits and is applied, but Background can't be made visible, so it ends as
    // {false, true, false}.
    std::vector<Case> const cases = {
        {"empty block: nothing changes, both signals still come", [](Properties&) {}, {false, false, false}, {false, true, true}, 1.5f},
        {"visible of the right length: entry 0 forced off", [](Properties& p) { p.setParam("visible", std::vector<bool>{true, true, false}); },
         {false, false, false}, {false, true, false}, 1.5f},
        {"locked of another label set", [](Properties& p) { p.setParam("locked", std::vector<bool>{true, true}); }, {false, false, false},
         {false, true, true}, 1.5f},
        {"visible of another label set", [](Properties& p) { p.setParam("visible", std::vector<bool>{true, false, false, true}); },
         {false, false, false}, {false, true, true}, 1.5f},
        {"a radius that is no number", [](Properties& p) { p.setParam("radius", std::string("wide")); }, {false, false, false},
         {false, true, true}, 1.5f},
        {"a list where a bool belongs", [](Properties& p) { p.setParam("locked", std::string("maybe")); }, {false, false, false},
         {false, true, true}, 1.5f},
    };
    for (Case const& c : cases)
    {
        ThreeLabels subject;
        // Differs from the default 0, so a radius that was reset instead of kept would be noticed.
        subject.state.brushSettings.radius = 1.5f;
        Properties stored;
        c.stored(stored);
        subject.state.configure(&stored);
        EXPECT_EQ(subject.state.labelMapSettings.locked, c.locked) << c.what;
        EXPECT_EQ(subject.state.labelMapSettings.visible, c.visible) << c.what;
        EXPECT_EQ(subject.state.brushSettings.radius, c.radius) << c.what;
        // The signals come even when nothing was applied, so listeners can't take a signal as
        // proof that a value changed.
        EXPECT_EQ(subject.brushSignals, std::vector<bool>{true}) << c.what;
        EXPECT_EQ(subject.labelSignals, 1) << c.what;
    }
}

// The flags go by label index and the result by voxel value: locking labels 1 and 2 sets entries 3
// and 7, not 1 and 2.
TEST(SharedToolState, LockedLabelsByValueAndUndoWithoutTool)
{
    ThreeLabels subject;
    EXPECT_EQ(subject.state.labelMapSettings.lockedLabels(), (std::array<bool, 256>{}));
    subject.state.labelMapSettings.locked = {false, true, true};
    std::array<bool, 256> expected{};
    expected[3] = expected[7] = true;
    EXPECT_EQ(subject.state.labelMapSettings.lockedLabels(), expected);
    // Spleen holding Background's value (an older project file) owns no voxels: only Background's flag locks 0.
    subject.layer.types()[2].value = 0;
    // Entry 3 stays set for Liver, and entry 0 stays clear although Spleen, now of value 0, is
    // still flagged as locked.
    expected[7] = false;
    EXPECT_EQ(subject.state.labelMapSettings.lockedLabels(), expected);
    subject.state.labelMapSettings.locked = {true, false, false};
    expected = {};
    expected[0] = true;
    EXPECT_EQ(subject.state.labelMapSettings.lockedLabels(), expected);
    // The Background flag is still set, but without a layer there are no labels to take values
    // from, so nothing counts as locked.
    subject.state.labelMapSettings.layer = nullptr;
    EXPECT_EQ(subject.state.labelMapSettings.lockedLabels(), (std::array<bool, 256>{}));

    // No expectation follows: the calls only have to return normally while no tool is there to
    // handle undo.
    subject.state.undo.previous();
    subject.state.undo.next();
    subject.state.undo.recordUndoLevel("Paint", {0});
}
