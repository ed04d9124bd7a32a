#include "io/ProjectUpgradeJournal.h"

#include "files/ProjectFileTransfer.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/CrashPoint.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace Ombrelix::IO {

namespace {

/// Suffix of the second link that keeps an annotation file's original while the upgrade runs.
char const keptSuffix[] = ".before-upgrade";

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

bool exists(QString const& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

std::string nativePath(QString const& path)
{
    return QFile::encodeName(path).toStdString();
}

/// The first link on the way from `root` down to `path` (every existing component below `root`, `path` included),
/// or nothing. `path` lies inside `root`, which is canonical, or inside `givenRoot`, the same folder as it was named
/// (then the link is named below it too, as the user knows it).
QString firstLinkBelow(QString const& root, QString const& givenRoot, QString const& path)
{
    QString const cleanPath = QDir::cleanPath(path);
    bool const underGiven = cleanPath == givenRoot || cleanPath.startsWith(givenRoot + "/");
    QString current = underGiven ? givenRoot : root;
    QString const relative = QDir(current).relativeFilePath(cleanPath);
    if (relative.isEmpty() || relative == "." || relative == ".." || relative.startsWith("../"))
        return {};
    for (QString const& component : relative.split('/', Qt::SkipEmptyParts))
    {
        current += "/" + component;
        QFileInfo const entry(current);
        if (entry.isSymLink())
            return current;
        if (!entry.exists())
            return {};
    }
    return {};
}

/// The first link among the entries below `folder` (not followed), or nothing.
QString firstLinkWithin(QString const& folder)
{
    QDirIterator entries(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (entries.hasNext())
    {
        QString const path = entries.next();
        if (QFileInfo(path).isSymLink())
            return path;
    }
    return {};
}

/// Whether operations of this kind name a path as their target (the others name a subfolder or nothing).
bool targetIsPath(ProjectUpgradeJournal::Kind kind)
{
    using Kind = ProjectUpgradeJournal::Kind;
    return kind == Kind::Rename || kind == Kind::RenameRequired || kind == Kind::RenameIfPresent || kind == Kind::CopyFolderContents;
}

}    // namespace

Utils::Expected<void> ProjectUpgradeJournal::confineTo(QString const& projectFolder)
{
    m_projectFolder = QFileInfo(projectFolder).canonicalFilePath();
    m_givenFolder = QDir::cleanPath(QFileInfo(projectFolder).absoluteFilePath());
    if (m_projectFolder.isEmpty())
        return Utils::makeUnexpected("The project folder " + projectFolder.toStdString() + " does not exist");
    for (Operation const& operation : m_planned)
        if (auto inside = checkInside(operation); !inside)
            return inside;
    return {};
}

Utils::Expected<void> ProjectUpgradeJournal::checkInside(Operation const& operation) const
{
    // A renamed entry moves as it is, a link as a link: only the folders above it are resolved. A folder that is
    // worked in is resolved whole.
    auto entryInside = [&](QString const& path) { return isInsideFolder(m_projectFolder, path); };
    auto folderInside = [&](QString const& path) {
        QString const resolved = resolvedPath(path);
        return !resolved.isEmpty() && (resolved == m_projectFolder || resolved.startsWith(m_projectFolder + "/"));
    };
    auto subfolderInside = [&](QString const& name) {
        return !name.isEmpty() && QDir::isRelativePath(name) && folderInside(QDir::cleanPath(operation.source + "/" + name));
    };
    auto outside = [&](QString const& path) {
        return Utils::makeUnexpected("The project upgrade names " + path.toStdString() + ", which is outside the project folder "
                                     + m_projectFolder.toStdString());
    };

    switch (operation.kind)
    {
        case Kind::Rename:
        case Kind::RenameRequired:
        case Kind::RenameIfPresent:
            for (QString const& path : {operation.source, operation.target})
                if (!entryInside(path))
                    return outside(path);
            break;
        case Kind::CreateFolders:
            if (!folderInside(operation.source))
                return outside(operation.source);
            for (QString const& name : operation.names)
                if (!subfolderInside(name))
                    return outside(operation.source + "/" + name);
            break;
        case Kind::MoveFilesIntoSubfolder:
            if (!folderInside(operation.source) || !subfolderInside(operation.target))
                return outside(operation.source + "/" + operation.target);
            break;
        case Kind::CopyFolderContents:
            for (QString const& path : {operation.source, operation.target})
                if (!folderInside(path))
                    return outside(path);
            break;
        case Kind::RequireFolder:
        case Kind::ConvertAnnotationFiles:
            if (!folderInside(operation.source))
                return outside(operation.source);
            break;
    }
    return {};
}

Utils::Expected<void> ProjectUpgradeJournal::checkNoLinks(Operation const& operation) const
{
    std::vector<QString> ways;
    std::vector<QString> trees;
    auto parentOf = [](QString const& path) { return QFileInfo(path).path(); };
    switch (operation.kind)
    {
        case Kind::Rename:
        case Kind::RenameRequired:
        case Kind::RenameIfPresent:
            // The entry itself moves as it is, a link as a link.
            ways = {parentOf(operation.source), parentOf(operation.target)};
            break;
        case Kind::CreateFolders:
            ways.push_back(operation.source);
            for (QString const& name : operation.names)
                ways.push_back(QDir::cleanPath(operation.source + "/" + name));
            break;
        case Kind::RequireFolder:
            ways = {operation.source};
            break;
        case Kind::MoveFilesIntoSubfolder:
            ways = {QDir::cleanPath(operation.source + "/" + operation.target)};
            break;
        case Kind::CopyFolderContents:
            ways = {operation.source, operation.target};
            trees = ways;
            break;
        case Kind::ConvertAnnotationFiles:
            ways = trees = {operation.source};
            break;
    }
    QString link;
    for (QString const& way : ways)
        if (link.isEmpty())
            link = firstLinkBelow(m_projectFolder, m_givenFolder, way);
    for (QString const& tree : trees)
        if (link.isEmpty() && QFileInfo(tree).isDir())
            link = firstLinkWithin(tree);
    if (link.isEmpty())
        return {};
    return Utils::makeUnexpected("The project folder holds a link at " + link.toStdString()
                                 + ", which the upgrade would have to write through or leave behind; replace the link with a copy of "
                                   "what it points to and open the project again");
}

Utils::Expected<void> ProjectUpgradeJournal::refuseLinks() const
{
    for (Operation const& operation : m_planned)
        if (auto none = checkNoLinks(operation); !none)
            return none;
    return {};
}

Utils::Expected<void> ProjectUpgradeJournal::apply()
{
    if (!m_projectFolder.isEmpty())
        if (auto none = refuseLinks(); !none)
            return none;
    for (Operation const& operation : m_planned)
    {
        Utils::crashPoint("ProjectUpgradeJournal.operation");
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
                restored = std::rename(nativePath(undo->previousPath).c_str(), nativePath(undo->path).c_str()) == 0;
                break;
        }
        if (!restored)
            Log::error("", "Could not restore {} while undoing a failed project upgrade", undo->path.toStdString());
    }
    m_done.clear();
}

void ProjectUpgradeJournal::finish()
{
    for (Undo const& undo : m_done)
        if (undo.kind == Undo::Kind::Rewritten)
            QFile::remove(undo.previousPath);
    m_done.clear();
}

void ProjectUpgradeJournal::dropKeptOriginals() const
{
    for (Operation const& operation : m_planned)
    {
        if (operation.kind != Kind::ConvertAnnotationFiles)
            continue;
        QDir const root(operation.source);
        for (QString const& layer : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        {
            QDir const layerFolder(root.filePath(layer));
            for (QString const& kept : layerFolder.entryList({QString("*.txt") + keptSuffix}, QDir::Files | QDir::Hidden | QDir::System))
            {
                // A kept original whose converted file is gone is the only copy left: it stays.
                if (exists(layerFolder.filePath(kept.chopped(int(std::strlen(keptSuffix))))))
                    QFile::remove(layerFolder.filePath(kept));
            }
        }
    }
}

void ProjectUpgradeJournal::rename(QString const& source, QString const& target, bool required,
                                   std::string const& failureMessage, Utils::Expected<void>& result)
{
    if (!exists(source) && exists(target))
        return;    // moved by an earlier run that a crash cut off
    if (QFile::rename(source, target))
    {
        m_done.push_back({Undo::Kind::Renamed, target, source});
        return;
    }
    if (required)
        result = Utils::makeUnexpected(failureMessage);
    else if (QFileInfo::exists(source))
        Log::warn("", "Could not move {} to {}", source.toStdString(), target.toStdString());
}

Utils::Expected<void> ProjectUpgradeJournal::run(Operation const& operation)
{
    if (!m_projectFolder.isEmpty())
    {
        if (auto inside = checkInside(operation); !inside)
            return inside;
        if (auto none = checkNoLinks(operation); !none)
            return none;
    }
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
        case Kind::RenameIfPresent:
            if (exists(operation.source))
                rename(operation.source, operation.target, true,
                       operation.failureMessage.empty() ? "Could not move " + operation.source.toStdString() + " to " + operation.target.toStdString()
                                                        : operation.failureMessage,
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
            {
                QString const target = folder.filePath(operation.target + "/" + file);
                rename(folder.filePath(file), target, true, "Could not move " + folder.filePath(file).toStdString() + " to " + target.toStdString(), result);
                if (!result)
                    break;
            }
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
        if (!m_projectFolder.isEmpty())
            if (QString const link = firstLinkBelow(m_projectFolder, m_givenFolder, destination); !link.isEmpty())
                return Utils::makeUnexpected("Could not copy " + source.toStdString() + " to " + target.toStdString() + ": " + link.toStdString()
                                             + " is a link");
        if (entry.isDir())
        {
            if (!QDir().mkpath(destination))
                return failure;
        }
        else if (!QFileInfo::exists(destination))
        {
            if (!QFile::copy(entry.filePath(), destination))
                return failure;
            m_done.push_back({Undo::Kind::CreatedFile, destination, {}});
        }
    }
    return {};
}

Utils::Expected<void> ProjectUpgradeJournal::convertAnnotationFiles(QString const& folder)
{
    QDir const root(folder);
    // Links could lead outside the project; they are not part of its annotations.
    for (QString const& layer : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name))
    {
        QDir const layerFolder(root.filePath(layer));
        for (QFileInfo const& file : layerFolder.entryInfoList(QDir::Files | QDir::NoSymLinks, QDir::Name))
        {
            if (file.suffix() != "txt")
                continue;
            QString const path = file.filePath();
            // A second link keeps the original; the converted file replaces the name, never the original's bytes.
            // A link left by an interrupted run holds the original, which is converted again.
            QString const kept = path + keptSuffix;
            bool const keptBefore = exists(kept);
            QString const original = keptBefore ? kept : path;
            std::unique_ptr<Properties> tree = PropertiesIO::loadFromXML(original.toStdString());
            if (!tree)
                return Utils::makeUnexpected("Could not open " + path.toStdString() + " as Properties.");
            if (auto converted = convertAnnotations(*tree, path); !converted)
                return converted;
            if (!keptBefore && ::link(nativePath(path).c_str(), nativePath(kept).c_str()) != 0)
                return Utils::makeUnexpected("Could not keep the original of " + path.toStdString());
            if (auto written = PropertiesIO::writeFile(*tree, path.toStdString()); !written)
            {
                if (!keptBefore)
                    QFile::remove(kept);
                return Utils::makeUnexpected("Could not save updated properties to " + path.toStdString());
            }
            m_done.push_back({Undo::Kind::Rewritten, path, kept});
        }
    }
    return {};
}

Utils::Expected<void> ProjectUpgradeJournal::save(QString const& path, QString const& projectFolder, Properties const& upgraded) const
{
    QDir const folder(projectFolder);
    Properties journal("upgradeJournal");
    journal.addSubProperties("upgraded")->copyFrom(upgraded);
    Properties& operations = *journal.addSubProperties("operations");
    for (Operation const& operation : m_planned)
    {
        Properties& entry = *operations.addSubProperties("operation");
        entry.setParam("kind", int(operation.kind));
        entry.setParam("source", folder.relativeFilePath(operation.source).toStdString());
        entry.setParam("target", (targetIsPath(operation.kind) ? folder.relativeFilePath(operation.target) : operation.target).toStdString());
        std::vector<std::string> names;
        for (QString const& name : operation.names)
            names.push_back(name.toStdString());
        entry.setParam("names", names);
        entry.setParam("failureMessage", operation.failureMessage);
    }
    return PropertiesIO::writeFile(journal, path.toStdString());
}

Utils::Expected<ProjectUpgradeJournal> ProjectUpgradeJournal::load(QString const& path, QString const& projectFolder, Properties& upgraded)
{
    auto tree = PropertiesIO::readXMLFile(path.toStdString(), ProjectHelpers::maximumProjectFileBytes);
    if (!tree)
        return Utils::makeUnexpected(tree.error());
    Properties const& journalTree = **tree;
    Properties const* stored = journalTree.subProperties("upgraded");
    Properties const* operations = journalTree.subProperties("operations");
    if (!stored || !operations)
        return Utils::makeUnexpected("The upgrade journal " + path.toStdString() + " is incomplete");
    QDir const folder(projectFolder);
    auto resolve = [&](std::string const& relative) { return QDir::cleanPath(folder.filePath(QString::fromStdString(relative))); };
    ProjectUpgradeJournal journal;
    for (Properties const* entry : operations->subProperties())
    {
        int kind = -1;
        std::string source;
        std::string target;
        std::vector<std::string> names;
        Operation operation{};
        if (!entry->param("kind", kind) || kind < 0 || kind > int(Kind::RenameIfPresent) || !entry->param("source", source)
            || !entry->param("target", target) || !entry->param("names", names) || !entry->param("failureMessage", operation.failureMessage))
            return Utils::makeUnexpected("The upgrade journal " + path.toStdString() + " holds an unreadable operation");
        operation.kind = Kind(kind);
        operation.source = resolve(source);
        operation.target = targetIsPath(operation.kind) ? resolve(target) : QString::fromStdString(target);
        for (std::string const& name : names)
            operation.names.push_back(QString::fromStdString(name));
        journal.add(std::move(operation));
    }
    if (auto inside = journal.confineTo(projectFolder); !inside)
        return Utils::makeUnexpected("The upgrade journal " + path.toStdString() + " is refused: " + inside.error());
    upgraded.copyFrom(*stored);
    return journal;
}

}    // namespace Ombrelix::IO
