#pragma once

#include "sdk/python/PythonInterpreterInterface.h"

#include <string>
#include <vector>

namespace Ombrelix::TestFakes {

/// The interpreter made by the fake interpreter plug-in (tests/python/fakes). It records what it was given.
/// Its behaviour is steered by environment variables read when it is created or called:
/// FAKE_INTERPRETER_VERSION (what `pythonVersion` answers; default "3.<minor of its own file name>"),
/// FAKE_INTERPRETER_FINISH_FAILS and FAKE_INTERPRETER_RUN_FAILS (the call throws std::runtime_error).
class FakeInterpreter : public PythonInterpreterInterface
{
public:
    std::string libraryPath;
    std::string pluginFolder;
    std::wstring executable;
    std::string venvName;
    /// The file of the plug-in that created this interpreter.
    std::string pluginFile;
    std::string version;
    std::vector<std::string> filesRun;
    bool finished = false;
    bool hasController = false;
};

}    // namespace Ombrelix::TestFakes
