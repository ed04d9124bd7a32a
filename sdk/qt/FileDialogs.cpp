/*
 * Runs the open, save and folder pickers, starting each from the folder last used under the same
 * key. A call works out the start location, offers the request to the dialog answerer and shows
 * the Qt dialog only when the request is left to the user. A path from either source has its
 * folder stored in the global settings, where the next call with that key finds it.
 */
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"

#include "sdk/core/GlobalSettings.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include <algorithm>
#include <optional>

namespace Ombrelix::QtHelpers {

namespace {

std::string settingsKey(QString const& key)
{
    return "lastDirectory." + key.toStdString();
}

void remember(QString const& key, QString const& folder)
{
    // An empty key opts out of remembering.
    if (!key.isEmpty() && !folder.isEmpty())
        GlobalSettings::storeValue<std::string>(settingsKey(key), folder.toStdString());
}

/// The seam's answer: nothing when no answerer took the request, else the chosen path (empty: cancelled) and, in
/// `selectedFilter` when given, the filter entry of the answer's index.
std::optional<QString> seamAnswer(DialogRequest::Kind kind, QString const& caption, QString const& key, QString const& filter, QString const& start,
                                  QString* selectedFilter = nullptr)
{
    DialogRequest request;
    request.kind = kind;
    request.key = key;
    request.title = caption;
    request.startPath = start;
    if (!filter.isEmpty())
        request.options = filter.split(";;");
    std::optional<DialogAnswer> const answer = answerDialog(request);
    if (!answer)
        return std::nullopt;
    // The default index of -1 selects the first filter. `value` gives an empty string when there
    // are no filters or the index is too large, so two filters and index 5 leave the selected
    // filter empty.
    if (selectedFilter)
        *selectedFilter = request.options.value(std::max(answer->index, 0));
    // A cancelled answer is an empty string inside a filled optional. Returning `nullopt` here
    // instead would make the callers open the real dialog.
    return answer->paths.isEmpty() ? QString() : answer->paths.front();
}

template <class Show>
QString pickFile(DialogRequest::Kind kind, QString const& caption, QString const& key, QString const& filter, QString const& startPath, Show show,
                 QString* selectedFilter)
{
    QString const start = startLocation(key, startPath, true);
    std::optional<QString> chosen = seamAnswer(kind, caption, key, filter, start, selectedFilter);
    if (!chosen)
        chosen = show(start);
    // `absolutePath` drops the file name: picking /data/scan.nii stores /data.
    if (!chosen->isEmpty())
        remember(key, QFileInfo(*chosen).absolutePath());
    return *chosen;
}

}    // namespace

QString lastDirectory(QString const& key)
{
    std::optional<std::string> const stored = GlobalSettings::loadValue<std::string>(settingsKey(key));
    // The stored folder may have been deleted or unmounted since, so it is checked on each call
    // before the home folder takes over.
    if (stored && QFileInfo(QString::fromStdString(*stored)).isDir())
        return QString::fromStdString(*stored);
    return QDir::homePath();
}

// An existing folder in `startPath` wins outright. Otherwise the result is built from the key's
// last folder, which stays empty when there is no key.
QString startLocation(QString const& key, QString const& startPath, bool forFile)
{
    QString const last = key.isEmpty() ? QString() : lastDirectory(key);
    if (startPath.isEmpty())
        return last;
    QFileInfo const start(startPath);
    if (start.isDir())
        return start.absoluteFilePath();
    if (!forFile)
        return last;
    // A bare name goes into the last folder: scan.nii with /data gives /data/scan.nii.
    if (!startPath.contains('/'))
        return last.isEmpty() ? startPath : QDir(last).filePath(startPath);
    if (start.absoluteDir().exists())
        return start.absoluteFilePath();
    // The folder in `startPath` does not exist, so only the file name is kept: /gone/scan.nii with
    // /data also gives /data/scan.nii.
    return last.isEmpty() ? start.fileName() : QDir(last).filePath(start.fileName());
}

QString getOpenFilename(QWidget* parent, QString const& caption, QString const& key, QString const& filter, QString* selectedFilter, QString const& startPath)
{
    return pickFile(
        DialogRequest::Kind::OpenFile, caption, key, filter, startPath,
        [&](QString const& start) { return QFileDialog::getOpenFileName(parent, caption, start, filter, selectedFilter); }, selectedFilter);
}

QString getSaveFilename(QWidget* parent, QString const& caption, QString const& key, QString const& filter, QString* selectedFilter, QString const& startPath)
{
    return pickFile(
        DialogRequest::Kind::SaveFile, caption, key, filter, startPath,
        [&](QString const& start) { return QFileDialog::getSaveFileName(parent, caption, start, filter, selectedFilter); }, selectedFilter);
}

QString getExistingDirectory(QWidget* parent, QString const& caption, QString const& key, QString const& startPath)
{
    QString const start = startLocation(key, startPath, false);
    std::optional<QString> chosen = seamAnswer(DialogRequest::Kind::ExistingDirectory, caption, key, {}, start);
    if (!chosen)
        chosen = QFileDialog::getExistingDirectory(parent, caption, start);
    // The pick is itself the folder to remember, hence `absoluteFilePath`; `absolutePath` would
    // store /data for /data/scans.
    if (!chosen->isEmpty())
        remember(key, QFileInfo(*chosen).absoluteFilePath());
    return *chosen;
}

}    // namespace Ombrelix::QtHelpers
