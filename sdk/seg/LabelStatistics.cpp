/*
 * Gathers count, extrema, mean, standard deviation and mean voxel position for the labels of
 * several label maps in a single pass over one image channel. The label maps are first brought to
 * byte arrays indexed like the image's voxels, so the inner loop needs just a lookup per map. Each
 * thread adds into its own accumulators; after the parallel region these are merged into the first
 * thread's set, turned from sums into mean and variance in place, and copied out. Cancellation is
 * seen by thread 0, spread through an atomic flag, and ends in an empty result.
 */
#include "sdk/seg/LabelStatistics.h"

#include "sdk/core/Progress.h"
#include "sdk/image/SharedImageSet.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <cmath>
#include <limits>

namespace Ombrelix::Seg {

namespace {

/// Running sums of one label. Values are summed relative to a shift (the first value of the image) so that the
/// variance of large values with a small spread keeps its digits.
struct Accumulator
{
    std::uint64_t count = 0;
    std::uint64_t zeroCount = 0;
    std::uint64_t nonZeroCount = 0;
    // Sum of the shifted values during the pass; computeLabelStatistics then overwrites it with
    // the mean, shift added back.
    double sum = 0.0;
    // Sum of the squared shifted values during the pass, overwritten with the variance afterwards.
    double squares = 0.0;
    // The extremes start reversed, so the first value replaces both and merging an untouched
    // accumulator changes nothing.
    double min = std::numeric_limits<double>::max();
    double max = std::numeric_limits<double>::lowest();
    // Sum of voxel indices, not of world coordinates.
    Eigen::Vector3d positionSum = Eigen::Vector3d::Zero();

    // Valid only while both sides still hold raw sums taken with the same shift: means and
    // variances do not add up.
    void merge(Accumulator const& other)
    {
        count += other.count;
        zeroCount += other.zeroCount;
        nonZeroCount += other.nonZeroCount;
        sum += other.sum;
        squares += other.squares;
        min = std::min(min, other.min);
        max = std::max(max, other.max);
        positionSum += other.positionSum;
    }
};

using Accumulators = std::array<Accumulator, 256>;

/// The label value of every voxel of a frame, as bytes (values outside 1 to 255 become 0: no label); empty when
/// the frame's dimensions differ from the image's.
std::vector<std::uint8_t> labelBytes(SharedImageSet const* labelMap, Eigen::Vector3i const& dimensions)
{
    MemImage const* frame = labelMap ? labelMap->mem(-1) : nullptr;
    // The loop below indexes the frame by the image's voxel count, so a frame of another size must
    // not get past here.
    if (!frame || frame->descriptor().dimensions() != dimensions)
        return {};
    // Cast before multiplying: 2048 x 2048 x 1024 voxels would overflow a 32-bit int.
    std::vector<std::uint8_t> bytes(dimensions.cast<std::size_t>().prod());
    visitTyped(*frame, [&](auto const& typed) {
        int const channels = typed.channels();
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            // Only the first channel of a multi-channel label map is read.
            double const value = double(typed[i * std::size_t(channels)]);
            // The range is tested before the conversion, which is undefined for a double that does
            // not fit. Fractions are cut off: 2.7 becomes 2, while 0.5 and 255.5 become 0, as does
            // NaN, which fails both comparisons.
            bytes[i] = value >= 1.0 && value <= 255.0 ? std::uint8_t(value) : 0;
        }
    });
    return bytes;
}

}    // namespace

