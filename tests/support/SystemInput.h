#pragma once

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QStringList>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <functional>
#include <vector>

// Qt's entry for input at the window-system level, which its own test library uses: such an event takes the road of
// a real one, through the window to the widget under the mouse, with the context menu of a right press and popups.
QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_handleMouseEvent(QWindow* window, QPointF const& local, QPointF const& global, Qt::MouseButtons state,
                                      Qt::MouseButton button, QEvent::Type type, Qt::KeyboardModifiers mods, int timestamp);
Q_GUI_EXPORT void qt_handleKeyEvent(QWindow* window, QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, QString const& text = QString(),
                                    bool autorep = false, ushort count = 1);
QT_END_NAMESPACE

namespace Ombrelix::TestSupport {

/// A mouse event as the window system delivers it to the window (`position` in its coordinates); far enough in time
/// from the last one never to be a double-click.
inline void systemMouse(QWindow* window, QEvent::Type type, QPoint const& position, Qt::MouseButton button, Qt::MouseButtons held,
                        Qt::KeyboardModifiers modifiers = Qt::NoModifier, int sinceLast = 1000)
{
    static int timestamp = 0;
    timestamp += sinceLast;
    qt_handleMouseEvent(window, position, window->mapToGlobal(position), held, button, type, modifiers, timestamp);
    QApplication::processEvents();
}

/// A key pressed and released as the keyboard gives it: to the window that has the keyboard (none: the key is lost),
/// shortcuts first.
inline void systemKey(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    qt_handleKeyEvent(nullptr, QEvent::KeyPress, key, modifiers);
    qt_handleKeyEvent(nullptr, QEvent::KeyRelease, key, modifiers);
    QApplication::processEvents();
}

/// A double-click with the left button on `position` of the widget, as the window system delivers it: two presses
/// and releases close together, of which Qt makes the second press a double-click.
inline void systemDoubleClick(QWidget* widget, QPoint const& position)
{
    QWindow* const window = widget->window()->windowHandle();
    QPoint const at = widget->mapTo(widget->window(), position);
    systemMouse(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    systemMouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier, 10);
    systemMouse(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, 10);
    systemMouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton, Qt::NoModifier, 10);
}

/// Notches of the wheel (positive away from the user) over `position` in the widget, as the window system delivers
/// them: to the window, then to the widget under the pointer, which Qt first gives the focus if it takes the focus
/// from the wheel. A wheel event sent to the widget itself skips that.
inline void systemWheel(QWidget* widget, QPoint const& position, int notches)
{
    QWidget* const window = widget->window();
    QWheelEvent wheel(widget->mapTo(window, position), widget->mapToGlobal(position), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QApplication::instance()->notify(window->windowHandle(), &wheel);
    QApplication::processEvents();
}

/// Processes events until `done` holds or `milliseconds` have passed; whether it holds.
inline bool waitUntil(std::function<bool()> const& done, int milliseconds = 5000)
{
    QDeadlineTimer const deadline(milliseconds);
    while (!done() && !deadline.hasExpired())
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

/// Moves the window system's pointer to `position` (window coordinates) and waits until the window has heard of it.
/// The move reaches the window later, as a real one, with the buttons the window system knows to be held (none):
/// arriving amid the synthetic events of `systemMouse`, it would let go of their buttons.
inline void placePointer(QWindow* window, QPoint const& position)
{
    QPoint const global = window->mapToGlobal(position);
    if (QCursor::pos() == global)
        return;
    bool arrived = false;
    struct MoveSeen : QObject
    {
        QPoint global;
        bool* arrived;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::MouseMove && static_cast<QMouseEvent*>(event)->globalPos() == global)
                *arrived = true;
            return false;
        }
    } seen;
    seen.global = global;
    seen.arrived = &arrived;
    window->installEventFilter(&seen);
    QCursor::setPos(global);
    waitUntil([&arrived] { return arrived; });
    window->removeEventFilter(&seen);
}

/// A left click in the middle of the widget, as the window system delivers one to its window.
inline void systemClick(QWidget* widget)
{
    QWindow* const window = widget->window()->windowHandle();
    QPoint const at = widget->mapTo(widget->window(), widget->rect().center());
    systemMouse(window, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    systemMouse(window, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

/// Puts the window system's pointer on the middle of the widget (not on the offscreen platform), for a `systemClick`
/// on a window that has just been mapped (a progress dialog): mapped under the pointer, it gets an enter and a move
/// from the window system, which, arriving between the press and the release, would let go of the press.
inline void placePointerOn(QWidget* widget)
{
    if (QGuiApplication::platformName() != "offscreen")
        placePointer(widget->window()->windowHandle(), widget->mapTo(widget->window(), widget->rect().center()));
}

/// A click in the middle of the widget, its press and release sent to it as the mouse would. A hand holds the button
/// for about a tenth of a second: `heldMs` lets the window's event loop run that long between the two.
inline void clickOn(QWidget* widget, Qt::MouseButton button = Qt::LeftButton, int heldMs = 0)
{
    QPointF const middle = QRectF(widget->rect()).center();
    QPointF const global = widget->mapToGlobal(middle.toPoint());
    QMouseEvent press(QEvent::MouseButtonPress, middle, middle, global, button, button, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < heldMs)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    QMouseEvent release(QEvent::MouseButtonRelease, middle, middle, global, button, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

/// Notes the entries of every popup menu that opens while it lives, and closes the menu with Escape.
class MenuWatcher
{
public:
    MenuWatcher()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* const menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            QStringList entries;
            for (QAction* action : menu->actions())
                entries << action->text();
            opened.push_back(entries);
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(menu, &escape);
        });
        m_timer.start();
    }

    std::vector<QStringList> opened;

private:
    QTimer m_timer;
};

}    // namespace Ombrelix::TestSupport
