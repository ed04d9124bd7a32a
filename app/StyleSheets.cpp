#include "app/StyleSheets.h"

#include "app/Version.h"
#include "sdk/core/Log.h"
#include "sdk/qt/QtHelpers.h"
#include "widgets/UiHelpers.h"

#include <QFile>

namespace Ombrelix::Dadoru {

QStringList applicationStyleSheetNames()
{
    return {"common.qss",      "RezudediDeruvu.qss", "Buttons.qss", "ComboBox.qss", "Containers.qss",
            "ItemViews.qss",   "Menu.qss",           "ProgressBar.qss", "ScrollBar.qss", "Slider.qss",
            "SpinBox.qss",     "VariousControls.qss", "Debug.qss"};
}

QString loadApplicationStyleSheet(QStringList const& names)
{
    QString styleSheet;
    for (QString const& name : names)
    {
        QString const path = ":/as/style/" + name;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
        {
            Log::error(startupLogCategory, "Could not open style sheet: {}", path.toStdString());
            continue;
        }
        styleSheet += QString::fromUtf8(file.readAll());
    }
    UI::g_uiStyleVariables = QtHelpers::convertStyleSheet(styleSheet);
    return styleSheet;
}

}    // namespace Ombrelix::Dadoru
