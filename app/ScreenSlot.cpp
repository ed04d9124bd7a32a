/*
 * Shows the name in large type and passes the saved state through unread: configure copies it in
 * and configuration copies it out.
 */
#include "app/ScreenSlot.h"

#include <QLabel>
#include <QVBoxLayout>

namespace Ombrelix::Dadoru {

ScreenSlot::ScreenSlot(QString const& name, QWidget* parent) : QWidget(parent)
{
    setObjectName(name + "Screen");
    setFocusPolicy(Qt::StrongFocus);
    auto* label = new QLabel(name, this);
    label->setObjectName("screenName");
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPointSize(24);
    label->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
}

void ScreenSlot::configure(Properties const* properties)
{
    // Null stands for no saved state and also clears what an earlier call left behind.
    m_state = properties ? *properties : Properties();
}

void ScreenSlot::configuration(Properties* properties) const
{
    if (properties)
        properties->copyFrom(m_state);
}

}    // namespace Ombrelix::Dadoru
