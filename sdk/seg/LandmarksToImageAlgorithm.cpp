/*
 * Draws each point list into an image frame of its own on the grid of the reference's first frame,
 * as label values or as blob intensities. compute() checks the input, then visits the voxels
 * around each point, with the grid class converting between world and voxel coordinates. The
 * result is stored only when all frames succeeded, and takeOutput() hands it over, so it has to be
 * called after compute().
 */
#include "sdk/seg/LandmarksToImageAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>

namespace Ombrelix {

namespace {

constexpr char const* landmarksToImageCategory = "LandmarksToImageAlgorithm";
/// Smooth blobs are cut off beyond this many radii.
constexpr double smoothReach = 3.0;

/// Maps world positions to continuous voxel coordinates of one frame.
class VoxelGrid
{
public:
    // Needs an invertible matrix and non-zero spacing, which compute() checks first. World is
    // rotation times spacing times voxel plus origin, so the inverse undoes the rotation first and
    // then divides by the spacing.
    explicit VoxelGrid(SharedImage const& frame)
        : m_dims(frame.descriptor().dimensions()),
          m_spacing(frame.descriptor().spacing()),
          m_matrix(frame.matrix()),
          m_worldToVoxel(m_spacing.cwiseInverse().asDiagonal() * frame.matrix().topLeftCorner<3, 3>().inverse())
    {
    }

