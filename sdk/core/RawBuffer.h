#pragma once

#include <cstddef>
#include <new>
#include <utility>

namespace Ombrelix {

/// Memory for large blocks that are about to be overwritten whole.
///
/// Large blocks are aligned to 2 MiB and asked to be backed by transparent huge pages: first touching fresh memory
/// costs one page fault per page, and with 4 KiB pages that dominates copying tens of megabytes into it.
namespace LargeMemory {

/// Blocks of at least this size get huge pages.
constexpr std::size_t hugePageThreshold = std::size_t(4) << 20;

/// Uninitialised bytes; null when the memory cannot be had.
void* allocate(std::size_t size) noexcept;
void release(void* block) noexcept;

}    // namespace LargeMemory

/// An allocator for containers of plain values that leaves new elements uninitialised (`resize` does not zero-fill)
/// and takes large blocks from `LargeMemory`.
template <class T>
class UninitializedAllocator
{
public:
    using value_type = T;

    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(UninitializedAllocator<U> const&) noexcept
    {
    }

    T* allocate(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        void* block = LargeMemory::allocate(count * sizeof(T));
        if (!block)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept { LargeMemory::release(block); }

    template <class U>
    void construct(U* place) noexcept
    {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args)
    {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }

    template <class U>
    friend bool operator==(UninitializedAllocator const&, UninitializedAllocator<U> const&) noexcept
    {
        return true;
    }
    template <class U>
    friend bool operator!=(UninitializedAllocator const&, UninitializedAllocator<U> const&) noexcept
    {
        return false;
    }
};

/// Bytes left uninitialised, for data that is about to be overwritten whole (a file read into memory), taken from
/// `LargeMemory`.
class RawBuffer
{
public:
    RawBuffer() = default;
    /// Throws std::bad_alloc when the memory cannot be had.
    explicit RawBuffer(std::size_t size);
    RawBuffer(RawBuffer&& other) noexcept;
    RawBuffer& operator=(RawBuffer&& other) noexcept;
    RawBuffer(RawBuffer const&) = delete;
    RawBuffer& operator=(RawBuffer const&) = delete;
    ~RawBuffer();

    char* data() { return m_data; }
    char const* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
};

}    // namespace Ombrelix
