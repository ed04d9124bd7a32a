#include "segmentation/ConnectedComponents.h"

#include "sdk/core/Log.h"

#include <fmt/format.h>


#include <algorithm>
#include <stdexcept>

namespace Ombrelix::ConnectedComponents {

namespace {

/// Voxels per value, counted in parallel.
std::array<std::int64_t, componentNumberCount> valueHistogram(ComponentImage const& image)
{
    std::array<std::int64_t, componentNumberCount> histogram{};
    std::uint8_t const* const values = image.pointer();
    std::int64_t const count = std::int64_t(image.elementCount());
#pragma omp parallel
    {
        std::array<std::int64_t, componentNumberCount> local{};
#pragma omp for schedule(static)
        for (std::int64_t i = 0; i < count; ++i)
            ++local[values[i]];
#pragma omp critical
        for (std::size_t v = 0; v < local.size(); ++v)
            histogram[v] += local[v];
    }
    return histogram;
}

void applyTable(ComponentImage& image, std::array<std::uint8_t, componentNumberCount> const& table)
{
    std::uint8_t* const values = image.pointer();
    std::int64_t const count = std::int64_t(image.elementCount());
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i)
        values[i] = table[values[i]];
}

}    // namespace

namespace Detail {

void checkLabellingSizes(ComponentImage const& input, ComponentImage const& output)
{
    if (input.channels() != 1 || output.elementCount() != input.elementCount())
        throw std::invalid_argument("The component image does not match the label map");
    if (std::int64_t(input.elementCount()) > maximumVoxelCount)
        throw std::length_error(fmt::format("The frame has {} voxels; connected components can be found in at most {}",
                                            input.elementCount(), maximumVoxelCount));
}

UnionFind::UnionFind(std::int64_t count) : m_count(count)
{
    if (count > maximumVoxelCount)
        throw std::length_error("Too many voxels for the connected-component labelling");
    // The extra entry is a spare that takes part in nothing.
    m_parent.reset(new std::int32_t[std::size_t(count + 1)]);
    m_size.reset(new std::int32_t[std::size_t(count + 1)]);
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i <= count; ++i)
    {
        m_parent[std::size_t(i)] = std::int32_t(i);
        m_size[std::size_t(i)] = i < count ? 1 : 0;
    }
}

int UnionFind::number(ComponentImage& output, int minimumSize, int maximumCount, std::int64_t* regionsOfMinimumSize)
{
    std::vector<std::int32_t> roots;
    std::vector<std::pair<std::int32_t, std::int32_t>> candidates;    // (size, root)
    for (std::int64_t i = 0; i < m_count; ++i)
        if (m_parent[std::size_t(i)] == i)
        {
            roots.push_back(std::int32_t(i));
            if (m_size[std::size_t(i)] >= minimumSize)
                candidates.emplace_back(m_size[std::size_t(i)], std::int32_t(i));
        }
    std::sort(candidates.begin(), candidates.end(),
              [](auto const& a, auto const& b) { return a.first != b.first ? a.first > b.first : a.second < b.second; });
    if (regionsOfMinimumSize)
        *regionsOfMinimumSize = std::int64_t(candidates.size());
    std::size_t kept = std::min<std::size_t>(candidates.size(), componentNumberCount - 1);
    if (maximumCount >= 0)
        kept = std::min(kept, std::size_t(maximumCount));

    // The sizes are no longer needed: each root's entry becomes its component number.
    for (std::int32_t root : roots)
        m_size[std::size_t(root)] = 0;
    for (std::size_t p = 0; p < kept; ++p)
        m_size[std::size_t(candidates[p].second)] = std::int32_t(p + 1);

    // Only reads the forest, so the threads do not race.
    std::int32_t const* const parent = m_parent.get();
    std::int32_t const* const numbers = m_size.get();
    std::uint8_t* const components = output.pointer();
    std::int64_t const count = m_count;
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < count; ++i)
    {
        std::int32_t root = std::int32_t(i);
        while (parent[root] != root)
            root = parent[root];
        components[i] = std::uint8_t(numbers[root]);
    }
    return int(kept);
}

}    // namespace Detail

