#pragma once

#include <Eigen/Core>

#include <optional>
#include <utility>

namespace Ombrelix::GL {

/// Where and how a view draws: its matrices and its rectangle on the surface it draws on.
///
/// Window coordinates are the surface's pixels as Qt counts them: x to the right, y down from the top-left corner;
/// the centre of the top-left pixel is (0.5, 0.5). Depth runs from 0 (near) to 1 (far).
struct ViewState
{
    Eigen::Matrix4d projection = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d modelView = Eigen::Matrix4d::Identity();
    /// The view's rectangle on the surface: left, top, width, height.
    Eigen::Vector4i viewport{0, 0, 1, 1};
    /// Height of the surface, to place the rectangle for OpenGL, whose y goes up.
    int surfaceHeight = 1;

    Eigen::Matrix4d modelViewProjection() const { return projection * modelView; }
    /// Window coordinates and depth of a world point.
    Eigen::Vector3d project(Eigen::Vector3d const& world) const;
    /// The world point at window coordinates and depth.
    Eigen::Vector3d unproject(Eigen::Vector3d const& window) const;
    /// The world steps of one pixel to the right and one pixel down at a world point.
    std::pair<Eigen::Vector3d, Eigen::Vector3d> unprojectPixelIncrement(Eigen::Vector3d const& world) const;
    /// The window pixels by which `other` shows every world point moved from where this state shows it, when the
    /// two differ by no more than such a move within the view's plane (a pan) on the same rectangle; none otherwise.
    std::optional<Eigen::Vector2d> panTo(ViewState const& other) const;
    /// The rectangle as `glViewport` takes it (left, bottom, width, height).
    Eigen::Vector4i glViewport() const;
    /// Sets `glViewport` in the current context.
    void apply() const;

    bool operator==(ViewState const& other) const
    {
        return projection == other.projection && modelView == other.modelView && viewport == other.viewport && surfaceHeight == other.surfaceHeight;
    }
    bool operator!=(ViewState const& other) const { return !(*this == other); }
};

}    // namespace Ombrelix::GL
