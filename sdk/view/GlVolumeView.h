#pragma once

#include "sdk/view/GlView.h"

#include <optional>

namespace Ombrelix {

/// Casts rays through the focused frame of its first intensity image set, with its first label map: intensities
/// through the 3D window/level (the 3D alpha is the opacity per millimetre of white), labels in their colours with
/// the label map's 3D alpha.
class GlVolumeView : public GlView
{
public:
    GlVolumeView();
    ~GlVolumeView() override;

    int kind() const override { return VolumeKind; }

    /// The camera's pose in the world (camera to world): it looks along its -z axis, its y axis up.
    Eigen::Matrix4d const& matrix() const { return m_matrix; }
    void setMatrix(Eigen::Matrix4d const& matrix);
    /// Vertical opening angle of the camera, in degrees.
    double fieldOfView() const { return m_fieldOfView; }

    /// Samples four times further apart along rays cast at half the resolution (faster, coarser), as while the user
    /// turns the view.
    bool lowQuality() const { return m_lowQuality; }
    void setLowQuality(bool lowQuality);
    /// Draws the next frame only in low quality and asks for the sharp one as soon as it is drawn: a large volume just
    /// shown appears without waiting for every ray at full resolution.
    void drawNextFrameCoarsely();
    /// Whether the sharp frame that follows a coarse one is still to be drawn.
    bool sharpFramePending() const { return m_coarseOnce || m_sharpFrameAsked; }

    /// Rays leap over blocks of voxels that show nothing (on by default): the picture stays the same, sample for
    /// sample. Off, every sample is taken, as a reference for pictures and timings.
    bool leapsEmptyBlocks() const { return m_leapsEmptyBlocks; }
    void setLeapsEmptyBlocks(bool leaps);

    /// The first point along the ray through a pixel (relative to the view's top-left corner) where the data
    /// becomes opaque: a shown label, or an intensity at half the 3D window or brighter. Nothing when the ray
    /// meets neither.
    std::optional<Eigen::Vector3d> firstHitpointLocation(Eigen::Vector2i const& pixel) const;

protected:
    void updateViewState(GL::ViewState& state) override;
    void renderContent() override;

private:
    Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
    double m_fieldOfView = 30.0;
    bool m_lowQuality = false;
    bool m_coarseOnce = false;
    bool m_sharpFrameAsked = false;
    bool m_leapsEmptyBlocks = true;
};

}    // namespace Ombrelix
