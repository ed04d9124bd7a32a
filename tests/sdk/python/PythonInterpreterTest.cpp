/*
 * Runs Python code through one interpreter object that the whole suite shares, and checks results,
 * error texts, locale and threading. The suite setup loads the Python library, then the
 * interpreter library, fetches its factory function and starts Python; the teardown goes the
 * opposite way. Tests mostly pass snippets to runCode() and turn a thrown error into text with
 * errorOf(), so an empty string means success. Python variables set by one snippet remain for
 * later ones.
 */
#include "sdk/python/PythonInterpreterInterface.h"
#include "sdk/core/DynamicLib.h"
#include "sdk/plugin/Plugin.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <stdexcept>
#include <thread>

using namespace Ombrelix;

namespace {

/// Text of the exception a call throws; empty when it throws none.
template <class Function>
std::string errorOf(Function&& function)
{
    // Catches std::runtime_error and what derives from it; another exception type passes through
    // and fails the test.
    try
    {
        function();
    }
    catch (std::runtime_error const& e)
    {
        return e.what();
    }
    return {};
}

/// One embedded Python for the whole suite: Python starts once per process.
class PythonInterpreterTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Loaded first and with global symbols, so that libraries loaded later, such as numpy's
        // extension modules, can resolve Python's symbols against it.
        s_library = new Platform::DynamicLib(PYTHON_LIBRARY, Platform::DynamicLib::Global, Platform::DynamicLib::Now);
        Platform::DynamicLib plugin(TestSupport::builtProgram("python/libOmbrelixPythonInterpreter" PYTHON_VERSION ".so").toStdString());
        s_create = plugin.loadSymbol<CreatePythonInterpreterFunction>("createPythonInterpreter");
        // The library has to outlast this local wrapper: s_create and the interpreter's code are
        // in use until the suite ends.
        plugin.release();
        // With a null locale setlocale() just reports the current one. The returned text may be
        // overwritten by a later call, so it is copied into a std::string, and this must happen
        // before Python starts.
        s_numericLocale = std::setlocale(LC_NUMERIC, nullptr);
        s_typeLocale = std::setlocale(LC_CTYPE, nullptr);
        s_interpreter = s_create(PYTHON_LIBRARY, "/plugins", L"", "");
        s_interpreter->finishInitialization();
    }
    static void TearDownTestSuite()
    {
        // The interpreter goes first because its destructor may still need code from the Python
        // library.
        delete s_interpreter;
        delete s_library;
    }

    static inline Platform::DynamicLib* s_library = nullptr;
    static inline CreatePythonInterpreterFunction* s_create = nullptr;
    static inline PythonInterpreterInterface* s_interpreter = nullptr;
    static inline std::string s_numericLocale;
    static inline std::string s_typeLocale;
};

TEST_F(PythonInterpreterTest, StartsTheInstallationOfTheLibraryWithItsModules)
{
    EXPECT_EQ(s_interpreter->pythonVersion(), PYTHON_VERSION);
    EXPECT_EQ(s_interpreter->pluginDirectory(), "/plugins");
    EXPECT_EQ(errorOf([] {
                  // A failing assert raises AssertionError, which runCode() throws as a runtime
                  // error, so errorOf() shows it in the comparison with "". The numpy line adds
                  // 0+1+2+3+4 = 10, which needs numpy's compiled part to work and not just its
                  // import.
                  s_interpreter->runCode("import os, sys, numpy\n"
                                         "assert '%d.%d' % sys.version_info[:2] == '" PYTHON_VERSION "'\n"
                                         "assert os.__file__.startswith(sys.base_prefix), (os.__file__, sys.base_prefix)\n"
                                         "assert int(numpy.arange(5).sum()) == 10\n"
                                         "assert sys.flags.utf8_mode == 1\n");
              }),
              "");
    // Starting Python left the process's locale as the application had set it.
    EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), s_numericLocale);
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), s_typeLocale);
}

TEST_F(PythonInterpreterTest, PythonErrorsCarryTypeMessageAndTraceback)
{
    std::string const error = errorOf([] { s_interpreter->runCode("def fail():\n    raise ValueError('bad value')\n\nfail()\n"); });
    // rfind with position 0 can match at the start alone, so a result of 0 means the text begins
    // with this prefix.
    EXPECT_EQ(error.rfind("ValueError: bad value\n\nAt:\n", 0), 0u) << error;
    // The raise stands on the snippet's second line inside fail(), hence "(2): fail".
    EXPECT_NE(error.find("(2): fail\n"), std::string::npos) << error;
    // The open parenthesis makes compiling fail, so this error comes before a single statement has
    // run.
    EXPECT_EQ(errorOf([] { s_interpreter->runCode("x = (1,"); }).rfind("SyntaxError: ", 0), 0u);
    // The failure leaves the interpreter usable.
    EXPECT_EQ(errorOf([] { s_interpreter->runCode("y = 1"); }), "");
}

TEST_F(PythonInterpreterTest, RunsFilesAsTheMainModule)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The blank in the name shows that the path arrives as one piece.
    QString const script = dir.path() + "/script with blank.py";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The script leaves a file named after itself plus ".out", evidence outside Python that it
    // really ran.
    file.write("import sys\nassert __name__ == '__main__'\nassert __file__.endswith('script with blank.py')\n"
               "open(__file__ + '.out', 'w').write('ran')\n");
    file.close();

    EXPECT_EQ(errorOf([&] { s_interpreter->runFile(script.toStdString()); }), "");
    EXPECT_TRUE(QFile::exists(script + ".out"));
    // A missing script is reported with Python's own exception type at the start of the text.
    EXPECT_EQ(errorOf([&] { s_interpreter->runFile((dir.path() + "/missing.py").toStdString()); }).rfind("FileNotFoundError", 0), 0u);
}

TEST_F(PythonInterpreterTest, GuardsNestAndServeEveryThread)
{
    // The variable lives in the interpreter's main namespace, where the snippets of the three
    // threads find it.
    s_interpreter->runCode("counter = 0");
    std::atomic<int> failures{0};
    auto work = [&] {
        for (int i = 0; i < 200; ++i)
        {
            // The second guard is taken by a thread that already holds the first, and runCode()
            // then runs under both; none of this may deadlock. Both are released at the end of
            // each pass, which gives the other threads their turn.
            auto outer = s_interpreter->scopedGuard();
            auto inner = s_interpreter->scopedGuard();
            if (!errorOf([] { s_interpreter->runCode("counter += 1"); }).empty())
                ++failures;
        }
    };
    std::thread first(work);
    std::thread second(work);
    // The test's own thread joins in, so the counter must reach 3 * 200 = 600. It holds no guard
    // from work() when it waits in join(), so the others can finish.
    work();
    first.join();
    second.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(errorOf([] { s_interpreter->runCode("assert counter == 600, counter"); }), "");
}

TEST_F(PythonInterpreterTest, SecondInterpreterCannotStartAnotherPython)
{
    // Creating a second object is allowed; what is refused is starting Python through it.
    std::unique_ptr<PythonInterpreterInterface> second(s_create(PYTHON_LIBRARY, "/plugins", L"", ""));
    EXPECT_EQ(errorOf([&] { second->runCode("x = 1"); }), "Python is not running");
    EXPECT_EQ(errorOf([&] { second->finishInitialization(); }), "Python is already running in this process");
    // The object that started Python gets the same refusal when it is asked to start again.
    EXPECT_EQ(errorOf([&] { s_interpreter->finishInitialization(); }), "Python is already running in this process");
}

}    // namespace
