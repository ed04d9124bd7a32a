/*
 * Checks how an interpreter plug-in file is picked by Python minor version, how a version text is
 * split into major and minor, and how UTF-8 becomes wide text. The choice cases run from one
 * table: each fills a temporary folder with empty files, so names alone decide the result.
 * Malformed input gives an empty result in the first two groups and an exception in the last.
 */
#include "python/InterpreterLoader.h"
#include "python/PythonVersion.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;

namespace {

// `available` is compared element by element: the minors are expected in ascending order, and two
// files of one version give that minor twice, as in {11, 11}.
struct ChoiceCase
{
    char const* name;
    std::vector<std::string> files;
    int minor;
    std::string chosen;    // file name, empty for none
    std::vector<int> available;
};

class InterpreterChoiceTest : public ::testing::TestWithParam<ChoiceCase>
{
};

TEST_P(InterpreterChoiceTest, PicksTheFirstFileOfTheMinorVersion)
{
    ChoiceCase const& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (std::string const& file : c.files)
    {
        QFile f(dir.path() + "/" + QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    InterpreterPluginChoice const choice = chooseInterpreterPlugin(dir.path().toStdString(), c.minor);
    // The choice is a full path, so the folder is put before the expected file name; a case
    // without a match expects an empty string, not the bare folder.
    EXPECT_EQ(choice.path, c.chosen.empty() ? std::string() : dir.path().toStdString() + "/" + c.chosen);
    EXPECT_EQ(choice.availableVersions, c.available);
}

// The text before "OmbrelixPythonInterpreter" is free, so "a-" sorts before "lib" and wins. The
// name must end in ".so", and the major must be 3: minor 7 does not pick the 2.7 file. A minor too
// large for an int drops that file and leaves the others on offer.
INSTANTIATE_TEST_SUITE_P(
    Folders, InterpreterChoiceTest,
    ::testing::Values(
        ChoiceCase{"MatchingMinor",
                   {"libOmbrelixPythonInterpreter3.12.so", "libOmbrelixPythonInterpreter3.10.so", "libOmbrelixPythonInterpreter3.11.so"},
                   12,
                   "libOmbrelixPythonInterpreter3.12.so",
                   {10, 11, 12}},
        ChoiceCase{"NoMatch", {"libOmbrelixPythonInterpreter3.10.so", "libOmbrelixPythonInterpreter3.11.so"}, 12, "", {10, 11}},
        ChoiceCase{"FirstOfTwoInNameOrder",
                   {"libOmbrelixPythonInterpreter3.11.so", "a-OmbrelixPythonInterpreter3.11.so"},
                   11,
                   "a-OmbrelixPythonInterpreter3.11.so",
                   {11, 11}},
        ChoiceCase{"SuffixAfterTheExtension", {"libOmbrelixPythonInterpreter3.11.so.bak", "libOmbrelixPythonInterpreter3.11.dylib"}, 11, "", {}},
        ChoiceCase{"OnlyTheMinorCounts", {"libOmbrelixPythonInterpreter3.0.so"}, 0, "libOmbrelixPythonInterpreter3.0.so", {0}},
        ChoiceCase{"VersionTooLongIsSkipped",
                   {"libOmbrelixPythonInterpreter3.99999999999999999999.so", "libOmbrelixPythonInterpreter3.11.so"},
                   11,
                   "libOmbrelixPythonInterpreter3.11.so",
                   {11}},
        ChoiceCase{"OtherFiles", {"libOmbrelixPython.so", "OmbrelixPythonInterpreter2.7.so", "readme.txt"}, 7, "", {}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(InterpreterChoice, MissingFolderOffersNothing)
{
    InterpreterPluginChoice const choice = chooseInterpreterPlugin("/nonexistent/python", 11);
    EXPECT_TRUE(choice.path.empty());
    EXPECT_TRUE(choice.availableVersions.empty());
}

TEST(PythonVersionText, MajorAndMinorOfTheFirstVersion)
{
    struct Case
    {
        char const* text;
        std::optional<std::pair<int, int>> version;
    };
    // A lone "3" has no minor and gives nothing, as does a number that overflows. Majors other
    // than 3 still parse; turning them down is left to the caller.
    for (Case const& c : std::vector<Case>{{"3.12.4 (main, Jun  6 2024) [GCC 12.2.0]", std::pair(3, 12)},
                                           {"3.11.2", std::pair(3, 11)},
                                           {"2.7.18", std::pair(2, 7)},
                                           {"4.0", std::pair(4, 0)},
                                           {"", std::nullopt},
                                           {"3", std::nullopt},
                                           {"x.y", std::nullopt},
                                           {"3.99999999999999999999", std::nullopt}})
    {
        std::optional<PythonVersion> const parsed = parsePythonVersion(c.text);
        // This must stop the case on a mismatch, because the comparison below dereferences the
        // expected version.
        ASSERT_EQ(parsed.has_value(), c.version.has_value()) << c.text;
        if (parsed)
        {
            EXPECT_EQ(std::pair(parsed->major, parsed->minor), *c.version) << c.text;
        }
    }
}

TEST(Utf8ToWide, DecodesValidTextAndRefusesTheRest)
{
    EXPECT_EQ(utf8ToWide(""), L"");
    EXPECT_EQ(utf8ToWide("/home/j\xc3\xbcrgen/\xe2\x82\xac/\xf0\x9f\x90\x8d"), L"/home/j\u00fcrgen/\u20ac/\U0001F40D");
    // In turn: a lead byte without its continuation, a lone continuation byte, an overlong "/", a
    // surrogate, a code point above U+10FFFF, and a sequence cut short after valid text.
    for (std::string const bad : {"\xc3", "\x80", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x82"})
        EXPECT_THROW(utf8ToWide(bad), std::runtime_error) << bad.size();
}

}    // namespace
