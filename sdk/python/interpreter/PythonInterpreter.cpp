// The interpreter plug-in: an embedded CPython behind PythonInterpreterInterface.

#include "sdk/python/PythonInterpreterInterface.h"
#include "sdk/python/interpreter/CPythonSupport.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace Ombrelix {

namespace {

class ConfigGuard
{
public:
    ConfigGuard() { PyConfig_InitPythonConfig(&config); }
    ~ConfigGuard() { PyConfig_Clear(&config); }
    ConfigGuard(ConfigGuard const&) = delete;
    ConfigGuard& operator=(ConfigGuard const&) = delete;

    PyConfig config;
};

void check(PyStatus const& status, std::string const& what)
{
    if (!PyStatus_Exception(status))
        return;
    std::string text = "Python could not start (" + what + "): ";
    if (PyStatus_IsExit(status))
        text += "exit code " + std::to_string(status.exitcode);
    else
        text += status.err_msg ? status.err_msg : "unknown error";
    throw std::runtime_error(text);
}

/// The installation prefix of a Python library: the nearest folder above it that holds the standard library
/// ("lib/pythonX.Y/os.py"); empty when there is none. Without it an embedded Python would look for its standard
/// library beside the first "python3" on the PATH, which may belong to another installation.
std::string prefixOfLibrary(std::string const& libraryPath)
{
    namespace fs = std::filesystem;
    std::string const standardLibrary = "lib/python" + CPython::builtVersion() + "/os.py";
    std::error_code error;
    fs::path folder = fs::absolute(fs::path(libraryPath), error).parent_path();
    for (; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path())
        if (fs::exists(folder / standardLibrary, error))
            return folder.string();
    return {};
}

class LockGuard final : public PythonInterpreterInterface::Guard
{
    CPython::GilLock m_lock;
};

class PythonInterpreter final : public PythonInterpreterInterface
{
public:
    /// A virtual environment needs no name here: Python recognises it from the executable's pyvenv.cfg.
    PythonInterpreter(std::string libraryPath, std::string pluginDirectory, std::wstring executable)
        : m_libraryPath(std::move(libraryPath)), m_pluginDirectory(std::move(pluginDirectory)), m_executable(std::move(executable))
    {
    }

    ~PythonInterpreter() override
    {
        if (m_mainThread && Py_IsInitialized())
        {
            PyEval_RestoreThread(m_mainThread);
            Py_FinalizeEx();
        }
    }

    std::string pythonVersion() const override { return CPython::builtVersion(); }
    std::string const& pluginDirectory() const override { return m_pluginDirectory; }

    std::unique_ptr<Guard> scopedGuard() override
    {
        requireRunning();
        return std::make_unique<LockGuard>();
    }

    void runFile(std::string const& path) override
    {
        requireRunning();
        CPython::GilLock lock;
        CPython::Ref runpy(PyImport_ImportModule("runpy"));
        CPython::Ref runPath(runpy ? PyObject_GetAttrString(runpy.get(), "run_path") : nullptr);
        CPython::Ref pathText(PyUnicode_DecodeFSDefault(path.c_str()));
        CPython::Ref arguments(pathText ? PyTuple_Pack(1, pathText.get()) : nullptr);
        CPython::Ref keywords(Py_BuildValue("{s:s}", "run_name", "__main__"));
        if (!runPath || !arguments || !keywords)
            CPython::throwError();
        CPython::Ref result(PyObject_Call(runPath.get(), arguments.get(), keywords.get()));
        if (!result)
            CPython::throwError();
    }

    void runCode(std::string const& code) override
    {
        requireRunning();
        CPython::GilLock lock;
        PyObject* mainModule = PyImport_AddModule("__main__");    // borrowed
        PyObject* globals = mainModule ? PyModule_GetDict(mainModule) : nullptr;
        if (!globals)
            CPython::throwError();
        CPython::Ref result(PyRun_String(code.c_str(), Py_file_input, globals, globals));
        if (!result)
            CPython::throwError();
    }

    void finishInitialization() override
    {
        if (m_mainThread || Py_IsInitialized())
            throw std::runtime_error("Python is already running in this process");

        // UTF-8 for file names and streams, and the process's locale left as the application set it.
        PyPreConfig preConfig;
        PyPreConfig_InitPythonConfig(&preConfig);
        preConfig.utf8_mode = 1;
        preConfig.configure_locale = 0;
        check(Py_PreInitialize(&preConfig), "pre-initialisation");

        ConfigGuard guard;
        PyConfig& config = guard.config;
        config.install_signal_handlers = 0;
        config.parse_argv = 0;
        // The executable decides the environment: Python finds a virtual environment from its pyvenv.cfg.
        if (!m_executable.empty())
            check(PyConfig_SetString(&config, &config.program_name, m_executable.c_str()), "executable");
        else if (std::string const prefix = prefixOfLibrary(m_libraryPath); !prefix.empty())
            check(PyConfig_SetBytesString(&config, &config.home, prefix.c_str()), "home");
        check(Py_InitializeFromConfig(&config), "initialisation");
        m_mainThread = PyEval_SaveThread();
        if (m_executable.empty())
            addShippedPackages();
    }

    /// This interpreter offers Python no binding of the host's controller.
    void setApplicationController(ApplicationController&) override {}

private:
    /// Started from a library, Python knows no environment of the host's: the packages shipped in "site-packages"
    /// beside the interpreter plug-ins come last on its path, so that those installed in the Python itself win.
    void addShippedPackages()
    {
        std::string const folder = m_pluginDirectory + "/site-packages";
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error))
            return;
        CPython::GilLock lock;
        CPython::Ref site(PyImport_ImportModule("site"));
        CPython::Ref addSiteFolder(site ? PyObject_GetAttrString(site.get(), "addsitedir") : nullptr);
        CPython::Ref folderText(PyUnicode_DecodeFSDefault(folder.c_str()));
        CPython::Ref result(addSiteFolder && folderText ? PyObject_CallFunctionObjArgs(addSiteFolder.get(), folderText.get(), nullptr) : nullptr);
        if (!result)
            CPython::throwError();
    }

    void requireRunning() const
    {
        if (!m_mainThread || !Py_IsInitialized())
            throw std::runtime_error("Python is not running");
    }

    std::string m_libraryPath;
    std::string m_pluginDirectory;
    std::wstring m_executable;
    /// The state of the thread that started Python, kept while the lock is free for every thread.
    PyThreadState* m_mainThread = nullptr;
};

}    // namespace

}    // namespace Ombrelix

extern "C" __attribute__((visibility("default"))) Ombrelix::PythonInterpreterInterface*
createPythonInterpreter(char const* libraryPath, char const* pluginDirectory, wchar_t const* executable, char const* venvName)
{
    Ombrelix::CPython::requireLibraryVersion("The interpreter plug-in");
    return new Ombrelix::PythonInterpreter(libraryPath ? libraryPath : "", pluginDirectory ? pluginDirectory : "",
                                           executable ? executable : L"");
}

static_assert(std::is_same_v<decltype(createPythonInterpreter), Ombrelix::CreatePythonInterpreterFunction>);
