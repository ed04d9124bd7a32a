/*
 * Checks the text with an experiment's average and median, and the map that marks where a result
 * differs from the ground truth. The statistics run over a table of accuracies; the difference map
 * runs over random label maps, whose expected values a numpy script works out from the same bytes.
 */
#include "database/ExperimentResults.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace Ombrelix {
namespace {

using Experiment = Experiments::Experiment;

TEST(ExperimentResultsTest, StatisticsLeaveUnscoredResultsOut)
{
    struct Case
    {
        std::vector<double> accuracies;
        QString summary;
    };
    // An accuracy of -1 stands for a result without a score and is left out, so 0.9, 0.5 and 0.7
    // average 70% with or without such entries. For two values the median is the upper one: 0.2
    // and 0.4 give 40%, not 30%. With nothing scored the average reads 0% while the median is N/A.
    for (Case const& c : {Case{{0.9, 0.5, 0.7}, "Average: 70.00% / Median: 70.00%"},
                          Case{{0.9, -1.0, 0.5, 0.7, -1.0}, "Average: 70.00% / Median: 70.00%"},
                          Case{{0.2, 0.4}, "Average: 30.00% / Median: 40.00%"},
                          Case{{1.0}, "Average: 100.00% / Median: 100.00%"},
                          Case{{-1.0}, "Average: 0.00% / Median: N/A"},
                          Case{{}, "Average: 0.00% / Median: N/A"}})
    {
        Experiment experiment;
        for (double accuracy : c.accuracies)
            experiment.results.push_back({nullptr, accuracy, 0});
        EXPECT_EQ(ExperimentResults::summaryText(ExperimentResults::statistics(experiment)), c.summary) << c.accuracies.size();
    }
    EXPECT_EQ(ExperimentResults::summaryText({std::nullopt, std::nullopt}), "Average: N/A / Median: N/A");
}

std::unique_ptr<SharedImageSet> labelFrames(std::vector<std::vector<std::uint8_t>> const& frames, Eigen::Vector3i const& size)
{
    auto set = std::make_unique<SharedImageSet>();
    for (auto const& values : frames)
        set->add(TestSupport::frame<std::uint8_t>(size, values));
    set->setModality(Data::Modality::Label);
    return set;
}

TEST(ExperimentResultsTest, DifferenceMapEqualsNumpy)
{
    Eigen::Vector3i const size{23, 17, 5};
    std::size_t const count = std::size_t(size.prod());
    std::mt19937 random(11);
    std::vector<std::vector<std::uint8_t>> result(2, std::vector<std::uint8_t>(count)), truth(2, std::vector<std::uint8_t>(count));
    QByteArray input;
    for (int frame = 0; frame < 2; ++frame)
        for (std::size_t i = 0; i < count; ++i)
        {
            result[frame][i] = std::uint8_t(random() % 4);
            // One voxel in three is drawn anew, and about a quarter of those hit the old value
            // again, so roughly a quarter of all voxels differ.
            truth[frame][i] = random() % 3 == 0 ? std::uint8_t(random() % 4) : result[frame][i];
        }
    // Both result frames go in before both truth frames, which lets the script split the bytes
    // into two equal rows, r and t.
    for (auto const* maps : {&result, &truth})
        for (auto const& frame : *maps)
            input.append(reinterpret_cast<char const*>(frame.data()), int(frame.size()));
    auto image = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < 2; ++frame)
        image->add(TestSupport::frame<float>(size));

    std::unique_ptr<SharedImageSet> const difference =
        ExperimentResults::differenceMap(*image, *labelFrames(result, size), *labelFrames(truth, size));

    ASSERT_TRUE(difference);
    EXPECT_EQ(Seg::isCompatibleLabelMap(*image, *difference, true), Seg::LabelValidity::Valid);
    // The script expects 1 where the maps differ, 0 where both are background and 2 where they
    // agree on a label. Hex text carries the raw bytes through the process output unchanged.
    TestSupport::ProcessResult const reference = TestSupport::runPython(
        "import numpy as np, sys\n"
        "r, t = np.frombuffer(sys.stdin.buffer.read(), np.uint8).reshape(2, -1)\n"
        "d = np.where(r != t, 1, np.where(r == 0, 0, 2)).astype(np.uint8)\n"
        "sys.stdout.write(d.tobytes().hex())\n",
        {}, input);
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    QByteArray computed;
    for (int frame = 0; frame < 2; ++frame)
        computed.append(static_cast<char const*>(difference->mem(frame)->data()), int(count));
    EXPECT_EQ(computed.toHex().toStdString(), reference.output);

    // A result or ground truth that no longer fits the image gives no difference map.
    EXPECT_FALSE(ExperimentResults::differenceMap(*image, *labelFrames({result[0]}, size), *labelFrames(truth, size)));
    // The frame count is right this time, but frames of one voxel do not fit the 23 x 17 x 5
    // image.
    EXPECT_FALSE(ExperimentResults::differenceMap(*image, *labelFrames(result, size), *labelFrames({{1}, {1}}, {1, 1, 1})));
}

}    // namespace
}    // namespace Ombrelix
