#include "app/TopBarLabel.h"

#include <QLabel>
#include <QVariant>

namespace Ombrelix::Dadoru {

QLabel* styleTopBarLabel(QString const& objectName, char const* styleProperty, QLabel* label)
{
    label->setObjectName(objectName);
    label->setProperty(styleProperty, true);
    QFont font = label->font();
    font.setPointSize(18);
    label->setFont(font);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

}    // namespace Ombrelix::Dadoru
