#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <chrono>
#include <functional>

class QApplication;
class QWidget;

namespace Ombrelix::UI {

/// Gives the keyboard back to the window a dialog, box or progress window stood over once that window goes. A window
/// manager usually does so, but not every one does it for frameless windows, and a platform without one (a bare X
/// server, offscreen) never does: the window's shortcuts (Ctrl+S, Ctrl+Z, the tool keys) would reach no window
/// until the user clicked into it. The keyboard is taken back only when it went nowhere right after such a window
/// went, never from another application. Installed once on the application, it covers every window.
class KeyboardReturn : public QObject
{
public:
    /// Installs the filter on the application, which owns it; a second call does nothing.
    static void install(QApplication& application);
    /// When the focused widget inside `area` goes away (hidden, disabled, deleted) and leaves its active window with
    /// no focus, `home()` takes the focus: keys that reach no widget would not reach the area's own keys either. The
    /// area ends the connection before it takes its parts apart.
    static QMetaObject::Connection keepWithin(QWidget& area, std::function<QWidget*()> home);

    /// How long after a window went the platform may take to say that the keyboard went nowhere (X waits a moment
    /// for the focus to arrive elsewhere before it reports it lost, longer on a loaded machine). A report later than
    /// that is taken for the user's own move to another application.
    static std::chrono::milliseconds handOverTime();
    static void setHandOverTime(std::chrono::milliseconds time);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit KeyboardReturn(QObject* parent);
    void onFocusWindowChanged(QWindow* focused);
    /// Activates the owner when nothing visible holds the keyboard; true when it did.
    bool returnKeyboard();

    /// The window that had the keyboard when each shown window without a parent came up.
    QHash<QObject*, QPointer<QWidget>> m_shownOver;
    /// The window under the last window that went, while it may still lose the keyboard to nowhere.
    QPointer<QWidget> m_owner;
    QElapsedTimer m_sinceGone;
};

}    // namespace Ombrelix::UI
