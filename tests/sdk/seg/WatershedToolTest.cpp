#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/WatershedTool.h"
#include "tests/support/BlobPhantoms.h"
#include "tests/support/ImageFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <chrono>
#include <cstring>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace Ombrelix::Seg {
namespace {

/// A 48 x 48 image with a bright disc, a label map with a scribble of label 1 in the disc, background seeds in the
/// corners and a locked label 7 on the disc's right part.
struct WatershedScene
{
    SharedImageSet image;
    SharedImageSet labels;

    WatershedScene()
    {
        Eigen::Vector3i const dims(48, 48, 1);
        image.add(TestSupport::ballImage(dims, {20, 24, 0}, 10));
        auto map = TestSupport::frame<std::uint8_t>(dims);
        for (int x = 17; x <= 23; ++x)
            map->setValue(1, x, 24);
        for (int y = 0; y < 48; ++y)
            for (int x : {0, 47})
                map->setValue(backgroundSeedValue, x, y);
        for (int y = 20; y < 28; ++y)
            for (int x = 26; x < 31; ++x)
                map->setValue(7, x, y);
        labels.add(std::move(map));
    }
    TypedImage<std::uint8_t>& map() { return *labels.mem()->typed<std::uint8_t>(); }
};

/// The pixels where the label maps of two scenes differ, each of them expected to lie beside a pixel of `fresh` with
/// the label `ours` gave it (a region's edge moved by a pixel).
std::size_t pixelsDifferingOnEdges(WatershedScene& ours, WatershedScene& fresh)
{
    std::size_t differing = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
        {
            int const label = ours.map().getValue(x, y);
            if (label == fresh.map().getValue(x, y))
                continue;
            ++differing;
            bool besideIt = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    besideIt = besideIt || (std::min(x + dx, y + dy) >= 0 && std::max(x + dx, y + dy) < 48 &&
                                            fresh.map().getValue(x + dx, y + dy) == label);
            EXPECT_TRUE(besideIt) << x << ", " << y;
        }
    return differing;
}

/// Waits for the stopped report of the worker thread.
struct StopWaiter
{
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<WatershedTool::StopReason> reason;

    explicit StopWaiter(WatershedTool& tool)
    {
        tool.stopped.connect(nullptr, [this](WatershedTool::StopReason stop) {
            std::lock_guard<std::mutex> lock(mutex);
            reason = stop;
            changed.notify_all();
        });
    }
    std::optional<WatershedTool::StopReason> wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(30), [this] { return reason.has_value(); });
        return std::exchange(reason, std::nullopt);
    }
};

/// Computes with `keeping` (over the scene `kept`) and with a fresh tool over `fresh` (the same seeds), applies both
/// results and expects them to differ on the edges of regions only.
void expectAFreshToolsResultButForTies(WatershedTool& keeping, StopWaiter& stops, WatershedScene& kept, WatershedScene& fresh)
{
    keeping.startComputation();
    ASSERT_EQ(stops.wait(), WatershedTool::StopReason::Completed);
    WatershedTool once(fresh.image, fresh.labels, DisplayWidgetMultiAdapter());
    StopWaiter onceStops(once);
    once.startComputation();
    ASSERT_EQ(onceStops.wait(), WatershedTool::StopReason::Completed);
    ASSERT_TRUE(keeping.applyResult());
    ASSERT_TRUE(once.applyResult());
    EXPECT_LE(pixelsDifferingOnEdges(kept, fresh), 48u);
}

