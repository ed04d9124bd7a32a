#pragma once

#include "tests/support/SystemInput.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QString>
#include <QTimer>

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
                if (auto* busy = qobject_cast<QProgressDialog*>(shown); !m_clicked && busy && busy->isVisible() && busy->labelText() != m_spared)
                    if (auto* button = busy->findChild<QPushButton*>())
                    {
                        m_clicked = true;
                        clickOn(button);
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

}    // namespace Ombrelix::TestSupport
