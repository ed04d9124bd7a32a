/*
 * Exercises the start of Python in the application, which either sets both the interpreter and the
 * bridge global or leaves both null. A scripted interpreter stands in for Python: it records the
 * code it is given and can raise an error, and its folder decides where the bridge library is
 * looked up. Each test arranges the folder, the error or the environment first, then calls the
 * setup and compares the globals and the captured log. The last test checks the generated version
 * check itself with a real Python.
 */
#include "app/PythonSetup.h"
#include "tests/python/PythonTestSupport.h"
#include "tests/support/PythonStandIns.h"
#include "tests/support/TestSupport.h"

#include "utils/DadoruPythonBridgeInterface.h"
#include "utils/Utils.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Ombrelix;
using TestSupport::ScopedEnvironment;

namespace {

/// An interpreter whose Python code raises a given error, with the bridge library looked up in a given folder.
class ScriptedInterpreter final : public TestSupport::StandInInterpreter
{
public:
    // Empty means that the code runs without an error.
    std::string error;
    std::vector<std::string> code;

    void runCode(std::string const& source) override
    {
        // Recorded before the throw, so that a failing run still shows which code was handed over.
        code.push_back(source);
        if (!error.empty())
            throw std::runtime_error(error);
    }
};

class PythonSetupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A fresh folder without a bridge library; a test that wants one calls installBridge()
        // before the setup.
        m_interpreter.folder = m_dir.path().toStdString();
    }
    void TearDown() override
    {
        // Both globals outlive a test, and the interpreter global may point to a member of this
        // fixture, which is about to be destroyed.
        Utils::g_pythonInterpreter = nullptr;
        Utils::g_pythonBridge.reset();
    }
    // The copy gets the file name the setup looks for, which includes the Python version 3.11.
    void installBridge() { ASSERT_TRUE(QFile::copy(TestSupport::builtFile("test-fakes/libFakeBridge.so"), m_dir.path() + "/libRezudediDeruvuPythonBridge3.11.so")); }

    QTemporaryDir m_dir;
    ScriptedInterpreter m_interpreter;
    // Unset for every test, so that a value from the surrounding shell cannot make the fake bridge
    // return null.
    ScopedEnvironment m_bridgeNull{"FAKE_BRIDGE_NULL", std::nullopt};
};

TEST_F(PythonSetupTest, CheckedPackageAndBridgeSetBothGlobals)
{
    installBridge();
    TestSupport::LogCapture log;
    Dadoru::setUpPython(&m_interpreter);
    EXPECT_EQ(Utils::g_pythonInterpreter, &m_interpreter);
    EXPECT_NE(Utils::g_pythonBridge, nullptr);
    // Comparing the whole vector also proves that the version check is the only code run.
    EXPECT_EQ(m_interpreter.code, std::vector<std::string>{Dadoru::pythonPackageVersionCheck("1.2.0")});
    EXPECT_EQ(m_interpreter.guards, 1);
    EXPECT_EQ(log.messages(Log::Debug, "Python"),
              std::vector<std::string>{"Loading interpreter bridge " + m_interpreter.folder + "/libRezudediDeruvuPythonBridge3.11.so"});
    EXPECT_TRUE(log.atLeast(Log::Warning).empty());
}

TEST_F(PythonSetupTest, PythonErrorIsLoggedWithoutItsTraceback)
{
    installBridge();
    // Shaped like an error with its traceback: the leading spaces and everything from the blank
    // line before "At:" on must be missing from the logged message.
    m_interpreter.error = "  ValueError: The version of the ombrelix-sdk-dadoru Python package (1.1.0) does not match the version of this client "
                          "application (1.2.0). Python will not be available. Please update your (virtual) environment with the correct version.\n"
                          "\nAt:\n  <string>(11): _ombrelix_check_package_version\n";
    TestSupport::LogCapture log;
    Dadoru::setUpPython(&m_interpreter);
    EXPECT_EQ(Utils::g_pythonInterpreter, nullptr);
    EXPECT_EQ(Utils::g_pythonBridge, nullptr);
    EXPECT_EQ(log.atLeast(Log::Warning),
              std::vector<std::string>{"Could not initialize Python: ValueError: The version of the ombrelix-sdk-dadoru Python package (1.1.0) does "
                                       "not match the version of this client application (1.2.0). Python will not be available. Please update "
                                       "your (virtual) environment with the correct version."});
    EXPECT_EQ(log.messages(Log::Warning, "Dadoru.RezudediDeruvu").size(), 1u);
}

