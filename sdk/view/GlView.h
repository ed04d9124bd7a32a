#pragma once

#include "sdk/core/Signal.h"
#include "sdk/gl/ViewState.h"
#include "sdk/view/LabelLayout.h"

#include <Eigen/Core>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Ombrelix {

class GlObject;
class KeptPicture;
class SharedImageSet;

/// A view that draws image sets and GL objects into its rectangle of a surface.
class GlView
{
public:
    /// What the view shows: slices (1) or a volume (2).
    enum Kind : int
    {
        SliceKind = 1,
        VolumeKind = 2
    };

    GlView();
    virtual ~GlView();
    GlView(GlView const&) = delete;
    GlView& operator=(GlView const&) = delete;

    virtual int kind() const = 0;

    /// The view's rectangle (left, top, width, height in the surface's pixels, y down) and the surface's height.
    void setViewport(Eigen::Vector4i const& viewport, int surfaceHeight);
    Eigen::Vector4i const& viewport() const { return m_viewState.viewport; }
    int width() const { return m_viewState.viewport[2]; }
    int height() const { return m_viewState.viewport[3]; }
    /// Matrices and rectangle as of now.
    GL::ViewState const& viewState() const { return m_viewState; }

    /// The image sets drawn, in order: intensities first come first; label maps (modality `Label`) draw over them.
    /// The sets belong to the caller, which replaces the list before any of them goes away.
    void setImages(std::vector<SharedImageSet*> images);
    std::vector<SharedImageSet*> const& images() const { return m_images; }
    /// The first image set that is not a label map, or null.
    SharedImageSet* firstIntensityImage() const;
    /// The first label map, or null.
    SharedImageSet* firstLabelMap() const;

    /// Draws the object after the data until it is removed; the caller keeps it. Adding twice draws it once. The first
    /// run of consecutive objects that tell when their drawing changes (`GlObject::drawingKey`) is shown from the
    /// picture the view kept of them while neither they nor the view's state changed.
    void addObject(GlObject* object);
    void removeObject(GlObject* object);
    std::vector<GlObject*> const& objects() const { return m_objects; }

    /// The background of the view's rectangle (RGB, 0 to 1).
    void setBackgroundColor(Eigen::Vector3d const& colour);

    /// Draws everything into the bound framebuffer of the current context.
    void render();
    /// Fills the view's rectangle with its background, as drawing starts.
    void clear();

    /// Where a text label of `size` pixels, anchored by its bottom-left corner at `anchor` (window pixels, y down),
    /// goes in the current drawing so that it does not cover a label placed earlier in it: at the anchor, or moved
    /// down below the labels in its way. Each drawing starts with no labels placed; a label pushed further below the
    /// view's rectangle than its kept picture reaches (`KeptPicture::margin`) takes no room.
    Eigen::Vector2d placeLabel(Eigen::Vector2d const& anchor, Eigen::Vector2d const& size) const;
    /// The labels of the current drawing.
    LabelLayout& labels() const { return m_labels; }

    /// Emitted when something the view shows changed and it should be drawn again.
    SignalImpl<false> changed;

protected:
    /// Brings the matrices up to date with the view's own state (called before drawing and after changes).
    virtual void updateViewState(GL::ViewState& state) = 0;
    virtual void renderContent() = 0;
    /// Recomputes the view state and announces the change.
    void refresh();

private:
    void drawObjects();
    /// Shows the visible objects of the run through the kept picture, or draws them in the view's widened state
    /// (`KeptPicture::widened`) when it is not shown.
    void drawKept(std::vector<GlObject*> const& run, std::vector<std::pair<GlObject const*, std::uint64_t>> keys);
    /// Draws the objects in the state of the view's kept picture (`KeptPicture::inPicture`), their labels placed
    /// among those placed before them; the room they took, in the surface's coordinates.
    std::vector<LabelLayout::Box> drawInPicture(std::vector<GlObject*> const& run, GL::ViewState const& inPicture);

    GL::ViewState m_viewState;
    std::vector<SharedImageSet*> m_images;
    std::vector<GlObject*> m_objects;
    /// The labels of the current drawing.
    mutable LabelLayout m_labels;
    Eigen::Vector3d m_background = Eigen::Vector3d::Zero();
    std::unique_ptr<KeptPicture> m_keptPicture;
};

}    // namespace Ombrelix
