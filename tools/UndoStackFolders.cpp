#include "tools/UndoStackFolders.h"

#include "model/Identifiers.h"
#include "model/Project.h"
#include "model/ProjectLock.h"
#include "sdk/core/Hashing.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSaveFile>

namespace Ombrelix::UndoStackFolders {

namespace {

bool isInside(QString const& path, QString const& folder)
{
    QString const cleanFolder = QDir::cleanPath(QDir(folder).absolutePath());
    return QDir::cleanPath(QDir(path).absolutePath()).startsWith(cleanFolder + "/");
}

bool isLockFile(QString const& datasetFolder, QString const& path)
{
    return QFileInfo(path).absoluteFilePath() == QFileInfo(ProjectLock::lockPath(datasetFolder)).absoluteFilePath();
}

QString savedNotePath(QString const& datasetFolder)
{
    return QDir(datasetFolder).filePath("saved");
}

}    // namespace

std::optional<QString> datasetFolder(QString const& base, Project const& project, QString const& datasetId)
{
    if (base.isEmpty() || project.settings.path.isEmpty() || !isFileSafeIdentifier(datasetId))
        return std::nullopt;
    QFileInfo const baseInfo(base);
    if (!QDir().mkpath(base) || !QFileInfo(base).isWritable() || !baseInfo.isDir())
        return std::nullopt;
    QString const application = QCoreApplication::applicationName();
    std::string const hash = std::to_string(Hashing::stableHash(project.settings.path.toUtf8().toStdString()));
    QString const folder = QDir::cleanPath(base + "/Ombrelix/" + application + "/" + QString::fromStdString(hash) + "/undos/" + datasetId);
    // The application name comes from outside the identifier checks: the result must still lie below the project's
    // "undos" folder inside the base.
    if (!isInside(folder, base) || QFileInfo(folder).fileName() != datasetId || QFileInfo(QFileInfo(folder).path()).fileName() != "undos")
        return std::nullopt;
    return folder;
}

QString layerFolder(QString const& datasetFolder, std::size_t index)
{
    return datasetFolder + QString("/undos_layer_%1/").arg(index);
}

bool hasStoredFiles(QString const& datasetFolder)
{
    QDirIterator files(datasetFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    // A note of the version the levels started from is no edit to restore.
    while (files.hasNext())
        if (QString const path = files.next();
            !isLockFile(datasetFolder, path) && QFileInfo(path).fileName() != "base-version" &&
            QFileInfo(path).absoluteFilePath() != QFileInfo(savedNotePath(datasetFolder)).absoluteFilePath())
            return true;
    return false;
}

bool markSaved(QString const& datasetFolder, bool saved)
{
    QString const note = savedNotePath(datasetFolder);
    if (!saved)
        return !QFileInfo::exists(note) || QFile::remove(note);
    QSaveFile file(note);
    return file.open(QIODevice::WriteOnly) && file.commit();
}

bool isMarkedSaved(QString const& datasetFolder)
{
    return QFileInfo(savedNotePath(datasetFolder)).isFile();
}

bool hasStoredLevels(QString const& layerFolder)
{
    return !QDir(layerFolder).entryList({"*.level"}, QDir::Files).isEmpty();
}

void removeStoredFiles(QString const& datasetFolder)
{
    QDirIterator files(datasetFolder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
    {
        QString const path = files.next();
        if (!isLockFile(datasetFolder, path))
            QFile::remove(path);
    }
}

namespace {

QString baseVersionPath(QString const& layerFolder)
{
    return QDir(layerFolder).filePath("base-version");
}

}    // namespace

bool writeBaseVersion(QString const& layerFolder, int version)
{
    QSaveFile file(baseVersionPath(layerFolder));
    if (!QDir().mkpath(layerFolder) || !file.open(QIODevice::WriteOnly))
        return false;
    file.write(QByteArray::number(version));
    return file.commit();
}

std::optional<int> readBaseVersion(QString const& layerFolder)
{
    QFile file(baseVersionPath(layerFolder));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    int const version = file.read(16).trimmed().toInt(&ok);
    return ok && version >= 0 ? std::optional(version) : std::nullopt;
}

void removeBaseVersion(QString const& layerFolder)
{
    QFile::remove(baseVersionPath(layerFolder));
}

}    // namespace Ombrelix::UndoStackFolders