int MappingResult::count() const
{
    return int(std::count(present.begin(), present.end(), true));
}

MappingResult mapAndCompactComponents(ComponentImage& image, std::map<std::uint8_t, std::uint8_t> const& mapping,
                                      std::array<bool, componentNumberCount> const* present)
{
    std::array<std::int64_t, componentNumberCount> const histogram = valueHistogram(image);
    std::array<bool, componentNumberCount> used{};
    for (std::size_t v = 0; v < used.size(); ++v)
        used[v] = present ? (*present)[v] : histogram[v] > 0;
    // Keeping 0 in place keeps the background apart: the lowest number never becomes background by compaction.
    used[0] = true;

    MappingResult result;
    int removed = 0;
    for (int v = 0; v < componentNumberCount; ++v)
    {
        bool const keeps = used[std::size_t(v)] && mapping.count(std::uint8_t(v)) == 0;
        result.renumbering[std::size_t(v)] = keeps ? std::uint8_t(v - removed) : 0;
        removed += keeps ? 0 : 1;
    }
    std::array<std::uint8_t, componentNumberCount> table{};
    for (int v = 0; v < componentNumberCount; ++v)
    {
        auto const target = mapping.find(std::uint8_t(v));
        table[std::size_t(v)] = result.renumbering[target == mapping.end() ? std::size_t(v) : target->second];
        if (histogram[std::size_t(v)] > 0)
            result.present[table[std::size_t(v)]] = true;
    }
    result.present[0] = true;
    applyTable(image, table);
    return result;
}

ComponentAssignments reassignLockedDadoru(ComponentImage const& input, ComponentImage& output, int& count,
                                          std::array<bool, componentNumberCount> const& locked,
                                          std::map<std::uint8_t, std::uint8_t> const& labelPositions, int* droppedForRoom)
{
    int const lockedCount = int(std::count(locked.begin(), locked.end(), true));
    if (lockedCount == 0 || input.elementCount() != output.elementCount())
        return {};
    std::uint8_t const* const values = input.pointer();
    std::uint8_t* const components = output.pointer();
    std::int64_t const voxels = std::int64_t(output.elementCount());
    if (count + lockedCount > componentNumberCount)
    {
        int const overflow = count + lockedCount - componentNumberCount;
        Log::debug("", "Removing {} because we exceeded 256 components", overflow);
        int const firstDropped = std::max(1, count - overflow);
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < voxels; ++i)
            if (components[i] >= firstDropped)
                components[i] = 0;
        if (droppedForRoom)
            *droppedForRoom = count - firstDropped;
        count = firstDropped;
    }

    std::array<int, componentNumberCount> reserved;
    reserved.fill(-1);
    std::map<std::uint8_t, std::uint8_t> lockedValues;    // reserved number → value
    for (int v = 0, next = count; v < componentNumberCount && next < componentNumberCount; ++v)
        if (locked[std::size_t(v)])
        {
            reserved[std::size_t(v)] = next;
            lockedValues[std::uint8_t(next++)] = std::uint8_t(v);
        }
#pragma omp parallel for schedule(static)
    for (std::int64_t i = 0; i < voxels; ++i)
        if (reserved[values[i]] >= 0)
            components[i] = std::uint8_t(reserved[values[i]]);
    std::string listed;
    for (auto const& [number, value] : lockedValues)
        listed += fmt::format("'{}': '{}', ", number, value);
    Log::debug("", "Re-assigned the following locked components: {}", listed);

    MappingResult const compacted = mapAndCompactComponents(output, {});
    count = compacted.count();
    ComponentAssignments assignments;
    for (auto const& [number, value] : lockedValues)
    {
        // A locked label without voxels has no component: its number closed up and must not name the background.
        std::uint8_t const renumbered = compacted.renumbering[number];
        if (renumbered == 0)
            continue;
        auto const position = labelPositions.find(value);
        assignments[renumbered] = position == labelPositions.end() ? 0 : position->second;
    }
    return assignments;
}

