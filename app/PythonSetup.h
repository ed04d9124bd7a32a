#pragma once

#include "sdk/core/DynamicLib.h"
#include "sdk/core/Log.h"
#include "sdk/python/PythonInterpreterInterface.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace Ombrelix::Dadoru {

/// Loads the SDK plug-ins the application ships (with `withPython` the Python plug-in beside the application
/// library) and every plug-in of the plug-in search folders, skipping those that fail, then, with `withPython`, sets
/// Python up (`setUpPython`).
void initPluginsAndPython(bool withPython);
/// Loads the Python plug-in and sets Python up, for a run that started without it and now needs it; nothing when
/// the plug-in is loaded already.
void startPython();

/// Takes the interpreter of the loaded Python plug-in, checks that the application's Python package is installed
/// at the application's version and loads the Python bridge. Sets `Utils::g_pythonInterpreter` and
/// `Utils::g_pythonBridge` only when all of it succeeds; failures are logged and leave both empty.
void setUpPython();
/// The same with a given interpreter (null: Python stays off). Returns why a given interpreter is left off; empty
/// when Python is set up or there is none.
std::string setUpPython(PythonInterpreterInterface* interpreter);

/// The Python source that raises ValueError unless the package "ombrelix-sdk-dadoru" is installed at `expectedVersion`.
std::string pythonPackageVersionCheck(std::string const& expectedVersion);

/// Loads "lib" + `name` + "PythonBridge" + the interpreter's version + ".so" from the interpreter's plug-in folder and
/// creates the bridge through its entry "createPythonBridge" while holding the interpreter's guard. The library
/// stays loaded until the process ends. Empty, with an error under "Python", when it cannot be loaded or its entry
/// throws.
template <class Bridge>
std::unique_ptr<Bridge> createBridge(PythonInterpreterInterface& interpreter, std::string const& name)
{
    std::string const path = interpreter.pluginDirectory() + "/lib" + name + "PythonBridge" + interpreter.pythonVersion() + ".so";
    try
    {
        Platform::DynamicLib library(path, Platform::DynamicLib::Local);
        auto* create = library.loadSymbol<Bridge*()>("createPythonBridge");
        Log::debug("Python", "Loading interpreter bridge {}", path);
        library.release();
        std::unique_ptr<PythonInterpreterInterface::Guard> guard = interpreter.scopedGuard();
        return std::unique_ptr<Bridge>(create());
    }
    catch (std::runtime_error const& e)
    {
        Log::error("Python", "Could not load interpreter bridge {} ({})", path, e.what());
        return nullptr;
    }
}

}    // namespace Ombrelix::Dadoru
