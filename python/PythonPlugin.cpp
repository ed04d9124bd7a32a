/*
 * Turns a configured, discovered or inherited Python environment into a running embedded
 * interpreter. init() picks the environment, resolves it to a shared library, loads that library
 * into the process, and only then has the interpreter plug-in matching its version create the
 * interpreter. Two stored marks carry knowledge from one start to the next: one is set while
 * Python is starting and survives only a crash, the other names a discovered environment that
 * proved unusable. Whether m_interpreter is set tells the rest of the program if Python is
 * available, so failure paths leave it null.
 */
#include "python/PythonPlugin.h"

#include "python/InterpreterLoader.h"
#include "python/LibraryFinder.h"
#include "python/PythonPluginResources.h"
#include "python/PythonScriptIoAlgorithm.h"
#include "python/PythonSettings.h"
#include "python/PythonSettingsWidget.h"
#include "python/PythonVersion.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Log.h"
#include "sdk/core/Platform.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Properties.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/core/SettingsMigration.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <regex>
#include <stdexcept>

namespace Ombrelix {

namespace {

constexpr char logCategory[] = "Python";
/// Set by the launcher when it runs from a build folder that holds its prepared environment.
constexpr char buildEnvironmentVariable[] = "OMBRELIX_BUILD_PYTHON_ENV";
/// The settings value naming the environment that discovery made active and that could not run the host's package.
constexpr char unusableDiscoveryKey[] = "pythonDiscoveredEnvironmentUnusable";
// Compared whole with the path's extension, hence without a leading dot.
constexpr std::array<char const*, 4> libraryExtensions{"so", "dll", "dylib", "pyd"};

/// A library file or name, also with a version after ".so" ("libpython3.12.so.1", "libpython3.11.so.1.0").
bool isLibrary(Filesystem::Path const& path)
{
    // "libpython3.12.so" is settled by this list, while "libpython3.11.so.1.0" ends in a version
    // number and needs the pattern below, which takes ".so" followed by ".1" and ".0".
    std::string const extension = path.extension();
    if (std::find(libraryExtensions.begin(), libraryExtensions.end(), extension) != libraryExtensions.end())
        return true;
    static std::regex const versionedLibrary(R"(\.so(\.[0-9]+)+$)");
    // Only the file name is searched, so a folder with a library-like name does not turn an
    // executable into a library.
    return std::regex_search(path.filename(), versionedLibrary);
}

/// A library named without a folder, as discovery lists one the loader finds but names no path for.
bool isBareLibraryName(Filesystem::Path const& path)
{
    // "libpython3.12.so" qualifies; "/usr/lib/libpython3.12.so" has a folder and "python3" is no
    // library, so neither does.
    return isLibrary(path) && path.string().find('/') == std::string::npos;
}

/// The interpreter of the environment the launcher names for a run from a build folder; empty without one.
std::string buildEnvironmentExecutable()
{
    std::string const environment = Platform::getEnvironmentVariable(buildEnvironmentVariable);
    // Without the check an empty variable would yield "/bin/python3", the system's interpreter.
    return environment.empty() ? std::string() : environment + "/bin/python3";
}

// Looks for "conda-meta" beside the file and one folder higher: for "/opt/env/bin/python3" that is
// "/opt/env/bin" and then "/opt/env", which also serves a library in "/opt/env/lib".
bool isCondaEnvironment(Filesystem::Path const& path)
{
    Filesystem::Path const parent = path.parentDirectory();
    return (parent / "conda-meta").exists() || (parent.parentDirectory() / "conda-meta").exists();
}

bool pythonAlreadyRunning()
{
    // Looked up in the process's global scope, because this library is not tied to a particular
    // Python. No symbol means no Python library is visible there, which counts as not running.
    auto* isInitialized = reinterpret_cast<int (*)()>(Platform::DynamicLib::defaultScope().findSymbol("Py_IsInitialized"));
    return isInitialized && isInitialized() != 0;
}

// Throws when the resource is missing; startChosenEnvironment() turns that into a logged refusal.
std::string finderScript()
{
    Repository_PythonPluginResources const resources;
    std::optional<ByteBuffer> const script = resources.query("Tools/find_libpython.py");
    if (!script)
        throw std::runtime_error("The library finder script is missing");
    // The size is passed along since the buffer need not end in a null character.
    return std::string(reinterpret_cast<char const*>(script->data()), script->size());
}

}    // namespace

namespace {
PluginAutoRegistrationGuard const registration(&PythonPlugin::id);
}    // namespace

extern "C" {
// C linkage and default visibility keep the entry points findable by their plain names in the
// loaded library. The caller receives the new object; no pointer to it is kept here.
__attribute__((visibility("default"))) PluginBase* ombrelixCreatePlugin()
{
    return new PythonPlugin();
}

__attribute__((visibility("default"))) char const* ombrelixPluginId()
{
    return PythonPlugin::id();
}

// A const variable at namespace scope has internal linkage by default; this extern declaration
// before the definition is what makes the symbol exported.
__attribute__((visibility("default"))) extern char const* const ombrelixPluginDescriptor;
char const* const ombrelixPluginDescriptor = "__OMBRELIX_PLUGIN_V2_MAGIC_STRING__|hostversion=4.5.0|buildflags=|pluginversion=";
}

PythonPlugin::PythonPlugin(std::string interpreterPluginDirectory) : m_interpreterPluginDirectory(std::move(interpreterPluginDirectory)) {}

PythonPlugin::~PythonPlugin() = default;

char const* PythonPlugin::id()
{
    return "Ombrelix.Python";
}

std::string PythonPlugin::author() const
{
    return "Ombrelix GmbH";
}

std::string PythonPlugin::description() const
{
    return "Enables Python bindings for the ZezorovaRur";
}

// The two empty results differ: no value means stay off quietly, while an empty string means that
// no environment is named, which startChosenEnvironment() logs.
std::optional<std::string> PythonPlugin::chooseEnvironment()
{
    // An activated virtual environment wins before any settings record is built, so discovery and
    // the crash mark are left untouched in such a run.
    if (std::string const virtualEnvironment = Platform::getEnvironmentVariable("VIRTUAL_ENV"); !virtualEnvironment.empty())
        return virtualEnvironment + "/bin/python3";

    // Must precede the record below, whose constructor loads the stored values.
    SettingsMigration::migrateQt<PythonSettings>("Python");
    // Its destructor stores everything changed here, such as the discovered environment and the
    // cleared crash mark. That happens on return, before startChosenEnvironment() sets the mark
    // anew; a record living longer would overwrite the mark.
    PythonSettings settings;
    if (settings.environments.value().empty())
    {
        // Read before discovery, which may fill in the active environment itself. Only an
        // environment that discovery made active is remembered as discovered, not one the user had
        // set.
        bool const noneActive = settings.activeEnvironment.value().empty();
        settings.autoDetectPythonEnvironments();
        if (noneActive)
            m_discoveredEnvironment = settings.activeEnvironment;
    }
    if (settings.lastInitializationCrashed)
    {
        Log::warn(logCategory, "The previous initialization seems to have crashed. This is usually caused by an incorrect configuration or a "
                               "broken PYTHONPATH. The Python plugin will not be loaded until a new environment is set in the settings.");
        settings.lastInitializationCrashed = false;
        settings.activeEnvironment = std::string();
        // Nothing is tried in this run, so init() must not go on to report the discovered
        // environment as unusable.
        m_discoveredEnvironment.clear();
        return std::string();
    }
    // With no environment active (none chosen, none usable discovered) the environment of the build the program runs
    // from serves this run; it is not stored.
    std::optional<std::string> const active = usableActiveEnvironment(settings.activeEnvironment);
    // Covers both an environment marked unusable (no value) and none set (empty text).
    if (std::string const build = buildEnvironmentExecutable(); (!active || active->empty()) && !build.empty())
        return build;
    return active;
}

// For example, discovery activates "libpython3.12.so" and it fails, so its name is stored as the
// mark. The next start finds mark and active environment equal and stays off. Once
// "/usr/bin/python3" is chosen they differ, the mark is wiped and the choice is used.
std::optional<std::string> PythonPlugin::usableActiveEnvironment(std::string const& active) const
{
    std::optional<std::string> const unusable = GlobalSettings::loadValue<std::string>(unusableDiscoveryKey);
    if (!unusable || unusable->empty())
        return active;
    // A discovery of this start tries afresh what it found.
    if (*unusable != active || !m_discoveredEnvironment.empty())
    {
        // An empty text stands for no mark, as the test above treats it.
        GlobalSettings::storeValue<std::string>(unusableDiscoveryKey, std::string());
        return active;
    }
    Log::debug(logCategory, "Python stays off: {} was found unable to run this program's Python package.", active);
    return std::nullopt;
}

// Does nothing for an environment that came from the user, VIRTUAL_ENV or the build, since only
// discovery fills m_discoveredEnvironment.
void PythonPlugin::reportPackageUnusable(std::string const& reason)
{
    if (m_discoveredEnvironment.empty())
        return;
    Log::warn(logCategory,
              "Python features are off: the Python found on this computer ({}) cannot run this program's Python package ({}). "
              "Choose a Python environment with ombrelix-sdk-dadoru installed in the settings, under Python.",
              m_discoveredEnvironment, reason);
    // Stored in the same spelling as the active environment, because usableActiveEnvironment()
    // compares the two texts.
    if (!GlobalSettings::storeValue<std::string>(unusableDiscoveryKey, m_discoveredEnvironment))
        Log::warn(logCategory, "Could not store that the discovered Python cannot run this program's package");
    // Makes a second report in the same run a no-op.
    m_discoveredEnvironment.clear();
}

namespace {

// Hands over just this one key; going through a PythonSettings record would write back all the
// settings.
void storeInitializationRunning(bool running)
{
    Properties flag;
    flag.setParam("lastInitializationCrashed", running);
    if (!GlobalSettings::storeParams(GlobalSettings::settingsName<PythonSettings>(), flag))
        Log::warn(logCategory, "Could not store whether the Python start is running");
}

}    // namespace

int PythonPlugin::init()
{
    // Registered before anything can fail, so the page for choosing another environment is there
    // even when Python does not start.
    SettingsDialog::addCustomSettingsWidget<PythonSettings, PythonSettingsWidget>();
    if (pythonAlreadyRunning())
    {
        Log::trace(logCategory, "Not loading OmbrelixPython since interpreter is already initialized.");
        return NotSetUp;
    }

    int const status = startChosenEnvironment();
    // Judged by the interpreter and not by the status, which is still SetUp when
    // finishInitialization() failed and the interpreter was dropped.
    if (!m_interpreter)
        reportPackageUnusable("Python did not start from it");
    return status;
}

int PythonPlugin::startChosenEnvironment()
{
    std::optional<std::string> const chosen = chooseEnvironment();
    if (!chosen)
        return NotSetUp;
    m_pythonPath = *chosen;
    // A bare library name is no file in the working folder, yet the loader may find it on its
    // search path, so it passes.
    if (!m_pythonPath.exists() && !isBareLibraryName(m_pythonPath))
    {
        std::string const message = "Specified Python environment does not exist, please configure a valid environment in the settings.\nGot: " +
                                    m_pythonPath.string();
        // Without any environment named Python is merely not set up: nothing failed that the user must hear of.
        if (m_pythonPath.isEmpty())
        {
            Log::error(logCategory, "{}", message);
            return NotSetUp;
        }
        return refuse(message);
    }
    if (isCondaEnvironment(m_pythonPath) && !std::getenv("CONDA_PREFIX"))
        return refuse("Conda environment detected, but it is not activated. Please activate your Conda environment before running this "
                      "application. Otherwise, required libraries will not be loaded correctly. For best compatibility, use a native "
                      "Python installation instead.");

    // A start that takes the process down leaves the mark for the next one, which then asks for another
    // environment; one from VIRTUAL_ENV or the build's is not the settings' to clear.
    bool const markStart = Platform::getEnvironmentVariable("VIRTUAL_ENV").empty() && m_pythonPath.string() != buildEnvironmentExecutable();
    if (markStart)
        storeInitializationRunning(true);
    // Takes the mark back on each way out of this function, by return or by exception. Only the
    // death of the process leaves it set, and chooseEnvironment() reads it at the next start.
    Utils::ScopeGuard const started([markStart] {
        if (markStart)
            storeInitializationRunning(false);
    });
    // Also receives what finderScript() and loadInterpreter() throw for a missing script or
    // plug-in folder.
    try
    {
        if (int const status = startPython(); status != SetUp)
            return status;
    }
    catch (std::runtime_error const& e)
    {
        return refuse(fmt::format("Could not locate Python ({}): {}", m_pythonPath.string(), e.what()));
    }

    try
    {
        // Runs only after startPython() has confirmed that interpreter and library agree on the
        // version.
        m_interpreter->finishInitialization();
    }
    catch (std::runtime_error const& e)
    {
        refuse(e.what());
        // An interpreter that did not finish starting must not be handed out by interpreter().
        m_interpreter.reset();
    }

    // Done even when the interpreter was just dropped; running a script then ends in the
    // algorithm's own "Python is not available" error.
    registerFactories(std::make_unique<PythonScriptIoAlgorithmFactory>(), std::make_unique<PythonScriptIoAlgorithmControllerFactory>());
    return SetUp;
}

// Changes what m_pythonPath means: it may come in as an executable and leaves as the library's
// path. When a library was chosen directly, executable and virtual environment name stay unset.
int PythonPlugin::startPython()
{
    if (!isLibrary(m_pythonPath))
    {
        m_pythonExecutable = m_pythonPath.string();
        // "/opt/env/bin/python3" gives the root "/opt/env"; with a "pyvenv.cfg" in it the
        // environment's name becomes "env".
        Filesystem::Path const environmentRoot = m_pythonPath.parentDirectory().parentDirectory();
        if ((environmentRoot / "pyvenv.cfg").exists())
            m_venvName = environmentRoot.makeAbsolute().filename();
        // Overwrites the path, so the executable and the root had to be taken from it first.
        m_pythonPath = findPythonLibrary(*m_pythonExecutable, finderScript());
    }

    // A bare name is the file the loader finds for it; its folder tells Python where its standard library lies.
    if (isBareLibraryName(m_pythonPath))
        if (std::optional<std::string> const path = loadableLibraryPath(m_pythonPath.string()); path && !path->empty())
            m_pythonPath = *path;

    // An empty path would make the loader hand out the program itself.
    if (m_pythonPath.isEmpty())
        return refuse("The interpreter " + m_pythonExecutable.value_or(std::string()) + " did not name its Python library.", NoLibraryPath);
    m_pythonLibrary.reset();
    // Global makes Python's symbols visible to libraries loaded later, which extension modules
    // commonly rely on. Now resolves all symbols at once, so a missing one shows up here and not
    // in the middle of a call.
    m_pythonLibrary = std::make_unique<Platform::DynamicLib>(m_pythonPath.string(), Platform::DynamicLib::Global, Platform::DynamicLib::Now);

    // Py_GetVersion may be called before Python is initialized, so the version is known before an
    // interpreter plug-in is chosen.
    auto* getVersion = reinterpret_cast<char const* (*)()>(m_pythonLibrary->findSymbol("Py_GetVersion"));
    char const* versionText = getVersion ? getVersion() : nullptr;
    std::optional<PythonVersion> const version = versionText ? parsePythonVersion(versionText) : std::nullopt;
    if (!version)
        return refuse("Could not determine Python version.");
    Log::debug(logCategory, "Loaded Python {}.{}", version->major, version->minor);
    if (version->major == 2)
        return refuse("Python 2 is not supported");

    m_interpreter.reset();
    m_interpreter = loadInterpreter(m_pythonPath.string(), version->major, version->minor, m_pythonExecutable, m_venvName);
    if (!m_interpreter)
        return refuse("Could not initialize interpreter. Please make sure that the Python settings are configured correctly.");

    // An interpreter built for another Python would run against the wrong library: refused, not just warned about.
    std::string const libraryVersion = std::to_string(version->major) + "." + std::to_string(version->minor);
    // Compared as text made of major and minor only: a library reporting "3.12.4" becomes "3.12",
    // and the interpreter must answer exactly that.
    if (std::string const interpreterVersion = m_interpreter->pythonVersion(); interpreterVersion != libraryVersion)
    {
        // Dropped before returning, so that init() sees no interpreter and the mismatched one
        // cannot be used.
        m_interpreter.reset();
        return refuse(fmt::format("The interpreter version does not seem to match the loaded Python version. Interpreter: {}, library: {}.",
                                  interpreterVersion, libraryVersion));
    }
    return SetUp;
}

int PythonPlugin::refuse(std::string const& problem, int status)
{
    Log::error(logCategory, "{}", problem);
    return status;
}

// A folder given to the constructor is used as it is. Otherwise a library at
// "/opt/app/lib/libOmbrelixPython.so" leads to "/opt/app/lib/python".
std::unique_ptr<PythonInterpreterInterface> PythonPlugin::loadInterpreter(std::string const& libraryPath, int major, int minor,
                                                                          std::optional<std::string> executable, std::string venvName)
{
    std::string folder = m_interpreterPluginDirectory;
    if (folder.empty())
    {
        std::string const library = Platform::libraryPath("OmbrelixPython");
        if (library.empty())
            throw std::runtime_error("Could not locate plugin directory");
        folder = (Filesystem::Path(library).parentDirectory() / "python").string();
    }
    return loadInterpreterPlugin(folder, libraryPath, major, minor, executable, venvName);
}

void PythonPlugin::setApplicationController(ApplicationController& controller)
{
    if (!m_interpreter)
        return;
    // Comes before the start-up script, so the script already runs with the controller in place.
    m_interpreter->setApplicationController(controller);
    try
    {
        PythonSettings settings;
        std::string const script = settings.startupScript;
        if (script.empty())
            return;
        Log::debug(logCategory, "Running startup script {}", script);
        m_interpreter->runFile(script);
    }
    catch (std::runtime_error const& e)
    {
        // A failing script is only logged; the interpreter stays available.
        Log::error(logCategory, "Python startup script failed:\n{}", e.what());
    }
}

}    // namespace Ombrelix
