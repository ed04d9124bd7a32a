#pragma once

#include "sdk/core/Signal.h"
#include "sdk/view/GlObject.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <optional>
#include <vector>

namespace Ombrelix {

class SharedImage;

namespace GL {
struct Outline;
struct ViewState;
}

/// The edges of a box, drawn as lines. Centre and size are in the box's own coordinates, which the object's matrix
/// places in the world: an oriented box, or a sheared one where the matrix is an image's on a sheared grid.
class GlBox : public GlObject
{
public:
    GlBox() = default;
    GlBox(Eigen::Vector3d const& center, Eigen::Vector3d const& size) : m_center(center), m_size(size.cwiseAbs()) {}

    Eigen::Vector3d const& center() const { return m_center; }
    void setCenter(Eigen::Vector3d const& center);
    /// Edge lengths; negative values count as their absolute value.
    Eigen::Vector3d const& size() const { return m_size; }
    void setSize(Eigen::Vector3d const& size);
    /// RGB, 0 to 1.
    Eigen::Vector3d const& colour() const { return m_colour; }
    void setColour(Eigen::Vector3d const& colour) { m_colour = colour; }
    /// In pixels.
    double lineWidth() const { return m_lineWidth; }
    void setLineWidth(double width) { m_lineWidth = width; }
    /// Places the box between two world points in the frame's own coordinates (pixel times spacing), which the
    /// frame's matrix places in the world, so that its edges follow the frame's axes on any grid; one unit deep where
    /// `flat` (a 2D frame).
    void placeOnGrid(SharedImage const& frame, Eigen::Vector3d const& a, Eigen::Vector3d const& b, bool flat);

    /// The eight corners in world coordinates; bit 0 of the index picks the high x end, bit 1 y, bit 2 z.
    Eigen::Vector3d corner(int index) const;
    /// The twelve edges in world coordinates as 24 points, each pair one edge (for drawing as lines).
    std::vector<Eigen::Vector3d> edges() const;
    /// The outline of the box's face across an axis (0 to 2) on its low side, in the box's colour and line width.
    GL::Outline faceOutline(int axis) const;
    /// The axis of the box whose faces the view sees flat, looking without perspective across them (a slice view
    /// through the box's own orientation), or -1. Such a view shows the faces across the axis on one outline.
    int axisSeenAlong(GL::ViewState const& view) const;
    /// The axis whose faces lie in planes of this normal, or -1.
    int axisAcross(Eigen::Vector3d const& normal) const;
    /// The outline that a view seeing the faces across `axis` flat shows: in a slice view the box's section in the
    /// slice's plane; else the face on the low side. Where the box's edges along the axis do not run along the view
    /// (a sheared grid), its faces lie elsewhere on the screen than its section.
    GL::Outline outlineSeenIn(int axis, GlView const& view) const;
    /// The depth of the slice plane that `outlineSeenIn` depends on (its distance from the origin along its normal),
    /// or none where the outline looks the same at every depth.
    std::optional<double> sectionDepth(int axis, GlView const& view) const;
    /// The point moved along the box's axis into the plane through `planePoint` with `normal`; the point itself where
    /// the axis runs along the plane.
    Eigen::Vector3d alongAxisInto(Eigen::Vector3d const& point, int axis, Eigen::Vector3d const& planePoint, Eigen::Vector3d const& normal) const;

    void draw(GlView const& view) override;
    /// The world box around the corners.
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlBox"; }

    /// Emitted when centre or size changed.
    Signal<> changed;

private:
    /// The plane a slice view shows (a point of it, its normal) where the box's section in it is not its face across
    /// `axis`: the box's edges along the axis do not run along the plane's normal.
    std::optional<std::pair<Eigen::Vector3d, Eigen::Vector3d>> sectionPlane(int axis, GlView const& view) const;

    Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_size = Eigen::Vector3d::Ones();
    Eigen::Vector3d m_colour{1.0, 1.0, 0.0};
    double m_lineWidth = 1.0;
};

}    // namespace Ombrelix
