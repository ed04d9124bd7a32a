#include "widgets/WheelGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

namespace Ombrelix::UI {

namespace {

bool takesValuesFromTheWheel(QWidget const& widget)
{
    if (qobject_cast<QScrollBar const*>(&widget))
        return false;
    return qobject_cast<QAbstractSpinBox const*>(&widget) || qobject_cast<QAbstractSlider const*>(&widget) ||
           qobject_cast<QComboBox const*>(&widget);
}

bool insideScrollingPanel(QWidget const& widget)
{
    for (QWidget const* parent = widget.parentWidget(); parent; parent = parent->parentWidget())
    {
        if (qobject_cast<QAbstractScrollArea const*>(parent))
            return true;
        if (parent->isWindow())
            return false;
    }
    return false;
}

bool hasFocusWithin(QWidget const& widget)
{
    QWidget const* focused = QApplication::focusWidget();
    return widget.hasFocus() || (focused && widget.isAncestorOf(focused));
}

/// Hands the wheel to the widgets around `from`, innermost first, as Qt does with a wheel a widget leaves alone;
/// true when one of them took it.
bool passOn(QWidget& from, QWheelEvent const& wheel)
{
    QPointF position = wheel.position();
    for (QWidget* widget = &from; !widget->isWindow() && widget->parentWidget();)
    {
        position += widget->pos();
        widget = widget->parentWidget();
        QWheelEvent passed(position, wheel.globalPosition(), wheel.pixelDelta(), wheel.angleDelta(), wheel.buttons(), wheel.modifiers(),
                           wheel.phase(), wheel.inverted(), wheel.source());
        passed.setTimestamp(wheel.timestamp());
        passed.ignore();
        QApplication::sendEvent(widget, &passed);
        if (passed.isAccepted())
            return true;
    }
    return false;
}

}    // namespace

WheelGuard::WheelGuard(QObject* parent) : QObject(parent) {}

WheelGuard* WheelGuard::install(QApplication& application)
{
    auto* guard = new WheelGuard(&application);
    application.installEventFilter(guard);
    return guard;
}

bool WheelGuard::keepsWheelFrom(QWidget const& widget)
{
    return takesValuesFromTheWheel(widget) && !hasFocusWithin(widget) && insideScrollingPanel(widget);
}

void WheelGuard::keepFocusFromTheWheel(QWidget& widget)
{
    // Qt gives a widget that takes the focus from the wheel the focus before the wheel reaches it or any filter:
    // the control under the pointer would always have the focus, and take the wheel, by the time it is asked.
    if (takesValuesFromTheWheel(widget) && (widget.focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
        widget.setFocusPolicy(Qt::StrongFocus);
}

bool WheelGuard::eventFilter(QObject* watched, QEvent* event)
{
    if (!watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::Polish)
        keepFocusFromTheWheel(*widget);
    if (event->type() != QEvent::Wheel)
        return false;
    if (!keepsWheelFrom(*widget))
        return false;
    // Accepted whatever the widgets around did with it: Qt must not pass it on a second time.
    (void)passOn(*widget, *static_cast<QWheelEvent*>(event));
    event->accept();
    return true;
}

}    // namespace Ombrelix::UI
