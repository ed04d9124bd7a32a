/*
 * Connects label frames to the slice passes, as outlines or as coloured areas. The setters only
 * store their arguments, and the next draw passes them on. The frame is held by shared ownership,
 * but the label component is a bare pointer that must stay valid while set.
 */
#include "sdk/view/GlIsolineRenderer.h"

#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImage.h"
#include "sdk/view/GlSliceView.h"
#include "sdk/view/SlicePasses.h"

namespace Ombrelix {

GlIsolineRenderer::GlIsolineRenderer(double thickness) : m_thickness(thickness) {}

GlIsolineRenderer::~GlIsolineRenderer() = default;

void GlIsolineRenderer::setLabelMap(std::shared_ptr<SharedImage> frame)
{
    m_frame = std::move(frame);
}

void GlIsolineRenderer::setLabelDataComponent(LabelDataComponent const* labels)
{
    m_labels = labels;
}

void GlIsolineRenderer::draw(GlView const& view)
{
    // In other kinds of view, or before a frame is set, this draws nothing.
    if (auto const* slices = dynamic_cast<GlSliceView const*>(&view); slices && m_frame)
        SlicePasses::drawIsolines(*slices, *m_frame, m_labels, m_thickness);
}

GlLabelRenderer::GlLabelRenderer(double opacity) : m_opacity(opacity) {}

GlLabelRenderer::~GlLabelRenderer() = default;

void GlLabelRenderer::setLabelMap(std::shared_ptr<SharedImage> frame)
{
    m_frame = std::move(frame);
}

void GlLabelRenderer::setLabelDataComponent(LabelDataComponent const* labels)
{
    m_labels = labels;
}

void GlLabelRenderer::draw(GlView const& view)
{
    // The label component may be null here, but the frame is dereferenced and must exist.
    if (auto const* slices = dynamic_cast<GlSliceView const*>(&view); slices && m_frame)
        SlicePasses::drawLabels(*slices, *m_frame, m_labels, m_opacity);
}

}    // namespace Ombrelix
