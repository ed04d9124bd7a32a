/*
 * Tests running component analyses in the background: a request is started under a stamp, the
 * finished signal reports that stamp, and take() hands out the outcome once. The tests wait for
 * the signal before taking, and they cover success, failure, requests overtaken or discarded, and
 * destruction during work.
 */
#include "segmentation/ComponentAnalysisWorker.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using namespace Ombrelix;
using TestSupport::eventually;
using TestSupport::frame;
using TestSupport::values;

namespace {

/// Two separate blobs of label 1 and one of label 2 in one background, 4 x 2:
///   1 1 0 2
///   0 0 0 1
ConnectedComponents::AnalysisInput threeBlobs(int channels = 1)
{
    ConnectedComponents::AnalysisInput input;
    std::vector<std::uint8_t> voxels{1, 1, 0, 2, 0, 0, 0, 1};
    // Pads with zeros to the length that several channels need, for example 16 values for two, so
    // that the frame can be built and the failure arises in the analysis.
    if (channels != 1)
        voxels.resize(voxels.size() * std::size_t(channels));
    input.image = frame<std::uint8_t>({4, 2, 1}, voxels, Eigen::Vector3d::Ones(), channels);
    return input;
}

// Collects the reported stamps. The queued connection has the worker as its context, so the vector
// is filled on the worker's own thread, and only while that thread's events are processed.
struct Reports
{
    explicit Reports(ComponentAnalysisWorker& worker)
    {
        QObject::connect(&worker, &ComponentAnalysisWorker::finished, &worker, [this](unsigned stamp) { stamps.push_back(stamp); },
                         Qt::QueuedConnection);
    }
    std::vector<unsigned> stamps;
};

}    // namespace

TEST(ComponentAnalysisWorker, ReportsTheComponentsUnderTheRequestsStampOnce)
{
    ComponentAnalysisWorker worker;
    Reports reports(worker);
    worker.start(threeBlobs(), 7);
    ASSERT_TRUE(eventually([&] { return !reports.stamps.empty() && worker.running() == 0; }));
    EXPECT_EQ(reports.stamps, std::vector<unsigned>{7});

    // Asking with a wrong stamp must not use up the outcome, which the next line still takes.
    EXPECT_FALSE(worker.take(6)) << "another request's stamp";
    std::optional<ComponentAnalysisWorker::Outcome> outcome = worker.take(7);
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->error.empty()) << outcome->error;
    EXPECT_EQ(outcome->result.count, 4) << "three blobs and the background";
    ASSERT_TRUE(outcome->result.components);
    std::vector<std::uint8_t> const numbers = values<std::uint8_t>(*outcome->result.components);
    EXPECT_EQ(numbers[0], numbers[1]);
    // Voxels are indexed as x + 4 * y, so 3 is the lone label 2 and 7 the label 1 directly below
    // it.
    for (std::size_t background : {2, 4, 5, 6})
        EXPECT_EQ(numbers[background], 0) << background;
    EXPECT_NE(numbers[0], numbers[7]) << "label 1 twice, apart";
    EXPECT_NE(numbers[3], 0);
    EXPECT_NE(numbers[3], numbers[0]);
    EXPECT_NE(numbers[3], numbers[7]);
    EXPECT_FALSE(worker.take(7)) << "taken already";
}

TEST(ComponentAnalysisWorker, FailureComesBackAsItsMessage)
{
    ComponentAnalysisWorker worker;
    Reports reports(worker);
    worker.start(threeBlobs(2), 1);
    ASSERT_TRUE(eventually([&] { return !reports.stamps.empty(); }));
    std::optional<ComponentAnalysisWorker::Outcome> outcome = worker.take(1);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, "The component image does not match the label map");
}

TEST(ComponentAnalysisWorker, SupersededAndDiscardedRequestsLeaveNoResult)
{
    ComponentAnalysisWorker worker;
    Reports reports(worker);
    worker.start(threeBlobs(), 1);
    worker.start(threeBlobs(), 2);
    // An overtaken request still reports that it finished, so two stamps are expected although
    // only one result is kept.
    ASSERT_TRUE(eventually([&] { return reports.stamps.size() == 2 && worker.running() == 0; }));
    EXPECT_FALSE(worker.take(1)) << "superseded by request 2";
    EXPECT_TRUE(worker.take(2));

    worker.start(threeBlobs(), 3);
    // Discarding doesn't suppress the signal either: the third stamp arrives, but without an
    // outcome to take.
    worker.discard();
    ASSERT_TRUE(eventually([&] { return reports.stamps.size() == 3 && worker.running() == 0; }));
    EXPECT_FALSE(worker.take(3));
}

TEST(ComponentAnalysisWorker, DestructionWaitsForRunningAnalyses)
{
    std::atomic<int> finished{0};
    {
        ComponentAnalysisWorker worker;
        // Without a context object the slot runs directly on the emitting thread, hence the atomic
        // counter. A queued call would be lost here, since no events are processed before the
        // worker is gone.
        QObject::connect(&worker, &ComponentAnalysisWorker::finished, [&finished](unsigned) { ++finished; });
        for (unsigned stamp = 1; stamp <= 4; ++stamp)
        {
            ConnectedComponents::AnalysisInput input;
            input.image = frame<std::uint8_t>({128, 128, 64});
            worker.start(std::move(input), stamp);
        }
    }
    // The worker was destroyed at the end of the block, so the count is complete only if its
    // destructor waited for all four.
    EXPECT_EQ(finished.load(), 4);
}
