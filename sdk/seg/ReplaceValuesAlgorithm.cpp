/*
 * Rewrites integer voxels through a look-up table built from pairs of old and new values.
 * compute() first has inputsFit() test the lists and all frames, so a refusal comes before the
 * first voxel is written. It then fills one table and runs it over the frames, reading from the
 * separate source if there is one and otherwise from the target itself. Last, the label
 * configurations of the target may follow their values through the same table.
 */
#include "sdk/seg/ReplaceValuesAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <type_traits>
#include <utility>

namespace Ombrelix {

namespace {

constexpr char const* replaceValuesCategory = "ReplaceValuesAlgorithm";

/// New value by old value; -1 where a value is not replaced.
using LookupTable = std::vector<std::int32_t>;

// Values without an entry count as not listed: negative ones, and those past the table's end, such
// as 70000 in a 32-bit image.
template <class S>
std::int32_t lookUp(LookupTable const& table, S value)
{
    if constexpr (std::is_signed_v<S>)
        if (value < 0)
            return -1;
    auto const index = static_cast<std::uint64_t>(value);
    return index < table.size() ? table[std::size_t(index)] : -1;
}

template <class Image>
using ElementOf = std::decay_t<decltype(*std::declval<Image&>().pointer())>;

// Resolves both pixel types once per frame, so the inner loop runs on plain typed pointers. The
// target's element count bounds both arrays, which is why inputsFit() must have matched size and
// channels before. Source and target may be the same frame, since voxel i is read before it is
// written and no other voxel depends on it.
void replaceFrame(MemImage& target, MemImage const& source, LookupTable const& table)
{
    visitTyped(target, [&](auto& targetVoxels) {
        using T = ElementOf<decltype(targetVoxels)>;
        visitTyped(source, [&](auto const& sourceVoxels) {
            using S = ElementOf<decltype(sourceVoxels)>;
            // Leaves an empty body for floating-point pairs, which inputsFit() has already
            // refused.
            if constexpr (std::is_integral_v<T> && std::is_integral_v<S>)
            {
                auto const count = static_cast<std::ptrdiff_t>(target.elementCount());
                T* out = targetVoxels.pointer();
                S const* in = sourceVoxels.pointer();
#pragma omp parallel for schedule(static)
                for (std::ptrdiff_t i = 0; i < count; ++i)
                {
                    std::int32_t const replacement = lookUp(table, in[i]);
                    if (replacement >= 0)
                        out[i] = static_cast<T>(replacement);
                }
            }
        });
    });
}

// Only the upper limit matters, as the new values are unsigned: 200 fits UByte but not Byte, whose
// largest value is 127.
bool holds(PixelType type, std::uint16_t value)
{
    switch (type)
    {
    case PixelType::Byte: return value <= std::numeric_limits<std::int8_t>::max();
    case PixelType::UByte: return value <= std::numeric_limits<std::uint8_t>::max();
    case PixelType::Short: return value <= std::numeric_limits<std::int16_t>::max();
    case PixelType::UShort:
    case PixelType::Int:
    case PixelType::UInt: return true;
    case PixelType::Float: break;
    }
    return false;
}

// Builds the new map in two passes, and their order decides conflicts because emplace does not
// overwrite. Configurations of values that stay go in first, so with 1 -> 2 and value 2 not
// listed, 2 keeps its own and that of 1 is dropped.
void moveLabelConfigs(LabelDataComponent& component, LookupTable const& table)
{
    std::map<int, LabelDataComponent::LabelConfig> configs;
    for (auto const& [value, config] : component.labelConfigs())
        if (lookUp(table, value) < 0)
            configs.emplace(value, config);
    // When two old values go to one new value, the configuration of the lower old value wins, as
    // the map is walked in ascending order.
    for (auto const& [value, config] : component.labelConfigs())
        if (std::int32_t const replacement = lookUp(table, value); replacement >= 0)
            configs.emplace(replacement, config);
    if (configs != component.labelConfigs())
        component.setLabelConfigs(std::move(configs));
}

}    // namespace

ReplaceValuesAlgorithm::ReplaceValuesAlgorithm(SharedImageSet* target, SharedImageSet const* source)
    : m_target(target), m_source(source)
{
}

void ReplaceValuesAlgorithm::setReplaceValues(std::vector<std::uint16_t> oldValues, std::vector<std::uint16_t> newValues)
{
    m_oldValues = std::move(oldValues);
    m_newValues = std::move(newValues);
}

bool ReplaceValuesAlgorithm::inputsFit() const
{
    if (!m_target)
    {
        Log::error(replaceValuesCategory, "No image to change");
        return false;
    }
    if (m_oldValues.size() != m_newValues.size())
    {
        Log::error(replaceValuesCategory, "{} old values but {} new values", m_oldValues.size(), m_newValues.size());
        return false;
    }
    SharedImageSet const& source = m_source ? *m_source : *m_target;
    if (source.size() != m_target->size())
    {
        Log::error(replaceValuesCategory, "Source has {} frames, target {}", source.size(), m_target->size());
        return false;
    }
    // Pixel types may differ from frame to frame, so the new values are tested against each target
    // frame.
    for (int i = 0; i < m_target->size(); ++i)
    {
        ImageDescriptor const& target = m_target->img(i)->descriptor();
        ImageDescriptor const& from = source.img(i)->descriptor();
        if (target.pixelType() == PixelType::Float || from.pixelType() == PixelType::Float)
        {
            Log::error(replaceValuesCategory, "Values can only be replaced in integer images");
            return false;
        }
        if (!target.isApprox(from, ImageDescriptor::CompareSize | ImageDescriptor::CompareChannels))
        {
            Log::error(replaceValuesCategory, "Frame {} of the source differs in size or channels from the target", i);
            return false;
        }
        auto const tooLarge = std::find_if(m_newValues.begin(), m_newValues.end(),
                                           [&](std::uint16_t value) { return !holds(target.pixelType(), value); });
        if (tooLarge != m_newValues.end())
        {
            Log::error(replaceValuesCategory, "The value {} does not fit the target's {} voxels", *tooLarge,
                       pixelTypeName(target.pixelType()));
            return false;
        }
    }
    return true;
}

void ReplaceValuesAlgorithm::compute()
{
    if (!inputsFit())
    {
        setStatus(InvalidInput);
        return;
    }
    // One entry for each 16-bit value, 65536 in all, so any old value is a valid index. The
    // entries are 32 bits wide to keep -1 apart from the replacement 65535.
    LookupTable table(std::size_t(std::numeric_limits<std::uint16_t>::max()) + 1, -1);
    for (std::size_t k = 0; k < m_oldValues.size(); ++k)
        table[m_oldValues[k]] = m_newValues[k];

    SharedImageSet const& source = m_source ? *m_source : *m_target;
    for (int i = 0; i < m_target->size(); ++i)
    {
        replaceFrame(*m_target->mem(i), *source.mem(i), table);
        m_target->get(i)->setDirtyMem();
    }
    // With a separate source the table describes the source's values, not a renaming of the
    // target's, so the target's configurations stay put.
    if (m_updateLabelComponent && !m_source)
        if (auto* labels = m_target->components().get<LabelDataComponent>())
            moveLabelConfigs(*labels, table);
    setStatus(Success);
}

}    // namespace Ombrelix
