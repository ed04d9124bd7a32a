#pragma once

#include "sdk/core/RawBuffer.h"

#include <cstddef>
#include <future>
#include <memory>

namespace Ombrelix {

class MemImage;
class SharedImage;

/// Whether every byte of the image's voxels is 0, read now (`SharedImage::isAllZero` keeps the answer until the
/// voxels change).
bool voxelsAreAllZero(MemImage const& image);

/// Copies `size` bytes into memory that holds zeros already (fresh pages, `RawBuffer::zeros`), leaving out the pages
/// of the source that hold only zeros: the target's pages there are never touched, so the copy of a mostly empty
/// label map takes memory only where the map is painted. Every page of the source is read, though, and where the kernel
/// maps no shared zero page, reading a page that was never written costs memory too: a source known to hold only
/// zeros is better not copied at all.
void copyOverZeros(char* target, char const* source, std::size_t size);

/// A copy of a frame's voxels as they are when the job is made, to be taken on another thread into fresh zeroed memory
/// as `copyOverZeros` takes it, so that the thread that made the job goes on at once. Until the copy is taken (or the
/// job dropped), changes to the frame wait for it (`SharedImage::holdWritesUntil`); the job shares the voxels it reads,
/// so the copy stays whole when the frame or its set goes meanwhile.
class VoxelCopyJob
{
public:
    explicit VoxelCopyJob(SharedImage& frame);
    VoxelCopyJob(VoxelCopyJob&&) = default;
    VoxelCopyJob& operator=(VoxelCopyJob&&) = delete;
    VoxelCopyJob(VoxelCopyJob const&) = delete;
    VoxelCopyJob& operator=(VoxelCopyJob const&) = delete;
    /// Lets changes to the frame go on when the copy was never taken.
    ~VoxelCopyJob();

    /// Takes the copy (once). Throws std::bad_alloc when the memory cannot be had.
    RawBuffer take();

private:
    std::shared_ptr<MemImage const> m_source;
    std::promise<void> m_taken;
    bool m_done = false;
};

/// Takes a `VoxelCopyJob` of the frame on a thread of its own, which nobody waits for: the copy is ready when the
/// future is.
std::future<RawBuffer> copyVoxelsInBackground(SharedImage& frame);

}    // namespace Ombrelix
