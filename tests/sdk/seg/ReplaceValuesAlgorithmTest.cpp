/*
 * Runs the value replacement on small in-memory images and compares every resulting voxel, or one
 * telling voxel for refused input, with what the pairs of old and new values should give. A helper
 * sets the lists, computes and returns the status, so each test is a single call followed by a
 * look at the buffers. The algorithm writes into the target in place, which is why the tests clone
 * it first or build a new one for each case. They cover simultaneous replacement, lookup in a
 * separate source, the limits of the pixel types, refused input and the label configurations that
 * accompany the values.
 */
#include "sdk/image/LabelDataComponent.h"
#include "sdk/seg/ReplaceValuesAlgorithm.h"
#include "tests/sdk/seg/SegTestImages.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;

namespace {

/// Two frames large enough for the parallel loop to split them; voxel i holds i % 5.
std::unique_ptr<SharedImageSet> cyclicLabels()
{
    Eigen::Vector3i const dimensions(40, 30, 7);
    auto set = std::make_unique<SharedImageSet>();
    set->setModality(Data::Modality::Label);
    for (int f = 0; f < 2; ++f)
    {
        std::vector<std::uint8_t> voxels(std::size_t(dimensions.prod()));
        // The second frame is shifted by one: voxel 0 holds 0 in frame 0 and 1 in frame 1. A run
        // that reads the wrong frame therefore gives wrong voxels.
        for (std::size_t i = 0; i < voxels.size(); ++i)
            voxels[i] = std::uint8_t((i + std::size_t(f)) % 5);
        set->add(frame<std::uint8_t>(dimensions, voxels));
    }
    return set;
}

/// Checks every voxel of every frame against what `expected` makes of its value before the run.
void expectMapped(SharedImageSet const& before, SharedImageSet const& after, std::function<int(int)> const& expected)
{
    for (int f = 0; f < before.size(); ++f)
    {
        auto const old = values<std::uint8_t>(*before.mem(f));
        auto const now = values<std::uint8_t>(*after.mem(f));
        // A fatal assertion leaves only this helper, not the calling test, and requires it to
        // return void. Here it keeps the loop below from reading past the shorter buffer.
        ASSERT_EQ(old.size(), now.size());
        for (std::size_t i = 0; i < old.size(); ++i)
            ASSERT_EQ(now[i], expected(old[i])) << "frame " << f << " voxel " << i << " was " << int(old[i]);
    }
}

// Takes the lists by value so they can be moved on while the callers' case data stays intact. The
// status is read after computing, so bad lists are reported there too.
int run(ReplaceValuesAlgorithm& algorithm, std::vector<std::uint16_t> oldValues, std::vector<std::uint16_t> newValues)
{
    algorithm.setReplaceValues(std::move(oldValues), std::move(newValues));
    algorithm.compute();
    return algorithm.status();
}

}    // namespace

TEST(ReplaceValuesAlgorithm, PairsApplyAtOnceSoSwapsExchangeAndChainsDoNotCascade)
{
    struct Case
    {
        char const* name;
        std::vector<std::uint16_t> oldValues;
        std::vector<std::uint16_t> newValues;
        // Maps a voxel's value before the run to its value after it, written without reference to
        // the order of the pairs.
        std::function<int(int)> expected;
    };
    // In the chain, the values 0, 1, 2, 3, 4 become 0, 2, 3, 3, 4: a 1 stops at 2 although 2 is
    // listed as well. Applying the pairs one after another would turn it into 3, but only in one
    // listing order, hence the same chain backwards.
    std::vector<Case> const cases{
        {"swap", {1, 2}, {2, 1}, [](int v) { return v == 1 ? 2 : v == 2 ? 1 : v; }},
        {"chain", {1, 2}, {2, 3}, [](int v) { return v == 1 ? 2 : v == 2 ? 3 : v; }},
        {"chain listed backwards", {2, 1}, {3, 2}, [](int v) { return v == 1 ? 2 : v == 2 ? 3 : v; }},
        {"rotation", {0, 1, 2, 3, 4}, {1, 2, 3, 4, 0}, [](int v) { return (v + 1) % 5; }},
        {"last pair of a value wins", {3, 3}, {7, 9}, [](int v) { return v == 3 ? 9 : v; }},
        {"unlisted and absent values", {200}, {1}, [](int v) { return v; }},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto labels = cyclicLabels();
        // Needed because the run overwrites the labels; the expectation is computed from the old
        // values.
        auto const before = labels->clone();
        // Taken from the second frame, to show that the later frames are marked as changed too.
        auto const revision = labels->get(1)->memRevision();
        ReplaceValuesAlgorithm algorithm(labels.get());
        ASSERT_EQ(run(algorithm, c.oldValues, c.newValues), Algorithm::Success);
        expectMapped(*before, *labels, c.expected);
        // Must grow in every case, including the one whose listed value does not occur and whose
        // voxels all stay the same.
        EXPECT_GT(labels->get(1)->memRevision(), revision);
    }
}

