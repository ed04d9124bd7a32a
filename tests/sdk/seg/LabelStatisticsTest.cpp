/*
 * Compares the statistics per label with numpy's on random data, then checks the inputs that must
 * give no result. One fixture holds the image and labels in memory and writes the same values to
 * raw files, which an embedded script reads back. Both sides therefore have to agree on
 * dimensions, channel layout and the mapping of stored values. The script recomputes the figures
 * for each combination of channel and value mapping.
 */
#include "sdk/core/Progress.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelStatistics.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace Ombrelix;

namespace {

// The script below repeats these numbers to shape the raw files, so a change here has to be made
// there too.
Eigen::Vector3i const statisticsDimensions(37, 23, 9);

/// A 3-channel signed 16-bit image (stored with shift 100 and scale 2) and a label map with labels 1 to 5 in random
/// places, both also written as raw files for numpy.
struct StatisticsImage
{
    StatisticsImage()
    {
        // The fixed seed gives the same data in each run, so a failure can be repeated.
        std::mt19937 random(29);
        ImageDescriptor descriptor(PixelType::Short, statisticsDimensions, 3);
        // A stored value v stands for v / 2 - 100, as the script computes it: 3000 means 1400 and
        // -3000 means -1600.
        descriptor.setShiftScale(100.0, 2.0);
        auto intensities = std::make_unique<TypedImage<std::int16_t>>(descriptor);
        std::uniform_int_distribution<int> value(-3000, 3000);
        for (std::size_t i = 0; i < std::size_t(statisticsDimensions.prod()) * 3; ++i)
            (*intensities)[i] = std::int16_t(value(random));
        auto labelValues = std::make_unique<TypedImage<std::uint8_t>>(statisticsDimensions);
        std::uniform_int_distribution<int> label(0, 5);
        // Takes up to two draws: if the first is 4 the voxel stays background, otherwise the
        // second one decides. Label 4 can still occur through the second draw.
        for (std::size_t i = 0; i < std::size_t(statisticsDimensions.prod()); ++i)
            (*labelValues)[i] = std::uint8_t(label(random) == 4 ? 0 : label(random));
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before Python opens it. The raw stored values are written, without shift and
        // scale.
        std::ofstream(path("image.raw"), std::ios::binary)
            .write(static_cast<char const*>(intensities->data()), std::streamsize(intensities->descriptor().byteSize()));
        std::ofstream(path("labels.raw"), std::ios::binary)
            .write(static_cast<char const*>(labelValues->data()), std::streamsize(labelValues->descriptor().byteSize()));
        // Ownership moves into the sets here, so the files have to be written before this point.
        image.add(std::move(intensities));
        labels.setModality(Data::Modality::Label);
        labels.add(std::move(labelValues));
    }

    std::string path(char const* name) const { return folder.filePath(name).toStdString(); }

    // Removes the files on destruction, so this object has to outlive each run of the script that
    // reads them.
    QTemporaryDir folder;
    SharedImageSet image;
    SharedImageSet labels;
};

/// numpy's statistics per label (count, mean, population SD, min, max, mean voxel position) of one channel, mapped
/// by slope and intercept.
nlohmann::json numpyLabelStatistics(StatisticsImage const& data, int channel, double slope, double intercept)
{
    // The stored shift and scale are undone first, then slope and intercept apply, the order in
    // which the mapping function has to see the values. Labels without voxels are left out, so the
    // number of entries can be compared with the computed map. The standard deviation divides by
    // the count, not by the count minus one, which is numpy's default.
    char const* const script = R"(
import json, sys
import numpy as np
x, y, z = 37, 23, 9
image = np.fromfile(sys.argv[1], dtype='<i2').reshape(z, y, x, 3)[..., int(sys.argv[3])] / 2.0 - 100.0
image = image * float(sys.argv[4]) + float(sys.argv[5])
labels = np.fromfile(sys.argv[2], dtype=np.uint8).reshape(z, y, x)
counts = np.bincount(labels.ravel(), minlength=256)
sums = np.bincount(labels.ravel(), weights=image.ravel(), minlength=256)
zz, yy, xx = np.indices(labels.shape)
result = {}
for label in range(1, 256):
    if counts[label] == 0:
        continue
    values = image[labels == label]
    result[str(label)] = {
        "count": int(counts[label]), "mean": sums[label] / counts[label], "sd": float(values.std()),
        "min": float(values.min()), "max": float(values.max()),
        "position": [float(a[labels == label].mean()) for a in (xx, yy, zz)]}
print(json.dumps(result))
)";
    TestSupport::ProcessResult const run =
        TestSupport::runPython(script, {QString::fromStdString(data.path("image.raw")), QString::fromStdString(data.path("labels.raw")),
                                        QString::number(channel), QString::number(slope), QString::number(intercept)});
    // A failed run is reported here with its output; the empty object returned then fails the
    // caller's comparison of sizes.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return run.exitCode == 0 ? nlohmann::json::parse(run.output) : nlohmann::json::object();
}

