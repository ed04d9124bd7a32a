// The launcher loads the application library at run time rather than linking it: OpenMP reads its settings from the
// environment when its library is loaded, before any main() runs, so the waiting policy has to be set first.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    // Idle OpenMP threads sleep instead of spinning: on a machine busy with other work, threads spinning at a barrier
    // take the cores that the working ones need. A policy the user set stays.
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    void* application = dlopen("libQuorbel.so", RTLD_NOW | RTLD_GLOBAL);
    if (!application)
    {
        std::fprintf(stderr, "Ombrelix Dadoru could not load its application library: %s\n", dlerror());
        return 1;
    }
    using Start = int (*)(int, char**);
    auto const start = reinterpret_cast<Start>(dlsym(application, "start"));
    if (!start)
    {
        std::fprintf(stderr, "Ombrelix Dadoru could not start: %s\n", dlerror());
        return 1;
    }
    return start(argc, argv);
}
