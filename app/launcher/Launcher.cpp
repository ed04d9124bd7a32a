// The launcher loads the application library at run time rather than linking it: OpenMP reads its settings from the
// environment when its library is loaded, before any main() runs, so the waiting policy has to be set first.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool exists(std::string const& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0;
}

/// Run from a build folder (bin/ beside CMakeCache.txt), the Python environment that scripts/setup prepared there is
/// the one the application's Python package is installed in; the Python plug-in takes it when the user has chosen
/// none.
void offerBuildPythonEnvironment()
{
    char executable[PATH_MAX];
    ssize_t const length = readlink("/proc/self/exe", executable, sizeof executable - 1);
    if (length <= 0)
        return;
    std::string const path(executable, std::size_t(length));
    std::string const build = path.substr(0, path.rfind('/')) + "/..";
    std::string const environment = build + "/python-env";
    if (exists(build + "/CMakeCache.txt") && exists(environment + "/bin/python3"))
        setenv("OMBRELIX_BUILD_PYTHON_ENV", environment.c_str(), 0);
}

}    // namespace

int main(int argc, char** argv)
{
    // Idle OpenMP threads sleep instead of spinning: on a machine busy with other work, threads spinning at a barrier
    // take the cores that the working ones need. A policy the user set stays.
    setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
    offerBuildPythonEnvironment();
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
