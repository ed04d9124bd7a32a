#pragma once

#include <memory>
#include <string>

namespace Ombrelix {

class ApplicationController;

/// The embedded Python interpreter, made by an interpreter plug-in for one Python minor version and owned by the
/// Python plug-in.
///
/// Every operation may be called from any thread: the interpreter takes Python's global lock itself while it runs
/// Python code, and holds it at no other time.
class PythonInterpreterInterface
{
public:
    /// Holds Python's global lock for the calling thread while it lives. Guards nest, also across threads' turns.
    class Guard
    {
    public:
        virtual ~Guard() = default;
    };

    virtual ~PythonInterpreterInterface() = default;

    /// Major and minor version joined by "." ("3.11"); also the version part of the bridge library's file name.
    virtual std::string pythonVersion() const = 0;
    /// The folder of the interpreter plug-ins, where the application finds its bridge library.
    virtual std::string const& pluginDirectory() const = 0;
    virtual std::unique_ptr<Guard> scopedGuard() = 0;
    /// Runs a script file as the main module. A Python error is thrown as `std::runtime_error`: the error's type and
    /// text on the first line, then the traceback introduced by "At:".
    virtual void runFile(std::string const& path) = 0;
    /// Runs Python source in the namespace of the main module; errors as for `runFile`.
    virtual void runCode(std::string const& code) = 0;
    /// Starts Python. Called once, right after creation; throws `std::runtime_error` when Python cannot start.
    virtual void finishInitialization() = 0;
    virtual void setApplicationController(ApplicationController& controller) = 0;
};

/// The entry of an interpreter plug-in, exported as "createPythonInterpreter": the Python library path, the plug-in
/// folder, the interpreter executable (empty when the environment is a library) and the virtual environment's name
/// (empty when none). Returns a new interpreter for the caller, or null; may throw `std::runtime_error`.
using CreatePythonInterpreterFunction = PythonInterpreterInterface*(char const* libraryPath, char const* pluginDirectory,
                                                                    wchar_t const* executable, char const* venvName);

}    // namespace Ombrelix
