/*
 * Checks how version texts are parsed, written back, ordered and edited. Tables of texts drive the
 * first two tests, one for texts that must be taken and one for texts that must be refused. The
 * ordering test compares a sorted list with itself by position, and the last test edits a parsed
 * version through its setters. The tests share no state.
 */
#include "sdk/core/Version.h"

#include <gtest/gtest.h>

using namespace Ombrelix;
using Utils::Version;

TEST(Version, ParsesDottedNumbersWithOptionalParts)
{
    struct Case
    {
        char const* text;
        int major, minor, patch;
        char const* preRelease;
        char const* build;
        char const* written;
    };
    // Missing numbers read as 0, so "2" gives 2.0.0. Text after the third number is the
    // pre-release even without a hyphen: "3.12.1.final.0" gives 3, 12, 1 and "final.0", and is
    // written back with the hyphen.
    std::vector<Case> const cases = {
        {"1.2.0", 1, 2, 0, "", "", "1.2.0"},
        {"0.9", 0, 9, 0, "", "", "0.9.0"},
        {"2", 2, 0, 0, "", "", "2.0.0"},
        {" 3.11.4\r\n", 3, 11, 4, "", "", "3.11.4"},
        {"3.12.1.final.0", 3, 12, 1, "final.0", "", "3.12.1-final.0"},    // virtualenv's version_info
        {"1.2.0-rc1+build.5", 1, 2, 0, "rc1", "build.5", "1.2.0-rc1+build.5"},
        {"1.2.0rc", 1, 2, 0, "rc", "", "1.2.0-rc"},
        {"1.3-beta", 1, 3, 0, "beta", "", "1.3.0-beta"},
        {"1.4.0+abc-def", 1, 4, 0, "", "abc-def", "1.4.0+abc-def"},
        {"10.20.30", 10, 20, 30, "", "", "10.20.30"},
    };
    for (Case const& c : cases)
    {
        Version const version = Version::fromString(c.text);
        EXPECT_TRUE(version.isValid()) << c.text;
        EXPECT_EQ(version.major(), c.major) << c.text;
        EXPECT_EQ(version.minor(), c.minor) << c.text;
        EXPECT_EQ(version.patch(), c.patch) << c.text;
        EXPECT_EQ(version.preRelease(), c.preRelease) << c.text;
        EXPECT_EQ(version.build(), c.build) << c.text;
        EXPECT_EQ(version.toString(), c.written) << c.text;
        EXPECT_EQ(Version::fromString(version.toString()), version) << "toString reads back: " << c.text;
    }
}

TEST(Version, RejectsOtherTexts)
{
    // The number 99999999999 does not fit a 32-bit int, so it has to be refused rather than
    // wrapped to some other version.
    for (char const* text : {"", "   ", "abc", "v1.2.3", "1.", "1..2", "1.2.x", "-1.2.3", "1.2.3-", "1.2.3+",
                             "1.2.3 extra", "1.2.3+a+b", "1,2,3", "99999999999.0.0", "1.2.3-rc 1", "<html>"})
    {
        Version const version = Version::fromString(text);
        EXPECT_FALSE(version.isValid()) << "'" << text << "'";
        EXPECT_FALSE(version.isValidAndNotZero()) << "'" << text << "'";
        // A refused text must leave nothing of its readable start behind: "1.2.x" equals a default
        // Version, not 1.2.0.
        EXPECT_EQ(version, Version()) << "'" << text << "'";
    }
    EXPECT_TRUE(Version::fromString("0.0.0").isValid());
    EXPECT_FALSE(Version::fromString("0.0.0").isValidAndNotZero());
    EXPECT_TRUE(Version::fromString("0.0.1").isValidAndNotZero());
    EXPECT_FALSE(Version(1, -1, 0).isValid());
}

TEST(Version, OrdersByNumbersThenPreRelease)
{
    // Ascending; every pair is checked both ways.
    std::vector<Version> const ordered = {
        Version(),    // what an unreadable stored text gives: older than anything
        Version::fromString("0.0.0"),
        Version::fromString("0.9"),
        Version::fromString("1.0.0-alpha"),
        Version::fromString("1.0.0-alpha.1"),
        Version::fromString("1.0.0-alpha.beta"),
        Version::fromString("1.0.0-beta.2"),
        Version::fromString("1.0.0-beta.11"),
        Version::fromString("1.0.0-rc.1"),
        Version::fromString("1.0.0"),
        Version::fromString("1.0.0+build.1"),
        Version::fromString("1.0.3"),
        Version(1, 1, 0, "", ""),
        Version::fromString("1.1.9"),
        Version::fromString("1.2.0"),
        Version::fromString("1.3.0"),
        Version::fromString("1.10.0"),
        Version::fromString("2.0.0"),
    };
    // The position in the list is the expected rank, so the 18 entries give 324 comparisons, each
    // version with itself included. Numeric parts compare as numbers (beta.2 before beta.11, 1.3.0
    // before 1.10.0), and build text counts too: 1.0.0 comes before 1.0.0+build.1.
    for (std::size_t i = 0; i < ordered.size(); ++i)
        for (std::size_t j = 0; j < ordered.size(); ++j)
        {
            Version const& a = ordered[i];
            Version const& b = ordered[j];
            SCOPED_TRACE(a.toString() + " vs " + b.toString());
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a <= b, i <= j);
            EXPECT_EQ(a >= b, i >= j);
            EXPECT_EQ(a == b, i == j);
            EXPECT_EQ(a != b, i != j);
        }
}

TEST(Version, PreReleaseAndBuildCanBeRewritten)
{
    // Both parts start out filled, so the setters must replace the old text, not append to it.
    Version required = Version::fromString("1.2.0-rc+a-b");
    required.setPreRelease("rc0");
    required.setBuild("a.b");
    EXPECT_EQ(required, Version::fromString("1.2.0rc0+a.b"));
    EXPECT_EQ(required.toString(), "1.2.0-rc0+a.b");
}
