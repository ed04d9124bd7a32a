#pragma once

#include <hdf5.h>

#include <utility>

namespace Ombrelix::IO {

/// An HDF5 identifier, closed with the object.
class Hdf5Handle
{
public:
    Hdf5Handle(hid_t id, herr_t (*close)(hid_t)) : m_id(id), m_close(close) {}
    Hdf5Handle(Hdf5Handle&& other) noexcept : m_id(std::exchange(other.m_id, -1)), m_close(other.m_close) {}
    Hdf5Handle(Hdf5Handle const&) = delete;
    Hdf5Handle& operator=(Hdf5Handle const&) = delete;
    ~Hdf5Handle()
    {
        if (m_id >= 0)
            m_close(m_id);
    }
    hid_t get() const { return m_id; }
    explicit operator bool() const { return m_id >= 0; }

private:
    hid_t m_id;
    herr_t (*m_close)(hid_t);
};

/// Keeps the HDF5 library from printing its error stack while it lives: the reasons are given by the callers.
class QuietHdf5Errors
{
public:
    QuietHdf5Errors()
    {
        H5Eget_auto2(H5E_DEFAULT, &m_printer, &m_printerData);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    QuietHdf5Errors(QuietHdf5Errors const&) = delete;
    QuietHdf5Errors& operator=(QuietHdf5Errors const&) = delete;
    ~QuietHdf5Errors() { H5Eset_auto2(H5E_DEFAULT, m_printer, m_printerData); }

private:
    H5E_auto2_t m_printer = nullptr;
    void* m_printerData = nullptr;
};

}    // namespace Ombrelix::IO
