#include "sdk/image/ZeroVoxels.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>

namespace Ombrelix {

namespace {

constexpr std::size_t page = 4096;

/// Bytes or-ed together, so that the loop vectorises.
bool bytesAreZero(unsigned char const* bytes, std::size_t length)
{
    unsigned char any = 0;
    for (std::size_t i = 0; i < length; ++i)
        any |= bytes[i];
    return any == 0;
}

/// `copyOverZeros` of the bytes from `begin` to `end`.
void copyRangeOverZeros(char* target, char const* source, std::size_t begin, std::size_t end)
{
    for (; begin < end; begin += page)
    {
        std::size_t const length = std::min(page, end - begin);
        if (!bytesAreZero(reinterpret_cast<unsigned char const*>(source + begin), length))
            std::memcpy(target + begin, source + begin, length);
    }
}

}    // namespace

bool voxelsAreAllZero(MemImage const& image)
{
    // Page by page, so that the check stops soon after a byte that is not 0.
    auto const* bytes = static_cast<unsigned char const*>(image.data());
    std::size_t const size = image.byteSize();
    for (std::size_t begin = 0; begin < size; begin += page)
        if (!bytesAreZero(bytes + begin, std::min(page, size - begin)))
            return false;
    return true;
}

void copyOverZeros(char* target, char const* source, std::size_t size)
{
    // A large copy goes in pieces over several threads: most of its time is the kernel handing out and clearing the
    // target's fresh pages, which threads do side by side.
    constexpr std::size_t piece = std::size_t(2) << 20;
    std::int64_t const pieces = std::int64_t((size + piece - 1) / piece);
#pragma omp parallel for schedule(dynamic) if (pieces > 4)
    for (std::int64_t p = 0; p < pieces; ++p)
        copyRangeOverZeros(target, source, std::size_t(p) * piece, std::min(size, std::size_t(p + 1) * piece));
}

VoxelCopyJob::VoxelCopyJob(SharedImage& frame) : m_source(frame.sharedMem())
{
    frame.holdWritesUntil(m_taken.get_future().share());
}

VoxelCopyJob::~VoxelCopyJob()
{
    if (m_source && !m_done)
        m_taken.set_value();
}

RawBuffer VoxelCopyJob::take()
{
    // The frame's writers go on once the bytes are copied, or once the copy has failed.
    struct Release
    {
        VoxelCopyJob& job;
        ~Release()
        {
            job.m_done = true;
            job.m_taken.set_value();
        }
    } const release{*this};
    RawBuffer bytes = RawBuffer::zeros(m_source->byteSize());
    copyRangeOverZeros(bytes.data(), static_cast<char const*>(m_source->data()), 0, bytes.size());
    return bytes;
}

std::future<RawBuffer> copyVoxelsInBackground(SharedImage& frame)
{
    std::packaged_task<RawBuffer(VoxelCopyJob&)> copy([](VoxelCopyJob& job) { return job.take(); });
    std::future<RawBuffer> copied = copy.get_future();
    // One thread, not a team: the point is to leave the calling thread free, and a team would compete with it.
    std::thread([job = VoxelCopyJob(frame), copy = std::move(copy)]() mutable { copy(job); }).detach();
    return copied;
}

}    // namespace Ombrelix
