#pragma once

#include "sdk/core/ByteSize.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/Events.h"

#include <Eigen/Core>

#include <vector>

namespace Ombrelix {
class SharedImageSet;
class ImageView2D;
class ImageView3D;
class GlVolumeView;
}

namespace Ombrelix::GUI {

/// The standard mouse and key handling of a slice view: wheel and arrow keys scroll slices (Ctrl+wheel zooms);
/// dragging does what the input mapping binds to the button: by default the middle button pans, the left adjusts
/// window/level, the right scrolls slices (zooms in a 2D image view); Ctrl+left moves the group's cursor and
/// Shift+left tilts the plane. The context menu offers "Reset".
class SliceViewDefaultEventHandler : public EventHandler
{
public:
    enum Action : int
    {
        Pan = 0,
        ScrollSlices = 1,
        WindowLevel = 2,
        Cursor = 3,
        Zoom = 5,
        Rotate = 6
    };

    explicit SliceViewDefaultEventHandler(ImageView2D& view);

    EventResult handleMouseEvent(MouseEvent const& event) override;
    EventResult handleKeyEvent(KeyEvent const& event) override;
    EventResult handleContextMenuEvent(ContextMenuEvent const& event) override;

    InputEventMapperBase& inputEventMapper() { return m_mapper; }

    /// While the list is not empty, dragging with the right button moves these image sets (every frame) with the
    /// mouse in the world instead of doing what the mapping binds to it. The caller keeps the sets alive while they
    /// are listed.
    /// The sets a right drag moves; one destroyed meanwhile is left out.
    void setManualRegistrationImages(std::vector<SharedImageSet*> const& images) { m_manualRegistrationImages.assign(images.begin(), images.end()); }
    std::vector<SharedImageSet*> manualRegistrationImages() const;
    /// RGBA of the outline that marks the moved images; (0, 0, 0, 0) for none.
    void setManualRegistrationHighlightColor(Eigen::Vector4d const& colour) { m_highlightColour = colour; }
    Eigen::Vector4d const& manualRegistrationHighlightColor() const { return m_highlightColour; }

protected:
    ImageView2D& m_sliceView;

private:
    void drag(Eigen::Vector2d const& position);
    void scroll(double slices);
    void moveRegistrationImages(Eigen::Vector2d const& position);

    std::vector<DataPointer<SharedImageSet>> m_manualRegistrationImages;
    Eigen::Vector4d m_highlightColour = Eigen::Vector4d::Zero();
    bool m_movingImages = false;

    InputEventMapperBase m_mapper;
    int m_action = -1;
    Eigen::Vector2d m_last = Eigen::Vector2d::Zero();
    double m_scrollRemainder = 0.0;
};

/// Rotation, panning and dollying of a volume view's camera about a rotation centre. Pan and rotation count what the
/// user did since they were last set.
class CameraNavigation
{
public:
    Eigen::Vector3d const& rotationCenter() const { return m_rotationCenter; }
    void setRotationCenter(Eigen::Vector3d const& centre) { m_rotationCenter = centre; }
    Eigen::Vector2d const& pan() const { return m_pan; }
    void setPan(Eigen::Vector2d const& pan) { m_pan = pan; }
    Eigen::Vector3d const& rotation() const { return m_rotation; }
    void setRotation(Eigen::Vector3d const& rotation) { m_rotation = rotation; }

    /// Turns the camera about the centre: pixels of mouse travel to the right turn it about its up axis, down about
    /// its right axis.
    void rotate(GlVolumeView& view, Eigen::Vector2d const& pixels);
    /// Moves camera and centre with the mouse.
    void move(GlVolumeView& view, Eigen::Vector2d const& pixels);
    /// Brings the camera closer to the centre (factor below 1) or further away.
    void dolly(GlVolumeView& view, double factor);

private:
    Eigen::Vector3d m_rotationCenter = Eigen::Vector3d::Zero();
    Eigen::Vector2d m_pan = Eigen::Vector2d::Zero();
    Eigen::Vector3d m_rotation = Eigen::Vector3d::Zero();
};

/// The standard mouse handling of a volume view: by default the left button rotates, the middle pans, the right
/// and the wheel zoom and Shift+left adjusts the 3D window/level. The context menu offers "Reset".
class VolumeViewDefaultEventHandler : public EventHandler
{
public:
    enum Action : int
    {
        Pan = 0,
        Zoom = 1,
        Rotate = 2,
        WindowLevel = 3
    };

    explicit VolumeViewDefaultEventHandler(ImageView3D& view);

    EventResult handleMouseEvent(MouseEvent const& event) override;
    EventResult handleContextMenuEvent(ContextMenuEvent const& event) override;

    InputEventMapperBase& inputEventMapper() { return m_mapper; }
    CameraNavigation& cameraNavigation() { return m_navigation; }

    /// While a drag lasts, volumes of at least `threshold` (the shown frame's bytes) are drawn in low quality.
    void setUseLowQualityRenderingDuringInteraction(bool use, ByteSize threshold);
    /// A volume just shown that is large enough for low quality while dragging is first drawn in low quality, and
    /// sharp in the frame that follows.
    void volumeShown();

protected:
    ImageView3D& m_volumeView;

private:
    bool drawsInLowQuality() const;

    InputEventMapperBase m_mapper;
    CameraNavigation m_navigation;
    bool m_lowQualityWhileDragging = false;
    ByteSize m_lowQualityThreshold;
    int m_action = -1;
    Eigen::Vector2d m_last = Eigen::Vector2d::Zero();
};

}    // namespace Ombrelix::GUI
