/*
 * Runs the built launcher as a separate process and judges it by what a caller can see: the exit
 * code, the two output streams and the files it leaves. The tests shape the child's environment
 * (Qt platform, HOME, display variables, plug-in path) to stand for a machine without a screen, a
 * first run or a folder of plug-ins. Each test asserts that the run finished before it reads the
 * rest, so a launcher stuck on a box fails at its time limit instead of hanging the suite.
 */
#include "app/DemoProject.h"
#include "tests/app/LauncherRun.h"

#include <CLI/Error.hpp>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using Ombrelix::AppTests::runLauncher;

TEST(Launcher, VersionAnswersBeforeAnyWindowAndIgnoresTheSubcommand)
{
    // A Qt application object could not start on this platform: the version must be answered without one.
    auto const run = runLauncher({"--version", "open-project", "/nowhere"}, {{"QT_QPA_PLATFORM", "no-such-platform"}});
    // A run past its time limit is killed and has exit code -1 and perhaps half its output, so
    // nothing after this would mean much.
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    // The whole stream is compared, so a new version number of either part, or one more printed
    // line, must be entered here too.
    EXPECT_EQ(run.out, "Ombrelix Dadoru 1.2.0\nOmbrelix SDK 4.5.0\n");
    EXPECT_EQ(run.err, "");
}

TEST(Launcher, BadOptionsEndBeforeStartUpWithTheParsersCode)
{
    // One bad command line with the exact exit code it must give and a part of what it must print
    // on standard error.
    struct Case
    {
        QStringList arguments;
        int exitCode;
        std::string message;
    };
    // The first two rows take their codes from the parser library's enum. The last two parse as
    // options but carry values the launcher does not know, and end with 1.
    std::vector<Case> const cases = {
        {{"--bogus"}, static_cast<int>(CLI::ExitCodes::ExtrasError), "--bogus"},
        {{"export", "/p"}, static_cast<int>(CLI::ExitCodes::RequiredError), "OUTPUT_FOLDER"},
        {{"-v", "loud"}, 1, "Unknown verbosity level: loud"},
        {{"open-project", "-t", "4"}, 1, "Unknown tab name: 4"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // With this platform a Qt application object would abort the process, which runProgram
        // reports as -1, so the expected codes also show that none was made.
        auto const run = runLauncher(c.arguments, {{"QT_QPA_PLATFORM", "no-such-platform"}});
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
}

namespace {

/// Every NIfTI file below `folder` as nibabel reads it: one "<relative path> <shape>" line each.
std::string niftiShapes(QString const& folder)
{
    // The folder arrives as sys.argv[1]. Sorting and relative paths make the text the same for
    // equal exports in different temporary folders, and get_fdata reads the voxels, so a file with
    // a good header but cut-off data fails too.
    TestSupport::ProcessResult const read = TestSupport::runPython(R"(
import sys, pathlib, nibabel
top = pathlib.Path(sys.argv[1])
for path in sorted(top.rglob('*.nii*')):
    print(path.relative_to(top), nibabel.load(str(path)).get_fdata().shape)
)",
                                                                   {folder});
    // An ASSERT cannot stand in a function that returns a value; on failure the returned text
    // holds whatever the script printed.
    EXPECT_EQ(read.exitCode, 0) << read.output;
    return read.output;
}

}    // namespace

// One demo project is exported once per platform, each time with a new home and output folder. The
// first run's list of shapes becomes the reference that the later ones must equal.
TEST(Launcher, ExportRunsWithoutADisplayOnEveryPlatformAndOpensNoBox)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QString const project = home.path() + "/demo";
    Utils::Expected<void> const created = Dadoru::createDemoProject(project);
    ASSERT_TRUE(created) << created.error();
    std::string reference;
    // A fresh home: a first run of the program, which would otherwise greet the user with a box.
    for (QString const platform : {"", "offscreen", "minimal", "xcb"})
    {
        SCOPED_TRACE(platform.toStdString());
        QTemporaryDir runHome;
        ASSERT_TRUE(runHome.isValid());
        QString const output = runHome.path() + "/out";
        // XDG_CONFIG_HOME goes before HOME where it is set, so both must point into the new folder
        // or the run could find the settings of whoever runs the tests.
        std::map<QString, QString> environment{{"HOME", runHome.path()}, {"XDG_CONFIG_HOME", runHome.path() + "/config"}};
        // TEAMCITY_VERSION marks an unattended run, in which boxes are held back; left set on a
        // build machine, it would hide the very box this test looks for.
        QStringList unset{"DISPLAY", "WAYLAND_DISPLAY", "TEAMCITY_VERSION"};
        // The empty name stands for no choice at all: the variable is removed, not set to an empty
        // text. With "xcb" a platform is asked for that has no display to connect to, and the
        // export must still succeed.
        if (platform.isEmpty())
            unset << "QT_QPA_PLATFORM";
        else
            environment["QT_QPA_PLATFORM"] = platform;
        auto const run = runLauncher({"export", project, output}, environment, unset, 30000);
        ASSERT_TRUE(run.finished) << "waited on something nobody can see";
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Successfully exported 4 datasets"), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.err.find("OpenGL"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Nobody answers"), std::string::npos) << run.err;
        EXPECT_TRUE(QFile::exists(output + "/export_options.xml"));
        std::string const shapes = niftiShapes(output);
        EXPECT_FALSE(shapes.empty());
        // Only the first platform fills the reference, so its own comparison below holds trivially
        // and the other three do the checking.
        if (reference.empty())
            reference = shapes;
        EXPECT_EQ(shapes, reference) << "every platform writes the same files";
    }
}

