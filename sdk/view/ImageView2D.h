#pragma once

#include "sdk/view/GlSliceView.h"
#include "sdk/view/View.h"

#include <optional>

namespace Ombrelix {

class ViewGroup;

/// A view of slices: the 2D image view (plain 2D images and frames) or a slice view through volumes. Comes with a
/// `GUI::SliceViewDefaultEventHandler`.
class ImageView2D : public GUI::View
{
public:
    ImageView2D(std::string name, Slice::AnatomicalPlane plane, bool volumeSlice);
    ~ImageView2D() override;

    GlSliceView& sliceView() { return m_view; }
    GlSliceView const& sliceView() const { return m_view; }
    GlView& glView() override { return m_view; }
    GlView const& glView() const override { return m_view; }

    /// Shorthands for the slice view's own settings.
    void setFlipY(bool flip) { m_view.setFlipY(flip); }
    void setInterpolationMode(int mode) { m_view.setInterpolationMode(mode); }

    /// How several images of the view are combined. 0, the only mode: drawn over each other in list order, each
    /// with the alpha of its 2D display options.
    int blendingMode() const { return m_blendingMode; }
    void setBlendingMode(int mode) { m_blendingMode = mode; }

    /// Colour of the view's plane where other views draw it (RGB, 0 to 1).
    Eigen::Vector3d const& colour() const { return m_colour; }
    void setColour(Eigen::Vector3d const& colour) { m_colour = colour; }

    /// Lines where the planes of the other views of the group cut this one.
    bool showIntersectionLines() const { return m_showIntersectionLines; }
    void setShowIntersectionLines(bool show);
    /// The group whose cursor the view follows; null for none. Set by the display.
    ViewGroup* group() const { return m_group; }
    void setGroup(ViewGroup* group) { m_group = group; }

    /// The standard plane through the centre of the first image's focused frame, zoom 1, the frame fitted in.
    void reset() override;
    /// World units between neighbouring slices of the first image along the plane's normal; 1 without images.
    double sliceStep() const;
    /// The slice moved along its normal, as little as needed, to pass between the first and the last slice of the
    /// first image: a plane the user moves never leaves the data. Unchanged without images.
    Slice keptWithinData(Slice slice) const;

protected:
    void renderDecorations() override;

private:
    GlSliceView m_view;
    Eigen::Vector3d m_colour{1.0, 1.0, 1.0};
    bool m_showIntersectionLines = true;
    ViewGroup* m_group = nullptr;
    int m_blendingMode = 0;
};

namespace GUI {
using SliceView = ImageView2D;
}

/// The slice views that share a cursor: moving it moves their planes through it.
class ViewGroup
{
public:
    void addView(ImageView2D* view) { m_views.push_back(view); }
    std::vector<ImageView2D*> const& views() const { return m_views; }
    /// Shows the data in every view of the group.
    void setVisibleData(DataList const& data);

    /// The point where the planes of the first three views meet; nothing when they do not meet in one point.
    std::optional<Eigen::Vector3d> intersectionCenter() const;
    /// Centres the views on a world point. The originator keeps its position within its plane and only moves its
    /// plane through the point. Each plane stays within its view's data (`ImageView2D::keptWithinData`).
    void centerAt(Eigen::Vector3d const& point, ImageView2D const* originator = nullptr);

private:
    std::vector<ImageView2D*> m_views;
};

}    // namespace Ombrelix
