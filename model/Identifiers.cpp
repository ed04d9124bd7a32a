/*
 * Checks identifier text before it names files, and turns server JSON numbers into such text;
 * negative numbers keep their minus sign, which the check rejects.
 */
#include "model/Identifiers.h"

#include <QJsonValue>

#include <cmath>

namespace Ombrelix {

bool isFileSafeIdentifier(QString const& id)
{
    constexpr int maxLength = 64;
    if (id.isEmpty() || id.size() > maxLength)
        return false;
    for (QChar c : id)
    {
        // Explicit ASCII ranges, since QChar's own letter test also accepts letters such as "é".
        ushort const code = c.unicode();
        bool const alphanumeric = (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9');
        if (!alphanumeric)
            return false;
    }
    return true;
}

QString jsonIdentifierText(QJsonValue const& value)
{
    constexpr double exactLimit = 9007199254740992.0;    // 2^53: beyond it doubles skip integers
    double const number = value.toDouble();
    // NaN fails the trunc comparison, as NaN differs from itself.
    if (!value.isDouble() || std::trunc(number) != number || std::fabs(number) > exactLimit)
        return "0";
    return QString::number(static_cast<qint64>(number));
}

}    // namespace Ombrelix
