#include "sdk/core/RawBuffer.h"

#include <cstdlib>
#include <new>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Ombrelix {

namespace LargeMemory {

void* allocate(std::size_t size) noexcept
{
    if (size < hugePageThreshold)
        return std::malloc(size == 0 ? 1 : size);
    constexpr std::size_t hugePageSize = std::size_t(2) << 20;
    std::size_t const rounded = (size + hugePageSize - 1) / hugePageSize * hugePageSize;
    void* block = std::aligned_alloc(hugePageSize, rounded);
#if defined(MADV_HUGEPAGE)
    // Only a hint: where the kernel keeps huge pages off, the block is ordinary memory.
    if (block)
        madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}

void release(void* block) noexcept
{
    std::free(block);
}

}    // namespace LargeMemory

RawBuffer::RawBuffer(std::size_t size) : m_data(static_cast<char*>(LargeMemory::allocate(size))), m_size(size)
{
    if (!m_data)
        throw std::bad_alloc();
}

RawBuffer::RawBuffer(RawBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0))
{
}

RawBuffer& RawBuffer::operator=(RawBuffer&& other) noexcept
{
    if (this != &other)
    {
        LargeMemory::release(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

RawBuffer::~RawBuffer()
{
    LargeMemory::release(m_data);
}

}    // namespace Ombrelix
