/*
 * Edits one label of a label map frame by frame on a working copy, which is written back in one
 * go. Each operation passes through forEachFrame, which takes the copy if there is none, cuts the
 * affected label out as a binary mask, lets a filter say which voxels it should cover, and merges
 * the answer back under the label locks. Operations called in a row therefore build on each
 * other's results. The label map itself changes in swapIn(), which also drops the copy so that the
 * next operation starts afresh.
 */
#include "sdk/seg/LabelMapRefinement.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/MaskFilters.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace Ombrelix::Seg {

// One frame being edited. The index leads swapIn() back to the frame it came from, since skipped
// frames make the position in m_working differ from it.
struct LabelMapRefinement::WorkingFrame
{
    std::size_t index = 0;
    std::unique_ptr<TypedImage<std::uint8_t>> labels;
    /// The image frame at the same index; null when the image has none.
    std::shared_ptr<MemImage const> intensities;
};

namespace {

using MaskFilters::Indicator;

MaskFilters::Dimensions refinementGrid(MemImage const& image)
{
    return {image.width(), image.height(), image.slices()};
}

// Mean and standard deviation of the voxels under a mask. With a count of 0 the other two carry no
// meaning, so callers check it first.
struct IntensitySample
{
    double mean = 0.0;
    double deviation = 0.0;
    std::size_t count = 0;
};

IntensitySample intensitySample(MemImage const& image, Indicator const& where)
{
    int const channels = image.channels();
    double sum = 0.0;
    double squares = 0.0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < where.size(); ++i)
        if (where[i])
        {
            // The mask has one entry per voxel but the image one per channel, hence the scaled
            // index; one value per voxel is used.
            double const value = image.valueAsDouble(i * std::size_t(channels));
            sum += value;
            squares += value * value;
            ++count;
        }
    IntensitySample sample;
    sample.count = count;
    if (count == 0)
        return sample;
    sample.mean = sum / double(count);
    // Rounding can push the variance of nearly constant values just below zero, and the square
    // root would then be NaN. Values 2, 4 and 6 give 56/3 - 16 = 2.67, a deviation of about 1.63.
    sample.deviation = std::sqrt(std::max(squares / double(count) - sample.mean * sample.mean, 0.0));
    return sample;
}

// Decides anew which voxels near the mask's border belong to it, by comparing their intensity with
// samples from inside and outside. Voxels that survive erosion stay, voxels beyond the dilation
// stay out, and the band between is classified.
Indicator intensityRefined(Indicator const& mask, MaskFilters::Dimensions const& dimensions, int radius, MemImage const* image)
{
    // Mask and image share the voxel index, which has the same meaning in both just when the grids
    // agree; otherwise the mask is returned unchanged.
    if (!image || refinementGrid(*image) != dimensions)
        return mask;
    Indicator const inner = MaskFilters::eroded(mask, dimensions, radius);
    Indicator const outer = MaskFilters::dilated(mask, dimensions, radius);
    Indicator const farOuter = MaskFilters::dilated(mask, dimensions, 2 * radius);
    Indicator core(mask.size());
    Indicator shell(mask.size());
    // A thin object can vanish entirely under erosion; the whole mask then serves as the object
    // sample.
    bool const innerEmpty = std::none_of(inner.begin(), inner.end(), [](std::uint8_t v) { return v != 0; });
    for (std::size_t i = 0; i < mask.size(); ++i)
    {
        core[i] = innerEmpty ? mask[i] : inner[i];
        // The background sample leaves out the band under decision, where object voxels may still
        // lie: with radius 2 it takes what a dilation by 4 reaches and one by 2 does not.
        shell[i] = farOuter[i] && !outer[i];
    }
    IntensitySample const object = intensitySample(*image, core);
    IntensitySample const background = intensitySample(*image, shell);
    // Happens for an empty mask, or when the dilated mask leaves no room for a shell; there is
    // nothing to compare with then.
    if (object.count == 0 || background.count == 0)
        return mask;
    // A flat sample would divide by zero: its spread is taken as a tiny fraction of the gap between the means.
    double const floor = std::max(std::abs(object.mean - background.mean) * 1e-6, 1e-12);
    double const objectSpread = std::max(object.deviation, floor);
    double const backgroundSpread = std::max(background.deviation, floor);
    int const channels = image->channels();
    Indicator refined = mask;
    for (std::size_t i = 0; i < mask.size(); ++i)
    {
        if (!outer[i] || inner[i])
            continue;
        // Distances are counted in spreads of each sample. With an object of 100±10 and a
        // background of 40±30, a value of 80 is 2 spreads from the object and 1.33 from the
        // background, so it is dropped although 100 is nearer. A tie goes to the object.
        double const value = image->valueAsDouble(i * std::size_t(channels));
        refined[i] = std::abs(value - object.mean) / objectSpread <= std::abs(value - background.mean) / backgroundSpread ? 1 : 0;
    }
    return refined;
}

}    // namespace

