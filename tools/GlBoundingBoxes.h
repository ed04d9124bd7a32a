#pragma once

#include "tools/GlGeometricAnnotationOverlay.h"

#include <map>
#include <memory>
#include <vector>

namespace Ombrelix {

class GlBox;
class SharedImage;

/// The bounding boxes of the shown frame: one box outline per annotation in its type's colour, 2 pixels wide and 4
/// when focused, labelled "<type> #<n>" at its lower corner. The outlines of all boxes are drawn together.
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

    /// The outline of a box annotation on the frame, in `colour` (RGB): in the frame's own coordinates (pixel times
    /// spacing), which the frame's matrix places in the world, so that its edges follow the frame's axes on any grid
    /// (one unit deep on a 2D frame).
    static std::unique_ptr<GlBox> makeBox(Geometry::AlignedBox const& box, SharedImage const& frame, bool twoDimensional,
                                          Eigen::Vector3d const& colour);

    /// One box per annotation of the frame, in the frame's order, whatever its kind; only boxes are drawn.
    std::vector<std::unique_ptr<GlBox>> const& boxes() const { return m_boxes; }
    std::vector<Label> labels(std::optional<ShownSlab> const& slab = std::nullopt) const override;

private:
    struct Outlines;

    void addGlBox(GeometricAnnotation const& annotation);
    void adjustFocus();
    bool isTwoDimensional() const;
    /// Per box, whether it is drawn: its annotation is a box that meets the slab, when one is given.
    std::vector<bool> drawnBoxes(std::optional<ShownSlab> const& slab) const;
    /// The outlines of the drawn boxes on the GPU for views that look along `faceAxis` (see `GlBox::axisSeenAlong`;
    /// -1 for views that look along none), as `view` shows them; false without a context.
    bool uploadOutlines(int faceAxis, std::vector<bool> const& drawnBoxes, GlView const& view, Outlines& outlines) const;

    std::vector<std::unique_ptr<GlBox>> m_boxes;
    /// Per axis of the boxes that views look along (all boxes share the image's orientation), -1 for views that look
    /// along none, and per set of boxes drawn (slice views show those on their slice): a few draws for any number of
    /// boxes, in the boxes' order. Made again at the next draw after the boxes changed, and where the slice's
    /// section of the boxes moves with its depth (a sheared grid), after the depth changed.
    using OutlinesKey = std::pair<int, std::vector<bool>>;
    std::map<OutlinesKey, std::unique_ptr<Outlines>> m_outlines;
};

}    // namespace Ombrelix
