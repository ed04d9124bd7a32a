#pragma once

#include "sdk/seg/Contour.h"
#include "segmentation/BackgroundThreadQueue.h"
#include "segmentation/InstanceFrame.h"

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

/// Per frame of the active label map, the contour numbers of its voxels: k + 1 where contour k of the frame's list
/// covers the voxel, 0 elsewhere; computed on a background queue so that the contour tool can tell which contour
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
    /// A frame's numbers and the update they were painted from (none while nothing was painted).
    struct PaintedFrame
    {
        std::shared_ptr<InstanceFrame const> numbers;
        std::shared_ptr<FrameContours const> source;
    };

    void initialise();
    void settle(int frame);

    DataSet* m_dataSet;
    mutable std::mutex m_mutex;
    std::map<int, PaintedFrame> m_frames;
    std::vector<int> m_pending;
    bool m_ready = false;
    // Last: the queue's worker must end before the members it reads go.
    BackgroundThreadQueue<FrameContours> m_queue;
};

}    // namespace Contouring

}    // namespace Ombrelix
