#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace Ombrelix::TestSupport {

/// Writes a property file holding `elements` empty parameters besides its root: many elements in few bytes.
inline bool writeManyElements(QString const& path, std::uint64_t elements)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    constexpr std::uint64_t chunkElements = 1 << 16;
    QByteArray const chunk = QByteArray("<p/>").repeated(int(chunkElements));
    bool written = file.write("<propertyfile version=\"1\">") > 0;
    for (std::uint64_t left = elements; written && left > 0;)
    {
        std::uint64_t const count = std::min(left, chunkElements);
        written = file.write(chunk.constData(), qint64(count * 4)) == qint64(count * 4);
        left -= count;
    }
    return written && file.write("</propertyfile>") > 0;
}

}    // namespace Ombrelix::TestSupport
