#pragma once

#include <QObject>

class QApplication;
class QWidget;

namespace Ombrelix::UI {

/// Keeps the wheel from changing values it merely passes over. Spin boxes, sliders (not scroll bars) and combo
/// boxes inside a scrolling panel take the wheel only while they have the keyboard focus; otherwise the wheel goes
/// on to the widgets around them, so that the panel scrolls. The focus comes from a click or the keyboard, never from
/// the wheel, wherever such a control stands. Installed once on the application, it covers every window.
class WheelGuard : public QObject
{
public:
    /// Installs a guard on the application, which owns it.
    static WheelGuard* install(QApplication& application);

    /// Whether a wheel over `widget` would change its value without the user having chosen it.
    static bool keepsWheelFrom(QWidget const& widget);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void keepFocusFromTheWheel(QWidget& widget);

    explicit WheelGuard(QObject* parent);
};

}    // namespace Ombrelix::UI
