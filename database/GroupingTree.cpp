#include "database/GroupingTree.h"

#include "model/DataDescriptor.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>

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

std::vector<std::shared_ptr<GalleryGrouping::INode>> group(std::vector<DataDescriptor*> datasets, std::size_t level, std::size_t deepest,
                                                           std::size_t levels)
{
    if (level >= levels || level >= deepest)
        return {std::make_shared<GalleryGrouping::Leaf<DataDescriptor>>(std::move(datasets))};

    // Keys are viewed in place: the descriptors outlive the grouping. Small groups (the inner levels of a large
    // project) are searched directly, which costs less than a hash map for each of them.
    constexpr std::size_t directSearchLimit = 16;
    std::unordered_map<std::string_view, std::size_t> indexOfKey;
    if (datasets.size() > directSearchLimit)
        indexOfKey.reserve(datasets.size());
    std::vector<std::pair<std::string_view, std::vector<DataDescriptor*>>> groups;
    for (DataDescriptor* dataset : datasets)
    {
        std::vector<std::string> const& values = dataset->imageMetadata.grouping;
        std::string_view const key = level < values.size() ? std::string_view(values[level]) : std::string_view();
        std::size_t index = groups.size();
        if (datasets.size() > directSearchLimit)
            index = indexOfKey.try_emplace(key, groups.size()).first->second;
        else
            index = std::size_t(std::find_if(groups.begin(), groups.end(), [key](auto const& g) { return g.first == key; }) - groups.begin());
        if (index == groups.size())
            groups.emplace_back(key, std::vector<DataDescriptor*>());
        groups[index].second.push_back(dataset);
    }
    std::vector<std::shared_ptr<GalleryGrouping::INode>> nodes;
    nodes.reserve(groups.size());
    for (auto& [key, members] : groups)
        nodes.push_back(std::make_shared<GalleryGrouping::Node>(groupTitle(key), group(std::move(members), level + 1, deepest, levels)));
    return nodes;
}

}    // namespace

std::string groupTitle(std::string_view key)
{
    std::size_t const split = key.find(separator);
    std::string_view title = key;
    if (split != std::string_view::npos)
    {
        title = trimmed(key.substr(split + 3));
        if (title.empty())
            title = key.substr(0, split);
    }
    return title.empty() ? std::string("<Unnamed>") : std::string(title);
}

GalleryGrouping::Node groupingTree(std::vector<DataDescriptor*> const& datasets, int groupIndex, std::size_t levels)
{
    std::size_t const deepest = groupIndex > 0 ? std::size_t(groupIndex) : 0;
    return GalleryGrouping::Node({}, group(datasets, 0, deepest, levels));
}

}    // namespace Ombrelix::Database
