#pragma once
// Benchmarks of multi-threaded work run with the OpenMP settings of the application, whose launcher makes idle
// threads sleep (app/launcher/Launcher.cpp). OpenMP reads them only when its library is loaded, so the program
// starts itself once more with them. A policy the user set stays.
#include <cstdlib>

#include <unistd.h>

namespace BenchEnvironment {

/// Call first in main(): returns only once the OpenMP waiting policy is set (or when the program cannot restart).
inline void runAsTheApplication(char** argv)
{
    if (std::getenv("OMP_WAIT_POLICY"))
        return;
    setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    execv("/proc/self/exe", argv);
}

}    // namespace BenchEnvironment
