#pragma once

// The live Python of a test program, set up once per process: a virtual environment of the system Python with the
// application's package installed from a copy (no index), the Python plug-in loaded and the bridge created.

#include "app/PythonSetup.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Platform.h"
#include "sdk/plugin/PluginManager.h"
#include "tests/python/PythonTestSupport.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <string>
#include <vector>

namespace Ombrelix::TestSupport {

class LivePython
{
public:
    static LivePython const& get()
    {
        static LivePython const python;
        return python;
    }

    /// A folder that lives as long as the process, holding the environment.
    QString folder() const { return m_dir.path(); }

    std::string venv;
    /// What went wrong while setting up; empty when Python is ready.
    std::string failure;
    /// The warnings and errors logged while Python started.
    std::vector<std::string> startProblems;

private:
    LivePython()
    {
        QString const environment = m_dir.path() + "/venv";
        QString const package = m_dir.path() + "/ombrelix-sdk-dadoru";
        // numpy and packaging come from the system; the package is installed from a copy, without any index.
        for (auto const& [program, arguments] :
             {std::pair<QString, QStringList>{SYSTEM_PYTHON, {"-m", "venv", "--system-site-packages", environment}},
              std::pair<QString, QStringList>{"cp", {"-r", sourceDir() + "/python/package/ombrelix-sdk-dadoru", package}},
              std::pair<QString, QStringList>{environment + "/bin/python3", {"-m", "pip", "install", "-q", "--no-index", "--no-build-isolation", package}}})
            if (ProcessResult const result = runProcess(program, arguments); result.exitCode != 0)
            {
                failure = program.toStdString() + ": " + result.output;
                return;
            }
        venv = environment.toStdString();
        setenv("VIRTUAL_ENV", venv.c_str(), 1);
        if (!GlobalSettings::init("OmbrelixTest", "PythonStartup"))
        {
            failure = "no global settings";
            return;
        }
        LogCapture const log;
        if (Utils::Expected<PluginBase*> loaded = PluginManager::get().load(Platform::libraryPath("OmbrelixPython")); !loaded)
        {
            failure = loaded.error();
            return;
        }
        Dadoru::setUpPython();
        startProblems = log.atLeast(Log::Warning);
    }

    QTemporaryDir m_dir;
};

}    // namespace Ombrelix::TestSupport
