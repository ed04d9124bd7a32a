/*
 * Drives the Python plug-in's start from choosing an environment to a running interpreter, using a
 * fake Python library and copies of a fake interpreter plug-in. A test names an environment
 * through a variable or the settings, calls `init`, then compares the status, the log and what the
 * fake interpreter recorded. The fixture gives each test its own folder, fresh settings and unset
 * steering variables. Starts that depend on the loader's search path or end the process run in a
 * child process, whose output, exit code or stored settings are then examined. The last tests
 * cover the startup script and the exported plug-in symbols.
 */
#include "python/PythonPlugin.h"
#include "python/PythonSettings.h"
#include "tests/python/FakeInterpreter.h"
#include "tests/python/PythonTestSupport.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/TestSupport.h"

#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/plugin/ApplicationController.h"
#include "sdk/core/DynamicLib.h"
#include "sdk/core/Platform.h"
#include "sdk/core/SettingsMigration.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iostream>
#include <map>

using namespace Ombrelix;
using TestSupport::ScopedEnvironment;

namespace {

std::string fakePythonLibrary()
{
    return TestSupport::builtFile("test-fakes/libFakePythonLibrary.so").toStdString();
}

std::string fakeInterpreterPlugin()
{
    return TestSupport::builtFile("test-fakes/libFakeInterpreterPlugin.so").toStdString();
}

// PYTHON_VERSION must be a string literal: it is joined with its neighbours at compile time to
// form the file name.
std::string realInterpreterPlugin()
{
    return TestSupport::builtProgram("python/libOmbrelixPythonInterpreter" PYTHON_VERSION ".so").toStdString();
}

// The cast is unchecked, so use this only with plug-ins copied from the fake one, and only after a
// start that left an interpreter running; before that the pointer is null.
TestFakes::FakeInterpreter* fake(PythonPlugin const& plugin)
{
    return static_cast<TestFakes::FakeInterpreter*>(plugin.interpreter());
}

// Common ground for the start tests. A test overrides a variable with a local `ScopedEnvironment`;
// locals are destroyed before the fixture's members, so the settings unwind in reverse order.
class PythonPluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works with an unusable
        // folder.
        ASSERT_TRUE(m_dir.isValid());
        TestSupport::useFreshSettings();
    }

    std::string path(std::string const& relative) const { return m_dir.path().toStdString() + "/" + relative; }

    /// A folder of fake interpreter plug-ins, one file per "3.<minor>" version given, all copies of `source`.
    std::string pluginFolder(std::vector<std::string> const& versions, std::string const& source = fakeInterpreterPlugin()) const
    {
        std::string const folder = path("plugins");
        QDir().mkpath(QString::fromStdString(folder));
        // Version "3.11" gives "libOmbrelixPythonInterpreter3.11.so". The folder is the same for
        // each call in a test, and `QFile::copy` does not overwrite a file that is already there.
        for (std::string const& version : versions)
            QFile::copy(QString::fromStdString(source), QString::fromStdString(folder + "/libOmbrelixPythonInterpreter" + version + ".so"));
        return folder;
    }

    /// A virtual environment "<name>" whose bin/python3 prints `output` (after reading the script it is given).
    std::string environment(std::string const& name, std::string const& output, bool withConfiguration = true) const
    {
        std::string const root = path(name);
        // `output` lands inside a single-quoted printf format: a written \n becomes a line break
        // when the script runs, while a quote or percent sign would change the script's meaning.
        // Reading all of standard input first lets the caller finish writing the finder script.
        TestSupport::writeScript(QString::fromStdString(root + "/bin/python3"), "cat > /dev/null\nprintf '" + output + "'\n");
        if (withConfiguration)
        {
            // The file stays empty: its presence is enough for the folder to count as a virtual
            // environment and lend its name to the interpreter.
            QFile config(QString::fromStdString(root + "/pyvenv.cfg"));
            EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        }
        return root;
    }

    // Stores the environment as the user's choice, both listed and active. The stored list also
    // keeps discovery from running, so the test meets only this environment.
    static void storeActiveEnvironment(std::string const& environment)
    {
        PythonSettings settings;
        settings.setEnvironmentsList({environment});
        settings.activeEnvironment = environment;
    }

    QTemporaryDir m_dir;
    // These are unset so that the shell running the tests cannot steer them. An activated virtual
    // environment, for example, would win over the environment a test stores in the settings.
    ScopedEnvironment m_virtualEnv{"VIRTUAL_ENV", std::nullopt};
    ScopedEnvironment m_buildEnvironment{"OMBRELIX_BUILD_PYTHON_ENV", std::nullopt};
    ScopedEnvironment m_condaPrefix{"CONDA_PREFIX", std::nullopt};
    ScopedEnvironment m_version{"FAKE_PYTHON_VERSION", std::nullopt};
    ScopedEnvironment m_running{"FAKE_PYTHON_INITIALIZED", std::nullopt};
    ScopedEnvironment m_interpreterVersion{"FAKE_INTERPRETER_VERSION", std::nullopt};
    ScopedEnvironment m_finishFails{"FAKE_INTERPRETER_FINISH_FAILS", std::nullopt};
    ScopedEnvironment m_entryNull{"FAKE_INTERPRETER_NULL", std::nullopt};
    ScopedEnvironment m_entryThrows{"FAKE_INTERPRETER_THROW", std::nullopt};
    ScopedEnvironment m_runFails{"FAKE_INTERPRETER_RUN_FAILS", std::nullopt};
};