LabelMapRefinement::LabelMapRefinement(SharedImageSet const& image, SharedImageSet& labelMap) : m_image(image), m_labelMap(labelMap) {}

// Defined after WorkingFrame, which must be complete for the working frames to be deleted.
LabelMapRefinement::~LabelMapRefinement() = default;

// A locked label is not overwritten when the affected label grows. Locking 0 keeps it from growing
// into the background. A lock on the affected label itself does not stop it from shrinking.
void LabelMapRefinement::lockLabel(std::uint8_t value, bool locked)
{
    m_locked[value] = locked;
}

// Read at the start of each operation, so it may change between operations on the same working
// copy.
void LabelMapRefinement::setAffectedLabel(std::uint8_t value)
{
    m_affectedLabel = value;
}

// The range is half-open, and an end past the last frame is cut off. It is read when the working
// copy is taken, so a change after the first operation has no effect until swapIn() has run.
void LabelMapRefinement::setAffectedFrames(std::size_t begin, std::size_t end)
{
    m_begin = begin;
    m_end = end;
}

void LabelMapRefinement::takeWorkingCopy()
{
    m_working.clear();
    std::size_t const end = std::min(m_end, std::size_t(std::max(m_labelMap.size(), 0)));
    for (std::size_t frame = m_begin; frame < end; ++frame)
    {
        MemImage const* labels = m_labelMap.mem(int(frame));
        TypedImage<std::uint8_t> const* voxels = labels ? labels->typed<std::uint8_t>() : nullptr;
        // Only single-channel 8-bit frames are label maps; anything else is left alone.
        if (!voxels || voxels->channels() != 1)
            continue;
        auto working = std::make_unique<WorkingFrame>();
        working->index = frame;
        working->labels.reset(static_cast<TypedImage<std::uint8_t>*>(voxels->clone().release()));
        // Shared ownership keeps the intensities alive for as long as the working frame needs
        // them.
        if (int(frame) < m_image.size())
            working->intensities = m_image.get(int(frame))->sharedMem();
        m_working.push_back(std::move(working));
    }
}

template <class Operation>
void LabelMapRefinement::forEachFrame(Operation const& operation)
{
    // An existing copy is kept, so this operation sees the result of the one before.
    if (m_working.empty())
        takeWorkingCopy();
    std::uint8_t const label = m_affectedLabel;
    for (auto const& frame : m_working)
    {
        std::uint8_t* const voxels = frame->labels->pointer();
        std::size_t const count = frame->labels->elementCount();
        // Both passes only move memory: one thread does them faster than waking a team on a busy machine.
        Indicator mask(count);
        std::transform(voxels, voxels + count, mask.begin(), [label](std::uint8_t v) { return v == label ? std::uint8_t(1) : std::uint8_t(0); });
        // The filter sees one label as a plain mask and knows nothing of other labels or locks;
        // those are settled in the loop below.
        Indicator const wanted = operation(mask, refinementGrid(*frame->labels), *frame);
        std::array<bool, 256> const& locked = m_locked;
        for (std::size_t i = 0; i < count; ++i)
        {
            std::uint8_t const value = voxels[i];
            // With label 2 affected and 3 locked, a wanted voxel holding 0 or 1 becomes 2 and one
            // holding 3 stays. A voxel that label 2 gives up becomes 0, not the label it may have
            // held before an earlier operation.
            if (value == label)
            {
                if (!wanted[i])
                    voxels[i] = 0;
            }
            else if (wanted[i] && !locked[value])
                voxels[i] = label;
        }
    }
}

