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

/// The size of the processor's huge pages that large blocks are aligned to.
constexpr std::size_t hugePageSize = std::size_t(2) << 20;
/// Blocks of at least this size get huge pages.
constexpr std::size_t hugePageThreshold = std::size_t(4) << 20;
/// Zeroed blocks of at least this size are fresh pages of the kernel, which hands them out zeroed: nothing is
/// written to them, so a page that the owner never writes is never touched (no page fault, no memory).
constexpr std::size_t freshZerosThreshold = std::size_t(128) << 10;

/// Uninitialised bytes; null when the memory cannot be had.
void* allocate(std::size_t size) noexcept;
void release(void* block) noexcept;

/// Asks for huge pages behind the whole 2 MiB pieces of memory that is not touched yet (a large vector just
/// reserved, say), so that its first touch costs a page fault per 2 MiB instead of per 4 KiB. Only a hint.
void adviseHugePages(void* block, std::size_t size) noexcept;

/// Gives the whole pages within `size` bytes from `begin` back to the system while the block stays allocated: for a
/// block whose content has been copied elsewhere piece by piece, so that it and the copies are not held at once.
/// The bytes read as zeros afterwards.
void discard(void* begin, std::size_t size) noexcept;

/// Zeroed bytes; null when the memory cannot be had. They go back through `releaseZeros` with the same size.
void* allocateZeros(std::size_t size) noexcept;
void releaseZeros(void* block, std::size_t size) noexcept;

}    // namespace LargeMemory

/// Bytes taken from `LargeMemory`: left uninitialised, for data that is about to be overwritten whole (a file read
/// into memory), or zeroed; or memory shared with another process (a reader process decodes into it, its caller maps
/// the same pages).
class RawBuffer
{
public:
    RawBuffer() = default;
    /// Uninitialised bytes. Throws std::bad_alloc when the memory cannot be had.
    explicit RawBuffer(std::size_t size);
    /// Zeroed bytes. Throws std::bad_alloc when the memory cannot be had.
    static RawBuffer zeros(std::size_t size);
    /// Zeroed bytes in a memory file that another process can map (`sharedDescriptor`, passed over a socket).
    /// Throws std::bad_alloc when the memory cannot be had.
    static RawBuffer shared(std::size_t size);
    /// `size` bytes from `offset` of the memory file `descriptor`, mapped privately: no copy, and a page is copied
    /// only when it is written, so nothing is ever written to the file. The descriptor may be closed afterwards.
    /// Throws std::bad_alloc when they cannot be mapped.
    static RawBuffer mapPrivate(int descriptor, std::size_t offset, std::size_t size);
    RawBuffer(RawBuffer&& other) noexcept;
    RawBuffer& operator=(RawBuffer&& other) noexcept;
    RawBuffer(RawBuffer const&) = delete;
    RawBuffer& operator=(RawBuffer const&) = delete;
    ~RawBuffer();

    char* data() { return m_data; }
    char const* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    /// The memory file of a block made by `shared`, else -1; it stays open as long as the block.
    int sharedDescriptor() const { return m_descriptor; }
    /// Of a block made by `shared`, once its bytes are final: seals its memory file against any change of its size
    /// or bytes, so that a process it is handed to need not trust this one, and maps it here read-only (writing to
    /// `data()` afterwards faults). Throws std::runtime_error when the system refuses.
    void seal();

private:
    enum class Kind
    {
        Heap,
        Zeros,
        Mapping,
    };

    RawBuffer(char* data, std::size_t size, Kind kind);
    void release() noexcept;

    char* m_data = nullptr;
    std::size_t m_size = 0;
    Kind m_kind = Kind::Heap;
    /// Of a mapping: its start and length (the data may begin inside its first page) and the memory file, if ours.
    void* m_mapping = nullptr;
    std::size_t m_mappingLength = 0;
    int m_descriptor = -1;
};

}    // namespace Ombrelix
