#include "sdk/core/RawBuffer.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#if defined(__linux__)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Ombrelix {

namespace LargeMemory {

namespace {

std::size_t roundUpTo(std::size_t size, std::size_t step)
{
    return (size + step - 1) / step * step;
}

#if defined(__linux__)
// The length of the mapping that holds a fresh zeroed block.
std::size_t freshMappingLength(std::size_t size)
{
    return roundUpTo(size, size >= hugePageThreshold ? hugePageSize : std::size_t(sysconf(_SC_PAGESIZE)));
}

/// Gives `advice` for the whole pages of `page` bytes that lie within the block.
void adviseWholePages(void* block, std::size_t size, std::size_t page, int advice) noexcept
{
    auto const start = reinterpret_cast<std::uintptr_t>(block);
    std::uintptr_t const first = roundUpTo(start, page), end = (start + size) / page * page;
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, advice);
}

void* mapFreshZeros(std::size_t size) noexcept
{
    std::size_t const length = freshMappingLength(size);
    if (size < hugePageThreshold)
    {
        void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : block;
    }
    // A huge page more than needed, then the ends that lie outside the 2 MiB-aligned block are given back.
    void* mapped = mmap(nullptr, length + hugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto const start = reinterpret_cast<std::uintptr_t>(mapped);
    std::uintptr_t const aligned = roundUpTo(start, hugePageSize);
    if (aligned > start)
        munmap(mapped, aligned - start);
    if (std::uintptr_t const tail = start + hugePageSize - aligned; tail > 0)
        munmap(reinterpret_cast<void*>(aligned + length), tail);
    auto* block = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
    madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}
#endif

}    // namespace

void* allocate(std::size_t size) noexcept
{
    if (size < hugePageThreshold)
        return std::malloc(size == 0 ? 1 : size);
    std::size_t const rounded = roundUpTo(size, hugePageSize);
    void* block = std::aligned_alloc(hugePageSize, rounded);
#if defined(MADV_HUGEPAGE)
    // Only a hint: where the kernel keeps huge pages off, the block is ordinary memory.
    if (block)
        madvise(block, rounded, MADV_HUGEPAGE);
#endif
    return block;
}

void adviseHugePages(void* block, std::size_t size) noexcept
{
#if defined(MADV_HUGEPAGE)
    adviseWholePages(block, size, hugePageSize, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

void discard(void* begin, std::size_t size) noexcept
{
#if defined(__linux__)
    adviseWholePages(begin, size, std::size_t(sysconf(_SC_PAGESIZE)), MADV_DONTNEED);
#else
    (void)begin;
    (void)size;
#endif
}

void release(void* block) noexcept
{
    std::free(block);
}

void* allocateZeros(std::size_t size) noexcept
{
#if defined(__linux__)
    // Freed memory that the heap hands out again must be cleared, fresh pages need not be.
    if (size >= freshZerosThreshold)
        return mapFreshZeros(size);
#endif
    return std::calloc(size == 0 ? 1 : size, 1);
}

void releaseZeros(void* block, std::size_t size) noexcept
{
    if (!block)
        return;
#if defined(__linux__)
    if (size >= freshZerosThreshold)
    {
        munmap(block, freshMappingLength(size));
        return;
    }
#endif
    std::free(block);
}

}    // namespace LargeMemory

RawBuffer::RawBuffer(std::size_t size) : m_data(static_cast<char*>(LargeMemory::allocate(size))), m_size(size)
{
    if (!m_data)
        throw std::bad_alloc();
}

RawBuffer::RawBuffer(char* data, std::size_t size, Kind kind) : m_data(data), m_size(size), m_kind(kind) {}

RawBuffer RawBuffer::zeros(std::size_t size)
{
    auto* data = static_cast<char*>(LargeMemory::allocateZeros(size));
    if (!data)
        throw std::bad_alloc();
    return RawBuffer(data, size, Kind::Zeros);
}

#if defined(__linux__)
RawBuffer RawBuffer::shared(std::size_t size)
{
    int const descriptor = ::memfd_create("ombrelix-voxels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (descriptor < 0)
        throw std::bad_alloc();
    if (::ftruncate(descriptor, off_t(size)) != 0)
    {
        ::close(descriptor);
        throw std::bad_alloc();
    }
    std::size_t const length = std::max<std::size_t>(size, 1);
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (mapping == MAP_FAILED)
    {
        ::close(descriptor);
        throw std::bad_alloc();
    }
    RawBuffer block(static_cast<char*>(mapping), size, Kind::Mapping);
    block.m_mapping = mapping;
    block.m_mappingLength = length;
    block.m_descriptor = descriptor;
    // Huge pages where the system gives them to shared memory on request; then the pages are allocated in one call:
    // faulting them in one by one costs far more. Kernels before 5.14 know no MADV_POPULATE_WRITE: they allocate the
    // file's pages and map them at once.
#if defined(MADV_HUGEPAGE)
    madvise(mapping, length, MADV_HUGEPAGE);
#endif
#if !defined(MADV_POPULATE_WRITE)
    constexpr int MADV_POPULATE_WRITE = 23;
#endif
    if (size > 0 && madvise(mapping, length, MADV_POPULATE_WRITE) != 0)
    {
        if (errno != EINVAL || ::fallocate(descriptor, 0, 0, off_t(size)) != 0)
            throw std::bad_alloc();
        madvise(mapping, length, MADV_WILLNEED);
    }
    return block;
}

RawBuffer RawBuffer::mapPrivate(int descriptor, std::size_t offset, std::size_t size)
{
    auto const page = std::size_t(sysconf(_SC_PAGESIZE));
    std::size_t const start = offset / page * page;
    std::size_t const length = std::max<std::size_t>(offset - start + size, 1);
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE, descriptor, off_t(start));
    if (mapping == MAP_FAILED)
        throw std::bad_alloc();
    // Populated for reading at once: one call instead of a page fault for every 4 KiB page that the image touches.
    // MAP_POPULATE would copy every page of a writable private mapping. Kernels before 5.14 know no
    // MADV_POPULATE_READ: they read ahead instead.
#if !defined(MADV_POPULATE_READ)
    constexpr int MADV_POPULATE_READ = 22;
#endif
    if (madvise(mapping, length, MADV_POPULATE_READ) != 0)
        madvise(mapping, length, MADV_WILLNEED);
    RawBuffer block(static_cast<char*>(mapping) + (offset - start), size, Kind::Mapping);
    block.m_mapping = mapping;
    block.m_mappingLength = length;
    return block;
}

void RawBuffer::seal()
{
    if (m_descriptor < 0)
        throw std::logic_error("only a block in a memory file can be sealed");
    // A memory file with a writable mapping cannot be sealed against writes: the block is mapped again read-only
    // first (privately: kernels before 6.7 refuse shared mappings of a file sealed so), then the other mapping goes.
    void* readOnly = mmap(nullptr, m_mappingLength, PROT_READ, MAP_PRIVATE, m_descriptor, 0);
    if (readOnly == MAP_FAILED)
        throw std::runtime_error(std::string("the memory file cannot be mapped read-only: ") + std::strerror(errno));
    munmap(m_mapping, m_mappingLength);
    m_mapping = readOnly;
    m_data = static_cast<char*>(readOnly);
    if (::fcntl(m_descriptor, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        throw std::runtime_error(std::string("the memory file cannot be sealed: ") + std::strerror(errno));
}
#endif

RawBuffer::RawBuffer(RawBuffer&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_kind(std::exchange(other.m_kind, Kind::Heap)),
      m_mapping(std::exchange(other.m_mapping, nullptr)),
      m_mappingLength(std::exchange(other.m_mappingLength, 0)),
      m_descriptor(std::exchange(other.m_descriptor, -1))
{
}

RawBuffer& RawBuffer::operator=(RawBuffer&& other) noexcept
{
    if (this != &other)
    {
        release();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_kind = std::exchange(other.m_kind, Kind::Heap);
        m_mapping = std::exchange(other.m_mapping, nullptr);
        m_mappingLength = std::exchange(other.m_mappingLength, 0);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

RawBuffer::~RawBuffer()
{
    release();
}

void RawBuffer::release() noexcept
{
    switch (m_kind)
    {
    case Kind::Heap: LargeMemory::release(m_data); break;
    case Kind::Zeros: LargeMemory::releaseZeros(m_data, m_size); break;
    case Kind::Mapping:
#if defined(__linux__)
        munmap(m_mapping, m_mappingLength);
        if (m_descriptor >= 0)
            ::close(m_descriptor);
#endif
        break;
    }
}

}    // namespace Ombrelix
