#include "tests/app/LauncherRun.h"

#include <CLI/Error.hpp>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using Ombrelix::AppTests::runLauncher;

TEST(Launcher, VersionAnswersBeforeAnyWindowAndIgnoresTheSubcommand)
{
    // A Qt application object could not start on this platform: the version must be answered without one.
    auto const run = runLauncher({"--version", "open-project", "/nowhere"}, {{"QT_QPA_PLATFORM", "no-such-platform"}});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "Ombrelix Dadoru 1.2.0\nOmbrelix SDK 4.5.0\n");
    EXPECT_EQ(run.err, "");
}

TEST(Launcher, BadOptionsEndBeforeStartUpWithTheParsersCode)
{
    struct Case
    {
        QStringList arguments;
        int exitCode;
        std::string message;
    };
    std::vector<Case> const cases = {
        {{"--bogus"}, static_cast<int>(CLI::ExitCodes::ExtrasError), "--bogus"},
        {{"export", "/p"}, static_cast<int>(CLI::ExitCodes::RequiredError), "OUTPUT_FOLDER"},
        {{"-v", "loud"}, 1, "Unknown verbosity level: loud"},
        {{"open-project", "-t", "4"}, 1, "Unknown tab name: 4"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        auto const run = runLauncher(c.arguments, {{"QT_QPA_PLATFORM", "no-such-platform"}});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

TEST(Launcher, WithoutOpenGLTheProgramEndsWithCodeOneAndItsMessage)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    auto const run = runLauncher({"export", "/p", "/out"},
                                 {{"QT_QPA_PLATFORM", "offscreen"}, {"HOME", home.path()}, {"TEAMCITY_VERSION", "1"}},
                                 {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("The application will terminate because no OpenGL context could be created."),
              std::string::npos)
        << run.err;
    // Start-up ended before the command: the export never ran.
    EXPECT_EQ(run.err.find("The export is not available yet."), std::string::npos) << run.err;
}
