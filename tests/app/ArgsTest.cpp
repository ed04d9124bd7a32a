#include "app/Args.h"
#include "tests/app/CommandText.h"

#include <CLI/Error.hpp>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using namespace Ombrelix;
using namespace Ombrelix::Dadoru;
using Ombrelix::AppTests::commandText;

namespace {

struct ParseRun
{
    Utils::Expected<Args::ParsedArgs, int> result = Utils::makeUnexpected(-1);
    std::string out;
    std::string err;
};

ParseRun parseArguments(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "ombrelix-dadoru");
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    std::ostringstream out;
    std::ostringstream err;
    std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
    std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
    ParseRun run;
    run.result = Args::parse(static_cast<int>(argv.size()), argv.data());
    std::cout.rdbuf(oldOut);
    std::cerr.rdbuf(oldErr);
    run.out = out.str();
    run.err = err.str();
    return run;
}

struct AcceptedCase
{
    std::vector<std::string> arguments;
    std::string command;
    std::optional<int> verbosity;
    bool printVersion;
};

}    // namespace

TEST(Args, AcceptedCommandLines)
{
    std::vector<AcceptedCase> const cases = {
        {{}, "none", std::nullopt, false},
        {{"-v", "6"}, "none", 6, false},
        {{"--verbosity", "quiet"}, "none", 6, false},
        {{"-v", "WARNING"}, "none", 3, false},
        {{"-v", "2x"}, "none", 2, false},
        {{"-v", " +0"}, "none", 0, false},
        {{"-v", ""}, "none", std::nullopt, false},
        // A single "open-project" is no share link: it is the subcommand.
        {{"open-project"}, "open-project path=- dataset=- tab=-", std::nullopt, false},
        {{"open-project", "/data/p", "-d", "AbC123", "-t", "Export"},
         "open-project path=[/data/p] dataset=[AbC123] tab=3", std::nullopt, false},
        {{"open-project", "--default-tab", "EXPERIMENTS"}, "open-project path=- dataset=- tab=2", std::nullopt, false},
        {{"open-project", "-t", "0", "-d", ""}, "open-project path=- dataset=- tab=0", std::nullopt, false},
        {{"annotate"}, "annotate image=- seg=- project=- export=-", std::nullopt, false},
        {{"annotate", "", "", "-p", "", "-e", ""}, "annotate image=- seg=- project=- export=-", std::nullopt, false},
        {{"annotate", "a.nii", "s.nii", "-p", "c.json", "--export", "o.oxf"},
         "annotate image=[a.nii] seg=[s.nii] project=[c.json] export=[o.oxf]", std::nullopt, false},
        {{"export", "/p", "/out"}, "export [/p] [/out] config=-", std::nullopt, false},
        {{"export", "/p", "/out", "-c", "opts.xml"}, "export [/p] [/out] config=[opts.xml]", std::nullopt, false},
        {{"export", "--allow-scripts", "/p", "/out"}, "export [/p] [/out] config=- allow-scripts", std::nullopt, false},
        {{"--version", "-v", "debug", "open-project", "/p"}, "open-project path=[/p] dataset=- tab=-", 1, true},
        {{"rezudedideruvu:annotate?image=a%20b.nii"}, "annotate image=[a b.nii] seg=- project=- export=-", std::nullopt,
         false},
        // Options stand before or after a link as they do around a subcommand.
        {{"-v", "info", "rezudedideruvu:open-project?project=%2Fdata%2Fp"}, "open-project path=[/data/p] dataset=- tab=-", 2, false},
        {{"rezudedideruvu:open-project?project=%2Fdata%2Fp", "--verbosity", "debug"}, "open-project path=[/data/p] dataset=- tab=-", 1,
         false},
    };
    for (AcceptedCase const& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ParseRun const run = parseArguments(c.arguments);
        ASSERT_TRUE(run.result.hasValue()) << run.err;
        EXPECT_EQ(commandText(run.result->command), c.command);
        EXPECT_EQ(run.result->verbosity, c.verbosity);
        EXPECT_EQ(run.result->printVersion, c.printVersion);
        EXPECT_EQ(run.err, "");
    }
}

