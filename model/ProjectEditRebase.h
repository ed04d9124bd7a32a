#pragma once

#include "sdk/core/Expected.h"

#include <QJsonObject>

namespace Ombrelix {

/// The edit that turned the project record `base` into `mine`, made again on `theirs`, the newer record the server
/// holds since another user changed the project: what this user changed (settings, layers, labels, tags, matched by
/// their server identifiers) replaces the server's values, what this user left alone keeps the server's values, and
/// what either side added is kept. The result carries the server's revision. The error names the first thing both
/// changed differently (or that one removed and the other changed), and a pixelwise layer in which two labels
/// would share a value.
Utils::Expected<QJsonObject> rebaseProjectEdit(QJsonObject const& base, QJsonObject const& mine, QJsonObject const& theirs);

}    // namespace Ombrelix
