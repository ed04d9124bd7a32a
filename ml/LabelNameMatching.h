#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

/// Pairs label names that two vocabularies spell differently ("Lung ULL" and "lung_upper_lobe_left"): names become
/// sorted lower-case tokens, and a candidate scores the sum, over the item's tokens, of the smallest edit distance
/// to one of its tokens. Only a best score below 3 is accepted.
namespace Ombrelix::LabelNameMatching {

/// Project-style names and the model-style names they stand for.
extern std::map<std::string, std::string> const veruviMappings;

std::vector<std::string> tokenize(std::string name);

/// The first candidate of the lowest score, when that score is below 3.
std::optional<unsigned> minDistanceIndex(std::vector<std::string> const& candidates, std::vector<std::string> queryTokens);

/// The name to match an item's label name by: its synonym when it has one.
std::string const& matchingName(std::string const& name);

/// The accepted candidate for an item (a record with the label name in `name`), or "".
template <class T>
std::string match(std::vector<std::string> const& candidates, T const& item)
{
    auto index = minDistanceIndex(candidates, tokenize(matchingName(item.name)));
    return index ? candidates[*index] : std::string();
}

/// Assigns candidates to items: first by equal tokens, in item order; then each item left over takes its best
/// candidate when that one is still free. A candidate and an item are assigned at most once.
template <class T>
std::map<std::string, T> match(std::vector<std::string> const& candidates, std::vector<T> const& items)
{
    std::vector<std::vector<std::string>> candidateTokens;
    for (auto const& candidate : candidates)
        candidateTokens.push_back(tokenize(candidate));

    std::map<std::string, T> result;
    std::vector<std::pair<T const*, std::vector<std::string>>> unmatched;
    for (auto const& item : items)
    {
        auto tokens = tokenize(matchingName(item.name));
        bool assigned = false;
        for (std::size_t c = 0; c < candidates.size() && !assigned; ++c)
            if (result.count(candidates[c]) == 0 && candidateTokens[c] == tokens)
            {
                result.emplace(candidates[c], item);
                assigned = true;
            }
        if (!assigned && !candidates.empty())
            unmatched.emplace_back(&item, std::move(tokens));
    }
    for (auto& [item, tokens] : unmatched)
        if (auto index = minDistanceIndex(candidates, std::move(tokens)); index && result.count(candidates[*index]) == 0)
            result.emplace(candidates[*index], *item);
    return result;
}

}    // namespace Ombrelix::LabelNameMatching
