#include "sdk/core/CrashPoint.h"

#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace Ombrelix::Utils {

void crashPoint(char const* name)
{
    char const* wanted = std::getenv("OMBRELIX_CRASH_POINT");
    if (!wanted || !*wanted)
        return;
    std::string const target(wanted);
    std::string const point(name);
    std::size_t const hash = target.rfind('#');
    std::string const targetName = hash == std::string::npos ? target : target.substr(0, hash);
    if (targetName != point)
        return;
    int const passage = hash == std::string::npos ? 1 : std::atoi(target.c_str() + hash + 1);
    static std::mutex mutex;
    static std::map<std::string, int> passages;
    std::lock_guard<std::mutex> lock(mutex);
    if (++passages[point] == passage)
        std::raise(SIGKILL);
}

}    // namespace Ombrelix::Utils
