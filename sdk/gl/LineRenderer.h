#pragma once

#include "sdk/gl/VertexBuffer.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <vector>

namespace Ombrelix::GL {

struct ViewState;

/// Draws lines of any width and stipple pattern (the core profile itself only draws solid 1-pixel lines). One
/// instance per context: `InstanceManagerBase::lookup<LineRenderer>()`.
class LineRenderer
{
public:
    struct Options
    {
        Options() = default;
        Options(Eigen::Vector3d const& colour, double width, Eigen::Matrix4d const& matrix = Eigen::Matrix4d::Identity(),
                std::uint16_t stipplePattern = 0xFFFF, double stippleFactor = 1.0)
            : colour(colour.x(), colour.y(), colour.z(), 1.0), width(width), matrix(matrix),
              stipplePattern(stipplePattern), stippleFactor(stippleFactor)
        {
        }

        /// Multiplies the vertex colours (white for vertices without colour).
        Eigen::Vector4d colour{1.0, 1.0, 1.0, 1.0};
        /// In pixels.
        double width = 1.0;
        /// Applied to the vertices before the view's matrices.
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        /// Which of 16 consecutive runs along each segment are drawn, the lowest bit first; 0xFFFF is solid.
        std::uint16_t stipplePattern = 0xFFFF;
        /// Length of one run in pixels.
        double stippleFactor = 1.0;
    };

    LineRenderer();
    ~LineRenderer();

    /// Draws the buffer's vertices as lines (`Lines`: pairs; `LineStrip`: a polyline) with blending on.
    void render(VertexBuffer const& buffer, Primitive primitive, Options const& options, ViewState const& view);
    /// The same for points given here.
    void renderLines(std::vector<Eigen::Vector3d> const& points, Options const& options, ViewState const& view,
                     Primitive primitive = Primitive::Lines);

    /// Fills a buffer with points and their colours (`colours` empty or one per point) for `render`.
    static bool makeVertexData(std::vector<Eigen::Vector3d> const& points, std::vector<Eigen::Vector4d> const& colours,
                               Primitive primitive, VertexBuffer& buffer);

private:
    VertexBuffer m_scratch{VertexBuffer::Usage::StreamDraw};
};

}    // namespace Ombrelix::GL