/// Cancels every task at its first report.
class CancelingStatisticsProgress : public Progress
{
protected:
    void onTaskAdded(Task*) override {}
    // The callback only gets a const task, hence the cast; the flag is set during the first
    // update, while the computation is still running.
    void onTaskUpdated(Task const* task) override { const_cast<Task*>(task)->setWasCanceled(true); }
    bool onTaskRequestsThreadSafety(Task const*) override { return false; }
    void onTaskRemoved(Task const*) override {}
};

}    // namespace

TEST(LabelStatistics, EqualNumpyPerLabelForChannelsAndValueMappings)
{
    StatisticsImage const data;
    struct Case
    {
        int channel;
        double slope;
        double intercept;
    };
    // The first two cases differ in the channel alone, the third adds a pure offset, and the last
    // one has a slope as well, which also scales the standard deviation.
    for (Case const c : {Case{0, 1.0, 0.0}, Case{2, 1.0, 0.0}, Case{2, 1.0, -1024.0}, Case{1, 0.5, 3.0}})
    {
        SCOPED_TRACE(testing::Message() << "channel " << c.channel << ", slope " << c.slope << ", intercept " << c.intercept);
        // Stays empty for slope 1 and intercept 0, so the computation without a mapping is covered
        // too.
        std::function<double(double)> mapping;
        if (c.slope != 1.0 || c.intercept != 0.0)
            mapping = [&](double v) { return v * c.slope + c.intercept; };
        auto const maps = Seg::computeLabelStatistics(&data.image, {&data.labels}, mapping, c.channel, nullptr);
        ASSERT_EQ(maps.size(), 1u);
        nlohmann::json const expected = numpyLabelStatistics(data, c.channel, c.slope, c.intercept);
        // Equal sizes together with the lookup of each label below mean that both sides hold
        // exactly the same labels.
        ASSERT_EQ(maps[0].size(), expected.size());
        for (auto const& [label, statistics] : maps[0])
        {
            SCOPED_TRACE(label);
            nlohmann::json const& numpy = expected.at(std::to_string(label));
            EXPECT_EQ(statistics.count, numpy["count"].get<std::uint64_t>());
            // Sums of many values depend on the order of addition, hence a tolerance for mean,
            // deviation and position; counts have to match exactly.
            EXPECT_NEAR(statistics.mean, numpy["mean"].get<double>(), 1e-9);
            EXPECT_NEAR(statistics.standardDeviation, numpy["sd"].get<double>(), 1e-9);
            EXPECT_DOUBLE_EQ(statistics.min, numpy["min"].get<double>());
            EXPECT_DOUBLE_EQ(statistics.max, numpy["max"].get<double>());
            for (int axis = 0; axis < 3; ++axis)
                EXPECT_NEAR(statistics.position[axis], numpy["position"][std::size_t(axis)].get<double>(), 1e-9);
        }
    }
}

TEST(LabelStatistics, EmptyOrMismatchedMapsMissingChannelsAndCancellationGiveNothing)
{
    StatisticsImage const data;
    SharedImageSet smaller;
    smaller.add(std::make_unique<TypedImage<std::uint8_t>>(Eigen::Vector3i(5, 5, 1)));
    SharedImageSet empty;
    empty.add(std::make_unique<TypedImage<std::uint8_t>>(statisticsDimensions));
    // One call with three maps shows that results keep the order of the maps and that a map of the
    // wrong size yields an empty entry without holding back its neighbours.
    auto const maps = Seg::computeLabelStatistics(&data.image, {&smaller, &data.labels, &empty}, {}, 0, nullptr);
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_TRUE(maps[0].empty());
    EXPECT_EQ(maps[1].size(), 5u);
    EXPECT_TRUE(maps[2].empty());

    // Channels run from 0 to 2, so 3 does not exist. Here, as for a missing image or a
    // cancellation, the outer list itself is empty, unlike the empty entries for single maps
    // above.
    EXPECT_TRUE(Seg::computeLabelStatistics(&data.image, {&data.labels}, {}, 3, nullptr).empty());
    EXPECT_TRUE(Seg::computeLabelStatistics(nullptr, {&data.labels}, {}, 0, nullptr).empty());
    CancelingStatisticsProgress canceling;
    EXPECT_TRUE(Seg::computeLabelStatistics(&data.image, {&data.labels}, {}, 0, &canceling).empty());
}
