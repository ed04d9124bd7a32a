#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(Launcher, VersionPrintsTwoLinesAndSucceeds)
{
    auto const result = TestSupport::runProcess(LAUNCHER_PATH, {"--version"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, "Ombrelix Dadoru 1.2.0\nOmbrelix SDK 4.5.0\n");
}

TEST(Launcher, AnythingElseFailsWithAMessage)
{
    auto const result = TestSupport::runProcess(LAUNCHER_PATH, {"open-project", "/nowhere"});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.output.find("not available yet"), std::string::npos);
}
