#pragma once

// Small helpers over the CPython C API for the interpreter plug-in and the bridge library.

#include <Python.h>

#include <string>
#include <utility>

namespace Ombrelix::CPython {

/// Owns one reference to a Python object.
class Ref
{
public:
    Ref() = default;
    /// Takes over a new reference (may be null).
    explicit Ref(PyObject* object) : m_object(object) {}
    ~Ref() { Py_XDECREF(m_object); }
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref&& other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    Ref(Ref const&) = delete;
    Ref& operator=(Ref const&) = delete;

    /// Adds a reference to a borrowed object.
    static Ref borrow(PyObject* object)
    {
        Py_XINCREF(object);
        return Ref(object);
    }

    PyObject* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    /// Gives up the reference without releasing it (for objects that must outlive a finished interpreter).
    PyObject* release() { return std::exchange(m_object, nullptr); }
    void reset() { Ref().swap(*this); }
    void swap(Ref& other) noexcept { std::swap(m_object, other.m_object); }

private:
    PyObject* m_object = nullptr;
};

/// Holds the global interpreter lock for the calling thread; nests.
class GilLock
{
public:
    GilLock() : m_state(PyGILState_Ensure()) {}
    ~GilLock() { PyGILState_Release(m_state); }
    GilLock(GilLock const&) = delete;
    GilLock& operator=(GilLock const&) = delete;

private:
    PyGILState_STATE m_state;
};

/// The pending Python error as text, which clears it: "Type: message", then "At:" and one line per traceback entry
/// ("  file(line): function"), innermost last. Needs the lock.
std::string takeErrorText();
/// Throws the pending Python error as `std::runtime_error`. Needs the lock.
[[noreturn]] void throwError();

/// "major.minor" of a Python version text such as Py_GetVersion() gives ("3.11.2 (main, ...)"); empty when the text
/// holds no version.
std::string majorMinor(char const* versionText);
/// "major.minor" of the Python headers this code was built with.
std::string builtVersion();
/// Throws `std::runtime_error` when the Python library in the process is of another major or minor version than
/// the headers `component` was built with.
void requireLibraryVersion(std::string const& component);

}    // namespace Ombrelix::CPython
