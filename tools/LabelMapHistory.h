#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace Ombrelix {

/// One version of a label map that the server keeps.
struct LabelMapVersionInfo
{
    /// The comment; empty for none.
    QString name;
    /// ISO date with milliseconds.
    QString lastModified;
    std::int32_t id = 0;
    /// The creator's display name.
    QString creator;
    /// The server's version number; below 1 for an entry without one.
    std::int32_t version = -1;
};

namespace LabelMapHistory {

/// The versions of a server answer, in its order: one per object of a JSON array. Missing or mistyped fields take
/// their defaults ("id" 0, "version" -1, empty texts; a name "<unnamed>" is empty). Anything but a JSON array,
/// whatever its shape, gives none.
std::vector<LabelMapVersionInfo> parseVersions(QByteArray const& body);

/// An ISO time stamp with milliseconds in local time, "yyyy-MM-dd hh:mm:ss"; empty when it cannot be read.
QString localTimeText(QString const& isoTimestamp);

}    // namespace LabelMapHistory
}    // namespace Ombrelix
