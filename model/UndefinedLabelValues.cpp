#include "model/UndefinedLabelValues.h"

#include "sdk/core/String.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <type_traits>

namespace Ombrelix {

namespace {

/// How often each value occurs among `count` bytes, but for 0, which is not counted. A label map is mostly background:
/// runs of zeros are passed over at the speed of memory, and only the bytes around labels are counted, so that the
/// check before a save takes time with what is painted rather than with the size of the image.
std::array<std::int64_t, 256> histogramOfLabels(std::uint8_t const* bytes, std::size_t count)
{
    constexpr std::size_t run = 64;
    std::array<std::int64_t, 256> histogram{};
    std::size_t index = 0;
    for (; index + run <= count; index += run)
    {
        std::uint8_t any = 0;
        for (std::size_t i = 0; i < run; ++i)
            any |= bytes[index + i];
        if (any)
            for (std::size_t i = 0; i < run; ++i)
                ++histogram[bytes[index + i]];
    }
    for (; index < count; ++index)
        ++histogram[bytes[index]];
    histogram[0] = 0;
    return histogram;
}

}    // namespace

std::map<int, std::int64_t> undefinedLabelValues(SharedImageSet const& labelMap, std::vector<PixelwiseLabelType> const& labels)
{
    std::map<int, std::int64_t> voxels;
    for (int frame = 0; frame < labelMap.size(); ++frame)
        visitTyped(*labelMap.mem(frame), [&](auto const& values) {
            using Value = std::decay_t<decltype(values[0])>;
            std::size_t const count = values.elementCount();
            if constexpr (std::is_same_v<Value, std::uint8_t>)
            {
                // Label maps as layers hold them: a histogram of the values other than 0, without a look-up per voxel.
                std::array<std::int64_t, 256> const histogram = histogramOfLabels(values.pointer(), count);
                for (int value = 1; value < 256; ++value)
                    if (histogram[std::size_t(value)] > 0)
                        voxels[value] += histogram[std::size_t(value)];
            }
            else
                for (std::size_t index = 0; index < count; ++index)
                    if (double const value = double(values[index]); value != 0 && value == std::floor(value) && std::abs(value) < 1e9)
                        ++voxels[int(value)];
        });
    for (PixelwiseLabelType const& label : labels)
        voxels.erase(label.value);
    return voxels;
}

std::string undefinedValuesRefusal(std::string const& what, SharedImageSet const& labelMap, LayerDefinition<PixelwiseLabelType> const& layer)
{
    std::map<int, std::int64_t> const undefined = undefinedLabelValues(labelMap, layer.types());
    if (undefined.empty())
        return {};
    std::vector<std::string> named;
    for (auto const& [value, voxels] : undefined)
        named.push_back(fmt::format("{} ({} voxel{})", value, Seg::groupedCount(voxels), voxels == 1 ? "" : "s"));
    std::string listed = named.back();
    if (named.size() > 1)
        listed = String::join(std::vector<std::string>(named.begin(), named.end() - 1), ", ") + " and " + listed;
    return fmt::format("{} holds the value{} {}, which no label of the layer \"{}\" defines", what, undefined.size() == 1 ? "" : "s", listed,
                       layer.name().toStdString());
}

}    // namespace Ombrelix
