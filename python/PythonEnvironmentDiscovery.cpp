#include "python/PythonSettings.h"

#include "sdk/core/Platform.h"
#include "sdk/core/String.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace Ombrelix {

namespace {

bool isExecutableFile(std::string const& path)
{
    struct stat status{};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

}    // namespace

void PythonSettings::autoDetectPythonEnvironments()
{
    std::vector<std::string> found;
    auto const offer = [&found](std::string const& interpreter) {
        if (isExecutableFile(interpreter) && std::find(found.begin(), found.end(), interpreter) == found.end())
            found.push_back(interpreter);
    };
    // The virtual environment the program was started in, then the interpreters on the search path, newest Python
    // first. Only interpreters: each names the library it runs on, and an environment's packages come with it.
    if (std::string const virtualEnvironment = Platform::getEnvironmentVariable("VIRTUAL_ENV"); !virtualEnvironment.empty())
        offer(virtualEnvironment + "/bin/python3");
    std::vector<std::string> const folders = String::split(Platform::getEnvironmentVariable("PATH"), ":");
    for (int minor = 14; minor >= 10; --minor)
        for (std::string const& folder : folders)
            if (!folder.empty() && folder.front() == '/')
            {
                std::string const interpreter = folder + "/python3." + std::to_string(minor);
                if (isExecutableFile(interpreter))
                {
                    offer(interpreter);
                    break;
                }
            }

    // Only listed: an environment found on this machine is no choice of the user.
    setEnvironmentsList(found);
}

}    // namespace Ombrelix
