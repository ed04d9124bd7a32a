#pragma once

#include <QString>
#include <QStringList>

namespace Ombrelix {

/// The run-algorithm tool's recently run files, newest first, in the application's QSettings (array
/// "recentAlgorithms", key "path"). No size limit; entries are compared exactly.
class RecentAlgorithms
{
public:
    static QStringList paths();
    /// A file that ran (or was tried): first in the list, its other copies removed, the rest in their order.
    static void recordRun(QString const& path);
    /// A file that can never run: removed from the list; the settings are not touched when it is not there.
    static void forget(QString const& path);

private:
    static void write(QStringList const& paths);
};

}    // namespace Ombrelix
