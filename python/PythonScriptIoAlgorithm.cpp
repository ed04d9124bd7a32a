/*
 * Runs a Python script file as an input algorithm and offers it to the host through two factories.
 * compute() asks the plug-in manager for the interpreter at each run and holds none itself, so an
 * instance can exist while Python is off. Around the run it compares the process's numeric locale
 * and restores it if the script changed it.
 */
#include "python/PythonScriptIoAlgorithm.h"

#include "python/PythonPlugin.h"
#include "sdk/core/Log.h"
#include "sdk/image/DataList.h"
#include "sdk/plugin/AlgorithmControllers.h"
#include "sdk/plugin/PluginManager.h"

#include <clocale>
#include <exception>

namespace Ombrelix {

namespace {

// A null argument only queries. The name is copied at once because a later setlocale() call may
// overwrite the returned text.
std::string numericLocale()
{
    char const* name = std::setlocale(LC_NUMERIC, nullptr);
    return name ? name : "";
}

}    // namespace

PythonScriptIoAlgorithm::PythonScriptIoAlgorithm() : IoAlgorithm(IoMode::Input, File) {}

bool PythonScriptIoAlgorithm::createCompatible(DataList const& data, Algorithm** out)
{
    if (!data.empty())
        return false;
    if (out)
        *out = new PythonScriptIoAlgorithm();
    return true;
}

std::vector<std::string> PythonScriptIoAlgorithm::supportedFileExtensions() const
{
    return {"py"};
}

void PythonScriptIoAlgorithm::compute()
{
    std::string const localeBefore = numericLocale();
    // Error is the starting point, so a missing interpreter or an exception needs no status of its
    // own; only a finished script reaches Success.
    setStatus(Error);
    if (ioMode() == IoMode::Input)
    {
        auto const* plugin = PluginManager::get().loadedPlugin<PythonPlugin>();
        PythonInterpreterInterface* interpreter = plugin ? plugin->interpreter() : nullptr;
        if (!interpreter)
            Log::error("Python", "Python is not available");
        else
        {
            try
            {
                interpreter->runFile(std::string(location()));
                setStatus(Success);
            }
            catch (std::exception const& e)
            {
                Log::error("Python", "{}", e.what());
            }
            catch (...)
            {
                Log::error("Python", "The script {} failed with an unknown error", location());
            }
        }
    }

    std::string const localeAfter = numericLocale();
    if (localeAfter != localeBefore)
    {
        // Number parsing and printing all over the process depend on it, algorithm parameters among them.
        std::setlocale(LC_NUMERIC, localeBefore.c_str());
        Log::warn("",
                  "The Python script has changed the locale 'LC_NUMERIC' from '{}' to '{}'\n"
                  "You may want to 'import locale' and execute 'locale.setlocale(locale.LC_NUMERIC, 'C')' in your python script\n"
                  "A changed locale might ruin algorithm parameters. It has been set back to '{}'.",
                  localeBefore, localeAfter, localeBefore);
    }
}

PythonScriptIoAlgorithmFactory::PythonScriptIoAlgorithmFactory() : AlgorithmFactory("PYTHON")
{
    registerAlgorithm<PythonScriptIoAlgorithm>("PythonScriptIo", "IO;Python Script", 0);
}

PythonScriptIoAlgorithmControllerFactory::PythonScriptIoAlgorithmControllerFactory() : AlgorithmControllerFactory("PYTHON") {}

std::unique_ptr<AlgorithmController> PythonScriptIoAlgorithmControllerFactory::create(Algorithm* algorithm) const
{
    // The cast gives null for a null pointer as well as for other algorithms, so both end without
    // a controller.
    if (auto* script = dynamic_cast<PythonScriptIoAlgorithm*>(algorithm))
        return std::make_unique<IoController>(script, false, true);
    return nullptr;
}

}    // namespace Ombrelix
