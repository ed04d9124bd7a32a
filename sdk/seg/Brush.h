#pragma once

#include "sdk/core/Signal.h"
#include "sdk/seg/LabelPainter.h"
#include "sdk/view/Adapters.h"
#include "sdk/view/SliceViewInputs.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ombrelix {
namespace GUI {
class View;
}
}    // namespace Ombrelix

namespace Ombrelix::Seg {

/// Paints strokes with a label painter from the mouse input of the slice views of a display: the left button
/// (without modifiers) paints one dab where it is pressed and one along every move while held; other input goes on
/// to the views. While enabled, the views show where the brush is: the outline of what a dab there would paint
/// (isoline preview) and/or a circle of the brush's radius in the view's plane.
class Brush
{
public:
    Brush(LabelPainter& painter, DisplayWidgetMultiAdapter views);
    ~Brush();
    Brush(Brush const&) = delete;
    Brush& operator=(Brush const&) = delete;

    /// Puts the brush into the slice views (and takes it out again); the views are taken as they are now.
    void enable();
    void disable();
    bool isEnabled() const { return m_enabled; }

    void setShowIsolinePreview(bool show);
    void setShowCirclePreview(bool show);
    void setPreviewColor(double red, double green, double blue, double alpha);
    Eigen::Vector4d const& previewColor() const { return m_previewColor; }
    /// The other slice views follow the brush while it paints.
    void setLinkViews(bool link) { m_linkViews = link; }
    /// Dabs cover only the layer of voxels the view's plane cuts, as discs; otherwise they are balls.
    void setPaintIn2D(bool paintIn2D) { m_paintIn2D = paintIn2D; }
    bool paintIn2D() const { return m_paintIn2D; }
    /// Recomputes the isoline preview at the last pointer position (after the painter's settings changed).
    void updateIsolinePreview();

    /// A stroke began (the button went down over a slice view).
    Signal<> strokeStarted;
    /// A dab changed the label map; true when it wrote a label other than 0.
    Signal<bool> labelMapModified;
    /// The stroke ended (the button went up).
    Signal<> strokeFinished;

private:
    class Input;
    class Preview;
    friend class Input;

    bool press(GUI::View& view, Eigen::Vector3d const& world);
    void move(GUI::View& view, Eigen::Vector3d const& world, bool painting);
    void release();
    std::optional<LabelPainter::Plane> planeOf(GUI::View const& view) const;

    LabelPainter& m_painter;
    DisplayWidgetMultiAdapter m_views;
    SliceViewInputs m_inputs;
    std::unique_ptr<Preview> m_preview;
    bool m_enabled = false;
    bool m_linkViews = true;
    bool m_paintIn2D = false;
    bool m_showIsolines = false;
    bool m_showCircle = false;
    Eigen::Vector4d m_previewColor{1.0, 1.0, 1.0, 1.0};
    bool m_painting = false;
    Eigen::Vector3d m_last = Eigen::Vector3d::Zero();
};

}    // namespace Ombrelix::Seg
