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
/// volume view. A volume is shown in the slice views and the volume view, anything else in the 2D image view; of
/// those, the kinds the user shows are laid out in the layout mode (by default all of them, "Standard": the 2D
/// view alone, or axial, sagittal / coronal, volume two by two).
class RadiologyDisplay : public SignalReceiver
{
public:
    /// How the laid-out views share the display. The first of them (the 2D view or the axial view) is the focus.
    enum class LayoutMode : int
    {
        /// Rows: one row of up to three views, four views two by two.
        Standard = 0,
        /// The focus on the left, two thirds of the width; the other views stacked on the right.
        Stacked = 1,
        /// The focus on top, two thirds of the height; the other views in a row below.
        Focused = 2
    };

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

    /// Which kinds of views may be laid out: the 2D image view, the slice views, the volume view. Each change asks
    /// for a redraw and emits `layoutChanged`.
    void show2DView(bool show);
    void showMPRViews(bool show);
    void show3DView(bool show);
    bool is2DViewShown() const { return m_show2D; }
    bool areMPRViewsShown() const { return m_showMPR; }
    bool is3DViewShown() const { return m_show3D; }

    LayoutMode layoutMode() const { return m_layoutMode; }
    /// Emits `layoutChanged` when the mode changes.
    void setLayoutMode(LayoutMode mode);
    /// The kinds of views shown or the layout mode changed: at the next `layout` the views may get other sizes.
    SignalImpl<false> layoutChanged;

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
    template <class T>
    void changeLayout(T& setting, T value);

    std::unique_ptr<ImageView2D> m_image2D;
    std::vector<std::unique_ptr<ImageView2D>> m_slices;
    std::unique_ptr<ImageView3D> m_volume;
    ViewGroup m_group;
    DisplayAutoLayouter m_layouter;
    bool m_show2D = true;
    bool m_showMPR = true;
    bool m_show3D = true;
    LayoutMode m_layoutMode = LayoutMode::Standard;
};

}    // namespace Ombrelix::GUI
