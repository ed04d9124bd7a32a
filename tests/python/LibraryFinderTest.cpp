/*
 * Checks the finder script held in the plug-in's resources and `findPythonLibrary`, which runs a
 * Python executable, feeds it the script and returns the library path it prints. One test asks the
 * system's Python; the others use small shell scripts in its place to control output, exit code
 * and duration. A failed search is expected to give an empty string, not an exception.
 */
#include "python/LibraryFinder.h"
#include "python/PythonPluginResources.h"
#include "tests/python/PythonTestSupport.h"
#include "tests/support/TestSupport.h"

#include "sdk/core/String.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Ombrelix;

namespace {

// A missing resource gives an empty script, so the caller's own comparison fails instead of an
// empty optional being read.
std::string finderScript()
{
    std::optional<ByteBuffer> const bytes = Repository_PythonPluginResources().query("Tools/find_libpython.py");
    return bytes ? std::string(reinterpret_cast<char const*>(bytes->data()), bytes->size()) : std::string();
}

TEST(PythonPluginResources, GivesThePlainFinderScript)
{
    Repository_PythonPluginResources const resources;
    EXPECT_EQ(resources.name(), "PythonPluginResources");
    EXPECT_TRUE(resources.contains("Tools/find_libpython.py"));
    EXPECT_FALSE(resources.contains("tools/find_libpython.py"));
    EXPECT_FALSE(resources.contains("Tools/find_libpython"));

    // The capture must exist before the query: an unknown name has to give nothing without
    // logging, even at trace level.
    TestSupport::LogCapture log;
    EXPECT_EQ(resources.query("Tools/other.py"), std::nullopt);
    EXPECT_TRUE(log.atLeast(Log::Trace).empty());

    std::string const script = finderScript();
    QFile source(TestSupport::sourceDir() + "/python/resources/find_libpython.py");
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(script, source.readAll().toStdString());
    EXPECT_EQ(finderScript(), script);
}

TEST(LibraryFinder, SystemPythonNamesItsSharedLibrary)
{
    std::string const library = findPythonLibrary("/usr/bin/python3", finderScript());
    ASSERT_FALSE(library.empty());
    EXPECT_TRUE(std::filesystem::path(library).is_absolute());
    // The expected path comes from Python's own build settings, independent of the finder script.
    // Links are resolved on both sides, since one library often has several names.
    TestSupport::ProcessResult const expected = TestSupport::runPython(
        "import os, sysconfig\n"
        "print(os.path.realpath(os.path.join(sysconfig.get_config_var('LIBDIR'), sysconfig.get_config_var('INSTSONAME'))))\n");
    EXPECT_EQ(std::filesystem::canonical(library).string(), String::trim(expected.output));
}

TEST(LibraryFinder, RunsWithoutShellAndTrimsItsAnswer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A program name with shell syntax is taken literally: no shell sees it.
    QString const python = dir.path() + "/py$(touch pwned) \"3\"";
    // `$(cat)` reads standard input to its end and drops trailing line breaks, which is why the
    // script is expected back without its "\n". The blanks around the printed path are there to be
    // trimmed, and "$0.seen" puts the record beside the program.
    TestSupport::writeScript(python, "script=$(cat)\nprintf '  /lib/libpython3.11.so \\n\\n'\nprintf '%s' \"$script\" > \"$0.seen\"\n");

    EXPECT_EQ(findPythonLibrary(python.toStdString(), "print('hello')\n"), "/lib/libpython3.11.so");
    EXPECT_FALSE(QFile::exists(dir.path() + "/pwned"));
    QFile seen(python + ".seen");
    ASSERT_TRUE(seen.open(QIODevice::ReadOnly));
    EXPECT_EQ(seen.readAll().toStdString(), "print('hello')");    // the script came on standard input
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 2);    // and no script file was written
}

TEST(LibraryFinder, FailuresGiveNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // It prints a plausible path but ends with 1: the exit code outweighs the output.
    TestSupport::writeScript(dir.path() + "/failing", "echo /lib/libpython3.11.so\nexit 1\n");
    TestSupport::writeScript(dir.path() + "/slow", "sleep 5\n");

    EXPECT_EQ(findPythonLibrary((dir.path() + "/missing").toStdString(), finderScript()), "");
    EXPECT_EQ(findPythonLibrary((dir.path() + "/failing").toStdString(), finderScript()), "");
    EXPECT_EQ(findPythonLibrary((dir.path() + "/slow").toStdString(), finderScript(), 200), "");
}

}    // namespace