TEST(WatershedTool, AppliesOnlyCompletedResultsInsideTheCropAndSparesLockedLabelsAndSeeds)
{
    WatershedScene scene;
    WatershedTool tool(scene.image, scene.labels, DisplayWidgetMultiAdapter());
    tool.setLocking(7, true);
    // The crop leaves out the first six rows.
    tool.setCropRegion({48, 42, 1}, {0, 6, 0});
    StopWaiter waiter(tool);
    EXPECT_FALSE(tool.applyResult());

    tool.startComputation();
    ASSERT_EQ(waiter.wait(), WatershedTool::StopReason::Completed);
    EXPECT_TRUE(tool.isIdle());
    ASSERT_TRUE(tool.hasResult());
    std::vector<std::uint8_t> const before = TestSupport::values<std::uint8_t>(*scene.labels.mem());
    ASSERT_TRUE(tool.applyResult());
    EXPECT_FALSE(tool.hasResult());
    EXPECT_FALSE(tool.applyResult());

    TypedImage<std::uint8_t> const& map = scene.map();
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
        {
            std::uint8_t const old = before[std::size_t(x + 48 * y)];
            bool const kept = y < 6 || old == 7 || old == backgroundSeedValue;
            ASSERT_TRUE(!kept || map.getValue(x, y) == old) << x << ", " << y;
        }
    // The disc (radius 10 at x = 20) took label 1 except where label 7 holds it.
    EXPECT_EQ(map.getValue(12, 24), 1);
    EXPECT_EQ(map.getValue(20, 30), 1);
    EXPECT_EQ(map.getValue(40, 24), 0);
}

TEST(WatershedTool, ReportsMissingSeedsAndKeepsNoResult)
{
    WatershedScene scene;
    WatershedTool tool(scene.image, scene.labels, DisplayWidgetMultiAdapter());
    StopWaiter waiter(tool);
    ASSERT_TRUE(tool.removeSeedsFromLabelMap(0));
    EXPECT_FALSE(tool.removeSeedsFromLabelMap(0));
    tool.startComputation();
    EXPECT_EQ(waiter.wait(), WatershedTool::StopReason::NeedBackgroundSeeds);
    EXPECT_FALSE(tool.hasResult());
    EXPECT_FALSE(tool.applyResult());
}

TEST(WatershedTool, AStrokeAfterSeedsOfOneKindFloodsAsAFreshToolWouldButForTies)
{
    // The tool floods the background seeds ahead while the user paints the labels' seeds; the next computation grows
    // them over that flood.
    WatershedScene kept, fresh;
    std::vector<std::uint8_t> const seeds = TestSupport::values<std::uint8_t>(*kept.labels.mem());
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x)
            if (kept.map().getValue(x, y) != backgroundSeedValue)
                kept.map().setValue(0, x, y);
    WatershedTool keeping(kept.image, kept.labels, DisplayWidgetMultiAdapter());
    StopWaiter stops(keeping);
    keeping.startComputation();
    ASSERT_EQ(stops.wait(), WatershedTool::StopReason::NeedTwoLabels);
    std::memcpy(kept.labels.mem()->data(), seeds.data(), seeds.size());
    kept.labels.get()->setDirtyMem();
    expectAFreshToolsResultButForTies(keeping, stops, kept, fresh);
    EXPECT_EQ(kept.map().getValue(12, 24), 1);
}

TEST(WatershedTool, BackgroundSeedsFromAMapOfTheSameSizeOnly)
{
    WatershedScene scene;
    WatershedTool tool(scene.image, scene.labels, DisplayWidgetMultiAdapter());
    tool.setLocking(7, true);
    SharedImageSet wrongSize, seeds;
    wrongSize.add(TestSupport::frame<std::uint8_t>({47, 48, 1}, std::vector<std::uint8_t>(47 * 48, 1)));
    std::vector<std::uint8_t> const before = TestSupport::values<std::uint8_t>(*scene.labels.mem());
    EXPECT_FALSE(tool.setBackgroundSeeds(wrongSize, nullptr));
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*scene.labels.mem()), before);

    // Seeds over the whole frame: every voxel but the locked ones becomes a background seed.
    seeds.add(TestSupport::frame<std::uint8_t>({48, 48, 1}, std::vector<std::uint8_t>(48 * 48, 3)));
    ASSERT_TRUE(tool.setBackgroundSeeds(seeds, nullptr));
    for (std::size_t i = 0; i < before.size(); ++i)
        ASSERT_EQ(scene.map()[i], before[i] == 7 ? 7 : backgroundSeedValue) << i;
}

TEST(WatershedTool, DestroyingTheToolAbortsAndJoinsTheWorker)
{
    WatershedScene scene;
    std::optional<WatershedTool::StopReason> reason;
    {
        WatershedTool tool(scene.image, scene.labels, DisplayWidgetMultiAdapter());
        tool.stopped.connect(nullptr, [&](WatershedTool::StopReason stop) { reason = stop; });
        tool.startComputation();
    }
    // The worker has ended before the tool went: its report came (completed or aborted), none can follow.
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(*reason == WatershedTool::StopReason::Aborted || *reason == WatershedTool::StopReason::Completed);
}

