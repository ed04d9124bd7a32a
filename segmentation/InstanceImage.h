#pragma once

#include "sdk/image/MemImage.h"
#include "sdk/seg/Contour.h"
#include "segmentation/BackgroundThreadQueue.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Ombrelix {

class DataSet;

namespace Contouring {

/// One update of the instance image: a frame's contours and the grid to rasterise them on, copied on the GUI
/// thread, so that the worker reads nothing that the GUI thread may change.
struct FrameContours
{
    int frame = 0;
    std::vector<Seg::Contour> contours;
    /// The dataset image's frame: where the contours are rasterised.
    std::optional<Seg::FrameGeometry> geometry;
    /// The label map's frame: the descriptor of the frame's instance image.
    ImageDescriptor labelDescriptor;
};

/// Per frame of the active label map, a 16-bit image of contour numbers: k + 1 where contour k of the frame's list
/// covers the pixel, 0 elsewhere; computed on a background queue so that the contour tool can tell which contour
/// lies under the mouse. Where contours overlap, the higher label value wins, at equal values the later contour.
///
/// All operations but `process` and `dropped` are called on the GUI thread; the dataset must stay loaded while the
/// instance image is active (`deactivate` waits for the worker).
class InstanceImage : public BackgroundThreadConsumer<FrameContours>
{
public:
    enum Answer : int
    {
        NoContour = -1,
        Pending = -2,
        NotReady = -3,
        Outside = -4,
    };

    static constexpr int queueCapacity = 10000;

    explicit InstanceImage(DataSet* dataSet);
    ~InstanceImage() override;

    void activate();
    void deactivate();
    void dataSetChanged(DataSet* dataSet, bool active);
    void requestUpdate(std::vector<int> const& frames);
    /// The index of the contour covering the voxel in the frame's list when the frame was last processed, or an
    /// `Answer`; the index may lie beyond the frame's current list (a contour removed since).
    int getContourAt(int frame, int x, int y, int z) const;
    void waitUntilComplete();

    void process(std::shared_ptr<FrameContours> payload) override;
    void dropped(std::shared_ptr<FrameContours> const& payload) override;

    /// Whether an update of the frame is requested and not yet settled.
    bool isPending(int frame) const;
    bool isReady() const;

private:
    /// One block of fresh zeroed memory with a slot for every frame of the label map, handed out once per slot:
    /// first writes into a few large pages cost far less than a page fault per 4 KiB of hundreds of separate frames.
    struct FrameSlots
    {
        std::shared_ptr<RawBuffer> block;
        ImageDescriptor descriptor;
        std::vector<bool> handedOut;
    };

    /// What the worker last painted into a frame's image (worker thread only): the update it came from, and the boxes
    /// of the footprints painted since the image was made or last cleared whole, outside which every value is 0.
    struct PaintedFrame
    {
        std::shared_ptr<FrameContours const> update;
        std::vector<std::pair<Eigen::Vector3i, Eigen::Vector3i>> boxes;
    };

    void initialise();
    void settle(int frame);
    /// A zeroed image for the frame: its slot of the block while that is unused and the descriptor fits, else memory
    /// of its own.
    std::shared_ptr<TypedImage<std::uint16_t>> freshImage(int frame, ImageDescriptor const& descriptor);

    DataSet* m_dataSet;
    mutable std::mutex m_mutex;
    std::map<int, std::shared_ptr<TypedImage<std::uint16_t>>> m_images;
    std::vector<int> m_pending;
    FrameSlots m_slots;
    std::map<int, PaintedFrame> m_painted;
    bool m_ready = false;
    // Last: the queue's worker must end before the members it reads go.
    BackgroundThreadQueue<FrameContours> m_queue;
};

}    // namespace Contouring

}    // namespace Ombrelix