TEST_F(PythonSetupTest, MissingBridgeLibraryGivesTwoErrors)
{
    TestSupport::LogCapture log;
    Dadoru::setUpPython(&m_interpreter);
    EXPECT_EQ(Utils::g_pythonInterpreter, nullptr);
    EXPECT_EQ(Utils::g_pythonBridge, nullptr);
    std::vector<std::string> const errors = log.atLeast(Log::Warning);
    // One error comes from the loader under "Python", with the path and the reason, and one from
    // the setup under the application's own category.
    ASSERT_EQ(errors.size(), 2u);
    std::string const path = m_interpreter.folder + "/libRezudediDeruvuPythonBridge3.11.so";
    // Searching backwards from position 0 tests for a prefix. The text after the parenthesis is
    // the system's reason and is left open.
    EXPECT_EQ(errors[0].rfind("Could not load interpreter bridge " + path + " (", 0), 0u) << errors[0];
    EXPECT_EQ(log.messages(Log::Error, "Python").size(), 1u);
    EXPECT_EQ(log.messages(Log::Error, "Dadoru.RezudediDeruvu"), std::vector<std::string>{"Could not load Python interpreter bridge"});
}

TEST_F(PythonSetupTest, BridgeEntryGivingNullLeavesPythonOff)
{
    installBridge();
    // Overrides the unset variable of the fixture for this test only. The library loads, but its
    // entry returns null.
    ScopedEnvironment bridgeNull("FAKE_BRIDGE_NULL", "1");
    TestSupport::LogCapture log;
    Dadoru::setUpPython(&m_interpreter);
    EXPECT_EQ(Utils::g_pythonInterpreter, nullptr);
    EXPECT_EQ(Utils::g_pythonBridge, nullptr);
    // Only the setup complains here, as loading the library succeeded; a missing library gives two
    // messages.
    EXPECT_EQ(log.atLeast(Log::Warning), std::vector<std::string>{"Could not load Python interpreter bridge"});
}

TEST_F(PythonSetupTest, WithoutPythonNothingIsLogged)
{
    TestSupport::LogCapture log;
    Dadoru::setUpPython();    // no Python plug-in is loaded in this process
    Dadoru::setUpPython(nullptr);
    EXPECT_EQ(Utils::g_pythonInterpreter, nullptr);
    EXPECT_EQ(Utils::g_pythonBridge, nullptr);
    EXPECT_TRUE(log.atLeast(Log::Trace).empty());
}

TEST(PythonPackageVersionCheck, IsPythonWithTheExpectedVersion)
{
    std::string const check = Dadoru::pythonPackageVersionCheck("1.2.0");
    EXPECT_NE(check.find("expected = \"1.2.0\""), std::string::npos);
    // A leftover placeholder would mean that the version was not filled in.
    EXPECT_EQ(check.find("{}"), std::string::npos);
    // Compiling checks the syntax without running the check, so the package need not be installed.
    // The source goes through standard input, which avoids quoting it.
    TestSupport::ProcessResult const compiled = TestSupport::runPython("import sys\ncompile(sys.stdin.read(), 'check', 'exec')\n", {},
                                                                       QByteArray::fromStdString(check));
    EXPECT_EQ(compiled.exitCode, 0) << compiled.output;
}

}    // namespace
