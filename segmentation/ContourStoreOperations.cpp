/*
 * Keeps a label map and the contour store attached to it in step. Contours are rasterised or
 * turned into masks on the reference image's grid, and the resulting pixel changes pass through
 * the caller's edit, with the frame marked dirty afterwards. Clearing combines both sides: pixels
 * go first, then the caller is told, then the contours leave the store. Tracing works the other
 * way, from labels to contours.
 */
#include "segmentation/ContourStoreOperations.h"

#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "sdk/seg/LabelMapToContoursAlgorithm.h"
#include "tools/LabelMapEdit.h"

#include <algorithm>

namespace Ombrelix {

ContourStoreOperations::ContourStoreOperations(SharedImageSet& labelMap, SharedImageSet const& reference, bool volume)
    : m_labelMap(labelMap), m_reference(reference), m_volume(volume)
{
}

Seg::ContoursStorageComponent* ContourStoreOperations::store(bool create) const
{
    return create ? &m_labelMap.components().getOrCreate<Seg::ContoursStorageComponent>() : m_labelMap.components().get<Seg::ContoursStorageComponent>();
}

void ContourStoreOperations::writeContoursToFrame(int frame, LabelMapEdit& edit) const
{
    Seg::ContoursStorageComponent const* contourStore = store(false);
    if (m_volume || !contourStore)
        return;
    std::vector<Seg::Contour const*> contours;
    for (Seg::Contour const* contour : contourStore->contours(frame))
        contours.push_back(contour);
    std::optional<Seg::FrameGeometry> const geometry = Seg::contourFrameGeometry(m_reference, frame);
    if (!contours.empty() && geometry)
    {
        std::vector<std::int16_t> const painted = Seg::rasterizeContours(contours, *geometry, Seg::contourIntensities(m_reference, frame));
        // Painted values and label voxels share one index, so a raster of another size is not
        // written at all.
        if (painted.size() == m_labelMap.mem(frame)->elementCount())
            edit.write(std::size_t(frame), [&](std::size_t i, std::uint8_t current) {
                // A negative value leaves the voxel's label as it is; the signed 16-bit type has
                // room for that beside the labels 0 to 255.
                return painted[i] < 0 ? current : std::uint8_t(painted[i]);
            });
    }
    m_labelMap.get(frame)->setDirtyMem();
}

void ContourStoreOperations::removeContourSegmentation(std::vector<Seg::Contour const*> const& contours, int frame, LabelMapEdit& edit) const
{
    if (m_volume)
        return;
    std::vector<std::unique_ptr<TypedImage<std::uint8_t>>> masks;
    // Contours without a mask, or with one of another size, are left out, because the lambda below
    // indexes every mask with the frame's voxel index.
    for (Seg::Contour const* contour : contours)
        if (auto mask = contour->labelMapFromContour(m_reference); mask && mask->elementCount() == m_labelMap.mem(frame)->elementCount())
            masks.push_back(std::move(mask));
    // The masks are combined in a single write: a voxel becomes 0 as soon as one of them holds 1
    // there.
    edit.write(std::size_t(frame), [&](std::size_t i, std::uint8_t current) {
        bool const covered = std::any_of(masks.begin(), masks.end(), [&](auto const& mask) { return (*mask)[i] == 1; });
        return covered ? std::uint8_t(0) : current;
    });
    m_labelMap.get(frame)->setDirtyMem();
}

std::vector<int> ContourStoreOperations::removeAllContours(Clearing const& clearing, LabelMapEdit& edit,
                                                           std::function<void(Seg::Contour*)> const& forget) const
{
    Seg::ContoursStorageComponent* contourStore = store(false);
    if (!contourStore)
        return {};
    auto const matches = [&](Seg::Contour const& contour) { return !clearing.onlyLabel || contour.label == *clearing.onlyLabel; };
    auto const [first, last] = clearing.range;
    std::vector<int> frames;
    for (int frame = first; frame <= last; ++frame)
    {
        frames.push_back(frame);
        std::vector<Seg::Contour const*> cleared;
        for (Seg::Contour const* contour : contourStore->contours(frame))
            if (matches(*contour))
                cleared.push_back(contour);
        // This needs the contours still in the store, since their shapes decide which pixels are
        // cleared.
        if (!cleared.empty() && !clearing.preserveSegmentation)
            removeContourSegmentation(cleared, frame, edit);
        // The caller can drop its pointers here, while the contours still exist; after removeIf
        // they would dangle.
        for (Seg::Contour* contour : contourStore->contours(frame))
            if (matches(*contour))
                forget(contour);
        // Clearing one label removes those contours as well, not only their pixels.
        contourStore->removeIf(frame, matches);
        // The frame joins the edit even when no contour in it matched or its pixels were
        // preserved.
        edit.addFrame(std::size_t(frame));
    }
    // contourStore must not be used after this, as the component it points to is gone.
    if (!clearing.onlyLabel && first == 0 && last == m_labelMap.size() - 1)
        m_labelMap.components().erase<Seg::ContoursStorageComponent>();
    return frames;
}

std::vector<int> ContourStoreOperations::generateContours(Tracing const& tracing, Progress* progress, LabelMapEdit& edit) const
{
    Seg::LabelMapToContoursAlgorithm trace(&m_labelMap);
    trace.setProgress(progress);
    trace.firstFrame = tracing.range.first;
    trace.lastFrame = tracing.range.second;
    trace.labelValues = std::vector<int>(tracing.labels.begin(), tracing.labels.end());
    trace.labelNames = tracing.names;
    trace.traceHoles = true;
    trace.simplify = true;
    trace.fitSplines = false;
    trace.divisionFactor = tracing.divisionFactor;
    trace.compute();
    std::vector<int> frames;
    // The reported frames are clamped to the label map: a range of 5 to 12 on 10 frames yields 5
    // to 9.
    for (int frame = std::max(0, tracing.range.first); frame <= std::min(tracing.range.second, m_labelMap.size() - 1); ++frame)
    {
        frames.push_back(frame);
        edit.addFrame(std::size_t(frame));
    }
    return frames;
}

}    // namespace Ombrelix
