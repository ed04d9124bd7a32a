/*
 * Loads the plug-ins and connects the Python plug-in's interpreter to the rest of the application.
 * The order is fixed: load the plug-in, run the package version check in its interpreter, then
 * create the bridge. The outcome is shared through `Utils::g_pythonInterpreter` and
 * `Utils::g_pythonBridge`; when the check or the bridge fails, the interpreter pointer is cleared
 * again and the reason goes back to the plug-in.
 */
#include "app/PythonSetup.h"

#include "app/Version.h"
#include "python/PythonPlugin.h"
#include "sdk/core/Platform.h"
#include "sdk/core/String.h"
#include "sdk/plugin/PluginManager.h"
#include "utils/DadoruPythonBridgeInterface.h"
#include "utils/Utils.h"

#include <exception>

namespace Ombrelix::Dadoru {

namespace {

/// Python source with "{}" for the expected version; Python's own braces are doubled.
constexpr char versionCheckTemplate[] = R"PY(
def _ombrelix_check_package_version():
    import importlib.metadata
    try:
        import packaging.version
    except ModuleNotFoundError:
        raise ValueError("The ombrelix-sdk-dadoru package does not seem to be installed")
    expected = "{}"
    installed = importlib.metadata.version("ombrelix-sdk-dadoru")
    if packaging.version.parse(expected) != packaging.version.parse(installed):
        raise ValueError("The version of the ombrelix-sdk-dadoru Python package (" + installed
                         + ") does not match the version of this client application (" + expected
                         + "). Python will not be available. Please update your (virtual) environment with the correct version.")

try:
    _ombrelix_check_package_version()
finally:
    del _ombrelix_check_package_version
)PY";

/// The Python error's first part: the text before its traceback ("At:"), trimmed.
std::string errorSummary(std::string const& text)
{
    // Without "At:" `find` returns `npos` and the whole text is kept. "ValueError: x", a line
    // break and "At: ..." becomes "ValueError: x".
    return String::trim(text.substr(0, text.find("At:")));
}

}    // namespace

std::string pythonPackageVersionCheck(std::string const& expectedVersion)
{
    // The script compares parsed versions, not texts, so an expected "1.2" accepts an installed
    // "1.2.0".
    return fmt::format(fmt::runtime(versionCheckTemplate), expectedVersion);
}

namespace {

void loadPythonPlugin()
{
    // A missing library or a failed load is no error for the caller: `loadedPlugin` then finds
    // nothing and `setUpPython` does nothing.
    if (std::string const pythonPlugin = Platform::libraryPath("OmbrelixPython"); !pythonPlugin.empty())
        if (auto loaded = PluginManager::get().load(pythonPlugin); !loaded)
            Log::debug(startupLogCategory, "{}", loaded.error());
}

}    // namespace

void initPluginsAndPython(bool withPython)
{
    if (withPython)
        loadPythonPlugin();
    // Broken plug-ins are reported by the manager and skipped.
    PluginManager::get().loadPlugins(PluginManager::defaultPluginSearchDirectories(), {}, true);
    // Comes after all plug-ins are loaded, so the bridge is created last.
    if (withPython)
        setUpPython();
}

void startPython()
{
    if (PluginManager::get().loadedPlugin<PythonPlugin>())
        return;
    loadPythonPlugin();
    setUpPython();
}

void setUpPython()
{
    if (auto* plugin = PluginManager::get().loadedPlugin<PythonPlugin>())
        if (std::string const problem = setUpPython(plugin->interpreter()); !problem.empty())
            plugin->reportPackageUnusable(problem);
}

std::string setUpPython(PythonInterpreterInterface* interpreter)
{
    // Set first because the steps below work through the global; each failure path has to clear it
    // again.
    Utils::g_pythonInterpreter = interpreter;
    if (!Utils::g_pythonInterpreter)
        return {};
    try
    {
        // A package that is missing or has another version raises in Python, which arrives in the
        // `catch` below, so the bridge is not even tried.
        Utils::g_pythonInterpreter->runCode(pythonPackageVersionCheck(applicationVersion));
        Utils::g_pythonBridge = createBridge<DadoruPythonBridgeInterface>(*Utils::g_pythonInterpreter, "RezudediDeruvu");
        if (!Utils::g_pythonBridge)
        {
            Log::error(startupLogCategory, "Could not load Python interpreter bridge");
            Utils::g_pythonInterpreter = nullptr;
            return "its interpreter bridge did not load";
        }
    }
    catch (std::exception const& e)
    {
        // The short form without the traceback serves both the log and the returned reason.
        std::string const problem = errorSummary(e.what());
        Log::warn(startupLogCategory, "Could not initialize Python: {}", problem);
        Utils::g_pythonInterpreter = nullptr;
        Utils::g_pythonBridge.reset();
        return problem;
    }
    return {};
}

}    // namespace Ombrelix::Dadoru
