#pragma once

#include <QString>

class QJsonValue;

namespace Ombrelix {

/// True when `id` may name a record's files and folders: 1 to 64 characters, each of A-Z, a-z or 0-9.
///
/// That is the alphabet of `Utils::generateUniqueID()` and covers the decimal identifiers of server records; an
/// identifier read from a project file that fails this check must not be used to build a path.
bool isFileSafeIdentifier(QString const& id);

/// The decimal text of the integer that a server JSON number holds, by which server records are identified;
/// "0" for anything that is not a whole number within +-2^53 (as QJsonValue::toInt gives its default).
QString jsonIdentifierText(QJsonValue const& value);

}    // namespace Ombrelix
