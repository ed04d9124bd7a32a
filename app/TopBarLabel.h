#pragma once

#include <QString>

class QLabel;

namespace Ombrelix::Dadoru {

/// Makes `label` one of the big top-bar labels of the application's windows: object name, an 18 pt font, no text
/// interaction and the boolean style-sheet property `styleProperty`. Returns the label.
QLabel* styleTopBarLabel(QString const& objectName, char const* styleProperty, QLabel* label);

}    // namespace Ombrelix::Dadoru
