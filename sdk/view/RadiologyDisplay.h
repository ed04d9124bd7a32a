#pragma once

#include "sdk/core/Signal.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/ImageView3D.h"

#include <QSize>

#include <memory>
#include <vector>

namespace Ombrelix::GUI {

/// Which view of a display fills it alone, if any.
class DisplayAutoLayouter
{
public:
    /// Null restores the normal layout. A maximised view that the layout would not show is ignored.
    void setMaximizedView(View const* view)
    {
        if (m_maximized == view)
            return;
        m_maximized = view;
        changed.emitSignal();
    }
    View const* maximizedView() const { return m_maximized; }

    SignalImpl<false> changed;

private:
    View const* m_maximized = nullptr;
};

/// The multi-view display: a 2D image view, three slice views (axial, coronal, sagittal) sharing a cursor, and a
/// volume view. Views showing a volume are laid out two by two (axial, sagittal / coronal, volume); otherwise the
/// 2D image view takes the whole display.
class RadiologyDisplay : public SignalReceiver
{
public:
    RadiologyDisplay();
    ~RadiologyDisplay() override;
    RadiologyDisplay(RadiologyDisplay const&) = delete;
    RadiologyDisplay& operator=(RadiologyDisplay const&) = delete;

    /// All views in a fixed order: 2D image view, axial, coronal, sagittal, volume.
    std::vector<View*> views() const;
    ImageView2D& imageView2D() { return *m_image2D; }
    /// 0 axial, 1 coronal, 2 sagittal.
    ImageView2D& sliceView(int index) { return *m_slices[std::size_t(index)]; }
    ImageView3D& volumeView() { return *m_volume; }
    ViewGroup& viewGroup() { return m_group; }
    DisplayAutoLayouter& autoLayouter() { return m_layouter; }

    /// Places the views on a surface of this size (pixels); views left out get an empty rectangle. A maximised view
    /// that the layout shows takes the whole surface.
    void layout(QSize const& size);
    /// The views that have a rectangle now.
    std::vector<View*> laidOutViews() const;
    /// The laid-out view under a surface point, or null.
    View* viewAt(Eigen::Vector2d const& position) const;
    /// Whether the slice views show a volume (the two-by-two layout).
    bool showsVolume() const;

    void setBackgroundColor(Eigen::Vector3d const& colour);
    /// Moves all slice views through a world point (see `ViewGroup::centerAt`).
    void centerSliceViewsAt(Eigen::Vector3d const& point, ImageView2D const* originator = nullptr);

    /// Asks the widget showing the display to draw it again.
    void update() { updateRequested.emitSignal(); }
    SignalImpl<false> updateRequested;

private:
    void layoutNormally(QSize const& size);

    std::unique_ptr<ImageView2D> m_image2D;
    std::vector<std::unique_ptr<ImageView2D>> m_slices;
    std::unique_ptr<ImageView3D> m_volume;
    ViewGroup m_group;
    DisplayAutoLayouter m_layouter;
};

}    // namespace Ombrelix::GUI
