#include "database/GroupingTree.h"

#include "model/DataDescriptor.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

namespace Ombrelix::Database {

namespace {

constexpr char const* separator = "|||";

std::string_view trimmed(std::string_view text)
{
    char const* const blanks = " \t\f\v\r\n";
    std::size_t const first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string_view groupingKey(DataDescriptor const& dataset, std::size_t level)
{
    std::vector<std::string> const& values = dataset.imageMetadata.grouping;
    return level < values.size() ? std::string_view(values[level]) : std::string_view();
}

/// Numbers the distinct pairs of a parent group's number and a key in the order they first come, with one open-
/// addressed table over flat arrays: no allocation per key, and a key compared only with those on its probe path.
class GroupNumbering
{
public:
    static constexpr std::uint32_t none = ~std::uint32_t(0);

    explicit GroupNumbering(std::size_t capacity)
    {
        std::size_t slotCount = 16;
        while (slotCount < 2 * capacity)
            slotCount *= 2;
        m_slots.assign(slotCount, none);
        m_keys.reserve(capacity);
        m_parents.reserve(capacity);
    }

    std::uint32_t number(std::uint32_t parent, std::string_view key)
    {
        std::size_t const mask = m_slots.size() - 1;
        std::size_t hash = std::hash<std::string_view>()(key) ^ (std::size_t(parent) * 0x9E3779B97F4A7C15ull);
        hash ^= hash >> 31;
        for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask)
        {
            std::uint32_t& group = m_slots[slot];
            if (group == none)
            {
                group = std::uint32_t(m_keys.size());
                m_keys.push_back(key);
                m_parents.push_back(parent);
                return group;
            }
            if (m_parents[group] == parent && m_keys[group] == key)
                return group;
        }
    }

    std::size_t size() const { return m_keys.size(); }
    /// The keys by group number; the numbering starts again empty.
    std::vector<std::string_view> takeKeys()
    {
        std::fill(m_slots.begin(), m_slots.end(), none);
        m_parents.clear();
        std::vector<std::string_view> keys;
        keys.swap(m_keys);
        m_keys.reserve(keys.size());
        return keys;
    }

private:
    std::vector<std::uint32_t> m_slots;
    std::vector<std::string_view> m_keys;
    std::vector<std::uint32_t> m_parents;
};

/// One level of grouping over the datasets: every dataset's group number, and every group's key.
struct GroupLevel
{
    std::vector<std::uint32_t> groupOf;
    std::vector<std::string_view> keys;
};

/// Groups the datasets level by level. `order` lists them grouped by the levels so far (groups in the order of their
/// first dataset, the list order within); numbering (parent group, key) in that order and sorting stably by the
/// number groups them by one level more without mixing the groups above.
std::vector<GroupLevel> groupLevels(std::vector<DataDescriptor*> const& datasets, std::size_t depth, std::vector<std::uint32_t>& order)
{
    std::vector<GroupLevel> levels(depth);
    GroupNumbering numbering(datasets.size());
    std::vector<std::uint32_t> parentOf(datasets.size(), 0);
    std::vector<std::uint32_t> sorted(datasets.size());
    std::vector<std::uint32_t> starts;
    for (std::size_t level = 0; level < depth; ++level)
    {
        std::vector<std::uint32_t>& groupOf = levels[level].groupOf;
        groupOf.resize(datasets.size());
        for (std::uint32_t index : order)
            groupOf[index] = numbering.number(parentOf[index], groupingKey(*datasets[index], level));
        starts.assign(numbering.size() + 1, 0);
        for (std::uint32_t index : order)
            ++starts[groupOf[index] + 1];
        for (std::size_t group = 1; group < starts.size(); ++group)
            starts[group] += starts[group - 1];
        for (std::uint32_t index : order)
            sorted[starts[groupOf[index]]++] = index;
        order.swap(sorted);
        parentOf = groupOf;
        levels[level].keys = numbering.takeKeys();
    }
    return levels;
}

std::string_view titleOfKey(std::string_view key)
{
    std::size_t const split = key.find(separator);
    std::string_view title = key;
    if (split != std::string_view::npos)
    {
        title = trimmed(key.substr(split + 3));
        if (title.empty())
            title = key.substr(0, split);
    }
    return title.empty() ? std::string_view("<Unnamed>") : title;
}

}    // namespace

std::string groupTitle(std::string_view key)
{
    return std::string(titleOfKey(key));
}

GalleryGrouping::Tree<DataDescriptor> groupingTree(std::vector<DataDescriptor*> const& datasets, int groupIndex, std::size_t levels)
{
    GalleryGrouping::Tree<DataDescriptor> tree;
    std::size_t const depth = groupIndex > 0 ? std::min(std::size_t(groupIndex), levels) : 0;
    if (depth == 0)
    {
        tree.addGallery(0, datasets);
        return tree;
    }
    std::vector<std::uint32_t> order(datasets.size());
    for (std::size_t index = 0; index < order.size(); ++index)
        order[index] = std::uint32_t(index);
    std::vector<GroupLevel> const grouped = groupLevels(datasets, depth, order);

    std::size_t lineCount = grouped.back().keys.size();
    for (GroupLevel const& level : grouped)
        lineCount += level.keys.size();
    tree.lines.reserve(lineCount);

    // A new group at one level is a new group at every level below it: headers from there down, then a gallery.
    tree.elements.reserve(datasets.size());
    std::size_t galleryStart = 0;
    for (std::size_t position = 0; position < order.size(); ++position)
    {
        std::uint32_t const index = order[position];
        std::size_t changed = 0;
        if (position > 0)
        {
            std::uint32_t const previous = order[position - 1];
            while (changed < depth && grouped[changed].groupOf[index] == grouped[changed].groupOf[previous])
                ++changed;
            if (changed < depth)
                tree.addGallery(int(depth), galleryStart, position);
        }
        if (changed < depth)
            galleryStart = position;
        for (std::size_t level = changed; level < depth; ++level)
            tree.addHeader(int(level + 1), titleOfKey(grouped[level].keys[grouped[level].groupOf[index]]));
        tree.elements.push_back(datasets[index]);
    }
    if (!order.empty())
        tree.addGallery(int(depth), galleryStart, order.size());
    return tree;
}
}    // namespace Ombrelix::Database