void LabelMapRefinement::keepNLargestComponents(int count)
{
    forEachFrame([count](Indicator const& mask, MaskFilters::Dimensions const& dimensions, WorkingFrame const&) {
        return MaskFilters::largestComponents(mask, dimensions, count, 0);
    });
}

// Either limit may be absent: a missing minimum size is passed as 0, a missing count is handed on
// as missing.
void LabelMapRefinement::removeSmallComponents(std::optional<int> count, std::optional<unsigned> minimumSize)
{
    forEachFrame([&](Indicator const& mask, MaskFilters::Dimensions const& dimensions, WorkingFrame const&) {
        return MaskFilters::largestComponents(mask, dimensions, count, minimumSize.value_or(0));
    });
}

// Sizes below 1 are raised to 1, here and in the other operations that take a filter size.
void LabelMapRefinement::smooth(int filterSize, SmoothingMode mode)
{
    int const size = std::max(filterSize, 1);
    forEachFrame([size, mode](Indicator const& mask, MaskFilters::Dimensions const& dimensions, WorkingFrame const&) {
        return mode == Median ? MaskFilters::medianSmoothed(mask, dimensions, size) : MaskFilters::gaussianSmoothed(mask, dimensions, size);
    });
}

// A hole is judged by the affected label alone, so another label sitting in it is taken over
// unless locked.
void LabelMapRefinement::fillHoles()
{
    forEachFrame([](Indicator const& mask, MaskFilters::Dimensions const& dimensions, WorkingFrame const&) {
        return MaskFilters::filledHoles(mask, dimensions);
    });
}

void LabelMapRefinement::dilate(int filterSize)
{
    int const size = std::max(filterSize, 1);
    forEachFrame([size](Indicator const& mask, MaskFilters::Dimensions const& dimensions, WorkingFrame const&) {
        return MaskFilters::dilated(mask, dimensions, size);
    });
}

void LabelMapRefinement::erode(int filterSize)
{
    int const size = std::max(filterSize, 1);
    forEachFrame([size](Indicator const& mask, MaskFilters::Dimensions const& dimensions, WorkingFrame const&) {
        return MaskFilters::eroded(mask, dimensions, size);
    });
}

// Frames without an image frame of the same size come back unchanged.
void LabelMapRefinement::imageBasedRefinement(int filterSize)
{
    int const size = std::max(filterSize, 1);
    forEachFrame([size](Indicator const& mask, MaskFilters::Dimensions const& dimensions, WorkingFrame const& frame) {
        return intensityRefined(mask, dimensions, size, frame.intensities.get());
    });
}

// Writes the working copy into the label map and returns the indices of the frames written,
// leaving out those that no longer match. Edits made to these frames since the copy was taken are
// overwritten.
std::vector<std::size_t> LabelMapRefinement::swapIn()
{
    std::vector<std::size_t> written;
    for (auto const& frame : m_working)
    {
        SharedImage* target = frame->index < std::size_t(m_labelMap.size()) ? m_labelMap.get(int(frame->index)) : nullptr;
        TypedImage<std::uint8_t>* voxels = target ? target->mem()->typed<std::uint8_t>() : nullptr;
        // The label map changed shape meanwhile: the result no longer belongs to it.
        if (!voxels || voxels->elementCount() != frame->labels->elementCount())
            continue;
        std::copy(frame->labels->pointer(), frame->labels->pointer() + voxels->elementCount(), voxels->pointer());
        // Has to follow the direct write to the voxels, to announce that they changed.
        target->setDirtyMem();
        written.push_back(frame->index);
    }
    m_working.clear();
    return written;
}

}    // namespace Ombrelix::Seg
