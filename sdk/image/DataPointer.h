#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/Data.h"

#include <memory>
#include <type_traits>

namespace Ombrelix {

/// A pointer to a data item held by someone else (a dataset's image or label map, a related image) that turns null
/// when the item is destroyed, so that a widget or tool keeping it across a dataset switch, a reloaded layer or a
/// lock change finds it gone instead of reading freed memory. It owns nothing. Used on the thread that destroys the
/// item (the window's).
template <class T>
class DataPointer
{
    static_assert(std::is_base_of_v<Data, T>, "a DataPointer watches a data item");

public:
    DataPointer() = default;
    DataPointer(T* item) { reset(item); }
    DataPointer(DataPointer const& other) { reset(other.m_item); }
    DataPointer& operator=(DataPointer const& other)
    {
        reset(other.m_item);
        return *this;
    }
    DataPointer& operator=(T* item)
    {
        reset(item);
        return *this;
    }
    ~DataPointer() { reset(nullptr); }

    T* get() const { return m_item; }
    T* operator->() const { return m_item; }
    T& operator*() const { return *m_item; }
    operator T*() const { return m_item; }

    void reset(T* item)
    {
        if (item == m_item)
            return;
        if (m_watch)
            m_watch->disconnect();
        m_watch.reset();
        m_item = item;
        if (m_item)
            m_watch = m_item->destroyed.connect([this](Data const*) {
                m_item = nullptr;
                m_watch.reset();
            });
    }

private:
    T* m_item = nullptr;
    std::shared_ptr<SignalConnection> m_watch;
};

}    // namespace Ombrelix
