#pragma once

#include "sdk/view/GlObject.h"

#include <Eigen/Core>

#include <memory>

namespace Ombrelix {

namespace GL {
class VertexBuffer;
}

/// One smoothed point at a world position, of a size in pixels and a colour: a cursor that follows the pointer.
class GlPoint : public GlObject
{
public:
    GlPoint();
    ~GlPoint() override;

    Eigen::Vector3d const& position() const { return m_position; }
    void setPosition(Eigen::Vector3d const& position) { m_position = position; }
    /// Diameter in pixels (10 by default).
    double size() const { return m_size; }
    void setSize(double size) { m_size = size; }
    Eigen::Vector3d const& color() const { return m_colour; }
    void setColor(Eigen::Vector3d const& colour) { m_colour = colour; }

    void draw(GlView const& view) override;
    std::string typeName() const override { return "GlPoint"; }

private:
    Eigen::Vector3d m_position = Eigen::Vector3d::Zero();
    double m_size = 10.0;
    Eigen::Vector3d m_colour = Eigen::Vector3d::Ones();
    std::unique_ptr<GL::VertexBuffer> m_buffer;
};

}    // namespace Ombrelix
