#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "segmentation/BackgroundThreadQueue.h"
#include "segmentation/InstanceImage.h"
#include "tests/tools/ToolFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>

using namespace Ombrelix;
using Contouring::InstanceImage;
using Seg::Contour;

namespace {

Contour squareContour(int frame, int label, double x0, double y0, double x1, double y1)
{
    Contour contour;
    contour.type = Contour::Type::ClosedPolyLine;
    contour.frame = frame;
    contour.label = label;
    // World coordinates on the tool project's grid of 0.5 mm pixels.
    contour.points = {{x0 / 2, y0 / 2, 0}, {x1 / 2, y0 / 2, 0}, {x1 / 2, y1 / 2, 0}, {x0 / 2, y1 / 2, 0}};
    return contour;
}

// A closed polyline through voxel centres (x, y) of a slice, on the tool project's grid of 0.5 x 0.5 x 2 mm voxels.
Contour polygonContour(int frame, int label, std::vector<Eigen::Vector2d> const& corners, int slice = 0)
{
    Contour contour;
    contour.type = Contour::Type::ClosedPolyLine;
    contour.frame = frame;
    contour.label = label;
    for (Eigen::Vector2d const& corner : corners)
        contour.points.emplace_back(corner.x() / 2, corner.y() / 2, slice * 2.0);
    return contour;
}

struct InstanceWorld
{
    explicit InstanceWorld(int frames = 7, Eigen::Vector3i const& size = {32, 24, 1}) : tools(size, frames)
    {
        dataSet = &tools.load();
        store = &dataSet->pixelwise()->labelMap->components().getOrCreate<Seg::ContoursStorageComponent>();
    }

    TestSupport::ToolProject tools;
    DataSet* dataSet = nullptr;
    Seg::ContoursStorageComponent* store = nullptr;
};

// A consumer that blocks in `process` until released, recording what it saw.
struct GatedConsumer : BackgroundThreadConsumer<int>
{
    void process(std::shared_ptr<int> payload) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        started.push_back(*payload);
        wake.notify_all();
        wake.wait(lock, [this] { return open; });
        if (*payload < 0)
            throw std::runtime_error("bad task");
        done.push_back(*payload);
    }
    void dropped(std::shared_ptr<int> const& payload) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        droppedTasks.push_back(*payload);
    }
    void waitForStart(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return started.size() >= count; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        wake.notify_all();
    }

    std::mutex mutex;
    std::condition_variable wake;
    bool open = false;
    std::vector<int> started, done, droppedTasks;
};

}    // namespace

TEST(BackgroundThreadQueueTest, OverflowDropsTheOldestAndAThrowingTaskDoesNotEndTheWorker)
{
    GatedConsumer consumer;
    {
        BackgroundThreadQueue<int> queue(&consumer, 3);
        queue.start();
        EXPECT_TRUE(queue.enqueue(std::make_shared<int>(-1)));
        consumer.waitForStart(1);
        for (int i = 1; i <= 4; ++i)
            queue.enqueue(std::make_shared<int>(i));
        EXPECT_FALSE(queue.enqueue(nullptr));
        EXPECT_EQ(queue.waiting(), 3u);
        consumer.release();
        queue.waitUntilComplete();
        EXPECT_TRUE(queue.isRunning());
        queue.stop();
        EXPECT_FALSE(queue.enqueue(std::make_shared<int>(9)));
    }
    EXPECT_EQ(consumer.droppedTasks, std::vector<int>{1});
    EXPECT_EQ(consumer.done, (std::vector<int>{2, 3, 4}));
}

