#pragma once

#include "sdk/view/GlObject.h"

#include <memory>

namespace Ombrelix {

class LabelDataComponent;
class SharedImage;

/// Draws the outlines of the labels of one label-map frame into slice views, in the label colours. The frame is
/// shared with its label map; the label component belongs to the label map, and whoever sets it takes it away
/// before the label map goes.
class GlIsolineRenderer : public GlObject
{
public:
    /// `thickness` in pixels.
    explicit GlIsolineRenderer(double thickness = 1.0);
    ~GlIsolineRenderer() override;

    void setLabelMap(std::shared_ptr<SharedImage> frame);
    SharedImage* labelMap() const { return m_frame.get(); }
    /// The colours and visibility (2D) of the labels; without one every label gets a colour of its own.
    void setLabelDataComponent(LabelDataComponent const* labels);
    double thickness() const { return m_thickness; }
    void setThickness(double thickness) { m_thickness = thickness; }

    void draw(GlView const& view) override;
    std::string typeName() const override { return "isolines"; }

private:
    std::shared_ptr<SharedImage> m_frame;
    LabelDataComponent const* m_labels = nullptr;
    double m_thickness;
};

/// Draws one label-map frame into slice views in its label colours with an opacity of its own (a preview of labels
/// that are not part of any view's data).
class GlLabelRenderer : public GlObject
{
public:
    explicit GlLabelRenderer(double opacity = 1.0);
    ~GlLabelRenderer() override;

    void setLabelMap(std::shared_ptr<SharedImage> frame);
    SharedImage* labelMap() const { return m_frame.get(); }
    void setLabelDataComponent(LabelDataComponent const* labels);
    double opacity() const { return m_opacity; }
    void setOpacity(double opacity) { m_opacity = opacity; }

    void draw(GlView const& view) override;
    std::string typeName() const override { return "labels"; }

private:
    std::shared_ptr<SharedImage> m_frame;
    LabelDataComponent const* m_labels = nullptr;
    double m_opacity;
};

}    // namespace Ombrelix
