/*
 * Maps points between the world and window pixels, and tells whether two views differ by a pan
 * alone. `project` and `unproject` undo each other through the combined matrix, and the pixel
 * steps are built from them. Only `apply` touches OpenGL, with the rectangle flipped by
 * `glViewport`.
 */
#include "sdk/gl/ViewState.h"

#include "sdk/gl/GlFunctions.h"

#include <Eigen/Geometry>
#include <Eigen/LU>

namespace Ombrelix::GL {

Eigen::Vector3d ViewState::project(Eigen::Vector3d const& world) const
{
    Eigen::Vector4d const clip = modelViewProjection() * world.homogeneous();
    Eigen::Vector3d const ndc = clip.head<3>() / clip.w();
    // The y axis flips: for a viewport of (0, 0, 200, 100), the device point (0, 0.5, 0) lands at
    // (100, 25) with depth 0.5.
    return {viewport[0] + (ndc.x() + 1.0) / 2.0 * viewport[2], viewport[1] + (1.0 - ndc.y()) / 2.0 * viewport[3],
            (ndc.z() + 1.0) / 2.0};
}

Eigen::Vector3d ViewState::unproject(Eigen::Vector3d const& window) const
{
    Eigen::Vector4d const ndc{(window.x() - viewport[0]) / viewport[2] * 2.0 - 1.0,
                              1.0 - (window.y() - viewport[1]) / viewport[3] * 2.0, window.z() * 2.0 - 1.0, 1.0};
    Eigen::Vector4d const world = modelViewProjection().inverse() * ndc;
    // Under perspective the inverse gives a w other than 1, which has to be divided out.
    return world.head<3>() / world.w();
}

std::pair<Eigen::Vector3d, Eigen::Vector3d> ViewState::unprojectPixelIncrement(Eigen::Vector3d const& world) const
{
    Eigen::Vector3d const window = project(world);
    Eigen::Vector3d const origin = unproject(window);
    // Both neighbours keep the window depth of `world`, so under perspective the steps differ with
    // distance.
    return {unproject(window + Eigen::Vector3d::UnitX()) - origin, unproject(window + Eigen::Vector3d::UnitY()) - origin};
}

std::optional<Eigen::Vector2d> ViewState::panTo(ViewState const& other) const
{
    if (viewport != other.viewport || surfaceHeight != other.surfaceHeight)
        return std::nullopt;
    Eigen::Matrix4d inverse;
    bool invertible = false;
    // Threshold 0 refuses only a determinant of exactly zero; strongly scaled views with tiny
    // determinants still pass.
    modelViewProjection().computeInverseWithCheck(inverse, invertible, 0.0);
    if (!invertible)
        return std::nullopt;
    // A pan moves normalised device coordinates by the same step everywhere, in x and y only.
    Eigen::Matrix4d change = other.modelViewProjection() * inverse;
    // `change` takes this view's clip coordinates to the other's. For a pan it is the identity
    // plus this x and y shift, so what remains after clearing the shift must be the identity.
    Eigen::Vector2d const step = change.block<2, 1>(0, 3);
    change.block<2, 1>(0, 3).setZero();
    constexpr double tolerance = 1e-9;
    if (!change.isIdentity(tolerance))
        return std::nullopt;
    // Device coordinates span 2 across the viewport and y flips: at 200 x 100, a step of (0.1,
    // 0.1) is (10, -5) pixels.
    return Eigen::Vector2d(step.x() * viewport[2] / 2.0, -step.y() * viewport[3] / 2.0);
}

Eigen::Vector4i ViewState::glViewport() const
{
    // On a surface 600 high, a rectangle with top 100 and height 200 has its bottom at 300.
    return {viewport[0], surfaceHeight - viewport[1] - viewport[3], viewport[2], viewport[3]};
}

void ViewState::apply() const
{
    if (QOpenGLFunctions_4_1_Core* const gl = functions())
    {
        Eigen::Vector4i const rect = glViewport();
        gl->glViewport(rect[0], rect[1], rect[2], rect[3]);
    }
}

}    // namespace Ombrelix::GL
