/*
 * Keeps one frame's voxels, their placement and the state of their GPU copy in step. Changes go
 * through `setDirtyMem`, which widens the changed box and raises the memory revision; `syncGl`
 * hands that box to the installed uploader and notes the revision it covered, and the all-zero
 * answer is kept by the same revision. Code that writes voxels in place must therefore call
 * `setDirtyMem` afterwards. Announced reads are gathered separately, under their own mutex, and
 * hold back `mem()` of a frame that is not const.
 */
#include "sdk/image/SharedImage.h"

#include "sdk/image/Mask.h"
#include "sdk/image/ZeroVoxels.h"

#include <Eigen/LU>

#include <algorithm>
#include <limits>
#include <utility>

namespace Ombrelix {

namespace {

SharedImage::GlUploader& installedUploader()
{
    // A function-local static is built on first use, so an uploader can be installed even while
    // other statics are still being initialised.
    static SharedImage::GlUploader uploader;
    return uploader;
}

std::shared_ptr<MemImage> orEmpty(std::shared_ptr<MemImage> image)
{
    if (image)
        return image;
    return MemImage::create(ImageDescriptor());
}

}    // namespace

SharedImage::SharedImage(std::shared_ptr<MemImage> image, Eigen::Matrix4d const& matrix)
    : m_mem(orEmpty(std::move(image))), m_matrix(matrix)
{
}

SharedImage::~SharedImage() = default;

SharedImage::GlCopy::~GlCopy() = default;

void SharedImage::setDirtyMem()
{
    // The box holds inclusive indices, hence the minus one. An empty 0 x 0 x 1 image gives (-1,
    // -1, 0), which is raised to (0, 0, 0): the box is then not empty and the revision still
    // grows.
    Eigen::Vector3i const last = descriptor().dimensions() - Eigen::Vector3i::Ones();
    setDirtyMem(Eigen::AlignedBox3i(Eigen::Vector3i::Zero(), last.cwiseMax(0)));
}

void SharedImage::setDirtyMem(Eigen::AlignedBox3i const& voxels)
{
    if (voxels.isEmpty())
        return;
    std::lock_guard<std::mutex> const lock(m_changedMutex);
    m_changed.extend(voxels);
    ++m_memRevision;
}

Utils::Expected<void> SharedImage::syncGl()
{
    GlUploader const& uploader = installedUploader();
    if (!uploader)
        return Utils::makeUnexpected("No GPU uploader is installed (the view library is not loaded)");
    std::uint64_t revision;
    {
        // Changes made while the upload runs stay gathered for the next one, with the revision they raised.
        std::lock_guard<std::mutex> const lock(m_changedMutex);
        revision = m_memRevision;
        m_uploading = m_changed;
        m_changed.setEmpty();
    }
    Utils::Expected<void> uploaded = uploader(*this, m_glCopy);
    // The revision taken before the upload is stored, not the present one, so a change made
    // meanwhile leaves the GPU copy marked as out of date.
    if (uploaded)
        m_glRevision = revision;
    else
    {
        std::lock_guard<std::mutex> const lock(m_changedMutex);
        // The GPU still lacks these voxels, so they rejoin whatever was changed during the failed
        // upload.
        m_changed.extend(m_uploading);
    }
    m_uploading.setEmpty();
    return uploaded;
}

SharedImage::GlUploader SharedImage::setGlUploader(GlUploader uploader)
{
    return std::exchange(installedUploader(), std::move(uploader));
}

void SharedImage::holdWritesUntil(std::shared_future<void> done)
{
    std::lock_guard<std::mutex> const lock(m_readsMutex);
    m_reads.push_back(std::move(done));
    m_readsPending.store(true, std::memory_order_release);
}

void SharedImage::waitForReads()
{
    std::vector<std::shared_future<void>> reads;
    {
        std::lock_guard<std::mutex> const lock(m_readsMutex);
        // Taking the list out under the lock and waiting after its release lets other threads
        // announce reads meanwhile.
        reads.swap(m_reads);
        m_readsPending.store(false, std::memory_order_release);
    }
    for (std::shared_future<void> const& read : reads)
        read.wait();
}

void SharedImage::update(MemImage const& image)
{
    update(std::shared_ptr<MemImage>(image.clone()));
}

void SharedImage::update(std::shared_ptr<MemImage> image)
{
    if (!image)
        return;
    // Only this frame's pointer moves on; whoever holds the old image through `sharedMem` keeps it
    // alive and unchanged by this.
    m_mem = std::move(image);
    setDirtyMem();
}

bool SharedImage::isAllZero() const
{
    // Read before the scan, so that a change during it makes the next call scan again. The stored
    // check revision starts at 0 and the memory revision at 1, so the first call scans unless
    // `markAllZero` came before.
    std::uint64_t const revision = m_memRevision;
    if (m_zeroCheckRevision == revision)
        return m_allZero;
    bool const zero = voxelsAreAllZero(*m_mem);
    m_allZero = zero;
    m_zeroCheckRevision = revision;
    return zero;
}

void SharedImage::markAllZero()
{
    m_allZero = true;
    m_zeroCheckRevision = m_memRevision;
}

Eigen::Vector3d SharedImage::pixelToWorld(Eigen::Vector3d const& pixel) const
{
    Eigen::Vector4d physical;
    physical << pixel.cwiseProduct(descriptor().spacing()), 1.0;
    return (m_matrix * physical).head<3>();
}

Eigen::Vector3d SharedImage::worldToPixel(Eigen::Vector3d const& world) const
{
    Eigen::Matrix4d inverse;
    bool invertible = false;
    m_matrix.computeInverseWithCheck(inverse, invertible);
    if (!invertible)
        return Eigen::Vector3d::Constant(std::numeric_limits<double>::quiet_NaN());
    Eigen::Vector4d homogeneous;
    homogeneous << world, 1.0;
    // Spacing is divided out last, undoing `pixelToWorld` in reverse: with an identity matrix and
    // spacing 0.5, pixel 10 lies at 5 and 5 leads back to 10.
    return (inverse * homogeneous).head<3>().cwiseQuotient(descriptor().spacing());
}

std::unique_ptr<SharedImage> SharedImage::clone() const
{
    // The copy starts with its own revision and without a GPU copy.
    auto copy = std::make_unique<SharedImage>(std::shared_ptr<MemImage>(m_mem->clone()), m_matrix);
    copy->m_mask = m_mask;
    return copy;
}

}    // namespace Ombrelix
