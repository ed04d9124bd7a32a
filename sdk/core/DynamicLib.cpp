/*
 * Wraps a dlopen handle in a movable owner. Two flags carry its state: one says whether the handle
 * must be closed, the other whether lookups are refused. Moving hands both over and leaves the
 * source like a released object, so a library is closed by one owner only.
 */
#include "sdk/core/DynamicLib.h"

#include <dlfcn.h>

#include <stdexcept>
#include <utility>

namespace Ombrelix::Platform {

namespace {

std::string loaderError(std::string const& fallback)
{
    char const* message = dlerror();
    return message ? std::string(message) : fallback;
}

}    // namespace

DynamicLib::DynamicLib(std::string const& pathOrName, int mode, int flags) : m_path(pathOrName)
{
    int const scope = mode == Global ? RTLD_GLOBAL : RTLD_LOCAL;
    int const binding = (flags & Now) ? RTLD_NOW : RTLD_LAZY;
    // Clears an error left by an earlier call, so that the message read after a failure belongs to
    // this dlopen.
    dlerror();
    m_handle = dlopen(pathOrName.c_str(), scope | binding);
    if (!m_handle)
        throw std::runtime_error(loaderError("Could not load library " + pathOrName));
    m_owned = true;
}

DynamicLib DynamicLib::defaultScope()
{
    DynamicLib scope;
    scope.m_handle = RTLD_DEFAULT;
    return scope;
}

DynamicLib::~DynamicLib()
{
    if (m_owned)
        dlclose(m_handle);
}

DynamicLib::DynamicLib(DynamicLib&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_handle(std::exchange(other.m_handle, nullptr)),
      m_owned(std::exchange(other.m_owned, false)),
      m_released(std::exchange(other.m_released, true))
{
}

DynamicLib& DynamicLib::operator=(DynamicLib&& other) noexcept
{
    if (this != &other)
    {
        if (m_owned)
            dlclose(m_handle);
        m_path = std::move(other.m_path);
        m_handle = std::exchange(other.m_handle, nullptr);
        m_owned = std::exchange(other.m_owned, false);
        m_released = std::exchange(other.m_released, true);
    }
    return *this;
}

void* DynamicLib::findSymbol(std::string const& name) const
{
    // The flag has to be tested, not the handle: dlsym would take the null handle of a released
    // object for RTLD_DEFAULT and search the global scope.
    if (m_released)
        return nullptr;
    return dlsym(m_handle, name.c_str());
}

void* DynamicLib::loadSymbol(std::string const& name) const
{
    if (m_released)
        throw std::runtime_error("Cannot look up " + name + " in " + m_path + ": the library was released");
    // A stale message would make a symbol that was found look missing below.
    dlerror();
    void* const symbol = dlsym(m_handle, name.c_str());
    // A symbol may legitimately have the address null; only dlerror tells a missing one apart.
    if (char const* message = dlerror())
        throw std::runtime_error(message);
    return symbol;
}

void DynamicLib::release()
{
    m_handle = nullptr;
    m_owned = false;
    m_released = true;
}

}    // namespace Ombrelix::Platform