TEST(WatershedTool, ANewStrokeFloodsAsAFreshToolWouldButForTies)
{
    // With the first result still shown, and discarded as a stroke's restart does (its memory, holding that result,
    // then serves the next one). The kept flood grows the stroke over the last result; where the stroke and the
    // background reach a pixel of the flat background in the same step, it may take a pixel that a fresh flood leaves
    // to the background: the two differ only on the edge of a region.
    for (bool discardFirst : {false, true})
    {
        SCOPED_TRACE(discardFirst ? "first result discarded" : "first result shown");
        WatershedScene kept, fresh;
        WatershedTool keeping(kept.image, kept.labels, DisplayWidgetMultiAdapter());
        StopWaiter keepingStops(keeping);
        keeping.startComputation();
        ASSERT_EQ(keepingStops.wait(), WatershedTool::StopReason::Completed);
        if (discardFirst)
            keeping.discardResult();

        // The next stroke: a scribble of label 2 in the background's corner, in both scenes.
        for (WatershedScene* scene : {&kept, &fresh})
            for (int x = 38; x <= 42; ++x)
                scene->map().setValue(2, x, 8);
        expectAFreshToolsResultButForTies(keeping, keepingStops, kept, fresh);
        EXPECT_EQ(kept.map().getValue(40, 8), 2);
    }
}

TEST(WatershedTool, AnAbortedComputationLeavesTheGradientToTheNext)
{
    WatershedScene scene;
    WatershedTool tool(scene.image, scene.labels, DisplayWidgetMultiAdapter());
    StopWaiter waiter(tool);
    tool.startComputation();
    tool.abortComputation(false);
    std::optional<WatershedTool::StopReason> const first = waiter.wait();
    ASSERT_TRUE(first == WatershedTool::StopReason::Aborted || first == WatershedTool::StopReason::Completed);
    tool.startComputation();
    ASSERT_EQ(waiter.wait(), WatershedTool::StopReason::Completed);
    ASSERT_TRUE(tool.applyResult());
    EXPECT_EQ(scene.map().getValue(12, 24), 1);
    EXPECT_EQ(scene.map().getValue(40, 24), 0);
}

// A stroke discards the preview while the worker may still be flooding the seeds before it: that run keeps nothing.
TEST(WatershedTool, AResultDiscardedWhileItIsComputedIsNotKept)
{
    // A volume large enough that the flood itself reports progress.
    Eigen::Vector3i const dims(64, 64, 16);
    SharedImageSet image;
    image.add(TestSupport::ballImage(dims, {32, 32, 8}, 12));
    SharedImageSet labels;
    auto map = TestSupport::frame<std::uint8_t>(dims);
    map->setValue(1, 32, 32, 8);
    for (int z = 0; z < dims.z(); ++z)
        for (int y = 0; y < dims.y(); ++y)
            for (int x : {0, dims.x() - 1})
                map->setValue(backgroundSeedValue, x, y, z);
    labels.add(std::move(map));
    WatershedTool tool(image, labels, DisplayWidgetMultiAdapter());
    StopWaiter waiter(tool);
    std::atomic<int> reports{0};
    tool.progressChanged.connect(nullptr, [&](int, int) {
        if (reports++ == 0)
            tool.discardResult();
    });
    tool.startComputation();
    std::optional<WatershedTool::StopReason> const stop = waiter.wait();
    ASSERT_GT(reports.load(), 0) << "the run reported no progress, so nothing was discarded during it";
    EXPECT_EQ(stop, WatershedTool::StopReason::Aborted);
    EXPECT_FALSE(tool.hasResult());
    EXPECT_FALSE(tool.applyResult());
}

