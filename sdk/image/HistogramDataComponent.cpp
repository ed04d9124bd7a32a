/*
 * Answers minimum, maximum, quantile and automatic window queries from a histogram per frame. Each
 * query goes through `statistics`, which counts a frame on first use and again once its memory
 * revision has changed, and shares the result from a cache guarded by the mutex. Counting and
 * ranking work in stored values; conversion to original units comes last, and since it may reverse
 * the order, pairs are sorted afterwards. NaN stands for "no answer".
 */
#include "sdk/image/HistogramDataComponent.h"

#include "sdk/image/SharedImageSet.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace Ombrelix {

namespace {

constexpr std::size_t binCountForWideTypes = 65536;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

}    // namespace

/// The counts of one frame's values: for 8- and 16-bit types one bin per possible value (exact), otherwise equal
/// bins between minimum and maximum. Remembers which frame content it was made from.
struct HistogramDataComponent::FrameStatistics
{
    std::weak_ptr<SharedImage> image;
    std::uint64_t revision = 0;
    std::size_t elements = 0;    ///< elements that were counted (NaN and infinite values of float images are left out)
    double min = notANumber;
    double max = notANumber;
    bool exact = false;       ///< bins are single values starting at `min`
    std::vector<std::uint64_t> bins;

    // Where all values of a wide type are equal, the single bin has width 0 and each rank yields
    // that value.
    double binWidth() const { return exact ? 1.0 : (max - min) / double(bins.size()); }

    /// The value of rank `rank` (0-based) in ascending order.
    double valueAtRank(std::size_t rank) const
    {
        std::uint64_t seen = 0;
        for (std::size_t bin = 0; bin < bins.size(); ++bin)
        {
            // `seen` counts the elements in lower bins. With `min` 10 and exact bins {2, 0, 3},
            // rank 1 stops in the first bin and gives 10; rank 2 passes two bins and gives 12.
            if (bins[bin] == 0 || seen + bins[bin] <= rank)
            {
                seen += bins[bin];
                continue;
            }
            if (exact)
                return min + double(bin);
            // Spread the bin's elements evenly over its width.
            double within = (double(rank - seen) + 0.5) / double(bins[bin]);
            // In a bin of 4 elements the first lies at 0.125 of the width and the last at 0.875;
            // the cap stops rounding from exceeding the maximum.
            return std::min(max, min + (double(bin) + within) * binWidth());
        }
        return max;
    }

    template <class T>
    void countValues(TypedImage<T> const& image);
};

template <class T>
void HistogramDataComponent::FrameStatistics::countValues(TypedImage<T> const& image)
{
    std::size_t const n = image.elementCount();
    T const* values = image.pointer();
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    std::size_t counted = 0;
#pragma omp parallel for reduction(min : low) reduction(max : high) reduction(+ : counted)
    for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i)
    {
        double value = double(values[i]);
        // An infinity has no place among the bins between minimum and maximum, and a window reaching it shows
        // nothing: statistics are those of the finite values.
        if (!std::isfinite(value))
            continue;
        low = std::min(low, value);
        high = std::max(high, value);
        ++counted;
    }
    elements = counted;
    // Without finite values `min` and `max` stay NaN and `bins` stays empty, so callers test
    // `elements` before asking for a rank.
    if (counted == 0)
        return;
    min = low;
    max = high;
    exact = sizeof(T) <= 2 && std::is_integral_v<T>;
    // Exact bins span only the values present: -3 to 4 takes 8 bins. A constant wide image gets
    // one bin, and the scale below then avoids dividing by zero.
    std::size_t const binCount = exact ? std::size_t(max - min) + 1 : (max > min ? binCountForWideTypes : 1);
    double const scale = exact || max == min ? 1.0 : double(binCount) / (max - min);
    bins.assign(binCount, 0);
#pragma omp parallel
    {
        // Each thread counts into its own bins and adds them up once at the end, so the loop needs
        // no synchronisation per element.
        std::vector<std::uint64_t> local(binCount, 0);
#pragma omp for nowait
        for (std::ptrdiff_t i = 0; i < std::ptrdiff_t(n); ++i)
        {
            double value = double(values[i]);
            if (!std::isfinite(value))
                continue;
            auto bin = std::size_t((value - min) * scale);
            // With scaled bins the maximum itself computes to `binCount`, one past the end, and
            // belongs in the last bin.
            ++local[std::min(bin, binCount - 1)];
        }
#pragma omp critical
        for (std::size_t bin = 0; bin < binCount; ++bin)
            bins[bin] += local[bin];
    }
}