TEST(BackgroundThreadQueueTest, StoppingDiscardsWaitingTasksAndWaitsEndWithoutAWorker)
{
    GatedConsumer consumer;
    BackgroundThreadQueue<int> queue(&consumer, 10);
    queue.start();
    queue.enqueue(std::make_shared<int>(1));
    consumer.waitForStart(1);
    queue.enqueue(std::make_shared<int>(2));
    // The task in process ends only after the stop was asked for.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        consumer.release();
    });
    queue.stop();
    releaser.join();
    EXPECT_FALSE(queue.isRunning());
    queue.waitUntilComplete();
    queue.clearQueueAndWaitUntilCompleted();
    EXPECT_EQ(consumer.done, std::vector<int>{1});
    EXPECT_EQ(consumer.droppedTasks, std::vector<int>{2});
}

TEST(InstanceImageTest, AnswersFollowTheStateOfTheFrameAndTheImage)
{
    InstanceWorld world;
    InstanceImage image(world.dataSet);
    EXPECT_EQ(image.getContourAt(0, 1, 1, 0), InstanceImage::NotReady);

    world.store->add(squareContour(2, 5, 4, 4, 20, 20));
    world.store->add(squareContour(2, 2, 10, 10, 28, 20));
    world.store->add(squareContour(2, 2, 12, 12, 16, 16));
    world.dataSet->image->setFocus(2);
    image.activate();
    image.waitUntilComplete();
    struct Case
    {
        int frame, x, y, z, expected;
    };
    for (Case const& test : std::vector<Case>{
             {2, 6, 6, 0, 0},      // the label-5 contour alone
             {2, 12, 12, 0, 0},    // label 5 wins over the two label-2 contours
             {2, 24, 12, 0, 1},    // the first label-2 contour alone
             {2, 30, 22, 0, -1},   // no contour
             {2, -1, 3, 0, -4}, {2, 3, 24, 0, -4}, {2, 3, 3, 1, -4},
             {9, 3, 3, 0, -1},     // never processed
         })
        EXPECT_EQ(image.getContourAt(test.frame, test.x, test.y, test.z), test.expected) << test.frame << " " << test.x << " " << test.y;

    // A removed contour leaves its number until the frame is overwritten.
    world.store->removeAll(2);
    image.requestUpdate({2});
    image.waitUntilComplete();
    EXPECT_EQ(image.getContourAt(2, 6, 6, 0), 0);
    // Activating again on the same geometry reuses the frames' images.
    image.deactivate();
    image.activate();
    image.waitUntilComplete();
    EXPECT_EQ(image.getContourAt(2, 6, 6, 0), 0);

    image.dataSetChanged(world.dataSet, false);
    EXPECT_EQ(image.getContourAt(2, 6, 6, 0), InstanceImage::NotReady);
}

// Updates clear only the numbers of the present contours, wherever earlier updates put them: numbers of contours that
// are gone stay until a later update has that many contours again.
TEST(InstanceImageTest, UpdatesClearEveryPresentNumberWhereverEarlierUpdatesLeftIt)
{
    InstanceWorld world;
    world.dataSet->image->setFocus(2);
    InstanceImage image(world.dataSet);
    struct Spot
    {
        char const* name;
        int x, y;
    };
    std::vector<Spot> const spots{{"A", 4, 4}, {"B", 12, 4}, {"C", 20, 4}, {"C2", 27, 16}, {"X", 3, 14}, {"Y", 11, 14}};
    auto expect = [&](std::vector<int> const& expected, char const* step) {
        image.waitUntilComplete();
        for (std::size_t i = 0; i < spots.size(); ++i)
            EXPECT_EQ(image.getContourAt(2, spots[i].x, spots[i].y, 0), expected[i]) << step << ": " << spots[i].name;
    };
    auto contours = [&](std::vector<Contour> const& list) {
        world.store->removeAll(2);
        for (Contour const& contour : list)
            world.store->add(contour);
    };
    Contour const a = squareContour(2, 1, 1, 1, 7, 7), b = squareContour(2, 1, 9, 1, 15, 7), c = squareContour(2, 1, 17, 1, 23, 7);
    Contour const c2 = squareContour(2, 1, 25, 12, 30, 20), x = squareContour(2, 1, 1, 12, 5, 16), y = squareContour(2, 1, 9, 12, 13, 16);
    contours({a, b, c});
    image.activate();
    expect({0, 1, 2, -1, -1, -1}, "three contours");
    contours({c2});
    image.requestUpdate({2});
    expect({-1, 1, 2, 0, -1, -1}, "one contour left, moved");
    contours({c2, x, y});
    image.requestUpdate({2});
    expect({-1, -1, -1, 0, 1, 2}, "three contours again");
    image.deactivate();
    image.activate();
    expect({-1, -1, -1, 0, 1, 2}, "activated again");
}

