#include "app/StyleSheets.h"

#include "app/Version.h"
#include "sdk/core/Log.h"
#include "sdk/qt/QtHelpers.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace Ombrelix::Dadoru {

namespace {

/// Each time a sheet gives a text field its palette, a placeholder in the colour of the text (enabled, active or not)
/// takes the dim colour instead; disabled fields are dim already.
class PlaceholderDimmer : public QObject
{
public:
    PlaceholderDimmer(QColor dim, QObject* parent) : QObject(parent), m_dim(dim) { setObjectName("PlaceholderDimmer"); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::PaletteChange && event->type() != QEvent::Polish)
            return false;
        if (!qobject_cast<QLineEdit*>(watched) && !qobject_cast<QTextEdit*>(watched) && !qobject_cast<QPlainTextEdit*>(watched))
            return false;
        auto* field = static_cast<QWidget*>(watched);
        QPalette palette = field->palette();
        bool dimmed = false;
        for (QPalette::ColorGroup const group : {QPalette::Active, QPalette::Inactive})
            if (palette.color(group, QPalette::PlaceholderText) == palette.color(group, QPalette::Text) && palette.color(group, QPalette::Text) != m_dim)
            {
                palette.setColor(group, QPalette::PlaceholderText, m_dim);
                dimmed = true;
            }
        if (dimmed)
            field->setPalette(palette);
        return false;
    }

private:
    QColor const m_dim;
};

}    // namespace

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

void applyApplicationStyle(QApplication& application)
{
    application.setStyleSheet(loadApplicationStyleSheet());
    QColor const dim(UI::g_uiStyleVariables.value("fontColorSecondary"));
    if (dim.isValid() && !application.findChild<QObject*>("PlaceholderDimmer", Qt::FindDirectChildrenOnly))
        application.installEventFilter(new PlaceholderDimmer(dim, &application));
}

}    // namespace Ombrelix::Dadoru
