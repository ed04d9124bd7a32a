#include "app/MainLoop.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

using namespace Ombrelix;
using namespace Ombrelix::Dadoru;

TEST(MainLoop, FailingCommandsEndNonZeroWithTheirMessageOnStandardError)
{
    struct Case
    {
        Args::Command command;
        std::string message;
    };
    std::vector<Case> const cases = {
        {Args::ExportCommand{"/p", "/out", std::nullopt}, "The folder /p does not exist\n"},
        {Args::OpenProjectCommand{}, "No project path specified or no recent projects available.\n"},
        {Args::AnnotateCommand{}, "Quick annotation is not available yet.\n"},
    };
    for (Case const& c : cases)
    {
        std::ostringstream out;
        std::ostringstream err;
        std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
        std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
        Args::ParsedArgs args;
        args.command = c.command;
        int const exitCode = runMainLoop(args, {});
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
        EXPECT_NE(exitCode, 0) << c.message;
        EXPECT_EQ(err.str(), c.message);
        EXPECT_EQ(out.str(), "");
    }
}
