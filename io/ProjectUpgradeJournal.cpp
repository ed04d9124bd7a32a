#include "io/ProjectUpgradeJournal.h"

#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace Ombrelix::IO {

namespace {

Utils::Expected<void> convertAnnotations(Properties& tree, QString const& path)
{
    for (Properties* annotation : tree.subProperties())
    {
        std::vector<double> points;
        std::vector<double> topLeft;
        std::vector<double> bottomRight;
        if (annotation->param("world", points) && points.size() == 3)
            annotation->removeParam("world");
        else if (annotation->param("topLeft", topLeft) && annotation->param("bottomRight", bottomRight)
                 && topLeft.size() == 3 && bottomRight.size() == 3)
        {
            points = topLeft;
            points.insert(points.end(), bottomRight.begin(), bottomRight.end());
            annotation->removeParam("topLeft");
            annotation->removeParam("bottomRight");
        }
        else
            return Utils::makeUnexpected("Properties at " + path.toStdString()
                                         + " contains neither 'world' nor 'topLeft' & 'bottomRight' parameters");
        annotation->setParam("points", points);
    }
    return {};
}

QByteArray readAll(QString const& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}    // namespace

Utils::Expected<void> ProjectUpgradeJournal::apply()
{
    for (Operation const& operation : m_planned)
    {
        auto result = run(operation);
        if (!result)
        {
            rollBack();
            return result;
        }
    }
    return {};
}

void ProjectUpgradeJournal::rollBack()
{
    for (auto undo = m_done.rbegin(); undo != m_done.rend(); ++undo)
    {
        bool restored = true;
        switch (undo->kind)
        {
            case Undo::Kind::Renamed:
                restored = QFile::rename(undo->path, undo->previousPath);
                break;
            case Undo::Kind::CreatedFile:
                restored = QFile::remove(undo->path);
                break;
            case Undo::Kind::Rewritten:
            {
                QFile file(undo->path);
                restored = file.open(QIODevice::WriteOnly | QIODevice::Truncate)
                           && file.write(undo->previousContent) == undo->previousContent.size();
                break;
            }
        }
        if (!restored)
            Log::error("", "Could not restore {} while undoing a failed project upgrade", undo->path.toStdString());
    }
    m_done.clear();
}

void ProjectUpgradeJournal::rename(QString const& source, QString const& target, bool required,
                                   std::string const& failureMessage, Utils::Expected<void>& result)
{
    if (QFile::rename(source, target))
    {
        m_done.push_back({Undo::Kind::Renamed, target, source, {}});
        return;
    }
    if (required)
        result = Utils::makeUnexpected(failureMessage);
    else if (QFileInfo::exists(source))
        Log::warn("", "Could not move {} to {}", source.toStdString(), target.toStdString());
}

Utils::Expected<void> ProjectUpgradeJournal::run(Operation const& operation)
{
    Utils::Expected<void> result;
    switch (operation.kind)
    {
        case Kind::CreateFolders:
        {
            QDir().mkpath(operation.source);
            QDir folder(operation.source);
            for (QString const& name : operation.names)
                folder.mkdir(name);
            break;
        }
        case Kind::RequireFolder:
            if (!QDir().mkpath(operation.source))
                result = Utils::makeUnexpected(operation.failureMessage);
            break;
        case Kind::Rename:
        case Kind::RenameRequired:
            rename(operation.source, operation.target, operation.kind == Kind::RenameRequired, operation.failureMessage,
                   result);
            break;
        case Kind::MoveFilesIntoSubfolder:
        {
            QDir folder(operation.source);
            if (!folder.exists())
                break;
            QStringList const files = folder.entryList(QDir::Files, QDir::Unsorted);
            folder.mkdir(operation.target);
            for (QString const& file : files)
                rename(folder.filePath(file), folder.filePath(operation.target + "/" + file), false, {}, result);
            break;
        }
        case Kind::CopyFolderContents:
            result = copyFolderContents(operation.source, operation.target);
            break;
        case Kind::ConvertAnnotationFiles:
            result = convertAnnotationFiles(operation.source);
            break;
    }
    return result;
}

Utils::Expected<void> ProjectUpgradeJournal::copyFolderContents(QString const& source, QString const& target)
{
    QDir const sourceFolder(source);
    if (!sourceFolder.exists())
        return {};
    auto const failure = Utils::makeUnexpected("Could not copy " + source.toStdString() + " to " + target.toStdString());
    QDirIterator entries(source, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext())
    {
        QFileInfo const entry(entries.next());
        if (entry.isSymLink())
            continue;    // links could lead outside the project; they are not part of its annotations
        QString const destination = target + "/" + sourceFolder.relativeFilePath(entry.filePath());
        if (entry.isDir())
        {
            if (!QDir().mkpath(destination))
                return failure;
        }
        else if (!QFileInfo::exists(destination))
        {
            if (!QFile::copy(entry.filePath(), destination))
                return failure;
            m_done.push_back({Undo::Kind::CreatedFile, destination, {}, {}});
        }
    }
    return {};
}

Utils::Expected<void> ProjectUpgradeJournal::convertAnnotationFiles(QString const& folder)
{
    QDir const root(folder);
    for (QString const& layer : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
    {
        QDir const layerFolder(root.filePath(layer));
        for (QFileInfo const& file : layerFolder.entryInfoList(QDir::Files, QDir::Name))
        {
            if (file.suffix() != "txt")
                continue;
            QString const path = file.filePath();
            std::unique_ptr<Properties> tree = PropertiesIO::loadFromXML(path.toStdString());
            if (!tree)
                return Utils::makeUnexpected("Could not open " + path.toStdString() + " as Properties.");
            if (auto converted = convertAnnotations(*tree, path); !converted)
                return converted;
            QByteArray previous = readAll(path);
            if (!PropertiesIO::saveToXML(*tree, path.toStdString()))
                return Utils::makeUnexpected("Could not save updated properties to " + path.toStdString());
            m_done.push_back({Undo::Kind::Rewritten, path, {}, std::move(previous)});
        }
    }
    return {};
}

}    // namespace Ombrelix::IO
