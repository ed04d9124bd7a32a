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
