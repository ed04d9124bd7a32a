#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Ombrelix {
class SharedImageSet;
}

namespace Ombrelix::Seg {

/// Cleans up one label (the affected label) of a label map over a range of frames: connected-component analysis,
/// hole filling, smoothing, dilation, erosion and a refinement that follows the image's intensities. Each frame is
/// processed on its own, in 3D for volumes and in 2D for single-slice frames; sizes count voxels, not millimetres.
///
/// An operation computes the set of voxels that should hold the affected label and then writes the difference:
/// voxels that leave the set become 0, voxels that join it take the label unless their value is locked. Other
/// labels are never changed otherwise. The affected label itself may be locked for other tools; its own refinement
/// ignores that lock.
///
/// The operations work on a copy of the affected frames, so that they can run on a worker thread while the label map
/// stays with its (GUI) thread: `takeWorkingCopy` on the label map's thread, then any number of operations on any
/// one thread, then `swapIn` on the label map's thread again. An operation without a working copy takes one first.
///
/// What the operations do, with r the filter size (at least 1):
/// - `keepNLargestComponents(n)`: keeps the n largest face-connected components.
/// - `removeSmallComponents(count, minimumSize)`: removes components of fewer voxels than the minimum size; with a
///   count, at most that many of the largest remaining components stay.
/// - `fillHoles()`: fills the regions that the label encloses (not face-connected to the frame's border).
/// - `dilate(r)`, `erode(r)`: binary morphology with the ball of all voxel offsets d with |d|² <= r². Erosion treats
///   the outside of the frame as part of the label, so the label does not shrink away from the frame's border.
/// - `smooth(r, Gaussian)`: the label's indicator blurred with a Gaussian of standard deviation r (the border value
///   repeated outside), kept where the result exceeds one half. `smooth(r, Median)`: the majority of the
///   (2r + 1)-wide box around each voxel, the border repeated outside.
/// - `imageBasedRefinement(r)`: voxels within r of the label's border (the dilation by r minus the erosion by r) are
///   reassigned by intensity (channel 0 of the image frame): a voxel belongs to the label when its distance to the
///   label's mean intensity, in units of the label's standard deviation, is not larger than its distance to the
///   surrounding background's. The label's statistics come from its erosion by r (the label itself when that is
///   empty), the background's from the shell between the dilations by r and by 2r. Without both samples nothing
///   changes.
class LabelMapRefinement
{
public:
    enum SmoothingMode
    {
        Gaussian = 0,
        Median = 1,
    };

    /// Neither set is owned; both must outlive the engine. The image is read only by `imageBasedRefinement`.
    LabelMapRefinement(SharedImageSet const& image, SharedImageSet& labelMap);
    ~LabelMapRefinement();
    LabelMapRefinement(LabelMapRefinement const&) = delete;
    LabelMapRefinement& operator=(LabelMapRefinement const&) = delete;

    void lockLabel(std::uint8_t value, bool locked);
    void setAffectedLabel(std::uint8_t value);
    /// Frames `begin` to `end - 1`; the range is cut to the label map's frames.
    void setAffectedFrames(std::size_t begin, std::size_t end);

    /// Copies the affected frames of the label map (and references the image frames) for the operations.
    void takeWorkingCopy();

    void keepNLargestComponents(int count);
    void removeSmallComponents(std::optional<int> count, std::optional<unsigned> minimumSize);
    void smooth(int filterSize, SmoothingMode mode);
    void fillHoles();
    void dilate(int filterSize);
    void erode(int filterSize);
    void imageBasedRefinement(int filterSize);

    /// Writes the working copy into the label map, marks those frames changed and drops the copy; returns the frames
    /// written (none without a working copy).
    std::vector<std::size_t> swapIn();

private:
    struct WorkingFrame;

    template <class Operation>
    void forEachFrame(Operation const& operation);

    SharedImageSet const& m_image;
    SharedImageSet& m_labelMap;
    std::array<bool, 256> m_locked{};
    std::uint8_t m_affectedLabel = 1;
    std::size_t m_begin = 0;
    std::size_t m_end = 1;
    std::vector<std::unique_ptr<WorkingFrame>> m_working;
};

}    // namespace Ombrelix::Seg
