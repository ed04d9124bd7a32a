#pragma once

#include "sdk/image/Slice.h"
#include "sdk/view/GlView.h"

#include <optional>

namespace Ombrelix {

/// The plane a slice view cuts through its data.
class GlSlice
{
public:
    GlSlice(Slice::AnatomicalPlane plane, bool volumeSlice) : m_plane(plane), m_volumeSlice(volumeSlice), m_slice(plane) {}

    Slice const& slice() const { return m_slice; }
    void setSlice(Slice const& slice)
    {
        m_slice = slice;
        changed.emitSignal();
    }
    /// The standard plane of the view.
    Slice::AnatomicalPlane plane() const { return m_plane; }
    /// Whether the view shows slices through volumes (true) or plain 2D images (false).
    bool isVolumeSlice() const { return m_volumeSlice; }

    SignalImpl<false> changed;

private:
    Slice::AnatomicalPlane m_plane;
    bool m_volumeSlice;
    Slice m_slice;
};

/// Draws its image sets where they meet a plane: intensities through window/level, label maps in their colours.
///
/// The view's centre shows the slice's centre; one pixel covers scale / zoom world units. The slice's x axis points
/// right and its y axis up, so that the standard planes show the patient as radiologists read them (see `Slice`).
/// Only a plain 2D image may be turned upside down (`flipY`).
class GlSliceView : public GlView
{
public:
    enum class Interpolation : int
    {
        Nearest = 0,
        Linear = 1,
        /// Drawn as linear.
        Cubic = 2
    };

    GlSliceView(Slice::AnatomicalPlane plane, bool volumeSlice);
    ~GlSliceView() override;

    int kind() const override { return SliceKind; }

    GlSlice& glSlice() { return m_slice; }
    GlSlice const& glSlice() const { return m_slice; }

    /// World units per pixel at zoom 1: the value set, or after `fitExtent` what shows that extent in the view's
    /// current size (with a margin), so that a fitted view stays fitted while it is resized.
    double scale() const;
    /// Sets the scale; ends a fit.
    void setScale(double scale);
    /// Fits the view to an extent of the plane (world units along the slice's x and y axes) until the scale is set.
    void fitExtent(Eigen::Vector2d const& extent);
    double zoom() const { return m_zoom; }
    void setZoom(double zoom);
    /// Whether a plain 2D image shows its first row at the top (true, the default: the rows of most image files run
    /// from the top down) or at the bottom. Slices through volumes are placed by the patient's axes alone and ignore
    /// the flag.
    bool flipY() const { return m_flipY; }
    void setFlipY(bool flip);
    Interpolation interpolationMode() const { return m_interpolation; }
    void setInterpolationMode(int mode);

    /// World units per pixel.
    double worldPerPixel() const { return scale() / m_zoom; }
    /// The world point under window coordinates (surface pixels, y down), on the plane.
    Eigen::Vector3d worldAt(Eigen::Vector2d const& window) const;
    /// Maps window coordinates (x, y, 0, 1) to world points on the plane.
    Eigen::Matrix4d windowToWorld() const;

protected:
    void updateViewState(GL::ViewState& state) override;
    void renderContent() override;

private:
    GlSlice m_slice;
    double m_scale = 1.0;
    std::optional<Eigen::Vector2d> m_fitted;
    double m_zoom = 1.0;
    /// The picture turned upside down: a 2D image whose first row belongs at the bottom.
    bool upsideDown() const { return !m_flipY && !m_slice.isVolumeSlice(); }

    bool m_flipY = true;
    Interpolation m_interpolation = Interpolation::Linear;
};

}    // namespace Ombrelix
