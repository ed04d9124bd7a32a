#pragma once

#include "sdk/view/GlVolumeView.h"
#include "sdk/view/View.h"

namespace Ombrelix {

class ViewGroup;

/// The volume view. Comes with a `GUI::VolumeViewDefaultEventHandler`.
class ImageView3D : public GUI::View
{
public:
    explicit ImageView3D(std::string name);
    ~ImageView3D() override;

    GlVolumeView& volumeView() { return m_view; }
    GlVolumeView const& volumeView() const { return m_view; }
    GlView& glView() override { return m_view; }
    GlView const& glView() const override { return m_view; }

    /// How the volume is rendered. Every mode is drawn by the one ray caster of `GlVolumeView` (emission and
    /// absorption through the 3D display options' window); mode 5, which the annotation screen asks for on contexts of
    /// OpenGL 4.3 or newer, is that ray caster too. The value is kept for those who ask.
    int renderMode() const { return m_renderMode; }
    void setRenderMode(int mode) { m_renderMode = mode; }

    /// Outlines of the group's slice planes inside the volume.
    bool showSlices() const { return m_showSlices; }
    void setShowSlices(bool show);
    void setGroup(ViewGroup* group) { m_group = group; }

    /// Looks at the first image's focused frame from the front, from twice its largest extent, rotating about its
    /// centre.
    void reset() override;

protected:
    void renderDecorations() override;

private:
    GlVolumeView m_view;
    bool m_showSlices = true;
    ViewGroup* m_group = nullptr;
    int m_renderMode = 0;
};

namespace GUI {
using VolumeView = ImageView3D;
}

}    // namespace Ombrelix