TEST(ReplaceValuesAlgorithm, WithSourceLooksUpTheSourceAndKeepsTargetVoxelsOfUnlistedValues)
{
    auto target = labelSet({6, 1, 1}, {9, 9, 9, 9, 9, 9});
    // The source decides and the target receives: voxel 1 has source value 1 and becomes 2, voxel
    // 2 has source value 2 and becomes 0. Source values 0 and 3 are unlisted, so those voxels keep
    // their 9.
    auto source = labelSet({6, 1, 1}, {0, 1, 2, 3, 1, 2});
    ReplaceValuesAlgorithm algorithm(target.get(), source.get());
    ASSERT_EQ(run(algorithm, {1, 2}, {2, 0}), Algorithm::Success);
    EXPECT_EQ(values<std::uint8_t>(*target->mem()), (std::vector<std::uint8_t>{9, 2, 0, 9, 2, 0}));
    // The source is read only; none of its values may be replaced.
    EXPECT_EQ(values<std::uint8_t>(*source->mem()), (std::vector<std::uint8_t>{0, 1, 2, 3, 1, 2}));
}

TEST(ReplaceValuesAlgorithm, SixteenBitImagesTakeValuesAboveTheByteRange)
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(frame<std::uint16_t>({3, 1, 1}, {1, 300, 2}));
    ReplaceValuesAlgorithm algorithm(set.get());
    // Goes up to 65535, the largest 16-bit value. The 300 becomes 1 and must not go on to 65535
    // through the second pair.
    ASSERT_EQ(run(algorithm, {300, 1}, {1, 65535}), Algorithm::Success);
    EXPECT_EQ(values<std::uint16_t>(*set->mem()), (std::vector<std::uint16_t>{65535, 1, 2}));
}

TEST(ReplaceValuesAlgorithm, SignedBytesTakeValuesUpTo127AndKeepTheirNegativeVoxels)
{
    struct Case
    {
        std::uint16_t oldValue;
        std::uint16_t newValue;
        bool accepted;
        std::vector<std::int8_t> after;
    };
    // Includes both ends of the signed range, where a conversion to or from unsigned would show.
    std::vector<std::int8_t> const before{-128, -1, 0, 1, 127};
    // A new value of 128 does not fit and is refused. Old values of 128 and 255 are accepted but
    // match nothing: they share their bits with -128 and -1, so a lookup by raw byte would wrongly
    // replace those voxels by 5.
    for (Case const& c : {Case{1, 127, true, {-128, -1, 0, 127, 127}}, Case{127, 0, true, {-128, -1, 0, 1, 0}},
                          Case{1, 128, false, before}, Case{255, 5, true, before}, Case{128, 5, true, before}})
    {
        SCOPED_TRACE(std::to_string(c.oldValue) + " -> " + std::to_string(c.newValue));
        auto set = std::make_unique<SharedImageSet>();
        set->add(frame<std::int8_t>({5, 1, 1}, before));
        ReplaceValuesAlgorithm algorithm(set.get());
        EXPECT_EQ(run(algorithm, {c.oldValue}, {c.newValue}), c.accepted ? Algorithm::Success : Algorithm::InvalidInput);
        // For the refused pair this also shows that the voxels were left alone.
        EXPECT_EQ(values<std::int8_t>(*set->mem()), c.after);
    }
}

