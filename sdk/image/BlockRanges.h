#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>
#include <utility>
#include <vector>

namespace Ombrelix {

class ImageDescriptor;
class MemImage;

/// The smallest and largest stored value (over all channels) of every block of `size` cubed voxels of a frame,
/// brought up to date block by block when a part of the frame changes. A volume view leaps over blocks whose values
/// show nothing; the frame's whole range follows from the blocks without reading the voxels again.
class BlockRanges
{
public:
    /// Voxels along each side of a block; blocks at the far edges may be smaller.
    static constexpr int size = 8;

    /// The ranges of every block of `image`.
    explicit BlockRanges(MemImage const& image);

    /// Reads again the blocks that `voxels` (first and last voxel index along each axis) touches, clipped to the
    /// frame; `image` must have the dimensions the ranges were made for. Returns the blocks it read (empty when
    /// `voxels` misses the frame).
    Eigen::AlignedBox3i update(MemImage const& image, Eigen::AlignedBox3i const& voxels);

    /// Blocks along each axis.
    Eigen::Vector3i const& blocks() const { return m_blocks; }
    /// Every block.
    Eigen::AlignedBox3i allBlocks() const;

    /// The voxels (first and last index along each axis) of the blocks that hold a stored value other than `value`;
    /// empty when every block holds `value` only.
    Eigen::AlignedBox3i voxelsOtherThan(double value) const;

    /// Smallest and largest stored value of the whole frame; (0, 0) for a frame without voxels.
    std::pair<double, double> storedRange() const;

    /// For each block of `blocks` (x fastest), the largest original value that linear or nearest sampling at a point
    /// inside the block can read: that of the block and of its neighbours one further along each axis.
    std::vector<float> samplingMaxima(ImageDescriptor const& descriptor, Eigen::AlignedBox3i const& blocks) const;

    /// The blocks whose sampling maxima depend on the blocks of `changed`.
    Eigen::AlignedBox3i samplingMaximaDependingOn(Eigen::AlignedBox3i const& changed) const;

private:
    void read(MemImage const& image, Eigen::AlignedBox3i const& blocks, bool parallel);
    std::size_t at(int x, int y, int z) const
    {
        return std::size_t(x) + std::size_t(m_blocks.x()) * (std::size_t(y) + std::size_t(m_blocks.y()) * std::size_t(z));
    }

    Eigen::Vector3i m_dimensions;
    Eigen::Vector3i m_blocks;
    std::vector<double> m_low;
    std::vector<double> m_high;
    /// The last answer of `voxelsOtherThan` with its value, until blocks are read again.
    mutable std::optional<std::pair<double, Eigen::AlignedBox3i>> m_otherThan;
};

}    // namespace Ombrelix
