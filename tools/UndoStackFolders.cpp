#include "tools/UndoStackFolders.h"

#include "model/Identifiers.h"
#include "model/Project.h"
#include "model/ProjectLock.h"
#include "network/ServerCheck.h"
#include "sdk/core/Hashing.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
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

/// The note of whose the stacks are.
bool isNote(QString const& datasetFolder, QString const& path)
{
    return QFileInfo(path).absoluteFilePath() == QFileInfo(QDir(datasetFolder).filePath("owner")).absoluteFilePath();
}

}    // namespace

namespace {

/// The project's folder below `base`; nothing when `base` cannot hold it.
std::optional<QString> projectFolder(QString const& base, Project const& project)
{
    if (base.isEmpty() || project.settings.path.isEmpty())
        return std::nullopt;
    QFileInfo const baseInfo(base);
    if (!QDir().mkpath(base) || !QFileInfo(base).isWritable() || !baseInfo.isDir())
        return std::nullopt;
    QString const application = QCoreApplication::applicationName();
    std::string const hash = std::to_string(Hashing::stableHash(project.settings.path.toUtf8().toStdString()));
    return QDir::cleanPath(base + "/Ombrelix/" + application + "/" + QString::fromStdString(hash));
}

/// The dataset's folder in the "undos" folder below `parent`.
std::optional<QString> datasetFolderBelow(QString const& base, QString const& parent, QString const& datasetId)
{
    if (!isFileSafeIdentifier(datasetId))
        return std::nullopt;
    QString const folder = QDir::cleanPath(parent + "/undos/" + datasetId);
    // The application name comes from outside the identifier checks: the result must still lie below the project's
    // "undos" folder inside the base.
    if (!isInside(folder, base) || QFileInfo(folder).fileName() != datasetId || QFileInfo(QFileInfo(folder).path()).fileName() != "undos")
        return std::nullopt;
    return folder;
}

}    // namespace

std::optional<Owner> ownerOf(Project const& project)
{
    if (project.type != Project::Remote || project.permissions.userId <= 0)
        return std::nullopt;
    return Owner{QString::fromStdString(Network::getServerUrl(Filesystem::Url(project.settings.path.toStdString()))), project.permissions.userId,
                 QString::fromStdString(project.loggedInAs)};
}

std::optional<QString> datasetFolder(QString const& base, Project const& project, QString const& datasetId)
{
    std::optional<QString> const folder = projectFolder(base, project);
    if (!folder || project.type != Project::Remote)
        return folder ? datasetFolderBelow(base, *folder, datasetId) : std::nullopt;
    std::optional<Owner> const owner = ownerOf(project);
    if (!owner)
        return std::nullopt;
    return datasetFolderBelow(base, *folder + "/accounts/" + QString::number(owner->userId), datasetId);
}

std::optional<QString> unownedDatasetFolder(QString const& base, Project const& project, QString const& datasetId)
{
    std::optional<QString> const folder = project.type == Project::Remote ? projectFolder(base, project) : std::nullopt;
    return folder ? datasetFolderBelow(base, *folder, datasetId) : std::nullopt;
}

bool writeOwner(QString const& datasetFolder, Owner const& owner)
{
    QSaveFile file(QDir(datasetFolder).filePath("owner"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QJsonObject const note{{"server", owner.server}, {"user_id", owner.userId}, {"name", owner.name}};
    file.write(QJsonDocument(note).toJson(QJsonDocument::Compact));
    return file.commit();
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
            !isLockFile(datasetFolder, path) && !isNote(datasetFolder, path) && QFileInfo(path).fileName() != "base-version" &&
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
        if (!isLockFile(datasetFolder, path) && !isNote(datasetFolder, path))
            QFile::remove(path);
    }
}

bool moveStoredFiles(QString const& from, QString const& to)
{
    removeStoredFiles(to);
    bool moved = true;
    QDirIterator files(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext())
    {
        QString const path = files.next();
        if (isLockFile(from, path) || isNote(from, path))
            continue;
        QString const target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        moved = QDir().mkpath(QFileInfo(target).path()) && QFile::rename(path, target) && moved;
    }
    return moved;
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