TEST(WatershedTool, AChangedImageIsFloodedAnew)
{
    struct Case
    {
        char const* name;
        bool inPlace;
    };
    for (Case const& c : {Case{"voxels changed in place", true}, Case{"voxels replaced", false}})
    {
        SCOPED_TRACE(c.name);
        WatershedScene scene;
        WatershedTool tool(scene.image, scene.labels, DisplayWidgetMultiAdapter());
        StopWaiter waiter(tool);
        tool.startComputation();
        ASSERT_EQ(waiter.wait(), WatershedTool::StopReason::Completed);

        // The disc grows from radius 10 to 14 around the same centre: label 1 now reaches x = 8, which the gradient of
        // the first image would have given to the background.
        std::shared_ptr<MemImage> larger(TestSupport::ballImage({48, 48, 1}, {20, 24, 0}, 14));
        if (c.inPlace)
        {
            std::memcpy(scene.image.mem()->data(), larger->data(), 48 * 48 * sizeof(float));
            scene.image.get()->setDirtyMem();
        }
        else
            scene.image.get()->update(larger);
        tool.startComputation();
        ASSERT_EQ(waiter.wait(), WatershedTool::StopReason::Completed);
        ASSERT_TRUE(tool.applyResult());
        EXPECT_EQ(scene.map().getValue(8, 24), 1);
        EXPECT_EQ(scene.map().getValue(2, 24), 0);
    }
}

/// Enabling the tool starts on the gradient of the focused frame before any stroke, and floods the seeds there are;
/// what changes after that (the smoothing, the crop, the image's voxels, the seeds, a lock) is flooded as a tool
/// enabled afterwards would flood it, but for the ties of seeds changed since (see `MarkerFlood`).
TEST(WatershedTool, TheGradientStartedOnEnablingServesOnlyWhatItWasStartedFor)
{
    struct Case
    {
        char const* name;
        std::function<void(WatershedScene&, WatershedTool&)> change;
        bool changesSeeds = false;
    };
    auto const largerDisc = [](WatershedScene& scene, WatershedTool&) {
        std::unique_ptr<MemImage> larger = TestSupport::ballImage({48, 48, 1}, {20, 24, 0}, 14);
        std::memcpy(scene.image.mem()->data(), larger->data(), 48 * 48 * sizeof(float));
        scene.image.get()->setDirtyMem();
    };
    for (Case const& c : {Case{"nothing changed", [](WatershedScene&, WatershedTool&) {}},
                          Case{"smoothing", [](WatershedScene&, WatershedTool& tool) { tool.setInputSmoothing(11); }},
                          Case{"crop", [](WatershedScene&, WatershedTool& tool) { tool.setCropRegion({48, 40, 1}, {0, 4, 0}); }},
                          Case{"image voxels", largerDisc},
                          Case{"seeds painted",
                               [](WatershedScene& scene, WatershedTool&) {
                                   for (int x = 38; x <= 42; ++x)
                                       scene.map().setValue(2, x, 8);
                                   scene.labels.get()->setDirtyMem();
                               },
                               true},
                          Case{"a seed erased",
                               [](WatershedScene& scene, WatershedTool&) {
                                   scene.map().setValue(0, 20, 24);
                                   scene.labels.get()->setDirtyMem();
                               },
                               true},
                          Case{"a label locked", [](WatershedScene&, WatershedTool& tool) { tool.setLocking(7, true); }, true}})
    {
        SCOPED_TRACE(c.name);
        WatershedScene enabledFirst, enabledLast;
        WatershedTool early(enabledFirst.image, enabledFirst.labels, DisplayWidgetMultiAdapter());
        early.enable();
        c.change(enabledFirst, early);
        WatershedTool late(enabledLast.image, enabledLast.labels, DisplayWidgetMultiAdapter());
        c.change(enabledLast, late);
        late.enable();
        for (WatershedTool* tool : {&early, &late})
        {
            StopWaiter waiter(*tool);
            tool->startComputation();
            ASSERT_EQ(waiter.wait(), WatershedTool::StopReason::Completed);
            ASSERT_TRUE(tool->applyResult());
        }
        std::size_t const differing = pixelsDifferingOnEdges(enabledFirst, enabledLast);
        if (c.changesSeeds)
        {
            EXPECT_LE(differing, 48u);
        }
        else
        {
            EXPECT_EQ(differing, 0u);
        }
    }
    // A tool enabled and gone at once waits for its gradient's thread.
    WatershedScene scene;
    WatershedTool(scene.image, scene.labels, DisplayWidgetMultiAdapter()).enable();
}

}    // namespace
}    // namespace Ombrelix::Seg