std::vector<std::unordered_map<int, Utils::Statistics>> computeLabelStatistics(SharedImageSet const* image,
                                                                               std::vector<SharedImageSet const*> const& labelMaps,
                                                                               std::function<double(double)> mapping, int channel,
                                                                               Progress* progress)
{
    MemImage const* frame = image ? image->mem(-1) : nullptr;
    if (!frame || channel < 0 || channel >= frame->descriptor().channels())
        return {};
    ImageDescriptor const& descriptor = frame->descriptor();
    Eigen::Vector3i const dimensions = descriptor.dimensions();
    int const width = dimensions.x();
    // Rows of all slices are numbered through, so that one loop covers the volume and can be split
    // evenly even when there are few slices.
    int const rows = dimensions.y() * dimensions.z();

    // Label maps of a frame are bytes in the common case; others are converted once.
    std::vector<std::vector<std::uint8_t>> converted(labelMaps.size());
    // Points either into a label map's own memory or into `converted`, so both must stay alive
    // until the pass ends. Null marks a map that contributes nothing.
    std::vector<std::uint8_t const*> labels(labelMaps.size(), nullptr);
    for (std::size_t map = 0; map < labelMaps.size(); ++map)
    {
        SharedImage const* labelImage = labelMaps[map] ? labelMaps[map]->get(-1) : nullptr;
        // An empty map labels no voxel; left unread, it takes no memory when it is fresh zeros.
        if (!labelImage || labelImage->isAllZero())
            continue;
        MemImage const* labelFrame = labelImage->mem();
        if (labelFrame->type() == PixelType::UByte && labelFrame->channels() == 1 && labelFrame->descriptor().dimensions() == dimensions)
            labels[map] = static_cast<std::uint8_t const*>(labelFrame->data());
        else if (!(converted[map] = labelBytes(labelMaps[map], dimensions)).empty())
            labels[map] = converted[map].data();
    }
    // Still one (empty) map per label map, which a caller can tell from the empty vector of a
    // canceled run.
    if (std::all_of(labels.begin(), labels.end(), [](std::uint8_t const* map) { return map == nullptr; }))
        return std::vector<std::unordered_map<int, Utils::Statistics>>(labelMaps.size());

    int const threads = std::max(1, omp_get_max_threads());
    // Indexed by thread, label map and label. Threads write without locks because each touches
    // only its own entry.
    std::vector<std::vector<Accumulators>> perThread(std::size_t(threads), std::vector<Accumulators>(labelMaps.size()));
    double const epsilon = std::numeric_limits<double>::epsilon();

    bool completed = visitTyped(*frame, [&](auto const& typed) {
        int const channels = typed.channels();
        auto valueAt = [&](std::size_t voxel) {
            // Channels are interleaved; the stored value is converted to the original one before
            // the mapping sees it.
            double const value = descriptor.storageToOriginal(double(typed[voxel * std::size_t(channels) + std::size_t(channel)]));
            return mapping ? mapping(value) : value;
        };
        double const shift = rows > 0 && width > 0 ? valueAt(0) : 0.0;

        // One parallel region; rows are handed out in chunks. The calling thread (the team's master) reports the
        // progress and turns a cancellation into a flag that every thread checks before its next chunk.
        int const steps = std::min(rows, 64);
        // At most 64 steps, fewer when the image has fewer rows.
        Progress::Task task(progress, steps, "Computing Label Statistics...");
        std::atomic<int> rowsDone{0};
        std::atomic<bool> canceled{false};
        // About 65536 voxels a chunk: 128 rows at a width of 512, and a single row once the width
        // exceeds 65536.
        int const chunk = std::max(1, 65536 / std::max(width, 1));
        // Up to a million voxels take a few milliseconds on one thread (the synchronous statistics of the annotation
        // tools): a team of threads costs more than that to wake on a busy machine.
        bool const parallel = std::size_t(rows) * std::size_t(width) > 1000000;
#pragma omp parallel num_threads(threads) if (parallel)
        {
            std::vector<Accumulators>& mine = perThread[std::size_t(omp_get_thread_num())];
            bool const reporter = omp_get_thread_num() == 0;
#pragma omp for schedule(dynamic, 1)
            for (int first = 0; first < rows; first += chunk)
            {
                // An OpenMP loop cannot be left early, so the remaining chunks are skipped one by
                // one.
                if (canceled.load(std::memory_order_relaxed))
                    continue;
                int const last = std::min(rows, first + chunk);
                for (int row = first; row < last; ++row)
                {
                    // With 256 rows a slice, row 600 is y = 88 in slice z = 2.
                    int const y = row % dimensions.y();
                    int const z = row / dimensions.y();
                    std::size_t const start = std::size_t(row) * std::size_t(width);
                    for (int x = 0; x < width; ++x)
                    {
                        std::size_t const voxel = start + std::size_t(x);
                        // The value is fetched on the first label found and reused for the other
                        // maps, so unlabelled voxels never cost a conversion or a call of the
                        // mapping.
                        bool haveValue = false;
                        double value = 0.0;
                        for (std::size_t map = 0; map < labels.size(); ++map)
                        {
                            std::uint8_t const label = labels[map] ? labels[map][voxel] : 0;
                            if (label == 0)
                                continue;
                            if (!haveValue)
                            {
                                value = valueAt(voxel);
                                haveValue = true;
                            }
                            Accumulator& sums = mine[map][label];
                            double const shifted = value - shift;
                            ++sums.count;
                            sums.sum += shifted;
                            sums.squares += shifted * shifted;
                            sums.min = std::min(sums.min, value);
                            sums.max = std::max(sums.max, value);
                            sums.positionSum[0] += x;
                            sums.positionSum[1] += y;
                            sums.positionSum[2] += z;
                            if (std::abs(value) <= epsilon)
                                ++sums.zeroCount;
                            else if (value > epsilon)
                                ++sums.nonZeroCount;
                        }
                    }
                }
                // fetch_add returns the count before the addition, so this chunk is added again to
                // get the total over all threads.
                int const done = rowsDone.fetch_add(last - first) + (last - first);
                if (reporter)
                {
                    // Widened to 64 bits because rows times steps can exceed an int. With 153600
                    // rows and 64 steps, 76800 finished rows give step 32.
                    task.setCurrentStep(int(std::int64_t(done) * steps / rows));
                    if (task.wasCanceled())
                        canceled = true;
                }
            }
        }
        // Thread 0 may run out of chunks before the others do, so the last step and a late
        // cancellation are handled once more after the region.
        if (rows > 0 && !canceled)
        {
            task.setCurrentStep(steps);
            canceled = task.wasCanceled();
        }
        if (canceled)
            return false;

        // Merging has to come before the division by the count below. Threads that took no rows
        // hold initial values and add nothing.
        for (std::size_t t = 1; t < perThread.size(); ++t)
            for (std::size_t map = 0; map < labels.size(); ++map)
                for (std::size_t label = 0; label < 256; ++label)
                    perThread[0][map][label].merge(perThread[t][map][label]);
        for (std::size_t map = 0; map < labels.size(); ++map)
            for (Accumulator& sums : perThread[0][map])
                if (sums.count > 0)
                {
                    double const n = double(sums.count);
                    double const meanShifted = sums.sum / n;
                    sums.sum = meanShifted + shift;
                    // Mean of the squares minus the square of the mean; the shift cancels out.
                    // Values 100000 and 100002 with shift 100000 sum to 2 and 4, giving mean
                    // 100001 and variance 4 / 2 - 1 = 1. Rounding can push the difference just
                    // below 0, which would make the later square root NaN.
                    sums.squares = std::max(0.0, sums.squares / n - meanShifted * meanShifted);
                }
        return true;
    });
    if (!completed)
        return {};

    std::vector<std::unordered_map<int, Utils::Statistics>> result(labelMaps.size());
    for (std::size_t map = 0; map < labelMaps.size(); ++map)
        for (int label = 1; label < 256; ++label)
        {
            Accumulator const& sums = perThread[0][map][std::size_t(label)];
            // Labels without voxels get no entry, which also keeps the starting extremes and a
            // division by 0 out of the result.
            if (sums.count == 0)
                continue;
            Utils::Statistics& statistics = result[map][label];
            statistics.count = sums.count;
            statistics.zeroCount = sums.zeroCount;
            statistics.nonZeroCount = sums.nonZeroCount;
            // By now `sum` holds the mean and `squares` the variance.
            statistics.mean = sums.sum;
            statistics.standardDeviation = std::sqrt(sums.squares);
            statistics.min = sums.min;
            statistics.max = sums.max;
            statistics.position = sums.positionSum / double(sums.count);
        }
    return result;
}

}    // namespace Ombrelix::Seg
