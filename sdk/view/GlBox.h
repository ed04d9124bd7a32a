#pragma once

#include "sdk/core/Signal.h"
#include "sdk/view/GlObject.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <vector>

namespace Ombrelix {

namespace GL {
struct Outline;
struct ViewState;
}

/// The edges of a box, drawn as lines. Centre and size are in the box's own coordinates, which the object's matrix
/// places in the world (an oriented box).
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

    /// The eight corners in world coordinates; bit 0 of the index picks the high x end, bit 1 y, bit 2 z.
    Eigen::Vector3d corner(int index) const;
    /// The twelve edges in world coordinates as 24 points, each pair one edge (for drawing as lines).
    std::vector<Eigen::Vector3d> edges() const;
    /// The outline of the box's face across an axis (0 to 2) on its low side, in the box's colour and line width.
    GL::Outline faceOutline(int axis) const;
    /// The axis of the box along which the view looks without perspective (a slice view through the box's own
    /// orientation), or -1. Such a view shows the faces across the axis on one outline and the edges along it as
    /// points: the outline of one face draws them all.
    int axisSeenAlong(GL::ViewState const& view) const;

    void draw(GlView const& view) override;
    /// The world box around the corners.
    Geometry::AlignedBox bounds() const override;
    std::string typeName() const override { return "GlBox"; }

    /// Emitted when centre or size changed.
    Signal<> changed;

private:
    Eigen::Vector3d m_center = Eigen::Vector3d::Zero();
    Eigen::Vector3d m_size = Eigen::Vector3d::Ones();
    Eigen::Vector3d m_colour{1.0, 1.0, 0.0};
    double m_lineWidth = 1.0;
};

}    // namespace Ombrelix
