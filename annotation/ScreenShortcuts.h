#pragma once

#include <Qt>

class QEvent;
class QKeyEvent;
class QMouseEvent;

namespace Ombrelix {

/// The annotation screen's own keyboard and mouse shortcuts, and the hand-over of every other event to the tool
/// panel. The screen implements `Screen`; this class only decides.
///
/// Alt + digit 1–9 applies a window/level preset, Ctrl + digit maximises or restores a view (both also go to the
/// panel); Page Up/Down step frames; Left/Right step the small gallery; R resets, C centres the slice views, L
/// toggles the 2D labels, W starts window to selection; Alt + drag blends the related image. Digits are recognised
/// by their native scan code (10 to 18 for 1 to 9, X11 numbering), so that they work on every keyboard layout.
class ScreenShortcuts
{
public:
    /// What the shortcuts act on.
    class Screen
    {
    public:
        virtual ~Screen() = default;
        virtual bool hasDataSet() const = 0;
        virtual void applyWindowLevelPreset(int index) = 0;
        /// Maximises the index-th view that accepts the image, or restores the layout when it is the maximised one.
        virtual void toggleMaximizedView(int index) = 0;
        virtual int currentFrame() const = 0;
        virtual int frameCount() const = 0;
        virtual void setCurrentFrame(int frame) = 0;
        virtual int pageStep() const = 0;
        virtual void stepGallery(bool left) = 0;
        virtual void resetViews() = 0;
        virtual void centerSliceViews() = 0;
        virtual void toggleLabelDisplay() = 0;
        virtual void startWindowToSelection() = 0;
        virtual double relatedBlend() const = 0;
        virtual void setRelatedBlend(double blend) = 0;
        /// Hands the event to the tool panel; whether it was used.
        virtual bool forwardToPanel(QEvent* event) = 0;
        virtual void redraw() = 0;
    };

    /// Horizontal pixels of an Alt-drag per unit of blend: 400 pixels sweep the whole range.
    static constexpr double blendPerPixel = 0.0025;

    explicit ScreenShortcuts(Screen& screen) : m_screen(screen) {}

    /// True when the event was used up.
    bool inputEvent(QEvent* event);

    bool dragging() const { return m_dragging; }

private:
    bool keyPress(QKeyEvent* event);
    bool mouse(QMouseEvent* event);

    Screen& m_screen;
    bool m_dragging = false;
    Qt::MouseButton m_pressedButton = Qt::NoButton;
    double m_lastX = 0.0;
    double m_lastY = 0.0;
};

/// The digit index of a key (0 for the key 1 … 8 for the key 9) from its native scan code; -1 for other keys.
int digitIndexOf(QKeyEvent const& event);

}    // namespace Ombrelix
