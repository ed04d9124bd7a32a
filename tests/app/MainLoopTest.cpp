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
        {Args::OpenProjectCommand{}, "Opening projects is not available yet.\n"},
        {Args::AnnotateCommand{}, "Quick annotation is not available yet.\n"},
    };
    for (Case const& c : cases)
    {
        std::ostringstream out;
        std::ostringstream err;
        std::streambuf* const oldOut = std::cout.rdbuf(out.rdbuf());
        std::streambuf* const oldErr = std::cerr.rdbuf(err.rdbuf());
        int const exitCode = runMainLoop(c.command);
        std::cout.rdbuf(oldOut);
        std::cerr.rdbuf(oldErr);
        EXPECT_NE(exitCode, 0) << c.message;
        EXPECT_EQ(err.str(), c.message);
        EXPECT_EQ(out.str(), "");
    }
}
