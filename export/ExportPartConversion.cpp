/*
 * Brings an image part and its label map into the form they are written in: float voxels, encoded
 * label values, a shared voxel grid and matching metadata. The functions keep no state of their
 * own and edit the sets they are given. dropUndefinedLabels must be given the values the map holds
 * at the moment of the call, which remapLabelValues changes.
 */
#include "export/ExportPartConversion.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/NiftiIODataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ImageProcessing.h"
#include "sdk/seg/ImageResamplingAlgorithm.h"
#include "sdk/seg/ReplaceValuesAlgorithm.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace Ombrelix::Export {

namespace {

/// Equal within a relative precision of 1e-12 (squared Frobenius norms within 1e-24).
template <class Matrix>
bool nearlyEqual(Matrix const& a, Matrix const& b)
{
    // The smaller norm sets the bound, so swapping a and b gives the same answer. Two zero
    // matrices are equal through <=, while a NaN entry makes the test false.
    return (a - b).squaredNorm() <= 1e-24 * std::min(a.squaredNorm(), b.squaredNorm());
}

}    // namespace

Utils::Expected<double> convertToFloat(SharedImageSet& part)
{
    // Without a single finite value the bounds stay at these inverted infinities, and the range
    // test below passes.
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    double largestChange = 0.0;
    for (int i = 0; i < part.size(); ++i)
    {
        ImageDescriptor const& descriptor = part.mem(i)->descriptor();
        visitTyped(*part.mem(i), [&](auto const& typed) {
            for (std::size_t e = 0, n = typed.elementCount(); e < n; ++e)
            {
                double const value = descriptor.storageToOriginal(double(typed[e]));
                // An infinity already in the image would fail the range test, though the
                // conversion did not cause it.
                if (!std::isfinite(value))
                    continue;
                low = std::min(low, value);
                high = std::max(high, value);
                // For example 16777217 (2^24 + 1) becomes 16777216 as a float, a change of 1.
                largestChange = std::max(largestChange, std::abs(value - double(float(value))));
            }
        });
    }
    // Tested after all frames are scanned and before the first is replaced, so a failure leaves
    // the part as it was.
    double const largestFloat = std::numeric_limits<float>::max();
    if (low < -largestFloat || high > largestFloat)
        return Utils::makeUnexpected(fmt::format("its values with their shift and scale applied run from {:g} to {:g}, past the largest 32-bit float "
                                                 "({:g}), which the conversion to floats would turn into infinities",
                                                 low, high, largestFloat));
    for (int i = 0; i < part.size(); ++i)
        if (std::unique_ptr<TypedImage<float>> converted = ImageProcessing::createFloat(*part.mem(i), ImageProcessing::FloatNormalization::ApplyShiftScale))
            part.get(i)->update(std::shared_ptr<MemImage>(std::move(converted)));
    return largestChange;
}

void copyNiftiInformation(SharedImageSet const& part, SharedImageSet& labelMap)
{
    if (auto const* information = part.components().get<NiftiIODataComponent>())
        labelMap.components().add(std::make_unique<NiftiIODataComponent>(information->loadedLeftHanded, information->originalDataType));
}

Utils::Expected<void> remapLabelValues(SharedImageSet& labelMap, std::vector<std::uint16_t> const& sourceValues,
                                       std::vector<std::uint16_t> const& targetValues)
{
    ReplaceValuesAlgorithm replace(&labelMap);
    // Both tables go in together: taken one after another, the pairs of a swap such as {1, 2} to
    // {2, 1} would merge the two labels.
    replace.setReplaceValues(sourceValues, targetValues);
    replace.compute();
    if (replace.status() != Algorithm::Success)
        return Utils::makeUnexpected(std::string("The label values could not be replaced by their encoding"));
    return {};
}

std::map<std::uint16_t, std::int64_t> dropUndefinedLabels(SharedImageSet& labelMap, std::vector<std::uint16_t> const& definedValues)
{
    // One entry for each value an 8-bit voxel can hold, so the voxel itself is the index. With
    // definedValues {1, 3}, voxels 0 1 2 2 3 become 0 1 0 0 3 and the result is {2: 2}.
    std::array<bool, 256> defined{};
    defined[0] = true;
    for (std::uint16_t const value : definedValues)
        if (value < defined.size())
            defined[value] = true;
    std::array<std::int64_t, 256> cleared{};
    for (int i = 0; i < labelMap.size(); ++i)
    {
        // A frame without 8-bit voxels is left as it is and adds nothing to the counts.
        auto* voxels = labelMap.mem(i) ? labelMap.mem(i)->typed<std::uint8_t>() : nullptr;
        if (!voxels)
            continue;
        std::uint8_t* value = voxels->pointer();
        bool changed = false;
        for (std::size_t k = 0, count = voxels->elementCount(); k < count; ++k)
            if (!defined[value[k]])
            {
                ++cleared[value[k]];
                value[k] = 0;
                changed = true;
            }
        // The voxels were written through the raw pointer, so the shared image has to be told.
        if (changed)
            labelMap.get(i)->setDirtyMem();
    }
    std::map<std::uint16_t, std::int64_t> dropped;
    for (std::size_t value = 0; value < cleared.size(); ++value)
        if (cleared[value] > 0)
            dropped[std::uint16_t(value)] = cleared[value];
    return dropped;
}

bool isOnImageGrid(SharedImageSet const& labelMap, SharedImageSet const& part)
{
    // The part's frames set the count: further label frames are not looked at, and an empty part
    // gives true.
    for (int i = 0; i < part.size(); ++i)
    {
        SharedImage const* labels = labelMap.get(i);
        if (!labels)
            return false;
        ImageDescriptor const& labelGrid = labels->descriptor();
        ImageDescriptor const& imageGrid = part.get(i)->descriptor();
        // Spacing is compared as well, because frames of equal size and matrix can still differ in
        // voxel size.
        if (labelGrid.dimensions() != imageGrid.dimensions() || !nearlyEqual(labels->matrix(), part.get(i)->matrix())
            || !nearlyEqual(labelGrid.spacing(), imageGrid.spacing()))
            return false;
    }
    return true;
}

Utils::Expected<void> resampleLabelsOntoImage(SharedImageSet& labelMap, SharedImageSet const& part, Progress* progress)
{
    if (part.empty() || isOnImageGrid(labelMap, part))
        return {};
    ImageResamplingAlgorithm resampling(&labelMap, &part);
    resampling.setCreateNew(false);
    resampling.setProgress(progress);
    resampling.compute();
    if (resampling.status() != Algorithm::Success)
        return Utils::makeUnexpected(std::string("The labels could not be resampled onto the image"));
    return {};
}

void copyEncryptedAttributes(SharedImageSet const& part, SharedImageSet& labelMap)
{
    constexpr char group[] = "EncryptedAttributesExtension";
    if (Properties const* attributes = part.properties().subProperties(group))
        labelMap.properties().subProperties(group, true)->copyFrom(*attributes);
}

}    // namespace Ombrelix::Export
