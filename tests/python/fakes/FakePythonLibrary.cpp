// Answers the two questions the Python plug-in asks a Python library. FAKE_PYTHON_VERSION sets the version text
// (unset: "3.11.4 (fake)", empty: none); FAKE_PYTHON_INITIALIZED, when set, makes Python count as running.
#include <cstdlib>

extern "C" {

__attribute__((visibility("default"))) int Py_IsInitialized()
{
    return std::getenv("FAKE_PYTHON_INITIALIZED") ? 1 : 0;
}

__attribute__((visibility("default"))) char const* Py_GetVersion()
{
    char const* version = std::getenv("FAKE_PYTHON_VERSION");
    if (!version)
        return "3.11.4 (fake)";
    return *version ? version : nullptr;
}
}
