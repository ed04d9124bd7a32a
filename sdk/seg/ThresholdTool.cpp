/*
 * Picks the voxels of a frame whose value lies in a range and either previews them or writes the
 * active label there. Both ways go through forEachVoxel, so the preview shows the voxels that
 * apply would write. Each setter stores its value and calls previewChanged, which marks the
 * preview as out of date; the selection itself is computed at the next draw, and only for the
 * focused frame.
 */
#include "sdk/seg/ThresholdTool.h"

#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/ImageView2D.h"

namespace Ombrelix::Seg {

/// Draws the preview of the focused frame, made again when the range, the label or the frame changed.
class ThresholdTool::Preview : public GlObject
{
public:
    explicit Preview(ThresholdTool& tool) : m_tool(tool) {}

    // No frame has index -1, so the next draw finds a mismatch and rebuilds.
    void invalidate() { m_frame = -1; }

    void draw(GlView const& view) override
    {
        SharedImageSet* const labels = m_tool.m_labelMap;
        if (!labels || !m_tool.m_image || m_tool.m_image->size() == 0)
            return;
        int const frame = m_tool.m_image->focus();
        if (frame != m_frame)
            rebuild(*labels, frame);
        m_renderer.setLabelDataComponent(labels->components().get<LabelDataComponent>());
        m_renderer.draw(view);
    }
    std::string typeName() const override { return "ThresholdPreview"; }

private:
    void rebuild(SharedImageSet const& labels, int frame)
    {
        // Noted before the early return below, so that a frame that does not fit is not examined
        // again at every draw.
        m_frame = frame;
        // Dropped first, or the preview of the previous frame would stay when this one has nothing
        // to show.
        m_renderer.setLabelMap(nullptr);
        std::vector<std::uint8_t> const chosen = m_tool.selection(frame);
        if (chosen.empty())
            return;
        SharedImage const& target = *labels.get(frame);
        auto preview = TypedImage<std::uint8_t>::zeros(target.descriptor());
        for (std::size_t i = 0; i < chosen.size(); ++i)
            (*preview)[i] = chosen[i] ? m_tool.m_label : 0;
        m_renderer.setLabelMap(std::make_shared<SharedImage>(std::shared_ptr<MemImage>(std::move(preview)), target.matrix()));
    }

    ThresholdTool& m_tool;
    GlLabelRenderer m_renderer{0.5};
    int m_frame = -1;
};

ThresholdTool::ThresholdTool(DisplayWidgetMultiAdapter views) : m_views(views), m_preview(std::make_unique<Preview>(*this)) {}

ThresholdTool::~ThresholdTool()
{
    // The views hold a plain pointer to the preview, so it has to be removed from them before it
    // is destroyed.
    disable();
}

void ThresholdTool::setTargetLabelMap(SharedImageSet const* image, SharedImageSet* labelMap)
{
    m_image = image;
    m_labelMap = labelMap;
    previewChanged();
}

void ThresholdTool::enable()
{
    if (m_enabled)
        return;
    m_enabled = true;
    for (InteractiveViewAdapter const& view : m_views.views())
        if (dynamic_cast<ImageView2D*>(view.view()))
        {
            view.addObject(m_preview.get());
            // Remembered so that disable removes the preview from exactly the views that got it.
            m_previewViews.push_back(view);
        }
    previewChanged();
}

void ThresholdTool::disable()
{
    if (!m_enabled)
        return;
    m_enabled = false;
    for (InteractiveViewAdapter const& view : m_previewViews)
        view.removeObject(m_preview.get());
    m_previewViews.clear();
    m_views.update();
}

void ThresholdTool::setRangeOriginal(double low, double high)
{
    m_low = low;
    m_high = high;
    previewChanged();
}

void ThresholdTool::setActiveLabel(std::uint8_t value)
{
    m_label = value;
    previewChanged();
}

void ThresholdTool::setPreserveLabel(std::uint8_t value, bool preserve)
{
    m_preserved[value] = preserve;
    previewChanged();
}

void ThresholdTool::previewChanged()
{
    m_preview->invalidate();
    if (m_enabled)
        m_views.update();
}

template <class Visit>
bool ThresholdTool::forEachVoxel(int frame, Visit&& visit) const
{
    if (!m_image || !m_labelMap || frame < 0 || frame >= m_image->size() || frame >= m_labelMap->size())
        return false;
    MemImage const& image = *m_image->mem(frame);
    MemImage& labels = *m_labelMap->mem(frame);
    if (image.dimensions() != labels.dimensions())
        return false;
    auto* const current = static_cast<std::uint8_t*>(labels.data());
    std::ptrdiff_t const count = std::ptrdiff_t(labels.descriptor().voxelCount());
    // The range in stored units, so that the loop compares raw values.
    ImageDescriptor const& descriptor = image.descriptor();
    double low = descriptor.originalToStorage(m_low);
    double high = descriptor.originalToStorage(m_high);
    // The ends may arrive reversed, from the caller or through the conversion; without the swap no
    // value could lie between them.
    if (low > high)
        std::swap(low, high);
    std::size_t const channels = std::size_t(image.channels());
    visitTyped(image, [&](auto const& typed) {
        auto const* values = typed.pointer();
#pragma omp parallel for schedule(static)
        for (std::ptrdiff_t i = 0; i < count; ++i)
        {
            // Channels are interleaved, so channel 0 of voxel 2 in a three-channel image is at
            // index 6.
            double const value = double(values[std::size_t(i) * channels]);
            // Runs on several threads, once for each index: `visit` may write only what belongs to
            // its own voxel.
            visit(std::size_t(i), current[i], value >= low && value <= high && !m_preserved[current[i]]);
        }
    });
    return true;
}

// One byte per flag, not std::vector<bool>, whose packed bits could not be written from several
// threads at once.
std::vector<std::uint8_t> ThresholdTool::selection(int frame) const
{
    std::vector<std::uint8_t> chosen;
    if (m_labelMap && frame >= 0 && frame < m_labelMap->size())
        chosen.resize(m_labelMap->mem(frame)->descriptor().voxelCount());
    if (!forEachVoxel(frame, [&](std::size_t i, std::uint8_t&, bool inside) { chosen[i] = inside; }))
        return {};
    return chosen;
}

void ThresholdTool::apply(int frame)
{
    std::uint8_t const label = m_label;
    if (!forEachVoxel(frame, [label](std::size_t, std::uint8_t& voxel, bool inside) {
            if (inside)
                voxel = label;
        }))
        return;
    // The labels just written can change which voxels are preserved, so the preview is made again
    // as well.
    m_labelMap->get(frame)->setDirtyMem();
    previewChanged();
}

}    // namespace Ombrelix::Seg
