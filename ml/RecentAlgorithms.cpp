/*
 * Keeps a list of paths in the application settings, latest first. Each call reads the stored
 * array anew, and changes go through write, which replaces the whole array.
 */
#include "ml/RecentAlgorithms.h"

#include <QSettings>

namespace Ombrelix {

namespace {
constexpr char const* recentArray = "recentAlgorithms";
constexpr char const* recentKey = "path";
}    // namespace

QStringList RecentAlgorithms::paths()
{
    QSettings settings;
    QStringList paths;
    int const count = settings.beginReadArray(recentArray);
    for (int i = 0; i < count; ++i)
    {
        settings.setArrayIndex(i);
        paths.append(settings.value(recentKey).toString());
    }
    settings.endArray();
    return paths;
}

void RecentAlgorithms::recordRun(QString const& path)
{
    QStringList paths = RecentAlgorithms::paths();
    // Removing before prepending keeps a path listed once: recording B onto A, B, C gives B, A, C.
    paths.removeAll(path);
    paths.prepend(path);
    write(paths);
}

void RecentAlgorithms::forget(QString const& path)
{
    QStringList paths = RecentAlgorithms::paths();
    if (paths.removeAll(path) > 0)
        write(paths);
}

void RecentAlgorithms::write(QStringList const& paths)
{
    QSettings settings;
    // Without this, writing a shorter list would leave the surplus elements of the old array in
    // the settings.
    settings.remove(recentArray);
    settings.beginWriteArray(recentArray, paths.size());
    for (int i = 0; i < paths.size(); ++i)
    {
        settings.setArrayIndex(i);
        settings.setValue(recentKey, paths[i]);
    }
    settings.endArray();
}

}    // namespace Ombrelix
