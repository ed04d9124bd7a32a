#pragma once

#include "sdk/core/Expected.h"
#include "sdk/image/MemImage.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace Ombrelix {

class Mask;

/// One frame of an image set: its voxels in memory, its placement in the world and an optional mask.
///
/// Geometry: pixel coordinates are continuous with voxel centres at whole numbers, (0, 0, 0) being the centre of the
/// first voxel. The image-to-world matrix maps physical image coordinates (pixel coordinates times spacing) to world
/// coordinates: world = matrix * (spacing .* pixel, 1). For a file with origin o and direction cosines D this is
/// [D o; 0 1].
class SharedImage
{
public:
    /// Takes or shares a memory image (no copy). A null image is replaced by an empty 0 x 0 x 1 image.
    explicit SharedImage(std::shared_ptr<MemImage> image, Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity());
    SharedImage(SharedImage const&) = delete;
    SharedImage& operator=(SharedImage const&) = delete;
    ~SharedImage();

    ImageDescriptor const& descriptor() const { return m_mem->descriptor(); }

    /// The memory image, never null. Through a frame that is not const the voxels may be changed: that waits until
    /// every read announced with `holdWritesUntil` is done.
    MemImage* mem()
    {
        if (m_readsPending.load(std::memory_order_acquire))
            waitForReads();
        return m_mem.get();
    }
    MemImage const* mem() const { return m_mem.get(); }
    std::shared_ptr<MemImage> sharedMem() const { return m_mem; }

    /// Announces a read of the voxels on another thread (a copy being taken of them) that ends when `done` is ready:
    /// until then, whoever asks for voxels to change (`mem()` of a frame that is not const) waits for it. Reads
    /// through a const frame do not wait, and `update` does not either: the reader keeps the voxels it shares.
    void holdWritesUntil(std::shared_future<void> done);

    /// Replaces voxels and descriptor with a copy of `image` and marks the memory changed.
    void update(MemImage const& image);
    /// Replaces voxels and descriptor by taking `image` (no copy; null is ignored) and marks the memory changed.
    void update(std::shared_ptr<MemImage> image);

    /// Tells the image that its voxels were changed in place. Cached results derived from them (histograms) are
    /// recomputed on their next use.
    void setDirtyMem();
    /// Tells the image that only the voxels in `voxels` (first and last index along each axis, all channels) were
    /// changed in place, so that the GPU copy can be brought up to date in that part alone. An empty box changes
    /// nothing.
    void setDirtyMem(Eigen::AlignedBox3i const& voxels);
    /// Grows with every change of the voxels; a derived result is current while the revision it was made from is.
    std::uint64_t memRevision() const { return m_memRevision; }

    /// Whether every byte of the voxels is 0 (a label map nobody has painted). The answer is kept until the memory
    /// revision changes.
    bool isAllZero() const;
    /// Tells the image that every byte of its voxels is 0 (a frame just made of zeros), so that `isAllZero` answers
    /// without reading them until the memory changes. Reading memory that was never written is not free: where the
    /// kernel maps no shared zero page, every page read becomes resident.
    void markAllZero();

    /// Image-to-world matrix (see above).
    Eigen::Matrix4d const& matrix() const { return m_matrix; }
    void setMatrix(Eigen::Matrix4d const& matrix) { m_matrix = matrix; }

    Eigen::Vector3d pixelToWorld(Eigen::Vector3d const& pixel) const;
    /// The inverse of `pixelToWorld`; NaN coordinates when the matrix cannot be inverted.
    Eigen::Vector3d worldToPixel(Eigen::Vector3d const& world) const;

    /// What the GPU holds of this frame. The uploader makes it; the frame owns it and drops it with itself.
    class GlCopy
    {
    public:
        virtual ~GlCopy();
    };
    /// Brings `copy` up to date with the frame's voxels in the current OpenGL context (or fails with a reason).
    using GlUploader = std::function<Utils::Expected<void>(SharedImage& image, std::unique_ptr<GlCopy>& copy)>;

    /// Brings the GPU copy of the voxels up to date in the current OpenGL context. Fails, leaving the copy as it
    /// was, when no context is current, when no uploader is installed or when the upload fails.
    Utils::Expected<void> syncGl();
    /// The GPU copy, null before the first successful `syncGl`.
    GlCopy* glCopy() const { return m_glCopy.get(); }
    /// The memory revision that the GPU copy was made from; 0 while there is none.
    std::uint64_t glRevision() const { return m_glRevision; }
    /// While `syncGl` runs the uploader: the voxels changed since the GPU copy's revision (every voxel after a
    /// change without a region). What lies outside it still holds on the GPU as far as the copy is current.
    Eigen::AlignedBox3i const& changedSinceGlCopy() const { return m_uploading; }
    /// Installs the uploader that `syncGl` calls (the view library installs one when it is loaded); returns the
    /// one installed before, so that a test can make uploads fail and then put it back.
    static GlUploader setGlUploader(GlUploader uploader);

    std::shared_ptr<Mask> const& mask() const { return m_mask; }
    /// Sets or (with null) removes the mask.
    void setMask(std::shared_ptr<Mask> mask) { m_mask = std::move(mask); }

    /// A deep copy of the voxels with the same matrix; the mask is shared, as it is between the frames of a set.
    std::unique_ptr<SharedImage> clone() const;

private:
    void waitForReads();

    std::shared_ptr<MemImage> m_mem;
    Eigen::Matrix4d m_matrix;
    std::shared_ptr<Mask> m_mask;
    // Starts at 1 so that a GPU copy made from the first voxels has a revision different from "none" (0).
    std::atomic<std::uint64_t> m_memRevision{1};
    std::uint64_t m_glRevision = 0;
    mutable std::uint64_t m_zeroCheckRevision = 0;
    mutable bool m_allZero = false;
    // Voxels changed since the GPU copy was made, gathered by setDirtyMem (possibly on other threads).
    std::mutex m_changedMutex;
    Eigen::AlignedBox3i m_changed;
    Eigen::AlignedBox3i m_uploading;
    std::unique_ptr<GlCopy> m_glCopy;
    std::atomic<bool> m_readsPending{false};
    std::mutex m_readsMutex;
    std::vector<std::shared_future<void>> m_reads;
};

}    // namespace Ombrelix