namespace {

/// The numbers of an instance image made the plain way: per frame a full image of numbers, and per update one pass
/// per contour, in the order of their label values, over every voxel: where the contour's mask is 1 its number,
/// elsewhere its number is cleared.
struct FullFrameNumbers
{
    void update(InstanceWorld const& world, int frame)
    {
        SharedImageSet const& grid = *world.dataSet->image;
        std::vector<int>& values = frames[frame];
        values.resize(grid.get(frame)->descriptor().elementCount(), 0);
        std::vector<Contour*> const contours = world.store->contours(frame);
        std::vector<std::size_t> order(contours.size());
        std::iota(order.begin(), order.end(), std::size_t(0));
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return contours[a]->label < contours[b]->label; });
        for (std::size_t k : order)
        {
            auto const mask = contours[k]->labelMapFromContour(grid);
            int const number = int(k) + 1;
            for (std::size_t v = 0; v < values.size(); ++v)
                if (mask->pointer()[v] == 1)
                    values[v] = number;
                else if (values[v] == number)
                    values[v] = 0;
        }
    }

    /// Expects the instance image's answer at every voxel of every frame to be the full frames' one; returns how many
    /// voxels some contour covers, so that a case can tell that it painted anything.
    int expectSameAnswers(InstanceWorld const& world, InstanceImage const& image, std::string const& step) const
    {
        int covered = 0;
        SharedImageSet const& grid = *world.dataSet->image;
        for (int frame = 0; frame < grid.size(); ++frame)
        {
            Eigen::Vector3i const size = grid.get(frame)->descriptor().dimensions();
            auto const found = frames.find(frame);
            std::size_t v = 0;
            for (int z = 0; z < size.z(); ++z)
                for (int y = 0; y < size.y(); ++y)
                    for (int x = 0; x < size.x(); ++x, ++v)
                    {
                        int const expected = found == frames.end() ? InstanceImage::NoContour : found->second[v] - 1;
                        covered += expected >= 0;
                        EXPECT_EQ(image.getContourAt(frame, x, y, z), expected) << step << ": frame " << frame << " at " << x << " " << y << " " << z;
                        if (::testing::Test::HasFailure())
                            return covered;
                    }
        }
        return covered;
    }

    std::map<int, std::vector<int>> frames;
};

}    // namespace

