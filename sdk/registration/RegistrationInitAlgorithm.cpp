/*
 * Matches the intensity centres of two image sets by a pure translation. `compute` reads one frame
 * of each set, the one `get(-1)` returns, takes the weighted mean of its voxel positions and
 * converts it to world space, then shifts each matrix of the moving set by the difference. Voxels
 * are only read, and both centres are known before a matrix is touched, so a failure leaves the
 * moving set in place.
 */
#include "sdk/registration/RegistrationInitAlgorithm.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <limits>
#include <optional>

namespace Ombrelix {

namespace {

/// The intensity-weighted centre of the frame in world coordinates, weights measured from the frame's minimum.
std::optional<Eigen::Vector3d> worldMomentsCentre(SharedImage const& frame)
{
    MemImage const& image = *frame.mem();
    ImageDescriptor const& grid = image.descriptor();
    std::size_t const count = image.elementCount();
    int const channels = grid.channels();
    double minimum = std::numeric_limits<double>::infinity();
    // Steps by the channel count, so only the first channel weighs.
    for (std::size_t i = 0; i < count; i += std::size_t(channels))
        minimum = std::min(minimum, image.valueAsDouble(i));
    Eigen::Vector3d weighted = Eigen::Vector3d::Zero();
    double total = 0.0;
    std::size_t i = 0;
    for (int z = 0; z < grid.slices(); ++z)
        for (int y = 0; y < grid.height(); ++y)
            for (int x = 0; x < grid.width(); ++x, i += std::size_t(channels))
            {
                double const weight = image.valueAsDouble(i) - minimum;
                weighted += weight * Eigen::Vector3d(x, y, z);
                total += weight;
            }
    // The sum is zero for a uniform frame, where each voxel equals the minimum; the negated test
    // also turns away a NaN sum before the division.
    if (!(total > 0.0))
        return std::nullopt;
    return frame.pixelToWorld(weighted / total);
}

}    // namespace

RegistrationInitAlgorithm::RegistrationInitAlgorithm(SharedImageSet const* fixed, SharedImageSet* moving) : m_fixed(fixed), m_moving(moving) {}

void RegistrationInitAlgorithm::compute()
{
    setStatus(InvalidInput);
    if (!m_fixed || !m_moving || !m_fixed->get(-1) || !m_moving->get(-1))
        return;
    auto const fixedCentre = worldMomentsCentre(*m_fixed->get(-1));
    auto const movingCentre = worldMomentsCentre(*m_moving->get(-1));
    if (!fixedCentre || !movingCentre)
        return;
    // Multiplied from the left, the shift acts in world space; using the same one throughout keeps
    // the frames' positions relative to each other.
    Eigen::Matrix4d shift = Eigen::Matrix4d::Identity();
    shift.topRightCorner<3, 1>() = *fixedCentre - *movingCentre;
    for (int frame = 0; frame < m_moving->size(); ++frame)
        m_moving->setMatrix(shift * m_moving->matrix(frame), frame);
    setStatus(Success);
}

}    // namespace Ombrelix
