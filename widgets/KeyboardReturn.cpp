#include "widgets/KeyboardReturn.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <QWidget>

namespace Ombrelix::UI {

namespace {

char const* const filterName = "keyboardReturn";
std::chrono::milliseconds handOver{1000};

}    // namespace

KeyboardReturn::KeyboardReturn(QObject* parent) : QObject(parent)
{
    setObjectName(filterName);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &KeyboardReturn::onFocusWindowChanged);
}

void KeyboardReturn::install(QApplication& application)
{
    if (application.findChild<KeyboardReturn*>(filterName, Qt::FindDirectChildrenOnly))
        return;
    application.installEventFilter(new KeyboardReturn(&application));
}

std::chrono::milliseconds KeyboardReturn::handOverTime()
{
    return handOver;
}

void KeyboardReturn::setHandOverTime(std::chrono::milliseconds time)
{
    handOver = time;
}

QMetaObject::Connection KeyboardReturn::keepWithin(QWidget& area, std::function<QWidget*()> home)
{
    return QObject::connect(qApp, &QApplication::focusChanged, &area, [&area, home](QWidget* old, QWidget* now) {
        if (now || !old || !area.isAncestorOf(old) || !area.window()->isActiveWindow())
            return;
        if (QWidget* const target = home())
            target->setFocus(Qt::OtherFocusReason);
    });
}

bool KeyboardReturn::eventFilter(QObject* watched, QEvent* event)
{
    bool const shown = event->type() == QEvent::Show;
    if ((!shown && event->type() != QEvent::Hide) || !watched->isWidgetType())
        return false;
    auto* const window = static_cast<QWidget*>(watched);
    Qt::WindowType const type = window->windowType();
    if (!window->isWindow() || type == Qt::Popup || type == Qt::ToolTip)
        return false;
    // A box without a parent stands over the window that had the keyboard when it came up.
    if (shown)
    {
        if (!window->parentWidget() && QApplication::activeWindow() != window)
            m_shownOver.insert(window, QApplication::activeWindow());
        return false;
    }
    QPointer<QWidget> const shownOver = m_shownOver.take(window);
    m_owner = window->parentWidget() ? window->parentWidget()->window() : shownOver.data();
    if (!m_owner)
        return false;
    m_sinceGone.start();
    // The platform may have let the keyboard go already, while the window was hidden.
    QTimer::singleShot(0, this, [this] { returnKeyboard(); });
    return false;
}

void KeyboardReturn::onFocusWindowChanged(QWindow* focused)
{
    // A platform may hand the keyboard to a window that is no longer shown (the box that just went, or one under it):
    // that is nowhere too.
    if ((focused && focused->isVisible()) || !m_owner || m_sinceGone.elapsed() > handOver.count() || !returnKeyboard())
        m_owner.clear();
}

bool KeyboardReturn::returnKeyboard()
{
    QWidget const* const active = QApplication::activeWindow();
    if (!m_owner || !m_owner->isVisible() || (active && active->isVisible()))
        return false;
    m_owner->activateWindow();
    m_owner.clear();
    return true;
}

}    // namespace Ombrelix::UI
