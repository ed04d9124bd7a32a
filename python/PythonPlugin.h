#pragma once

#include "sdk/core/DynamicLib.h"
#include "sdk/core/Filesystem.h"
#include "sdk/plugin/Plugin.h"
#include "sdk/python/PythonInterpreterInterface.h"

#include <memory>
#include <optional>
#include <string>

namespace Ombrelix {

/// The Python plug-in: chooses a Python installation, loads its library and has the interpreter plug-in of its
/// version create the embedded interpreter, which the application takes through `interpreter()`.
class PythonPlugin : public ZezorovaRurPlugin
{
public:
    /// Results of `init`.
    enum Status : int
    {
        SetUp = 0,
        NotSetUp = 2,
        NoLibraryPath = 3,
    };

    /// `interpreterPluginDirectory`: where the interpreter plug-ins lie; empty (the default) means the folder "python"
    /// beside this library's file.
    explicit PythonPlugin(std::string interpreterPluginDirectory = {});
    ~PythonPlugin() override;

    static char const* id();

    std::string author() const override;
    std::string description() const override;
    /// Chooses the environment ("VIRTUAL_ENV", else the stored active environment, which discovery sets while none is
    /// stored, else the build's environment named by "OMBRELIX_BUILD_PYTHON_ENV", which is not stored), loads the
    /// Python library, starts the interpreter and registers the Python script IO algorithm. Failures are logged under
    /// "Python".
    int init() override;
    /// Hands the controller to the interpreter and runs the stored start-up script, when there is an interpreter.
    void setApplicationController(ApplicationController& controller) override;

    /// The host found that the started interpreter cannot run its Python package. When this start's discovery made
    /// the environment active, that is said once in plain words and later starts leave the environment off quietly
    /// until another one is chosen.
    void reportPackageUnusable(std::string const& reason);

    /// The interpreter, still owned by the plug-in; null when there is none.
    PythonInterpreterInterface* interpreter() const { return m_interpreter.get(); }
    bool isInterpreterRunning() const { return m_interpreter != nullptr; }

    /// Loads the interpreter plug-in of the Python version and lets it create the interpreter; null on failure
    /// (logged). Throws `std::runtime_error` when the plug-in folder cannot be found.
    std::unique_ptr<PythonInterpreterInterface> loadInterpreter(std::string const& libraryPath, int major, int minor,
                                                                std::optional<std::string> executable, std::string venvName);

private:
    /// The environment to start; none when Python stays off on purpose, without a message.
    std::optional<std::string> chooseEnvironment();
    /// The active environment; none when discovery made it active at an earlier start and it could not run the
    /// host's package. That mark is forgotten once another environment is active or discovery runs again.
    std::optional<std::string> usableActiveEnvironment(std::string const& active) const;
    int startChosenEnvironment();
    int startPython();
    /// Logs the problem and returns `status`.
    int refuse(std::string const& problem, int status = NotSetUp);

    std::string m_interpreterPluginDirectory;
    /// The environment this start's discovery made active; empty when it came from elsewhere.
    std::string m_discoveredEnvironment;
    Filesystem::Path m_pythonPath;
    std::string m_venvName;
    std::optional<std::string> m_pythonExecutable;
    std::unique_ptr<Platform::DynamicLib> m_pythonLibrary;
    std::unique_ptr<PythonInterpreterInterface> m_interpreter;    // declared last: released before the library
};

}    // namespace Ombrelix
