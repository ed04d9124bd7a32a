#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "segmentation/BackgroundThreadQueue.h"
#include "segmentation/InstanceImage.h"
#include "tests/tools/ToolFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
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

struct InstanceWorld
{
    explicit InstanceWorld(int frames = 7) : tools({32, 24, 1}, frames)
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