HistogramDataComponent::HistogramDataComponent(SharedImageSet const* parent) : m_parent(parent) {}

HistogramDataComponent::~HistogramDataComponent() = default;

std::unique_ptr<DataComponentBase> HistogramDataComponent::clone() const
{
    // Only the parent is passed on; the copy counts afresh when asked.
    return std::make_unique<HistogramDataComponent>(m_parent);
}

bool HistogramDataComponent::assign(DataComponentBase const& other)
{
    // There is nothing to take over, as the statistics derive from the parent's frames; the result
    // only tells whether the type fits.
    return dynamic_cast<HistogramDataComponent const*>(&other) != nullptr;
}

bool HistogramDataComponent::equals(DataComponentBase const& other) const
{
    return typeid(other) == typeid(*this);
}

void HistogramDataComponent::setParent(Data const* parent)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A parent that is not an image set becomes null, after which `statistics` returns null and
    // the queries answer NaN.
    m_parent = dynamic_cast<SharedImageSet const*>(parent);
    m_cache.clear();
}

std::shared_ptr<HistogramDataComponent::FrameStatistics const> HistogramDataComponent::statistics(int frame) const
{
    // Held during the counting too, so simultaneous requests for a frame wait for one count
    // instead of repeating it.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<SharedImage> image = m_parent ? m_parent->getShared(frame) : nullptr;
    if (!image)
        return nullptr;
    // Read before counting: if the revision advances meanwhile, the stored one is outdated and the
    // next request counts again.
    std::uint64_t const revision = image->memRevision();
    // Entries of frames that no longer exist are dropped on the way.
    for (auto entry = m_cache.begin(); entry != m_cache.end();)
        entry = !entry->second || entry->second->image.expired() ? m_cache.erase(entry) : std::next(entry);
    auto& cached = m_cache[image.get()];
    // The key is a bare address, which a later frame could reuse, so the weak pointer must also
    // lead to this very frame.
    if (cached && cached->image.lock() == image && cached->revision == revision)
        return cached;
    auto fresh = std::make_shared<FrameStatistics>();
    fresh->image = image;
    fresh->revision = revision;
    visitTyped(*static_cast<MemImage const*>(image->mem()), [&](auto const& typed) { fresh->countValues(typed); });
    cached = fresh;
    return cached;
}

std::pair<double, double> HistogramDataComponent::minmax(int frame) const
{
    auto stats = statistics(frame);
    if (!stats || stats->elements == 0)
        return {notANumber, notANumber};
    return {stats->min, stats->max};
}

std::pair<double, double> HistogramDataComponent::minmaxOriginal(int frame) const
{
    auto [min, max] = minmax(frame);
    SharedImage const* image = m_parent ? m_parent->get(frame) : nullptr;
    if (!image || std::isnan(min))
        return {min, max};
    double a = image->descriptor().storageToOriginal(min);
    double b = image->descriptor().storageToOriginal(max);
    return {std::min(a, b), std::max(a, b)};
}

double HistogramDataComponent::quantile(double fraction, int frame, bool original) const
{
    auto stats = statistics(frame);
    if (!stats || stats->elements == 0 || std::isnan(fraction))
        return notANumber;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // For 5 elements, fraction 0.5 gives rank 2, the middle one, and 1.0 gives rank 4, the last.
    // The subtraction cannot wrap, as zero elements were turned away above.
    auto rank = std::size_t(std::floor(fraction * double(stats->elements - 1)));
    double value = stats->valueAtRank(rank);
    if (!original)
        return value;
    SharedImage const* image = m_parent->get(frame);
    return image ? image->descriptor().storageToOriginal(value) : notANumber;
}

std::pair<double, double> HistogramDataComponent::computeAutoWindowing(double lowerClip, double upperClip, int frame, bool original) const
{
    // NaN has to be caught apart because `std::clamp` passes it through. The limit of 0.5 keeps
    // the two ranks from crossing.
    lowerClip = std::isnan(lowerClip) ? 0.0 : std::clamp(lowerClip, 0.0, 0.5);
    upperClip = std::isnan(upperClip) ? 0.0 : std::clamp(upperClip, 0.0, 0.5);
    double low = quantile(lowerClip, frame, original);
    double high = quantile(1.0 - upperClip, frame, original);
    if (std::isnan(low) || std::isnan(high))
        return {notANumber, notANumber};
    if (high < low)
        std::swap(low, high);
    // Quantiles 20 and 120 give window 100 and level 70. Equal quantiles give window 1, since the
    // display options read 0 as not set.
    double window = high > low ? high - low : 1.0;
    return {window, (high + low) / 2.0};
}

}    // namespace Ombrelix
