/*
 * Turns the annotation screen's key and mouse events into calls on the `Screen` interface.
 * `inputEvent` picks the handler by event type; `keyPress` tries digits first, then the keys that
 * may repeat, then those that act once per press. `mouse` remembers the pressed button and the
 * last position between events, so that a move can be measured as a drag. The result is true for a
 * shortcut used up here, otherwise the panel's own answer.
 */
#include "annotation/ScreenShortcuts.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace Ombrelix {

int digitIndexOf(QKeyEvent const& event)
{
    // The scan code is unsigned, so the cast comes before the subtraction, which would otherwise
    // wrap for codes below 10. Code 12 gives 2, the key 3; code 19 gives 9 and is refused.
    int const index = static_cast<int>(event.nativeScanCode()) - 10;
    return index >= 0 && index <= 8 ? index : -1;
}

bool ScreenShortcuts::inputEvent(QEvent* event)
{
    switch (event->type())
    {
    case QEvent::KeyPress: return keyPress(static_cast<QKeyEvent*>(event));
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: return mouse(static_cast<QMouseEvent*>(event));
    default: return m_screen.forwardToPanel(event);
    }
}

bool ScreenShortcuts::keyPress(QKeyEvent* event)
{
    bool const repeated = event->isAutoRepeat();
    int const digit = digitIndexOf(*event);
    // Held digits are left out: a repeating Ctrl + digit would maximise and restore the view in
    // turn.
    if (!repeated && digit >= 0)
    {
        if (event->modifiers() == Qt::AltModifier)
        {
            if (m_screen.hasDataSet())
            {
                m_screen.applyWindowLevelPreset(digit);
                m_screen.redraw();
            }
            return m_screen.forwardToPanel(event);
        }
        if (event->modifiers() == Qt::ControlModifier)
        {
            if (m_screen.hasDataSet())
                m_screen.toggleMaximizedView(digit);
            return m_screen.forwardToPanel(event);
        }
    }
    switch (event->key())
    {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        if (m_screen.hasDataSet())
        {
            int const step = event->key() == Qt::Key_PageUp ? m_screen.pageStep() : -m_screen.pageStep();
            int const current = m_screen.currentFrame();
            // With 10 frames, a step of 5 from frame 8 gives 13, clamped to 9. The inner
            // `std::max` keeps the upper bound at 0 when there are no frames, as `std::clamp`
            // needs bounds in order.
            int const frame = std::clamp(current + step, 0, std::max(m_screen.frameCount() - 1, 0));
            if (frame != current)
            {
                m_screen.setCurrentFrame(frame);
                m_screen.redraw();
            }
        }
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right: m_screen.stepGallery(event->key() == Qt::Key_Left); return true;
    default: break;
    }
    // Auto-repeat stops here, so that a held L does not flip the labels on and off.
    if (repeated)
        return m_screen.forwardToPanel(event);
    switch (event->key())
    {
    case Qt::Key_R: m_screen.resetViews(); return true;
    case Qt::Key_C:
        m_screen.centerSliceViews();
        m_screen.redraw();
        return true;
    case Qt::Key_L:
        m_screen.toggleLabelDisplay();
        m_screen.redraw();
        return true;
    case Qt::Key_W:
        // Without a dataset the key is not used up and goes to the panel below.
        if (!m_screen.hasDataSet())
            break;
        m_screen.startWindowToSelection();
        return true;
    default: break;
    }
    return m_screen.forwardToPanel(event);
}

bool ScreenShortcuts::mouse(QMouseEvent* event)
{
    QPointF const position = event->localPos();
    switch (event->type())
    {
    case QEvent::MouseButtonPress:
        m_dragging = false;
        m_pressedButton = event->button();
        m_lastX = std::round(position.x());
        m_lastY = std::round(position.y());
        return m_screen.forwardToPanel(event);
    case QEvent::MouseButtonRelease:
        m_dragging = false;
        m_pressedButton = Qt::NoButton;
        m_lastX = position.x();
        m_lastY = position.y();
        return m_screen.forwardToPanel(event);
    default: break;
    }
    if (!m_dragging)
    {
        // A move with no button held is plain hovering, which the panel handles.
        if (m_pressedButton == Qt::NoButton)
            return m_screen.forwardToPanel(event);
        m_dragging = true;
    }
    if (m_pressedButton != Qt::NoButton && event->modifiers() == Qt::AltModifier)
    {
        double const dx = position.x() - m_lastX;
        // A move of 40 pixels to the right adds 0.1; from 0.95 that would be 1.05, so the blend
        // stops at 1. Storing the position afterwards makes the next move add only its own
        // distance.
        m_screen.setRelatedBlend(std::clamp(m_screen.relatedBlend() + blendPerPixel * dx, 0.0, 1.0));
        m_lastX = position.x();
        m_lastY = position.y();
        event->accept();
        return true;
    }
    return m_screen.forwardToPanel(event);
}

}    // namespace Ombrelix
