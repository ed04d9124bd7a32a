/*
 * Pins down how label names are split into tokens and matched to candidate names, first for one
 * item and then for a whole list. The single-item cases return the candidate or an empty string;
 * the list form returns a map from candidate to item, leaving out items without a match.
 */
#include "ml/LabelNameMatching.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

// The value tells apart labels whose names yield the same tokens, so a test can see which one was
// kept.
struct Label
{
    std::string name;
    int value = 0;
};

std::vector<std::string> const organs{"liver", "kidney_left", "lung_upper_lobe_left", "spleen", "lung_lower_lobe_left"};

}    // namespace

TEST(LabelNameMatchingTest, Tokens)
{
    using Tokens = std::vector<std::string>;
    EXPECT_EQ(LabelNameMatching::tokenize("Lung ULL"), (Tokens{"lung", "ull"}));
    EXPECT_EQ(LabelNameMatching::tokenize("Lung (ULL)"), (Tokens{"lung", "ull"}));
    EXPECT_EQ(LabelNameMatching::tokenize("lung-ull"), (Tokens{"lung", "ull"}));
    // Tokens come back sorted, not in reading order, which makes word order in a name irrelevant.
    EXPECT_EQ(LabelNameMatching::tokenize("lung_upper_lobe_left"), (Tokens{"left", "lobe", "lung", "upper"}));
    EXPECT_EQ(LabelNameMatching::tokenize(" a//B,\\c\t"), (Tokens{"a", "b", "c"}));
    EXPECT_EQ(LabelNameMatching::tokenize(""), Tokens{});
}

TEST(LabelNameMatchingTest, SingleItem)
{
    struct Case
    {
        std::vector<std::string> candidates;
        std::string item;
        std::string expected;
    };
    // In "Kidney L" the token "kidney" fits exactly, while "l" lacks three letters of "left"; that
    // sum of 3 already reaches the limit.
    std::vector<Case> const cases{
        {organs, "Lung ULL", "lung_upper_lobe_left"},    // synonym
        {organs, "Liver", "liver"},
        {organs, "Livers", "liver"},                     // score 1
        {organs, "Kidney L", ""},                        // 0 + 3: not below 3
        {{"heart", "hearth"}, "hear", "heart"},          // equal scores: the first wins
        {{}, "Liver", ""},
        {{"lung_lower_lobe_left"}, "Lung ULL", ""},      // only the synonym's tokens are tried
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(LabelNameMatching::match(c.candidates, Label{c.item}), c.expected);
    }
}

TEST(LabelNameMatchingTest, AllItems)
{
    auto result = LabelNameMatching::match(organs, std::vector<Label>{{"Livers", 1}, {"Lung ULL", 2}, {"Kidney L", 3}, {"spleen", 4}});
    // Four items go in, but "Kidney L" finds no candidate and gets no entry.
    ASSERT_EQ(result.size(), 3u);
    EXPECT_EQ(result.at("liver").value, 1);
    EXPECT_EQ(result.at("lung_upper_lobe_left").value, 2);
    EXPECT_EQ(result.at("spleen").value, 4);

    // The second item with the same tokens finds its best candidate taken and tries no other.
    result = LabelNameMatching::match(std::vector<std::string>{"liver", "livers"}, std::vector<Label>{{"Liver", 1}, {"liver", 2}});
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result.at("liver").value, 1);

    EXPECT_TRUE(LabelNameMatching::match(std::vector<std::string>{}, std::vector<Label>{{"Liver", 1}}).empty());
}
