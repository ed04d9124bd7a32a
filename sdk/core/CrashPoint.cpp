/*
 * Lets a test interrupt the program at a named step. Every passage first runs the installed hook,
 * then checks one environment variable for a kill and another for a stall. The hook is shared by
 * all threads under one mutex; passage counts are kept per variable and point under a second one.
 */
#include "sdk/core/CrashPoint.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace Ombrelix::Utils {

namespace {

std::mutex hookMutex;
std::function<void(char const*)> currentHook;

/// Whether the environment variable `variable` names this passage of the point `name`.
bool namedBy(char const* variable, char const* name)
{
    char const* wanted = std::getenv(variable);
    if (!wanted || !*wanted)
        return false;
    std::string const target(wanted);
    std::string const point(name);
    std::size_t const hash = target.rfind('#');
    std::string const targetName = hash == std::string::npos ? target : target.substr(0, hash);
    if (targetName != point)
        return false;
    int const passage = hash == std::string::npos ? 1 : std::atoi(target.c_str() + hash + 1);
    static std::mutex mutex;
    static std::map<std::string, std::map<std::string, int>> passages;
    std::lock_guard<std::mutex> lock(mutex);
    // Passages count only while the variable names this point: with "save#3" the third one matches
    // and the fourth does not.
    return ++passages[variable][point] == passage;
}

}    // namespace

void crashPoint(char const* name)
{
    std::function<void(char const*)> hook;
    {
        // Calling a copy outside the lock lets a hook replace itself without deadlocking.
        std::lock_guard<std::mutex> lock(hookMutex);
        hook = currentHook;
    }
    if (hook)
        hook(name);
    if (namedBy("OMBRELIX_CRASH_POINT", name))
        std::raise(SIGKILL);
    if (namedBy("OMBRELIX_STALL_POINT", name))
        std::this_thread::sleep_for(std::chrono::minutes(1));
}

void setCrashPointHook(std::function<void(char const* name)> hook)
{
    std::lock_guard<std::mutex> lock(hookMutex);
    currentHook = std::move(hook);
}

}    // namespace Ombrelix::Utils
