#pragma once

#include <string>

namespace Ombrelix::Platform {

/// A shared library loaded with the system's dynamic loader (dlopen), closed when the object is destroyed unless
/// it was released.
///
/// How `mode` and `flags` map onto dlopen:
/// - mode 0 (`Local`): RTLD_LOCAL, the library's symbols serve only lookups through this object;
/// - mode 1 (`Global`): RTLD_GLOBAL, its symbols also resolve the undefined symbols of libraries loaded later. The
///   Python library needs this, because Python's C extension modules expect its symbols in the global scope;
/// - flags bit 1 (`Now`): RTLD_NOW, every undefined symbol is resolved while loading; without it RTLD_LAZY, which
///   resolves functions on first call.
/// Other mode values count as `Local`; other flag bits are ignored.
class DynamicLib
{
public:
    enum Mode : int
    {
        Local = 0,
        Global = 1,
    };
    enum Flag : int
    {
        Lazy = 0,
        Now = 1,
    };

    /// Loads by path, or by bare name through the loader's search rules. Throws `std::runtime_error` with the
    /// loader's message when the library cannot be loaded.
    explicit DynamicLib(std::string const& pathOrName, int mode = Local, int flags = Lazy);
    /// The process's default symbol scope (RTLD_DEFAULT): the program and every library loaded globally. It owns
    /// nothing, so destroying it never closes a library.
    static DynamicLib defaultScope();

    ~DynamicLib();
    DynamicLib(DynamicLib&& other) noexcept;
    DynamicLib& operator=(DynamicLib&& other) noexcept;
    DynamicLib(DynamicLib const&) = delete;
    DynamicLib& operator=(DynamicLib const&) = delete;

    /// The address of a symbol, or null when the library does not define it.
    void* findSymbol(std::string const& name) const;
    /// The address of a symbol; throws `std::runtime_error` with the loader's message when it is missing.
    void* loadSymbol(std::string const& name) const;
    /// The same, typed: `loadSymbol<int(double)>("name")` gives a function pointer.
    template <class Signature>
    Signature* loadSymbol(std::string const& name) const
    {
        return reinterpret_cast<Signature*>(loadSymbol(name));
    }

    /// Gives up ownership: the library stays loaded until the process ends. Symbols cannot be looked up afterwards.
    void release();

    /// The path or name the library was loaded with; empty for the default scope.
    std::string const& path() const { return m_path; }

private:
    DynamicLib() = default;

    std::string m_path;
    void* m_handle = nullptr;    // RTLD_DEFAULT is a null handle, hence the separate states below
    bool m_owned = false;
    bool m_released = false;
};

}    // namespace Ombrelix::Platform