TEST(ReplaceValuesAlgorithm, RefusesUnsuitableInputsAndChangesNothing)
{
    // Builds a new set on each call, since every case needs its own target.
    auto labels = [] { return labelSet({2, 2, 1}, {0, 1, 2, 3}); };
    struct Case
    {
        char const* name;
        std::unique_ptr<SharedImageSet> target;
        std::unique_ptr<SharedImageSet> source;
        std::vector<std::uint16_t> oldValues;
        std::vector<std::uint16_t> newValues;
    };
    auto floats = std::make_unique<SharedImageSet>();
    floats->add(frame<float>({2, 2, 1}, {0, 1, 2, 3}));
    auto twoFrames = labels();
    twoFrames->add(frame<std::uint8_t>({2, 2, 1}));
    // Filled by moving the cases in one at a time: they own their images through unique_ptr, and
    // an initialiser list would have to copy them.
    std::vector<Case> cases;
    cases.push_back({"lists of different length", labels(), nullptr, {1, 2}, {2}});
    cases.push_back({"new value beyond 8 bits", labels(), nullptr, {1}, {256}});
    cases.push_back({"floating-point target", std::move(floats), nullptr, {1}, {2}});
    // Both have four voxels, so comparing the voxel count alone would not catch the difference;
    // the dimensions must agree.
    cases.push_back({"source with other size", labels(), labelSet({4, 1, 1}, {1, 1, 1, 1}), {1}, {2}});
    cases.push_back({"source with other frame count", labels(), std::move(twoFrames), {1}, {2}});
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto const before = c.target->clone();
        ReplaceValuesAlgorithm algorithm(c.target.get(), c.source.get());
        EXPECT_EQ(run(algorithm, c.oldValues, c.newValues), Algorithm::InvalidInput);
        // Voxel 1 holds 1, which each case lists as an old value, and the sources hold 1 there as
        // well. It would thus differ if a replacement had been carried out before the refusal.
        EXPECT_EQ(c.target->mem()->valueAsDouble(1), before->mem()->valueAsDouble(1));
    }
    // A null target may be passed to the constructor; it is reported as invalid input when
    // computing.
    ReplaceValuesAlgorithm withoutTarget(nullptr);
    EXPECT_EQ(run(withoutTarget, {1}, {2}), Algorithm::InvalidInput);
}

TEST(ReplaceValuesAlgorithm, LabelConfigurationsFollowTheirValuesUnlessSwitchedOff)
{
    auto named = [](std::string name) {
        LabelDataComponent::LabelConfig config;
        config.name = std::move(name);
        return config;
    };
    // Same voxels and pairs both times, so the switch alone accounts for the different
    // configurations.
    for (bool update : {true, false})
    {
        SCOPED_TRACE(update);
        auto labels = labelSet({4, 1, 1}, {0, 1, 2, 3});
        // This reference is read again after the run, so it shows the component as the algorithm
        // leaves it on the target.
        auto& component = labels->components().getOrCreate<LabelDataComponent>();
        component.setLabelConfigs({{0, named("Background")}, {1, named("Liver")}, {2, named("Tumour")}, {3, named("Vessel")}});
        ReplaceValuesAlgorithm algorithm(labels.get());
        algorithm.setUpdateLabelDataComponent(update);
        // Liver and Tumour swap; Vessel moves to the free value 5.
        ASSERT_EQ(run(algorithm, {1, 2, 3}, {2, 1, 5}), Algorithm::Success);
        // Holds for both settings: the switch affects the configurations, never the voxels.
        EXPECT_EQ(values<std::uint8_t>(*labels->mem()), (std::vector<std::uint8_t>{0, 2, 1, 5}));
        // Reduces the configurations to value and name, which can be compared as a whole; a
        // leftover or missing entry fails as well as a wrong name.
        std::map<int, std::string> names;
        for (auto const& [value, config] : component.labelConfigs())
            names[value] = config.name;
        // Names move with the same simultaneous rule as voxels, or one of the swapped entries
        // would overwrite the other. The entry for 3 disappears when it moves to 5, and the
        // unlisted 0 keeps its name.
        if (update)
            EXPECT_EQ(names, (std::map<int, std::string>{{0, "Background"}, {1, "Tumour"}, {2, "Liver"}, {5, "Vessel"}}));
        else
            EXPECT_EQ(names, (std::map<int, std::string>{{0, "Background"}, {1, "Liver"}, {2, "Tumour"}, {3, "Vessel"}}));
    }
}