TEST(Args, OnlyShareLinksCarryAReview)
{
    EXPECT_FALSE(parseArguments({"annotate", "a.nii", "-e", "/tmp/o.oxf"}).result->shareLinkReview.has_value());
    ParseRun const link = parseArguments({"rezudedideruvu:annotate?image=a.nii&export=%2Ftmp%2Fo.oxf"});
    ASSERT_TRUE(link.result->shareLinkReview.has_value());
    EXPECT_EQ(link.result->shareLinkReview->exportTarget, "/tmp/o.oxf");
    ParseRun const amongOptions = parseArguments({"-v", "info", "rezudedideruvu:annotate?image=a.nii&export=%2Ftmp%2Fo.oxf"});
    ASSERT_TRUE(amongOptions.result->shareLinkReview.has_value());
    EXPECT_EQ(amongOptions.result->shareLinkReview->exportTarget, "/tmp/o.oxf");
}

TEST(Args, RejectedCommandLinesEndWithTheParsersCodeAndMessage)
{
    struct Case
    {
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    auto const code = [](CLI::ExitCodes value) { return static_cast<int>(value); };
    std::vector<Case> const cases = {
        {{"--bogus"}, code(CLI::ExitCodes::ExtrasError), "--bogus"},
        {{"-v"}, code(CLI::ExitCodes::ArgumentMismatch), "--verbosity"},
        {{"export", "/p"}, code(CLI::ExitCodes::RequiredError), "OUTPUT_FOLDER"},
        {{"open-project", "a", "b"}, code(CLI::ExitCodes::ExtrasError), "b"},
        {{"open-project", "a", "annotate"}, code(CLI::ExitCodes::ExtrasError), "annotate"},
        {{"annotate", "-e"}, code(CLI::ExitCodes::ArgumentMismatch), "--export"},
        {{"-v", "7"}, 1, "Verbosity number must be between 0 and 6\n"},
        {{"-v", "-1"}, 1, "Verbosity number must be between 0 and 6\n"},
        {{"-v", "Loud"}, 1, "Unknown verbosity level: Loud\n"},
        {{"-v", "99999999999"}, 1, "Unknown verbosity level: 99999999999\n"},
        // The level is checked before the tab, so only the level is reported.
        {{"-v", "loud", "open-project", "-t", "x"}, 1, "Unknown verbosity level: loud\n"},
        {{"open-project", "-t", "4"}, 1, "Unknown tab name: 4\n"},
        {{"open-project", "-t", "Sideways"}, 1, "Unknown tab name: Sideways\n"},
        // Links that cannot be acted on fall through to the parser.
        {{"rezudedideruvu:launch?x=1"}, code(CLI::ExitCodes::ExtrasError), "rezudedideruvu:launch?x=1"},
        {{"rezudedideruvu:annotate?seg=s.nii"}, code(CLI::ExitCodes::ExtrasError), "rezudedideruvu:annotate?seg=s.nii"},
        {{"rezudedideruvu:annotate?image=a.nii", "open-project", "/p"}, code(CLI::ExitCodes::ExtrasError),
         "A share link cannot be combined with a subcommand"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        ParseRun const run = parseArguments(c.arguments);
        ASSERT_FALSE(run.result.hasValue());
        EXPECT_EQ(run.result.error(), c.exitCode);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (c.exitCode == 1)
        {
            EXPECT_EQ(run.err, c.message);
        }
        EXPECT_EQ(run.out, "");
    }
}

TEST(Args, HelpGoesToStandardOutputWithCodeZero)
{
    for (auto const& arguments : {std::vector<std::string>{"--help"}, std::vector<std::string>{"export", "-h"}})
    {
        ParseRun const run = parseArguments(arguments);
        ASSERT_FALSE(run.result.hasValue());
        EXPECT_EQ(run.result.error(), 0);
        EXPECT_NE(run.out.find("Usage"), std::string::npos);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_NE(parseArguments({"-h"}).out.find("rezudedideruvu:annotate?image=test.oxf&export=result.oxf"),
              std::string::npos);
}