TEST(Launcher, ExportFailureEndsWithOneAndItsMessageWithoutADisplay)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    auto const run = runLauncher({"export", home.path() + "/missing", home.path() + "/out"}, {{"HOME", home.path()}},
                                 {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TEAMCITY_VERSION"}, 30000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("does not exist"), std::string::npos) << run.err;
    // Standard output is checked as well, so that a failed export cannot also report success to a
    // script that reads it.
    EXPECT_EQ(run.out.find("Successfully"), std::string::npos) << run.out;
}

TEST(Launcher, WithoutADisplayTheWindowedCommandsEndWithCodeOneAndTheirMessageWithinSeconds)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ASSERT_TRUE(Dadoru::createDemoProject(home.path() + "/demo"));
    // Two platforms times three command lines give six runs, the last of each three being the
    // launcher without arguments. All share one home and one demo project, so what one run leaves
    // behind is there for the next.
    for (QString const platform : {"offscreen", "minimal"})
        for (QStringList const& arguments : {QStringList{"open-project", home.path() + "/demo"}, QStringList{"annotate"}, QStringList{}})
        {
            SCOPED_TRACE((platform + " " + arguments.join(' ')).toStdString());
            // No TEAMCITY_VERSION: nothing but the platform keeps a box from waiting for a click.
            auto const run = runLauncher(arguments, {{"QT_QPA_PLATFORM", platform}, {"HOME", home.path()}},
                                         {"DISPLAY", "WAYLAND_DISPLAY", "TEAMCITY_VERSION"}, 20000);
            ASSERT_TRUE(run.finished) << "waited on a box nobody can see";
            EXPECT_EQ(run.exitCode, 1) << run.err;
            EXPECT_NE(run.err.find("No display: the platform \"" + platform.toStdString() + "\" shows no windows. The application will terminate."),
                      std::string::npos)
                << run.err;
            // Checked after every run: the command must give up without leaving the project locked
            // for whoever opens it next.
            EXPECT_FALSE(QFile::exists(home.path() + "/demo/lock"));
        }
}

TEST(Launcher, StartUpLoadsThePluginsOfTheSearchFoldersAndSkipsTheBrokenOnes)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QString const plugins = home.path() + "/plugins";
    ASSERT_TRUE(QDir().mkpath(plugins));
    // The copies get new names, and the messages expected below contain those names, so both have
    // to change together.
    ASSERT_TRUE(QFile::copy(TestSupport::builtFile("test-fakes/libFakePluginGood.so"), plugins + "/libGood.so"));
    ASSERT_TRUE(QFile::copy(TestSupport::builtFile("test-fakes/libFakePluginBadMarker.so"), plugins + "/libBad.so"));
    ASSERT_TRUE(Dadoru::createDemoProject(home.path() + "/demo"));
    auto const run = runLauncher({"export", home.path() + "/demo", home.path() + "/out"},
                                 {{"HOME", home.path()}, {"OMBRELIX_PLUGIN_PATH", plugins}}, {"DISPLAY"}, 30000);
    ASSERT_TRUE(run.finished);
    // Code 0 with a broken plug-in in the same folder shows that it is reported and passed over
    // without ending the start-up.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("Loaded plug-in " + plugins.toStdString() + "/libGood.so"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("libBad.so: the plug-in descriptor is not recognised"), std::string::npos) << run.err;
}