    Eigen::Vector3d voxelOf(Eigen::Vector3d const& world) const
    {
        return m_worldToVoxel * (world - m_matrix.col(3).head<3>());
    }
    Eigen::Vector3d worldOf(Eigen::Vector3i const& voxel) const
    {
        return m_matrix.topLeftCorner<3, 3>() * m_spacing.cwiseProduct(voxel.cast<double>()) + m_matrix.col(3).head<3>();
    }
    /// How many voxels along each axis a world distance can span at most.
    Eigen::Vector3d voxelReach(double distance) const { return m_worldToVoxel.rowwise().norm() * distance; }
    Eigen::Vector3i const& dimensions() const { return m_dims; }

private:
    Eigen::Vector3i m_dims;
    Eigen::Vector3d m_spacing;
    Eigen::Matrix4d m_matrix;
    // Initialised from `m_spacing`, so it has to stay declared after it.
    Eigen::Matrix3d m_worldToVoxel;
};

/// Visits every voxel of the grid within `reach` of `point` with its world distance, and the voxel nearest to the
/// point whatever its distance.
template <class Visit>
void forVoxelsNear(VoxelGrid const& grid, Eigen::Vector3d const& point, double reach, Visit visit)
{
    Eigen::Vector3d const centre = grid.voxelOf(point);
    // Half the size of a voxel box that encloses the ball: with an identity matrix, a spacing of
    // 0.5 and a reach of 2 it is 4 voxels.
    Eigen::Vector3d const extent = grid.voxelReach(reach);
    Eigen::Vector3i low, high;
    for (int a = 0; a < 3; ++a)
    {
        double const last = grid.dimensions()[a] - 1;
        // Clamped as doubles so that the conversion to int cannot overflow. The limits let a
        // distant point produce an empty range: on 10 voxels, centre 20 and extent 3 give low 10
        // and high 9.
        low[a] = int(std::clamp(std::ceil(centre[a] - extent[a]), 0.0, last + 1));
        high[a] = int(std::clamp(std::floor(centre[a] + extent[a]), -1.0, last));
    }
    for (int z = low.z(); z <= high.z(); ++z)
        for (int y = low.y(); y <= high.y(); ++y)
            for (int x = low.x(); x <= high.x(); ++x)
            {
                Eigen::Vector3i const voxel(x, y, z);
                // The box also holds corners outside the ball, so the distance is measured in
                // world units, which respects uneven spacing.
                double const distance = (grid.worldOf(voxel) - point).norm();
                if (distance <= reach)
                    visit(voxel, distance);
            }
    // This voxel has usually been visited above already, so `visit` must tolerate repeats and
    // distances beyond `reach`.
    Eigen::Vector3d const rounded = centre.array().round();
    // Tested before the cast to int, which a far-off point could overflow.
    if ((rounded.array() >= 0).all() && (rounded.array() < grid.dimensions().cast<double>().array()).all())
    {
        Eigen::Vector3i const nearest = rounded.cast<int>();
        visit(nearest, (grid.worldOf(nearest) - point).norm());
    }
}

}    // namespace

// The reference is kept as a plain pointer and read in compute(), so it must live until then.
LandmarksToImageAlgorithm::LandmarksToImageAlgorithm(SharedImageSet const* reference,
                                                     std::vector<std::vector<Eigen::Vector3d>> pointLists)
    : m_reference(reference), m_pointLists(std::move(pointLists))
{
    registerParameter(&m_mode);
    registerParameter(&m_radius);
    registerParameter(&m_sharp);
}

LandmarksToImageAlgorithm::~LandmarksToImageAlgorithm() = default;

void LandmarksToImageAlgorithm::compute()
{
    // Dropped first, so that a failing run leaves no result of an earlier one behind.
    m_output.reset();
    bool const labelMap = m_mode == LabelMap;
    // Written as a negated comparison so that a NaN radius is rejected too.
    if (!m_reference || m_reference->empty() || (!labelMap && m_mode != Blobs) || !(m_radius >= 0.0))
    {
        Log::error(landmarksToImageCategory, "Needs a reference image, mode 0 or 3 and a radius of at least 0");
        setStatus(InvalidInput);
        return;
    }
    SharedImage const& reference = *m_reference->get(0);
    Eigen::Vector3d const& spacing = reference.descriptor().spacing();
    if (!reference.matrix().allFinite() || std::abs(reference.matrix().topLeftCorner<3, 3>().determinant()) < 1e-12 ||
        !spacing.allFinite() || spacing.minCoeff() <= 0)
    {
        Log::error(landmarksToImageCategory, "The reference frame's matrix cannot be inverted or its spacing is not positive");
        setStatus(InvalidInput);
        return;
    }
    VoxelGrid const grid(reference);
    ImageDescriptor descriptor(labelMap ? PixelType::UByte : PixelType::Float, grid.dimensions(), 1);
    descriptor.setSpacing(reference.descriptor().spacing(), reference.descriptor().isMetric());

    bool const smooth = !labelMap && !m_sharp;
    // With radius 2 a smooth blob reaches 6 units: its value is about 0.61 at distance 2 and 0.011
    // at the edge.
    double const reach = smooth ? smoothReach * m_radius : m_radius.value();
    // Built locally, so running out of memory halfway leaves `m_output` empty.
    auto output = std::make_unique<SharedImageSet>();
    if (labelMap)
        output->setModality(Data::Modality::Label);
    for (std::size_t t = 0; t < m_pointLists.size(); ++t)
    {
        std::unique_ptr<MemImage> image = MemImage::create(descriptor);
        if (!image)
        {
            Log::error(landmarksToImageCategory, "Out of memory for the image of point list {}", t);
            setStatus(Error);
            return;
        }
        for (Eigen::Vector3d const& point : m_pointLists[t])
        {
            // A NaN coordinate would pass through the clamping and make the conversion to int
            // undefined.
            if (!point.allFinite())
                continue;
            if (labelMap)
            {
                auto& voxels = *image->typed<std::uint8_t>();
                // Limited before narrowing: list 0 gets 1 and list 300 gets 255, whereas list 255
                // would otherwise wrap to 0, the background.
                auto const value = std::uint8_t(std::min<std::size_t>(t + 1, 255));
                forVoxelsNear(grid, point, reach, [&](Eigen::Vector3i const& v, double) { voxels.setValue(value, v.x(), v.y(), v.z()); });
                continue;
            }
            auto& voxels = *image->typed<float>();
            forVoxelsNear(grid, point, reach, [&](Eigen::Vector3i const& v, double distance) {
                // A distance beyond `reach` comes only from the extra visit to the nearest voxel:
                // sharp blobs still set it to 1, smooth ones add nothing.
                double const value = !smooth ? 1.0
                                     : distance <= reach ? std::exp(-distance * distance / (2 * m_radius * m_radius))
                                                         : 0.0;
                float& voxel = voxels[voxels.index(v.x(), v.y(), v.z())];
                // The intensity falls with distance, so the maximum is that of the nearest point
                // and the order of the points does not matter.
                voxel = std::max(voxel, float(value));
            });
        }
        // Added for empty lists as well, which keeps frame index and list index equal.
        output->add(std::move(image), reference.matrix());
    }
    m_output = std::move(output);
    setStatus(Success);
}

OwningDataList LandmarksToImageAlgorithm::takeOutput()
{
    OwningDataList output;
    // Ownership moves to the caller, so a second call without another compute() returns an empty
    // list.
    if (m_output)
        output.add(std::move(m_output));
    return output;
}

}    // namespace Ombrelix