CutResult cutByMask(ComponentImage& components, ComponentImage const& mask, int count, ComponentAssignments& assignments,
                    ComponentAssignments& locked)
{
    if (mask.elementCount() != components.elementCount())
        return {count, "The cut does not fit the components."};
    std::uint8_t* const numbers = components.pointer();
    std::uint8_t const* const inside = mask.pointer();
    std::size_t const voxels = components.elementCount();
    std::array<bool, componentNumberCount> touched{};
    for (std::size_t i = 0; i < voxels; ++i)
        if (inside[i] != 0 && numbers[i] != 0 && locked.count(numbers[i]) == 0)
            touched[numbers[i]] = true;
    int const touchedCount = int(std::count(touched.begin(), touched.end(), true));
    if (count + touchedCount > componentNumberCount)
        return {count, fmt::format("Cutting {} components would need more than {} component numbers; nothing was split.", touchedCount,
                                   componentNumberCount)};
    std::array<std::uint8_t, componentNumberCount> cutPart{};
    for (int c = 0, next = count; c < componentNumberCount; ++c)
        if (touched[std::size_t(c)])
            cutPart[std::size_t(c)] = std::uint8_t(next++);
    for (std::size_t i = 0; i < voxels; ++i)
        if (inside[i] != 0 && touched[numbers[i]])
            numbers[i] = cutPart[numbers[i]];

    MappingResult const compacted = mapAndCompactComponents(components, {});
    auto const follow = [&](ComponentAssignments const& table, bool keepTouched) {
        ComponentAssignments moved;
        for (auto const& [number, position] : table)
            if ((keepTouched || !touched[number]) && (number == 0 || compacted.renumbering[number] != 0))
                moved[compacted.renumbering[number]] = position;
        return moved;
    };
    assignments = follow(assignments, false);
    locked = follow(locked, true);
    return {compacted.count(), {}};
}

ComponentAssignments carriedOver(ComponentImage const& fresh, ComponentImage const& old, ComponentAssignments const& assignments)
{
    ComponentAssignments carried;
    if (fresh.elementCount() != old.elementCount())
        return carried;
    std::array<bool, componentNumberCount> seen{};
    seen[0] = true;
    for (std::size_t i = 0; i < fresh.elementCount(); ++i)
        if (!seen[fresh[i]])
        {
            seen[fresh[i]] = true;
            auto const assigned = assignments.find(old[i]);
            if (assigned != assignments.end())
                carried[fresh[i]] = assigned->second;
        }
    return carried;
}

AnalysisResult analyse(AnalysisInput const& input)
{
    ComponentImage const& image = *input.image;
    AnalysisResult result;
    result.components = std::make_unique<ComponentImage>(image.descriptor());
    ComponentImage& components = *result.components;
    std::array<std::uint8_t, componentNumberCount> canonical{};
    for (int v = 0; v < componentNumberCount; ++v)
        canonical[std::size_t(v)] = input.locked[std::size_t(v)] ? 0 : std::uint8_t(v);
    std::int64_t regions = 0;
    int kept = compute(image, components, [&canonical](std::uint8_t a, std::uint8_t b) { return canonical[a] == canonical[b]; },
                       input.minimumSize, input.maximumCount, &regions);
    if (kept == 0)
        return result;

    std::uint8_t const* const first = image.pointer();
    std::uint8_t const* const firstZero = std::find(first, first + image.elementCount(), 0);
    std::uint8_t const background = firstZero == first + image.elementCount() ? 0 : components[std::size_t(firstZero - first)];
    if (background != 0)
        mapAndCompactComponents(components, {{background, 0}});
    else if (kept == std::min(input.maximumCount, componentNumberCount - 1))
    {
        // The background is not among the kept regions but still needs its number: the smallest kept one yields.
        std::uint8_t const smallest = std::uint8_t(kept);
        for (std::size_t i = 0; i < components.elementCount(); ++i)
            if (components[i] == smallest)
                components[i] = 0;
        --kept;
    }
    result.count = background != 0 ? kept : kept + 1;
    if (!input.countLimitedByUser)
        result.droppedForRoom = int(regions) - kept;
    int droppedForLocks = 0;
    result.lockedAssignments = reassignLockedDadoru(image, components, result.count, input.locked, input.labelPositions, &droppedForLocks);
    result.droppedForRoom += droppedForLocks;
    return result;
}

}    // namespace Ombrelix::ConnectedComponents