// Nested, overlapping and non-convex contours, frames without any, contours removed and added again: the numbers the
// instance image answers with are those of full frames of numbers painted contour by contour.
TEST(InstanceImageTest, AnswersEqualThoseOfFullFramesPaintedContourByContour)
{
    struct Step
    {
        std::string name;
        std::map<int, std::vector<Contour>> contours;    // per frame changed in this step
    };
    using P = std::vector<Eigen::Vector2d>;
    P const big{{2, 2}, {20, 2}, {20, 20}, {2, 20}}, nested{{6, 6}, {10, 6}, {10, 10}, {6, 10}};
    P const across{{14, 4}, {28, 4}, {28, 12}, {14, 12}}, cup{{3, 12}, {29, 12}, {29, 22}, {22, 22}, {22, 16}, {10, 16}, {10, 22}, {3, 22}};
    P const triangle{{16, 1}, {30, 22}, {12, 22}}, corner{{0, 0}, {5, 0}, {0, 5}};
    auto on = [](int frame, std::vector<std::pair<int, P>> const& list, int slice = 0) {
        std::vector<Contour> contours;
        for (auto const& [label, corners] : list)
            contours.push_back(polygonContour(frame, label, corners, slice));
        return contours;
    };
    struct Grid
    {
        Eigen::Vector3i size;
        int slice;    // the slice the contours lie in
    };
    for (Grid const& shape : {Grid{{32, 24, 1}, 0}, Grid{{32, 24, 3}, 1}})
    {
        int const s = shape.slice;
        std::vector<Step> const steps{
            {"first activation",
             {{1, on(1, {{2, big}, {5, across}, {2, nested}, {1, cup}, {3, triangle}, {2, corner}}, s)}, {3, on(3, {{4, across}, {4, big}}, s)}}},
            {"fewer contours, moved", {{1, on(1, {{1, nested}, {2, corner}}, s)}, {3, {}}}},
            {"more contours again", {{1, on(1, {{3, triangle}, {3, cup}, {1, big}, {5, corner}}, s)}}},
        };
        InstanceWorld world(5, shape.size);
        world.dataSet->image->setFocus(2);
        InstanceImage image(world.dataSet);
        FullFrameNumbers expected;
        for (std::size_t k = 0; k < steps.size(); ++k)
        {
            std::vector<int> frames;
            for (auto const& [frame, contours] : steps[k].contours)
            {
                world.store->removeAll(frame);
                for (Contour const& contour : contours)
                    world.store->add(contour);
                frames.push_back(frame);
            }
            if (k == 0)
                image.activate();
            else
                image.requestUpdate(frames);
            image.waitUntilComplete();
            for (int frame = 0; frame < world.dataSet->image->size(); ++frame)
                if (k == 0 || steps[k].contours.count(frame))
                    expected.update(world, frame);
            std::string const step = steps[k].name + (s ? " (slice 1 of 3)" : "");
            EXPECT_GT(expected.expectSameAnswers(world, image, step), 0) << step;
            if (HasFailure())
                return;
        }
    }
}

TEST(InstanceImageTest, InitialisationQueuesNearestFramesFirstAndDroppedRequestsSettle)
{
    InstanceWorld world;
    world.dataSet->image->setFocus(2);
    InstanceImage image(world.dataSet);
    image.activate();
    image.waitUntilComplete();
    for (int frame = 0; frame < 7; ++frame)
        EXPECT_FALSE(image.isPending(frame));

    // Many requests at once: whatever is dropped or processed, no frame stays pending once the queue is idle.
    std::vector<int> many(12000, 3);
    image.requestUpdate(many);
    image.deactivate();
    EXPECT_FALSE(image.isPending(3));
    image.requestUpdate({4, 4});
    image.waitUntilComplete();
    EXPECT_FALSE(image.isPending(4));
}

TEST(InstanceImageTest, FramesAreProcessedFromTheShownFrameOutwardsLowerFirst)
{
    InstanceWorld world;
    world.dataSet->image->setFocus(2);
    auto const sink = std::make_shared<Log::CaptureSink>();
    Log::Level const level = Log::globalLevel();
    Log::setGlobalLevel(Log::Trace);
    Log::addSink(sink);
    Utils::ScopeGuard restoreLog([&] {
        Log::removeSink(sink);
        Log::setGlobalLevel(level);
    });
    InstanceImage image(world.dataSet);
    image.activate();
    image.waitUntilComplete();

    std::vector<int> processed;
    for (Log::Record const& record : sink->records())
        if (record.category == "Contouring.InstanceImage" && record.message.rfind("Processing ", 0) == 0)
            processed.push_back(std::stoi(record.message.substr(11)));
    EXPECT_EQ(processed, (std::vector<int>{2, 1, 3, 0, 4, 5, 6}));
}
