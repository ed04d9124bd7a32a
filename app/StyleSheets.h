#pragma once

#include <QString>
#include <QStringList>

class QApplication;

namespace Ombrelix::Dadoru {

/// The style sheets the application applies, in the order they are concatenated.
QStringList applicationStyleSheetNames();

/// Reads the named sheets from ":/as/style/" in order into one text (a sheet that cannot be opened is logged as an
/// error and skipped), resolves its variables into `UI::g_uiStyleVariables` and returns the text for Qt.
QString loadApplicationStyleSheet(QStringList const& names = applicationStyleSheetNames());

/// Gives `application` its style sheets. Placeholder texts are drawn in the sheets' secondary colour
/// ("fontColorSecondary"): Qt's sheets give them the colour of the values they stand for.
void applyApplicationStyle(QApplication& application);

}    // namespace Ombrelix::Dadoru
