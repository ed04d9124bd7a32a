#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QString>
#include <QWidget>

// Qt's own entry for a key press that may be a shortcut (exported by QtGui; the test library calls it the same way).
Q_GUI_EXPORT bool qt_sendShortcutOverrideEvent(QObject* o, ulong timestamp, int k, Qt::KeyboardModifiers mods, QString const& text = QString(),
                                               bool autorep = false, ushort count = 1);

namespace Ombrelix::TestSupport {

/// Presses and releases one key on the widget, as the keyboard would.
inline void pressKeyOn(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QString const& text = {})
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QApplication::sendEvent(widget, &release);
}

/// Presses a key combination on the widget's window, made active first, as the keyboard does: a shortcut takes it
/// before the widget sees it.
inline void pressShortcut(QWidget* widget, int key, Qt::KeyboardModifiers modifiers)
{
    QWidget* window = widget->window();
    window->show();
    window->activateWindow();
    QApplication::setActiveWindow(window);
    if (!qt_sendShortcutOverrideEvent(widget, 0, key, modifiers))
        pressKeyOn(widget, key, modifiers);
}

/// Types the text into the widget one key after the other with no event processing in between, as a fast typist
/// or a pasted key sequence does.
inline void typeQuickly(QWidget* widget, QString const& text)
{
    for (QChar const character : text)
    {
        int const key = character == '-' ? Qt::Key_Minus : character == '.' ? Qt::Key_Period : int(character.toUpper().unicode());
        pressKeyOn(widget, key, Qt::NoModifier, QString(character));
    }
}

}    // namespace Ombrelix::TestSupport
