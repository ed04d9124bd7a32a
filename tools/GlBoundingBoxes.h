#pragma once

#include "tools/GlGeometricAnnotationOverlay.h"

#include <memory>
#include <vector>

namespace Ombrelix {

class GlBox;

/// The bounding boxes of the shown frame: one box outline per annotation in its type's colour, 2 pixels wide and 4
/// when focused, labelled "<type> #<n>" at its lower corner.
class GlBoundingBoxes : public GlGeometricAnnotationOverlay
{
public:
    GlBoundingBoxes();
    ~GlBoundingBoxes() override;

    /// Rebuilds the boxes of the shown frame.
    void refreshBuffers() override { update(); }
    void update();
    void draw(GlView const& view) override;
    std::string typeName() const override { return "boundingboxes"; }

    /// One box per annotation of the frame, in the frame's order, whatever its kind; only boxes are drawn.
    std::vector<std::unique_ptr<GlBox>> const& boxes() const { return m_boxes; }
    std::vector<Label> labels() const;

private:
    void addGlBox(GeometricAnnotation const& annotation);
    void adjustFocus();
    bool isTwoDimensional() const;

    std::vector<std::unique_ptr<GlBox>> m_boxes;
};

}    // namespace Ombrelix
