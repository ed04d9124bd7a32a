/*
 * Crops the frames of an image set by a number of voxels at each face, the one mode `compute`
 * accepts. `cropFits` checks the borders against all frames before voxels are copied, then
 * `cropped` copies the kept box of each frame and `compute` moves the matrix origin to match. The
 * new frames are delivered together at the end, so a failure on the way leaves the input as it
 * was. `takeOutput` hands over the resulting set, if there is one.
 */
#include "sdk/seg/BasicImageProcessing.h"

#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ImageSetCopies.h"

#include <cstring>

namespace Ombrelix {

namespace {

constexpr char const* basicImageProcessingCategory = "BasicImageProcessing";

// Copies row by row as raw bytes, so it works for any pixel type and channel count. The borders
// must have passed `cropFits`, since nothing here checks that `kept` is positive. Returns null
// when the image cannot be allocated.
std::unique_ptr<MemImage> cropped(MemImage const& image, Eigen::Vector3i const& lower, Eigen::Vector3i const& upper)
{
    ImageDescriptor descriptor = image.descriptor();
    Eigen::Vector3i const dims = image.dimensions();
    Eigen::Vector3i const kept = dims - lower - upper;
    descriptor.setDimensions(kept);
    auto result = MemImage::create(descriptor);
    if (!result)
        return nullptr;
    std::size_t const voxelBytes = descriptor.typeSize() * std::size_t(image.channels());
    std::size_t const rowBytes = voxelBytes * std::size_t(kept.x());
    auto const* in = static_cast<unsigned char const*>(image.data());
    auto* out = static_cast<unsigned char*>(result->data());
    for (int z = 0; z < kept.z(); ++z)
        for (int y = 0; y < kept.y(); ++y)
        {
            // Offset of the first kept voxel of this row, x running fastest. With 10 x 8 voxels
            // per slice and lower borders (2, 1, 0), the first row starts at voxel 2 + 10 * 1 =
            // 12.
            std::size_t const from =
                (std::size_t(lower.x()) +
                 std::size_t(dims.x()) * (std::size_t(y + lower.y()) + std::size_t(dims.y()) * std::size_t(z + lower.z()))) *
                voxelBytes;
            std::size_t const to = (std::size_t(y) + std::size_t(kept.y()) * std::size_t(z)) * rowBytes;
            std::memcpy(out + to, in + from, rowBytes);
        }
    return result;
}

}    // namespace

BasicImageProcessing::BasicImageProcessing(SharedImageSet* input) : m_input(input)
{
    registerParameter(&m_mode);
    registerParameter(&m_createNew);
    registerParameter(&m_cropLower);
    registerParameter(&m_cropUpper);
}

BasicImageProcessing::~BasicImageProcessing() = default;

void BasicImageProcessing::setCropParams(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper)
{
    m_cropLower = lower;
    m_cropUpper = upper;
}

// Needs a non-null input, which `compute` checks first.
bool BasicImageProcessing::cropFits() const
{
    Eigen::Vector3i const& lower = m_cropLower;
    Eigen::Vector3i const& upper = m_cropUpper;
    if (lower.minCoeff() < 0 || upper.minCoeff() < 0)
    {
        Log::error(basicImageProcessingCategory, "Negative crop borders");
        return false;
    }
    for (int i = 0; i < m_input->size(); ++i)
    {
        // Widened because the difference can overflow an int: 100 voxels less two borders of
        // 2,000,000,000 is below the int range.
        Eigen::Matrix<long long, 3, 1> const kept =
            m_input->img(i)->dimensions().cast<long long>() - lower.cast<long long>() - upper.cast<long long>();
        if (kept.minCoeff() < 1)
        {
            Log::error(basicImageProcessingCategory, "The crop borders leave no voxel of frame {}", i);
            return false;
        }
    }
    return true;
}

void BasicImageProcessing::compute()
{
    // Clears an earlier result, so that a failed run has nothing to hand out.
    m_output.reset();
    if (!m_input || m_mode != Crop)
    {
        Log::error(basicImageProcessingCategory, "Unsupported mode {}", m_mode.value());
        setStatus(InvalidInput);
        return;
    }
    if (!cropFits())
    {
        setStatus(InvalidInput);
        return;
    }
    Eigen::Vector3i const& lower = m_cropLower;
    std::vector<std::shared_ptr<SharedImage>> frames;
    for (int i = 0; i < m_input->size(); ++i)
    {
        auto voxels = cropped(*m_input->mem(i), lower, m_cropUpper);
        if (!voxels)
        {
            Log::error(basicImageProcessingCategory, "Out of memory while cropping frame {}", i);
            setStatus(Error);
            return;
        }
        Eigen::Matrix4d matrix = m_input->matrix(i);
        // The first kept voxel becomes voxel 0, so the origin moves by the lower borders in mm,
        // turned by the linear part, and the voxels keep their world positions. Spacing (0.5, 0.5,
        // 2) with borders (10, 0, 3) gives (5, 0, 6) before turning. The upper borders don't move
        // the origin.
        Eigen::Vector3d const shift = m_input->img(i)->descriptor().spacing().cwiseProduct(lower.cast<double>());
        matrix.col(3).head<3>() += matrix.topLeftCorner<3, 3>() * shift;
        frames.push_back(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(voxels)), matrix));
    }
    m_output = Seg::deliverFrames(*m_input, std::move(frames), m_createNew);
    setStatus(Success);
}

OwningDataList BasicImageProcessing::takeOutput()
{
    OwningDataList output;
    // Ownership passes to the caller, so a second call without a new run gives an empty list.
    if (m_output)
        output.add(std::move(m_output));
    return output;
}

}    // namespace Ombrelix
