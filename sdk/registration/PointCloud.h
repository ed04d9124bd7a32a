#pragma once

#include <Eigen/Core>

#include <string>
#include <vector>

namespace Ombrelix {

/// An ordered set of points in world coordinates, with the frame and label it was taken from and a name.
class PointCloud
{
public:
    PointCloud(std::vector<Eigen::Vector3d> points, int frame, int label, std::string name)
        : m_points(std::move(points)), m_frame(frame), m_label(label), m_name(std::move(name))
    {
    }

    std::vector<Eigen::Vector3d> const& points() const { return m_points; }
    void setPoints(std::vector<Eigen::Vector3d> points) { m_points = std::move(points); }
    std::size_t size() const { return m_points.size(); }
    int frame() const { return m_frame; }
    int label() const { return m_label; }
    std::string const& name() const { return m_name; }

private:
    std::vector<Eigen::Vector3d> m_points;
    int m_frame;
    int m_label;
    std::string m_name;
};

}    // namespace Ombrelix