TEST_F(PythonPluginTest, VirtualEnvironmentExecutableIsAskedForItsLibraryAndStartsTheInterpreter)
{
    // The finder's answer ends in a line break, which is trimmed away.
    std::string const venv = environment("venv", fakePythonLibrary() + "\\n");
    ScopedEnvironment virtualEnv("VIRTUAL_ENV", venv);
    // The fake library reports 3.11 unless told otherwise, so of the two files offered only the
    // 3.11 copy fits; the recorded plug-in file below proves which one was loaded.
    PythonPlugin plugin(pluginFolder({"3.10", "3.11"}));
    TestSupport::LogCapture log;

    ASSERT_EQ(plugin.init(), PythonPlugin::SetUp);
    ASSERT_TRUE(plugin.isInterpreterRunning());
    TestFakes::FakeInterpreter* interpreter = fake(plugin);
    EXPECT_EQ(interpreter->libraryPath, fakePythonLibrary());
    // VIRTUAL_ENV names the root, and the plug-in adds "/bin/python3". The path is widened byte by
    // byte, which is right only while it is plain ASCII.
    EXPECT_EQ(interpreter->executable, std::wstring(venv.begin(), venv.end()) + L"/bin/python3");
    EXPECT_EQ(interpreter->venvName, "venv");
    EXPECT_EQ(interpreter->pluginFile, path("plugins/libOmbrelixPythonInterpreter3.11.so"));
    EXPECT_EQ(interpreter->pluginFolder, path("plugins"));
    EXPECT_TRUE(interpreter->finished);
    EXPECT_EQ(log.messages(Log::Debug, "Python").back(), "Loaded Python 3.11");
    // The process's factory registry outlives a plug-in: one started by an earlier test registered the factories.
    EXPECT_TRUE(log.atLeast(Log::Warning, "AlgorithmFactory").empty());
    EXPECT_NE(FactoryRegistry::get().algorithmDescriptor("PYTHON.PythonScriptIo", false), std::nullopt);
    // VIRTUAL_ENV wins: neither discovery nor migration ran.
    EXPECT_EQ(SettingsMigration::version(GlobalSettings::settingsName<PythonSettings>()), 0);
    EXPECT_TRUE(PythonSettings().environmentsList().empty());
}

TEST_F(PythonPluginTest, WithoutAChoiceTheBuildsEnvironmentServesTheRunAndNothingIsStored)
{
    // One plug-in folder serves the three starts, so only the source of the environment changes
    // between them.
    std::string const plugins = pluginFolder({"3.11"});
    {
        // Nothing chosen, nothing named by the launcher, nothing to discover (the list is stored): nothing starts.
        PythonSettings().setEnvironmentsList({path("listed/bin/python3")});
        PythonPlugin plugin(plugins);
        TestSupport::LogCapture log;
        EXPECT_EQ(plugin.init(), PythonPlugin::NotSetUp);
        EXPECT_FALSE(plugin.isInterpreterRunning());
        EXPECT_EQ(PythonSettings().activeEnvironment.value(), "");
    }
    std::string const build = environment("python-env", fakePythonLibrary());
    ScopedEnvironment launcher("OMBRELIX_BUILD_PYTHON_ENV", build);
    {
        PythonPlugin plugin(plugins);
        ASSERT_EQ(plugin.init(), PythonPlugin::SetUp);
        EXPECT_EQ(fake(plugin)->executable, std::wstring(build.begin(), build.end()) + L"/bin/python3");
        // The start used the launcher's environment, yet the active one stays empty: it holds for
        // this run only.
        EXPECT_EQ(PythonSettings().activeEnvironment.value(), "");
    }
    // A choice of the user wins over the build's environment.
    storeActiveEnvironment(fakePythonLibrary());
    PythonPlugin chosen(plugins);
    ASSERT_EQ(chosen.init(), PythonPlugin::SetUp);
    // The build's variable is still set here. An empty executable shows that the stored library
    // was loaded directly and the build's python3 was not used.
    EXPECT_EQ(fake(chosen)->executable, L"");
}

