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

    /// The outline of a box annotation on a frame with this image-to-world matrix: its edges follow the image's axes
    /// (one unit deep on a 2D frame), in `colour` (RGB).
    static std::unique_ptr<GlBox> makeBox(Geometry::AlignedBox const& box, Eigen::Matrix4d const& imageMatrix, bool twoDimensional,
                                          Eigen::Vector3d const& colour);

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
