#pragma once

#include "sdk/image/DataComponent.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Ombrelix {

class SharedImage;
class SharedImageSet;

/// Value statistics of the frames of an image set, computed on first use per frame and recomputed after the frame's
/// memory was marked changed. Temporary: statistics are derived, never stored.
///
/// Values are the stored ones unless a method says "original" (shift and scale undone). Frame -1 is the focused
/// frame. NaN and infinite values of float images are left out. For a frame that does not exist or holds no finite
/// elements, results are NaN.
class HistogramDataComponent : public TemporaryDataComponent, public DataComponentWithParentInterface
{
public:
    explicit HistogramDataComponent(SharedImageSet const* parent = nullptr);
    ~HistogramDataComponent() override;

    std::string id() const override { return "HistogramDataComponent"; }
    std::unique_ptr<DataComponentBase> clone() const override;
    /// Nothing to take over: statistics follow the parent's voxels. True for another histogram.
    bool assign(DataComponentBase const& other) override;
    bool equals(DataComponentBase const& other) const override;
    void setParent(Data const* parent) override;

    /// Minimum and maximum over all channels of a frame, in stored values.
    std::pair<double, double> minmax(int frame = -1) const;
    /// The same in original values.
    std::pair<double, double> minmaxOriginal(int frame = -1) const;

    /// The value below which a fraction `fraction` (0 to 1) of a frame's elements lie: the element of rank
    /// floor(fraction * (n - 1)) in ascending order. Exact for 8- and 16-bit images; for the other types exact up to
    /// one of 65536 bins between minimum and maximum (linearly interpolated inside the bin).
    double quantile(double fraction, int frame = -1, bool original = false) const;

    /// Window and level that show a frame with the fraction `lowerClip` of the darkest and `upperClip` of the
    /// brightest elements cut off (fractions from 0 to 0.5): window = high - low, level = (high + low) / 2, where low
    /// and high are the quantiles at `lowerClip` and 1 - `upperClip`. A frame whose remaining values are all equal
    /// gets window 1. NaN for a frame without elements.
    std::pair<double, double> computeAutoWindowing(double lowerClip, double upperClip, int frame = -1, bool original = true) const;

private:
    struct FrameStatistics;

    std::shared_ptr<FrameStatistics const> statistics(int frame) const;

    SharedImageSet const* m_parent;
    mutable std::mutex m_mutex;
    mutable std::map<SharedImage const*, std::shared_ptr<FrameStatistics const>> m_cache;
};

}    // namespace Ombrelix