// Run by DiscoveredLibrariesAreListedNewestFirstAndPythonStartsFromTheFirst in a process of its own, whose loader
// searches the folder of libraries given to it: prints what the start chose and stored.
TEST_F(PythonPluginTest, DISABLED_StartsInAProcessOfItsOwn)
{
    PythonPlugin plugin(Platform::getEnvironmentVariable("DISCOVERY_TEST_PLUGINS"));
    int const status = plugin.init();
    // Read after `init`, so these are the values the start itself stored.
    PythonSettings const stored;
    // The parent splits each line at its first space: the keys must stay single words, while the
    // values may contain spaces.
    std::cout << "STATUS " << status << "\n";
    for (std::string const& environment : stored.environmentsList())
        std::cout << "ENVIRONMENT " << environment << "\n";
    std::cout << "ACTIVE " << stored.activeEnvironment.value() << "\n";
    if (plugin.isInterpreterRunning())
        std::cout << "LIBRARY " << fake(plugin)->libraryPath << "\n";
}

TEST_F(PythonPluginTest, DiscoveredLibrariesAreListedNewestFirstAndPythonStartsFromTheFirst)
{
    // The loader's search path is read when a process starts: the discovery runs in a child that searches here first.
    QString const libraries = QString::fromStdString(path("libraries"));
    QDir().mkpath(libraries);
    // The names are placed out of order and with two-digit minors, so neither folder order nor
    // text order gives the expected list: as text, "3.9" would come before "3.14". The 3.9 library
    // is there to be left out of the list.
    for (char const* name : {"libpython3.14.so.1", "libpython3.12.so", "libpython3.11.so", "libpython3.11.so.1", "libpython3.9.so"})
        ASSERT_TRUE(QFile::copy(QString::fromStdString(fakePythonLibrary()), libraries + "/" + name));
    ASSERT_TRUE(QFile::link(libraries + "/libpython3.12.so", libraries + "/libpython3.12.so.1")) << "one file under two names";
    ScopedEnvironment search("LD_LIBRARY_PATH", libraries.toStdString());
    // The copies all report 3.11 whatever their file names say, so this one plug-in fits even the
    // library named 3.14.
    ScopedEnvironment plugins("DISCOVERY_TEST_PLUGINS", pluginFolder({"3.11"}));

    // The link target of /proc/self/exe is this test program. Disabled tests run only with the
    // first flag, and the filter must spell the test's name exactly: rename them together.
    TestSupport::ProcessResult const child =
        TestSupport::runProcess(QFileInfo("/proc/self/exe").symLinkTarget(),
                                {"--gtest_also_run_disabled_tests", "--gtest_filter=PythonPluginTest.DISABLED_StartsInAProcessOfItsOwn"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    std::vector<std::string> environments;
    std::map<std::string, std::string> answers;
    // The child's output also holds the test framework's own lines; their first words match none
    // of the keys, so they fall through.
    for (QString const& line : QString::fromStdString(child.output).split('\n'))
    {
        QString const key = line.section(' ', 0, 0);
        // Takes everything after the first space, so a path containing spaces stays whole.
        std::string const value = line.section(' ', 1).toStdString();
        if (key == "ENVIRONMENT")
        {
            // This machine's own libraries of versions not placed here may follow in their turn.
            if (QString::fromStdString(value).startsWith(libraries))
                environments.push_back(value);
        }
        else if (key == "STATUS" || key == "ACTIVE" || key == "LIBRARY")
            answers[key.toStdString()] = value;
    }
    std::string const folder = libraries.toStdString() + "/";
    // The order is newest version first, and within a version the plain name before ".so.1". Both
    // 3.12 names are expected although one is a link to the other: entries are not merged by the
    // file they lead to.
    EXPECT_EQ(environments, (std::vector<std::string>{folder + "libpython3.14.so.1", folder + "libpython3.12.so", folder + "libpython3.12.so.1",
                                                      folder + "libpython3.11.so", folder + "libpython3.11.so.1"}))
        << child.output;
    // Looking up a missing key gives an empty string, so a line the child did not print fails the
    // comparison here.
    EXPECT_EQ(answers["ACTIVE"], folder + "libpython3.14.so.1") << "the newest becomes the active environment";
    EXPECT_EQ(answers["STATUS"], std::to_string(PythonPlugin::SetUp)) << child.output;
    EXPECT_EQ(answers["LIBRARY"], folder + "libpython3.14.so.1") << "Python starts from the library";
}

// Run by ADiscoveredPythonThatCannotRunIsSaidOnceAndLaterStartsLeaveItOff in a process of its own: three starts on
// one settings file, printing each start's status and its warnings and errors.
TEST_F(PythonPluginTest, DISABLED_StartsThreeTimesInAProcessOfItsOwn)
{
    std::string const plugins = Platform::getEnvironmentVariable("DISCOVERY_TEST_PLUGINS");
    // Each start has a plug-in and a log capture of its own, while the settings carry over between
    // the calls; that carried state is what the second start is tested on. The capture is created
    // first, so it outlives the plug-in.
    auto start = [&](char const* name) {
        TestSupport::LogCapture log;
        PythonPlugin plugin(plugins);
        std::cout << name << " STATUS " << plugin.init() << "\n";
        for (std::string const& line : log.atLeast(Log::Warning))
            std::cout << name << " LOG " << line << "\n";
    };
    start("FIRST");
    start("SECOND");
    // The user chooses an environment (here another name of the same library): it is tried again.
    storeActiveEnvironment(Platform::getEnvironmentVariable("DISCOVERY_TEST_CHOICE"));
    start("CHOSEN");
}

TEST_F(PythonPluginTest, ADiscoveredPythonThatCannotRunIsSaidOnceAndLaterStartsLeaveItOff)
{
    QString const libraries = QString::fromStdString(path("libraries"));
    QDir().mkpath(libraries);
    ASSERT_TRUE(QFile::copy(QString::fromStdString(fakePythonLibrary()), libraries + "/libpython3.14.so"));
    ScopedEnvironment search("LD_LIBRARY_PATH", libraries.toStdString());
    // The library says it is Python 3.11; there is no interpreter plug-in for that version.
    ScopedEnvironment plugins("DISCOVERY_TEST_PLUGINS", pluginFolder({"3.10"}));
    // This path lies outside the searched folder, so the third start can only come from the user's
    // choice, not from discovery.
    ScopedEnvironment choice("DISCOVERY_TEST_CHOICE", fakePythonLibrary());

    TestSupport::ProcessResult const child =
        TestSupport::runProcess(QFileInfo("/proc/self/exe").symLinkTarget(),
                                {"--gtest_also_run_disabled_tests", "--gtest_filter=PythonPluginTest.DISABLED_StartsThreeTimesInAProcessOfItsOwn"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    // Both maps are keyed by the name of the start. A line such as "FIRST STATUS 2" is told apart
    // by its second word, and the rest from the third word on is kept whole.
    std::map<std::string, std::vector<std::string>> logs;
    std::map<std::string, std::string> statuses;
    for (QString const& line : QString::fromStdString(child.output).split('\n'))
    {
        std::string const start = line.section(' ', 0, 0).toStdString();
        if (line.section(' ', 1, 1) == "STATUS")
            statuses[start] = line.section(' ', 2).toStdString();
        else if (line.section(' ', 1, 1) == "LOG")
            logs[start].push_back(line.section(' ', 2).toStdString());
    }
    std::string const said = "Python features are off: the Python found on this computer (" + libraries.toStdString() +
                             "/libpython3.14.so) cannot run this program's Python package (Python did not start from it). Choose a Python "
                             "environment with ombrelix-sdk-dadoru installed in the settings, under Python.";
    EXPECT_EQ(statuses["FIRST"], std::to_string(PythonPlugin::NotSetUp)) << child.output;
    ASSERT_FALSE(logs["FIRST"].empty()) << child.output;
    // The detailed errors come first and the advice to the user last, so only the last entry is
    // compared.
    EXPECT_EQ(logs["FIRST"].back(), said) << "after what went wrong";
    EXPECT_EQ(statuses["SECOND"], std::to_string(PythonPlugin::NotSetUp)) << child.output;
    // A start without log lines has no entry, and the lookup then creates an empty list. The
    // status compared above proves that the second start really took place.
    EXPECT_EQ(logs["SECOND"], std::vector<std::string>{}) << "a later start says nothing";
    EXPECT_EQ(statuses["CHOSEN"], std::to_string(PythonPlugin::NotSetUp)) << child.output;
    ASSERT_FALSE(logs["CHOSEN"].empty()) << "a chosen environment is tried and its failure logged: " << child.output;
    // `rfind` with position 0 tests for a prefix: the message goes on with the versions on offer,
    // which are not compared here.
    EXPECT_EQ(logs["CHOSEN"].front().rfind("Could not find corresponding interpreter plugin for version 3.11", 0), 0u) << child.output;
    for (std::string const& line : logs["CHOSEN"])
        EXPECT_EQ(line.find("Python features are off"), std::string::npos) << "said only of what discovery chose";
}

TEST_F(PythonPluginTest, ExecutableOutsideAVirtualEnvironmentHasNoEnvironmentName)
{
    // The last argument leaves out pyvenv.cfg. Python still starts from this executable, but the
    // folder name "plain" must not be passed on as an environment name.
    ScopedEnvironment virtualEnv("VIRTUAL_ENV", environment("plain", fakePythonLibrary(), false));
    PythonPlugin plugin(pluginFolder({"3.11"}));
    ASSERT_EQ(plugin.init(), PythonPlugin::SetUp);
    EXPECT_EQ(fake(plugin)->venvName, "");
}

TEST_F(PythonPluginTest, LibraryEnvironmentIsLoadedDirectly)
{
    // The stored environment may be a library file instead of a folder. No executable is asked
    // then, so the executable and the environment name stay empty.
    storeActiveEnvironment(fakePythonLibrary());
    PythonPlugin plugin(pluginFolder({"3.11"}));
    ASSERT_EQ(plugin.init(), PythonPlugin::SetUp);
    EXPECT_EQ(fake(plugin)->libraryPath, fakePythonLibrary());
    EXPECT_EQ(fake(plugin)->executable, L"");
    EXPECT_EQ(fake(plugin)->venvName, "");
}

// One start with a given library version or a failing interpreter plug-in. `errors` must match the
// error messages of the "Python" category exactly and in order, so an extra message fails the case
// too.
struct StatusCase
{
    char const* name;
    char const* pythonVersion;    // the fake library's version text; null: its default 3.11.4
    char const* interpreterEnvironment;    // a FAKE_INTERPRETER_* variable to set, or null
    int status;
    std::vector<std::string> errors;
    bool interpreter;
};

// Takes the fixture from `PythonPluginTest` and only the parameter interface beside it;
// `TestWithParam` would bring in a second test base class.
class PythonPluginStatusTest : public PythonPluginTest, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(PythonPluginStatusTest, LibraryVersionAndInterpreterPlugin)
{
    StatusCase const& c = GetParam();
    // The optionals set a variable only in the cases that ask for it and keep it set until the
    // test ends. Null and empty differ here: null leaves the fake's default version, while ""
    // makes the library report an empty text.
    std::optional<ScopedEnvironment> version;
    if (c.pythonVersion)
        version.emplace("FAKE_PYTHON_VERSION", c.pythonVersion);
    std::optional<ScopedEnvironment> interpreterSetting;
    if (c.interpreterEnvironment)
        interpreterSetting.emplace(c.interpreterEnvironment, "1");
    storeActiveEnvironment(fakePythonLibrary());
    PythonPlugin plugin(pluginFolder({"3.10", "3.11"}));
    TestSupport::LogCapture log;

    EXPECT_EQ(plugin.init(), c.status);
    EXPECT_EQ(log.messages(Log::Error, "Python"), c.errors);
    EXPECT_EQ(plugin.isInterpreterRunning(), c.interpreter);
}

// The cases follow the start step by step. An unusable version text ends it before any plug-in is
// looked up, with a single error. "3.12.4" parses as 3.12, finds only 3.10 and 3.11, and logs the
// specific error followed by the general one. An entry that returns null has no specific error to
// log. When finishing the start throws, only the exception's text is logged, and the status
// differs from the other cases.
INSTANTIATE_TEST_SUITE_P(
    Statuses, PythonPluginStatusTest,
    ::testing::Values(
        StatusCase{"Python2", "2.7.18 (default)", nullptr, 2, {"Python 2 is not supported"}, false},
        StatusCase{"NoVersionText", "", nullptr, 2, {"Could not determine Python version."}, false},
        StatusCase{"VersionWithoutNumbers", "unknown", nullptr, 2, {"Could not determine Python version."}, false},
        StatusCase{"NoPluginForVersion",
                   "3.12.4",
                   nullptr,
                   2,
                   {"Could not find corresponding interpreter plugin for version 3.12. Available versions: 3.10, 3.11",
                    "Could not initialize interpreter. Please make sure that the Python settings are configured correctly."},
                   false},
        StatusCase{"EntryGivesNull", nullptr, "FAKE_INTERPRETER_NULL", 2,
                   {"Could not initialize interpreter. Please make sure that the Python settings are configured correctly."}, false},
        StatusCase{"EntryThrows",
                   nullptr,
                   "FAKE_INTERPRETER_THROW",
                   2,
                   {"Could not load interpreter plugin: fake entry refused",
                    "Could not initialize interpreter. Please make sure that the Python settings are configured correctly."},
                   false},
        StatusCase{"SetUpFails", nullptr, "FAKE_INTERPRETER_FINISH_FAILS", 0, {"fake start failed"}, false}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(PythonPluginTest, InterpreterOfAnotherVersionIsRefused)
{
    // The file name and the library both say 3.11, but the interpreter itself answers 3.12: its
    // answer is compared with the library's version after loading, so a matching file name is not
    // enough.
    ScopedEnvironment interpreterVersion("FAKE_INTERPRETER_VERSION", "3.12");
    storeActiveEnvironment(fakePythonLibrary());
    PythonPlugin plugin(pluginFolder({"3.11"}));
    TestSupport::LogCapture log;

    EXPECT_EQ(plugin.init(), PythonPlugin::NotSetUp);
    EXPECT_FALSE(plugin.isInterpreterRunning());
    EXPECT_EQ(log.messages(Log::Error, "Python"),
              std::vector<std::string>{"The interpreter version does not seem to match the loaded Python version. Interpreter: 3.12, library: 3.11."});
}

TEST_F(PythonPluginTest, RealInterpreterPluginRefusesALibraryOfAnotherVersion)
{
    // The plug-in built for this machine's Python, offered as the plug-in for 3.12 and given a 3.12 library.
    ScopedEnvironment version("FAKE_PYTHON_VERSION", "3.12.4 (fake)");
    storeActiveEnvironment(fakePythonLibrary());
    // The choice by file name succeeds, so the refusal has to come from inside the real plug-in
    // when its entry is called.
    PythonPlugin plugin(pluginFolder({"3.12"}, realInterpreterPlugin()));
    TestSupport::LogCapture log;

    EXPECT_EQ(plugin.init(), PythonPlugin::NotSetUp);
    std::vector<std::string> const errors = log.messages(Log::Error, "Python");
    // Guards the index below. The second message is only counted; the first holds the plug-in's
    // own reason, whose wording depends on the version it was built for.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Could not load interpreter plugin: The interpreter plug-in is built for Python 3.11, but the Python library in this "
                         "process is Python 3.12");
}

TEST_F(PythonPluginTest, MissingEnvironmentStops)
{
    // The folder does not exist at all. The error names the full executable path derived from it,
    // not the value of the variable.
    ScopedEnvironment virtualEnv("VIRTUAL_ENV", path("missing"));
    PythonPlugin plugin(pluginFolder({"3.11"}));
    TestSupport::LogCapture log;
    EXPECT_EQ(plugin.init(), PythonPlugin::NotSetUp);
    EXPECT_EQ(log.messages(Log::Error, "Python"),
              std::vector<std::string>{"Specified Python environment does not exist, please configure a valid environment in the settings.\nGot: "
                                       + path("missing") + "/bin/python3"});
}

TEST_F(PythonPluginTest, CondaEnvironmentNeedsCondaPrefix)
{
    // A Conda environment has no pyvenv.cfg; the "conda-meta" folder created next is what gives it
    // away.
    std::string const conda = environment("conda", fakePythonLibrary(), false);
    QDir().mkpath(QString::fromStdString(conda + "/conda-meta"));
    ScopedEnvironment virtualEnv("VIRTUAL_ENV", conda);
    std::string const plugins = pluginFolder({"3.11"});
    {
        // The block ends the refused plug-in and its capture before the second start is tried on
        // the same folders.
        PythonPlugin plugin(plugins);
        TestSupport::LogCapture log;
        EXPECT_EQ(plugin.init(), PythonPlugin::NotSetUp);
        EXPECT_EQ(log.messages(Log::Error, "Python"),
                  std::vector<std::string>{"Conda environment detected, but it is not activated. Please activate your Conda environment before running "
                                           "this application. Otherwise, required libraries will not be loaded correctly. For best compatibility, "
                                           "use a native Python installation instead."});
    }
    // Any value counts, also one naming another environment.
    ScopedEnvironment condaPrefix("CONDA_PREFIX", "/opt/conda/envs/other");
    PythonPlugin plugin(plugins);
    EXPECT_EQ(plugin.init(), PythonPlugin::SetUp);
}

TEST_F(PythonPluginTest, CrashFlagClearsTheEnvironmentUntilOneIsChosenAgain)
{
    {
        PythonSettings settings;
        settings.setEnvironmentsList({fakePythonLibrary()});
        settings.activeEnvironment = fakePythonLibrary();
        // This is the state a crashed start leaves behind: the environment is still chosen and the
        // mark was not taken away.
        settings.lastInitializationCrashed = true;
    }
    std::string const plugins = pluginFolder({"3.11"});
    // The first start sees the mark, warns, and clears both the mark and the active environment.
    // The second finds no mark and gives no warning, but still has no environment, so it logs the
    // same error with nothing after "Got: ". The stored list keeps discovery from filling the gap.
    for (int start = 0; start < 2; ++start)
    {
        PythonPlugin plugin(plugins);
        TestSupport::LogCapture log;
        EXPECT_EQ(plugin.init(), PythonPlugin::NotSetUp);
        std::vector<std::string> const warnings = log.messages(Log::Warning, "Python");
        std::vector<std::string> const expected{"The previous initialization seems to have crashed. This is usually caused by an incorrect "
                                                "configuration or a broken PYTHONPATH. The Python plugin will not be loaded until a new "
                                                "environment is set in the settings."};
        EXPECT_EQ(warnings, start == 0 ? expected : std::vector<std::string>());
        EXPECT_EQ(log.messages(Log::Error, "Python"),
                  std::vector<std::string>{"Specified Python environment does not exist, please configure a valid environment in the settings.\nGot: "});
    }
    PythonSettings stored;
    EXPECT_FALSE(stored.lastInitializationCrashed.value());
    EXPECT_EQ(stored.activeEnvironment.value(), "");
    // Only the active choice is dropped; the list survives, so the user can pick the same
    // environment again.
    EXPECT_EQ(stored.environmentsList(), std::vector<std::string>{fakePythonLibrary()});
}

TEST_F(PythonPluginTest, AStartThatCrashesIsNoticedByTheNextOne)
{
    storeActiveEnvironment(fakePythonLibrary());
    std::string const plugins = pluginFolder({"3.11"});
    {
        ScopedEnvironment crash("FAKE_INTERPRETER_CRASH", "1");
        // The crash ends the child inside `init`, so the lambda's return is not reached and the
        // exit code is the fake's. The mark must be on disk before the interpreter is created, or
        // nothing would be left for the next start to notice.
        TestSupport::ChildOutcome const crashed = TestSupport::runInChild([&] {
            PythonPlugin plugin(plugins);
            plugin.init();
            return true;
        });
        EXPECT_EQ(crashed.exitCode, 70);
    }
    // The settings as the next process reads them.
    TestSupport::rereadSettings();
    EXPECT_TRUE(PythonSettings().lastInitializationCrashed.value());
    {
        PythonPlugin plugin(plugins);
        TestSupport::LogCapture log;
        EXPECT_EQ(plugin.init(), PythonPlugin::NotSetUp);
        // The warned start has cleared the active environment, which is why the loop below stores
        // it again before each round.
        EXPECT_EQ(log.messages(Log::Warning, "Python").size(), 1u);
    }

    // A start that ends, well or not, takes the mark away.
    for (char const* failure : {"", "FAKE_INTERPRETER_NULL", "FAKE_INTERPRETER_FINISH_FAILS"})
    {
        SCOPED_TRACE(failure);
        storeActiveEnvironment(fakePythonLibrary());
        std::optional<ScopedEnvironment> failing;
        // The empty string stands for a start that succeeds, so no variable is set; the other two
        // make creating or finishing the interpreter fail.
        if (*failure)
            failing.emplace(failure, "1");
        PythonPlugin plugin(plugins);
        plugin.init();
        EXPECT_FALSE(PythonSettings().lastInitializationCrashed.value());
        // An ordinary failure keeps the user's choice. Only a mark left by a start that did not
        // end clears it.
        EXPECT_EQ(PythonSettings().activeEnvironment.value(), fakePythonLibrary());
    }
}

TEST_F(PythonPluginTest, PythonAlreadyRunningStopsBeforeAnythingElse)
{
    // Loading it globally makes its symbols visible to the whole process, as those of a host
    // already running Python would be; the variable below makes it answer that it is initialized.
    Platform::DynamicLib runningPython(fakePythonLibrary(), Platform::DynamicLib::Global);
    ScopedEnvironment running("FAKE_PYTHON_INITIALIZED", "1");
    PythonPlugin plugin(pluginFolder({"3.11"}));
    TestSupport::LogCapture log;

    EXPECT_EQ(plugin.init(), PythonPlugin::NotSetUp);
    EXPECT_EQ(log.messages(Log::Trace, "Python"), std::vector<std::string>{"Not loading OmbrelixPython since interpreter is already initialized."});
    // Version 0 and an empty list show that the start ended before migration and discovery touched
    // the settings.
    EXPECT_EQ(SettingsMigration::version(GlobalSettings::settingsName<PythonSettings>()), 0);
    EXPECT_TRUE(PythonSettings().environmentsList().empty());
}

TEST_F(PythonPluginTest, ExecutableThatNamesNoLibraryGivesNoLibraryPath)
{
    // The script ends normally but prints nothing. This has a status of its own, apart from the
    // general one for a failed start.
    ScopedEnvironment virtualEnv("VIRTUAL_ENV", environment("silent", ""));
    PythonPlugin plugin(pluginFolder({"3.11"}));
    TestSupport::LogCapture log;
    EXPECT_EQ(plugin.init(), PythonPlugin::NoLibraryPath);
    // Calling `environment` again writes the same script once more and returns the same root, so
    // it serves here to build the expected path.
    std::string const problem = "The interpreter " + environment("silent", "") + "/bin/python3 did not name its Python library.";
    EXPECT_EQ(log.atLeast(Log::Warning), std::vector<std::string>{problem});
}

TEST_F(PythonPluginTest, UnloadableLibraryIsReportedWithThePath)
{
    // The name looks like a proper Python library, so the failure has to come from loading its
    // content.
    std::string const notALibrary = path("broken/libpython3.11.so");
    QDir().mkpath(QString::fromStdString(path("broken")));
    QFile file(QString::fromStdString(notALibrary));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an ELF file");
    // Closing flushes the text to disk before the loader opens the file.
    file.close();
    storeActiveEnvironment(notALibrary);
    PythonPlugin plugin(pluginFolder({"3.11"}));
    TestSupport::LogCapture log;

    EXPECT_EQ(plugin.init(), PythonPlugin::NotSetUp);
    std::vector<std::string> const errors = log.messages(Log::Error, "Python");
    ASSERT_EQ(errors.size(), 1u);
    // Only the prefix is compared, because the rest is the system loader's own text.
    EXPECT_EQ(errors[0].rfind("Could not locate Python (" + notALibrary + "): ", 0), 0u) << errors[0];
}

TEST_F(PythonPluginTest, ApplicationControllerRunsTheStartupScript)
{
    ApplicationController controller;
    {
        // Without `init` there is no interpreter; the call must cope with that and return.
        PythonPlugin withoutInterpreter;
        withoutInterpreter.setApplicationController(controller);    // nothing to do
    }
    {
        PythonSettings settings;
        settings.startupScript = path("start.py");
    }
    storeActiveEnvironment(fakePythonLibrary());
    PythonPlugin plugin(pluginFolder({"3.11"}));
    ASSERT_EQ(plugin.init(), PythonPlugin::SetUp);
    // Created after the start, so it holds only what handing over the controller logs.
    TestSupport::LogCapture log;

    plugin.setApplicationController(controller);
    EXPECT_TRUE(fake(plugin)->hasController);
    // The script file does not exist on disk: the fake only records the path it was asked to run.
    EXPECT_EQ(fake(plugin)->filesRun, std::vector<std::string>{path("start.py")});
    EXPECT_EQ(log.messages(Log::Debug, "Python"), std::vector<std::string>{"Running startup script " + path("start.py")});

    // The fake reads this variable when a script is run, so the interpreter already started now
    // throws. The exception must end as a logged error and not reach the caller.
    ScopedEnvironment runFails("FAKE_INTERPRETER_RUN_FAILS", "1");
    plugin.setApplicationController(controller);
    EXPECT_EQ(log.messages(Log::Error, "Python"), std::vector<std::string>{"Python startup script failed:\nfake script failed"});
}

TEST(PythonPluginIdentity, ExportsAndTexts)
{
    PythonPlugin plugin;
    EXPECT_STREQ(PythonPlugin::id(), "Ombrelix.Python");
    EXPECT_EQ(plugin.description(), "Enables Python bindings for the ZezorovaRur");
    EXPECT_TRUE(plugin.dependencies().empty());
    EXPECT_EQ(plugin.interpreter(), nullptr);

    // Looks the symbols up in the running process itself, so the plug-in's code has to be linked
    // into this program with its entry points exported.
    Platform::DynamicLib self = Platform::DynamicLib::defaultScope();
    // The symbol's address is that of a pointer variable, hence the extra level of indirection and
    // the single dereference below.
    auto const* descriptor = static_cast<char const* const*>(self.loadSymbol("ombrelixPluginDescriptor"));
    EXPECT_STREQ(*descriptor, "__OMBRELIX_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=|pluginversion=");
    EXPECT_STREQ(self.loadSymbol<char const*()>("ombrelixPluginId")(), "Ombrelix.Python");
    // The entry point returns a raw pointer that the caller owns; the smart pointer deletes it
    // through the base class at the end of the test.
    std::unique_ptr<PluginBase> created(self.loadSymbol<PluginBase*()>("ombrelixCreatePlugin")());
    EXPECT_NE(dynamic_cast<PythonPlugin*>(created.get()), nullptr);
}

}    // namespace
