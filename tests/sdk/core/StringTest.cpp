/*
 * Tests the text helpers, mostly through tables of inputs and expected results: splitting and
 * joining, trimming, ASCII case handling, natural ordering and short number output. Several checks
 * use one helper against another, such as joining the parts of a split or sorting split version
 * numbers.
 */
#include "sdk/core/String.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Ombrelix;

using Parts = std::vector<std::string>;

TEST(String, SplitKeepsEmptyParts)
{
    struct Case
    {
        std::string text;
        std::string separator;
        Parts parts;
    };
    // A text with n separators gives n + 1 parts, so ";" gives two empty ones and the empty text a
    // single empty one. An empty separator never matches and leaves the text whole.
    std::vector<Case> const cases = {
        {"a;b;c", ";", {"a", "b", "c"}},
        {"a;;b", ";", {"a", "", "b"}},
        {";", ";", {"", ""}},
        {"", ";", {""}},
        {"attachment; filename=\"x.nii\"", ";", {"attachment", " filename=\"x.nii\""}},
        {"no separator", ",", {"no separator"}},
        {"a::b::", "::", {"a", "b", ""}},
        {"a:b", "::", {"a:b"}},
        {"whole", "", {"whole"}},
    };
    for (Case const& c : cases)
    {
        EXPECT_EQ(String::split(c.text, c.separator), c.parts) << "'" << c.text << "' at '" << c.separator << "'";
        if (!c.separator.empty())
        {
            EXPECT_EQ(String::join(c.parts, c.separator), c.text) << "join undoes split";
        }
    }
}

TEST(String, TrimLowerAndCaseInsensitiveEquality)
{
    EXPECT_EQ(String::trim("  version = 3.11 \t\r\n"), "version = 3.11");
    EXPECT_EQ(String::trim(" \t\f\v\r\n"), "");
    EXPECT_EQ(String::trim(""), "");
    EXPECT_EQ(String::trim("x"), "x");
    // The second argument names the characters to strip, at both ends only, so the inner dash
    // stays. With an empty set nothing is stripped.
    EXPECT_EQ(String::trim("--x-y--", "-"), "x-y");
    EXPECT_EQ(String::trim(" x ", ""), " x ");

    EXPECT_EQ(String::toLowerCopy("Warning"), "warning");
    EXPECT_EQ(String::toLowerCopy("TRUE 1 Äb"), "true 1 Äb");    // bytes outside ASCII stay as they are

    struct Case
    {
        char const* a;
        char const* b;
        bool equal;
    };
    for (Case const& c : std::vector<Case>{{"filename", "FileName", true},
                                           {"FILENAME", "filename", true},
                                           {"filename", "filename*", false},
                                           {"", "", true},
                                           {"a", "", false},
                                           {"[", "{", false},    // differ by the same bit as letters do
                                           {"ä", "Ä", false}})
        EXPECT_EQ(String::iEquals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(String, NaturalCompareOrdersDigitRunsByValue)
{
    struct Case
    {
        char const* smaller;
        char const* larger;
    };
    // Digit runs compare as numbers: "3.9" precedes "3.10" because 9 is less than 10, although the
    // byte '9' is greater than '1'.
    std::vector<Case> const cases = {
        {"3.9", "3.10"},
        {"3.10", "3.11"},
        {"file2", "file10"},
        {"x99", "x100"},
        {"a", "b"},
        {"a", "a1"},
        {"", "0"},
        {"1a", "1b"},
        {"007", "7"},    // equal values: the byte order decides, so distinct texts never compare equal
        {"99999999999999999999999", "100000000000000000000000"},    // beyond 64 bits
        {"B", "a"},                                                 // case-sensitive byte order
    };
    for (Case const& c : cases)
    {
        EXPECT_LT(String::naturalCompare(c.smaller, c.larger), 0) << c.smaller << " < " << c.larger;
        // Checking the swapped pair as well makes sure the sign flips with the arguments, which
        // sorting depends on.
        EXPECT_GT(String::naturalCompare(c.larger, c.smaller), 0) << c.larger << " > " << c.smaller;
    }
    for (char const* text : {"", "3.10", "abc12def"})
        EXPECT_EQ(String::naturalCompare(text, text), 0);
}

TEST(String, NaturalSortOfPythonVersions)
{
    Parts versions = String::split("3.10,3.11,3.12,3.13,3.14", ",");
    Container::naturalSort(versions);
    // naturalSort orders ascending; the reversal puts the newest version first.
    std::reverse(versions.begin(), versions.end());
    EXPECT_EQ(versions, (Parts{"3.14", "3.13", "3.12", "3.11", "3.10"}));

    // Here plain text order would put 3.10 before 3.9.
    Parts mixed = {"3.10", "3.9", "2.7", "3.11", "10.0"};
    Container::naturalSort(mixed);
    EXPECT_EQ(mixed, (Parts{"2.7", "3.9", "3.10", "3.11", "10.0"}));
}

TEST(String, JoinWritesTextNumbersAndEnumerators)
{
    enum class ConsoleType
    {
        None,
        Standard,
        IPython
    };
    // Enumerators are written as their underlying numbers, not their names, so reordering them
    // would change the text.
    EXPECT_EQ(String::join(std::vector<ConsoleType>{ConsoleType::None, ConsoleType::Standard, ConsoleType::IPython}, ","),
              "0,1,2");
    EXPECT_EQ(String::join(std::vector<int>{-1, 20}, ", "), "-1, 20");
    EXPECT_EQ(String::join(std::vector<char const*>{"a", "b"}, ""), "ab");
    EXPECT_EQ(String::join(std::vector<std::string>{}, ","), "");
    // Two empty parts still need one separator between them, whereas the empty list above gives
    // the same text as a single empty part would.
    EXPECT_EQ(String::join(std::vector<std::string>{"", ""}, ";"), ";");
}

TEST(String, ReadableNumbersKeepThreeDecimalsOrThreeSignificantDigits)
{
    // Whichever rule keeps more detail applies: 1234.56789 keeps three decimals as 1234.568, while
    // 0.0123456 would shrink to 0.012 and so keeps three significant digits as 0.0123. Trailing
    // zeros go, so 0.9999 rounds to 1.000 and prints as "1".
    for (auto const& [value, text] : {std::pair{2.0842105263157897, "2.084"}, {2.0, "2"}, {3.1, "3.1"}, {1.95, "1.95"},
                                      {double(0.8f), "0.8"}, {1.0 / 3.0, "0.333"}, {0.0123456, "0.0123"}, {0.00012345, "0.000123"},
                                      {-2.5, "-2.5"}, {-0.0001, "-0.0001"}, {0.0, "0"}, {1234.56789, "1234.568"}, {0.9999, "1"}})
        EXPECT_EQ(String::readableNumber(value), text) << value;
}
