// An interpreter plug-in that records its arguments; see tests/python/FakeInterpreter.h. FAKE_INTERPRETER_NULL
// makes the entry return null, FAKE_INTERPRETER_THROW makes it throw, FAKE_INTERPRETER_CRASH ends the process as a
// crashing interpreter start would.
#include "tests/python/FakeInterpreter.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <stdexcept>

namespace Ombrelix::TestFakes {

namespace {

// Holds nothing, as there is no real interpreter to lock.
class Guard final : public PythonInterpreterInterface::Guard
{
};

class Interpreter final : public FakeInterpreter
{
public:
    std::string pythonVersion() const override { return version; }
    std::string const& pluginDirectory() const override { return pluginFolder; }
    std::unique_ptr<PythonInterpreterInterface::Guard> scopedGuard() override { return std::make_unique<Guard>(); }
    void runFile(std::string const& path) override
    {
        // Recorded before the possible failure, so a failed run still appears in the list.
        filesRun.push_back(path);
        if (std::getenv("FAKE_INTERPRETER_RUN_FAILS"))
            throw std::runtime_error("fake script failed");
    }
    void runCode(std::string const&) override {}
    void finishInitialization() override
    {
        if (std::getenv("FAKE_INTERPRETER_FINISH_FAILS"))
            throw std::runtime_error("fake start failed");
        // Reached only when the start succeeds; a failing start leaves the flag as it was.
        finished = true;
    }
    void setApplicationController(ApplicationController&) override { hasController = true; }
};

// Asks the dynamic linker which file contains this very function, which gives the path of the
// plug-in as it was loaded, or an empty text when that is unknown.
std::string ownFile()
{
    Dl_info info{};
    return dladdr(reinterpret_cast<void*>(&ownFile), &info) && info.dli_fname ? info.dli_fname : "";
}

}    // namespace

}    // namespace Ombrelix::TestFakes

extern "C" __attribute__((visibility("default"))) Ombrelix::PythonInterpreterInterface*
createPythonInterpreter(char const* libraryPath, char const* pluginDirectory, wchar_t const* executable, char const* venvName)
{
    using namespace Ombrelix::TestFakes;
    // The switches are tested in this order, so a crash wins over a throw and a throw over null.
    // _Exit ends the process without running destructors or exit handlers.
    if (std::getenv("FAKE_INTERPRETER_CRASH"))
        std::_Exit(70);
    if (std::getenv("FAKE_INTERPRETER_THROW"))
        throw std::runtime_error("fake entry refused");
    if (std::getenv("FAKE_INTERPRETER_NULL"))
        return nullptr;
    // Held by a smart pointer until the end, so an exception in the steps below does not leak it;
    // release() then hands ownership to the caller.
    auto interpreter = std::make_unique<Interpreter>();
    interpreter->libraryPath = libraryPath;
    interpreter->pluginFolder = pluginDirectory;
    interpreter->executable = executable;
    interpreter->venvName = venvName;
    interpreter->pluginFile = ownFile();
    std::smatch match;
    // A file name ending in Interpreter3.11.so gives 3.11 as the first group; without a match the
    // group reads as empty text. The match refers into pluginFile, which must stay unchanged until
    // the group has been read.
    std::regex_search(interpreter->pluginFile, match, std::regex(R"(Interpreter(3\.[0-9]+)\.so$)"));
    // When set, even to an empty text, the variable replaces the version taken from the file name.
    char const* version = std::getenv("FAKE_INTERPRETER_VERSION");
    interpreter->version = version ? version : match[1].str();
    return interpreter.release();
}
