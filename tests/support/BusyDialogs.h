#pragma once

#include "tests/support/SystemInput.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include <memory>

namespace Ombrelix::TestSupport {

/// While it lives, clicks Cancel once on the first busy dialog that shows, but for one showing `spared` (the read of
/// what the server holds after a cancelled write, say).
class CancelWhenBusy
{
public:
    explicit CancelWhenBusy(QString spared = "Reading what the server holds...") : m_spared(std::move(spared))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget* shown : QApplication::topLevelWidgets())
                if (auto* busy = qobject_cast<QProgressDialog*>(shown); busy && busy->isVisible() && busy->labelText() != m_spared)
                    if (auto* button = busy->findChild<QPushButton*>())
                    {
                        m_clicked = true;
                        m_timer.stop();
                        clickOn(button);
                        return;
                    }
        });
        m_timer.start(300);
    }
    bool clicked() const { return m_clicked; }

private:
    QString m_spared;
    QTimer m_timer;
    bool m_clicked = false;
};

/// Clicks Cancel of a busy dialog once one shows (a busy dialog of a request shows only after a short delay), from the
/// event loop of the code that waits; it stops looking when the returned timer goes.
inline std::unique_ptr<QTimer> cancelTheBusyDialogOnceShown()
{
    auto look = std::make_unique<QTimer>();
    QObject::connect(look.get(), &QTimer::timeout, [timer = look.get()] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QProgressDialog*>(widget); dialog && dialog->isVisible())
            {
                dialog->cancel();
                timer->stop();
                return;
            }
    });
    look->start(50);
    return look;
}

}    // namespace Ombrelix::TestSupport
