#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace Ombrelix {

/// A bounded plane through the world: a pose whose columns are the in-plane x axis, the in-plane y axis, the normal
/// and the centre, and the plane's width and height along the two in-plane axes.
///
/// World coordinates are patient coordinates in the LPS convention (x to the patient's left, y to the back, z to the
/// head). The standard planes are seen as radiologists read them: axial from the feet with the front at the top,
/// coronal from the front and sagittal from the patient's left, the head at the top of both.
class Slice
{
public:
    enum class AnatomicalPlane : int
    {
        Axial = 0,
        Coronal = 1,
        Sagittal = 2
    };

    /// The axial plane through the origin, without extent.
    Slice() : Slice(AnatomicalPlane::Axial) {}
    /// The standard plane through the origin, without extent.
    explicit Slice(AnatomicalPlane plane)
    {
        Eigen::Vector3d x(1.0, 0.0, 0.0);
        Eigen::Vector3d y(0.0, -1.0, 0.0);
        if (plane == AnatomicalPlane::Coronal)
            y = {0.0, 0.0, 1.0};
        else if (plane == AnatomicalPlane::Sagittal)
        {
            x = {0.0, 1.0, 0.0};
            y = {0.0, 0.0, 1.0};
        }
        m_pose.setIdentity();
        m_pose.block<3, 1>(0, 0) = x;
        m_pose.block<3, 1>(0, 1) = y;
        m_pose.block<3, 1>(0, 2) = x.cross(y);
    }
    Slice(Eigen::Matrix4d const& pose, Eigen::Vector2d const& extent) : m_pose(pose), m_extent(extent) {}

    Eigen::Matrix4d const& pose() const { return m_pose; }
    void setPose(Eigen::Matrix4d const& pose) { m_pose = pose; }

    Eigen::Vector3d xAxis() const { return m_pose.block<3, 1>(0, 0); }
    Eigen::Vector3d yAxis() const { return m_pose.block<3, 1>(0, 1); }
    Eigen::Vector3d normal() const { return m_pose.block<3, 1>(0, 2); }
    Eigen::Vector3d center() const { return m_pose.block<3, 1>(0, 3); }
    void setCenter(Eigen::Vector3d const& center) { m_pose.block<3, 1>(0, 3) = center; }

    /// Width and height along the in-plane axes.
    Eigen::Vector2d const& extent() const { return m_extent; }
    void setExtent(Eigen::Vector2d const& extent) { m_extent = extent; }

    /// Signed distance of a point from the plane, positive on the side the normal points to.
    double distance(Eigen::Vector3d const& point) const { return normal().dot(point - center()); }

private:
    Eigen::Matrix4d m_pose = Eigen::Matrix4d::Identity();
    Eigen::Vector2d m_extent = Eigen::Vector2d::Zero();
};

}    // namespace Ombrelix
