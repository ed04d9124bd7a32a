/*
 * Finds the candidate name closest to a label name, tolerating differences in word order, case,
 * separators and a few letters. A name goes through the synonym table, is cut into sorted tokens,
 * and the candidate with the lowest summed edit distance wins if it is near enough. No state is
 * kept between calls.
 */
#include "ml/LabelNameMatching.h"

#include <QString>

#include <algorithm>
#include <climits>

namespace Ombrelix::LabelNameMatching {

// Abbreviations are too far off for edit distance: "ull" is 3 edits from "lung", its nearest token
// in "lung_upper_lobe_left", and a score of 3 is refused.
std::map<std::string, std::string> const veruviMappings = {
    {"Lung ULL", "lung_upper_lobe_left"}, {"Lung LLL", "lung_lower_lobe_left"},    {"Lung ULR", "lung_upper_lobe_right"},
    {"Lung MLR", "lung_middle_lobe_right"}, {"Lung LLR", "lung_lower_lobe_right"},
};

namespace {

constexpr int noMatch = 999999;

int levenshtein(std::string const& a, std::string const& b)
{
    std::vector<int> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = int(j);
    for (std::size_t i = 1; i <= a.size(); ++i)
    {
        int diagonal = row[0];
        row[0] = int(i);
        for (std::size_t j = 1; j <= b.size(); ++j)
        {
            // Saved before row[j] is overwritten, because the next column needs the previous row's
            // value as its diagonal.
            int const above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// Only query tokens cost: {"lung"} scores 0 against {"left", "lung"}, while the reverse scores 3
// for "left".
int score(std::vector<std::string> const& candidateTokens, std::vector<std::string> const& queryTokens)
{
    if (queryTokens.empty())
        return 0;
    if (candidateTokens.empty())
        return noMatch * int(queryTokens.size());
    int total = 0;
    for (auto const& query : queryTokens)
    {
        int best = noMatch;
        for (auto const& token : candidateTokens)
            best = std::min(best, levenshtein(query, token));
        total += best;
    }
    return total;
}

}    // namespace

// Brackets vanish without splitting, so "Lung(L)" gives the single token "lungl". Sorting makes
// "Left Lung" equal "lung_left".
std::vector<std::string> tokenize(std::string name)
{
    name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '(' || c == ')'; }), name.end());
    std::vector<std::string> tokens;
    std::string piece;
    auto finish = [&] {
        auto const first = piece.find_first_not_of(" \t\f\v\r\n");
        // Empty pieces (adjacent separators, separators at the ends) are dropped.
        if (first != std::string::npos)
        {
            auto const last = piece.find_last_not_of(" \t\f\v\r\n");
            tokens.push_back(QString::fromStdString(piece.substr(first, last - first + 1)).toLower().toStdString());
        }
        piece.clear();
    };
    for (char c : name)
    {
        if (std::string_view(" \t_-/\\,").find(c) != std::string_view::npos)
            finish();
        else
            piece += c;
    }
    finish();
    std::sort(tokens.begin(), tokens.end());
    return tokens;
}

std::optional<unsigned> minDistanceIndex(std::vector<std::string> const& candidates, std::vector<std::string> queryTokens)
{
    int bestScore = INT_MAX;
    std::optional<unsigned> best;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (int const s = score(tokenize(candidates[i]), queryTokens); s < bestScore)
        {
            bestScore = s;
            best = unsigned(i);
        }
    return best && bestScore < 3 ? best : std::nullopt;
}

// The result may refer to the argument itself, so it must not outlive the string passed in.
std::string const& matchingName(std::string const& name)
{
    auto synonym = veruviMappings.find(name);
    return synonym == veruviMappings.end() ? name : synonym->second;
}

}    // namespace Ombrelix::LabelNameMatching
