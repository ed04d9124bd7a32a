/*
 * Finds, reads, checks and writes the project file of a local folder, removes things inside that
 * folder, and keeps the user's list of recent projects. Reading goes from readRootProperties,
 * which limits size and element count before parsing, to readProjectDB, which checks the version
 * and splits the tree into its groups; writing rebuilds that tree and replaces the file
 * atomically. Changes below the project folder go through relativeInProject and folder handles.
 * Each change of the recent list reads the stored list, alters it and writes it back whole, except
 * clearRecent, which only writes.
 */
#include "model/ProjectHelpers.h"

#include "model/ProjectFileAccess.h"

#include "sdk/core/ByteSize.h"

#include "files/Saving.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/FolderHandle.h"
#include "sdk/core/Log.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/XmlElementCap.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <stdexcept>
#include <vector>

namespace Ombrelix::ProjectHelpers {

namespace {

std::string const projectFileName = "project.xml";
// Still accepted for reading when the folder has no file of the current name; writing uses the
// current name.
std::string const earlierProjectFileName = "project_db";

std::string utf8(QString const& text)
{
    return text.toStdString();
}

std::runtime_error folderError(char const* pattern, QString const& folder)
{
    // The pattern is a run-time argument, so fmt cannot check it at compile time and needs
    // fmt::runtime. It must hold exactly one placeholder's worth of text, the folder.
    return std::runtime_error(fmt::format(fmt::runtime(pattern), utf8(folder)));
}

using RecentList = std::vector<std::pair<QString, QString>>;

char const* const settingsOrganization = "Ombrelix";
char const* const settingsApplication = "Ombrelix Dadoru";

void writeRecent(RecentList const& list)
{
    QSettings settings(settingsOrganization, settingsApplication);
    // No size is given, so QSettings stores the one reached by the highest index when the array
    // ends; an empty list is stored with size 0.
    settings.beginWriteArray("recentProjects");
    for (int i = 0; i < int(list.size()); ++i)
    {
        settings.setArrayIndex(i);
        settings.setValue("name", list[std::size_t(i)].first);
        settings.setValue("path", list[std::size_t(i)].second);
    }
    settings.endArray();
    // QSettings writes lazily; without sync the status below would not yet show a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        Log::error("", "Could not store the recent projects in {}", utf8(settings.fileName()));
}

/// The stored list, or nothing when the settings file cannot be read: a list changed from an empty one would then
/// replace the user's.
std::optional<RecentList> readRecent()
{
    QSettings settings(settingsOrganization, settingsApplication);
    if (settings.status() != QSettings::NoError)
    {
        Log::error("", "Could not read the recent projects from {}", utf8(settings.fileName()));
        return std::nullopt;
    }
    int const size = settings.beginReadArray("recentProjects");
    RecentList list;
    for (int i = 0; i < size; ++i)
    {
        settings.setArrayIndex(i);
        list.emplace_back(settings.value("name").toString(), settings.value("path").toString());
    }
    settings.endArray();
    return list;
}

/// Applies `change` to the first entry with that path and writes the list; without such an entry nothing is written.
template <class Change>
void changeFirstWithPath(QString const& path, Change change)
{
    // An unreadable list ends the change here, so that what is stored is not overwritten.
    std::optional<RecentList> stored = readRecent();
    if (!stored)
        return;
    RecentList& list = *stored;
    auto const entry = std::find_if(list.begin(), list.end(), [&path](auto const& item) { return item.second == path; });
    if (entry == list.end())
        return;
    // The change gets the list as well as the entry, since removing needs both.
    change(list, entry);
    writeRecent(list);
}

/// When this process started, as near as the library can tell: files of its own writes are never older.
std::chrono::system_clock::time_point const processStartTime = std::chrono::system_clock::now();

}    // namespace

bool hasValidProject(QString const& folder)
{
    // Looks at names only: a folder with a damaged or newer project file passes here and fails
    // when it is read.
    QDir const dir(folder);
    return QFileInfo(folder).isDir() && (dir.exists(QString::fromStdString(projectFileName)) || dir.exists(QString::fromStdString(earlierProjectFileName)));
}

QString projectFolderOf(QString const& path)
{
    QFileInfo const info(path);
    // "/data/p/project.xml" gives "/data/p". A folder, a missing file or a file of another name
    // comes back unchanged.
    bool const projectFile = info.isFile() && (info.fileName() == QString::fromStdString(projectFileName) ||
                                               info.fileName() == QString::fromStdString(earlierProjectFileName));
    return projectFile ? info.absolutePath() : path;
}

Properties readRootProperties(QString const& folder)
{
    if (!QFileInfo(folder).isDir())
        throw folderError("The folder {} does not exist", folder);
    QDir const dir(folder);
    QString const projectFile = dir.filePath(QString::fromStdString(projectFileName));
    QString const earlierFile = dir.filePath(QString::fromStdString(earlierProjectFileName));
    // When both files are present the current name wins and the earlier file is ignored.
    bool const hasProjectFile = QFileInfo::exists(projectFile);
    if (!hasProjectFile && !QFileInfo::exists(earlierFile))
        throw folderError("The folder {} does not contain a project", folder);

    QString const file = hasProjectFile ? projectFile : earlierFile;
    // Taken from the file's metadata, so an oversized file is turned away without being opened.
    if (qint64 const size = QFileInfo(file).size(); size > qint64(maximumProjectFileBytes))
        throw std::runtime_error(fmt::format("The project file {} is too large to be read: it holds {}, project files of up to {} are read",
                                             utf8(file), ByteSize::fromBytes(size).toString(),
                                             ByteSize::fromBytes(std::int64_t(maximumProjectFileBytes)).toString()));
    // Only a finished count above the limit is refused. When counting itself fails, the read below
    // decides and reports its own error.
    if (auto within = Filesystem::holdsAtMostXmlElements(utf8(file), maximumProjectFileElements); within && !*within)
        throw std::runtime_error(fmt::format("The project file {} is too large to be read: it holds more than {} elements (datasets, "
                                             "layers and their values), project files of up to {} elements are read. Split its datasets "
                                             "into several projects with the program that wrote it",
                                             utf8(file), maximumProjectFileElements, maximumProjectFileElements));
    // The byte cap is handed to the reader too, since the file can have changed after its size was
    // taken.
    auto root = PropertiesIO::readXMLFile(utf8(file), maximumProjectFileBytes);
    if (!root)
    {
        Log::error("", "Could not read the project file: {}", root.error());
        throw folderError("Could not read the project file from {}", folder);
    }
    // Moved out, because a large project's tree would be costly to copy.
    return std::move(**root);
}

ProjectDB readProjectDB(Properties const& root)
{
    // The copy leaves the caller's tree intact; the overload below empties the groups it takes.
    return readProjectDB(Properties(root));
}

ProjectDB readProjectDB(Properties&& root)
{
    std::uint32_t version = 0;
    // Checked before the groups are looked up, as another version may arrange them differently.
    if (!root.param("version", version))
        throw std::runtime_error("The project file has no readable version");
    if (version < currentProjectVersion)
        throw std::runtime_error("The project is at an older version, and must be migrated first.");
    if (version > currentProjectVersion)
        throw std::runtime_error("The project is at a newer version, and cannot be opened.");
    Properties* project = root.subProperties("project");
    if (!project)
        throw std::runtime_error("The project has an invalid structure");

    ProjectDB db;
    db.version = version;
    // From here on root's project group is moved from, so callers must not use it again.
    db.project = std::move(*project);
    // This group is optional; without it uiSettings stays as default-constructed.
    if (Properties* uiSettings = root.subProperties("uiSettings"))
        db.uiSettings = std::move(*uiSettings);
    return db;
}

bool writeProjectDB(QString const& folder, ProjectDB db)
{
    // The result of mkpath is not used; the check below decides, and it also catches a file that
    // has the folder's name.
    QDir().mkpath(folder);
    if (!QFileInfo(folder).isDir())
        return false;
    return writeProjectFile(projectFilePath(QDir(folder).absolutePath()), std::move(db));
}

QString projectFilePath(QString const& folder)
{
    return folder + "/" + QString::fromStdString(projectFileName);
}

bool writeProjectFile(QString const& path, ProjectDB db)
{
    Properties root;
    root.setParam("version", db.version);
    // The loop holds pointers to the groups of the by-value db, so they can be moved into the tree
    // instead of copied. The name is set after the assignment, which may have replaced it.
    for (auto [name, group] : {std::pair{"project", &db.project}, std::pair{"uiSettings", &db.uiSettings}})
    {
        Properties* stored = root.addSubProperties(name);
        *stored = std::move(*group);
        stored->setName(name);
    }
    return IO::atomicWrite(path, root);
}

namespace {

/// `target` relative to `projectFolder`: named below it as given, or (through links above both) below its canonical
/// form; empty when it is not strictly inside.
std::string relativeInProject(QString const& projectFolder, QString const& target)
{
    // cleanPath resolves ".." in the text first: for project "/p", the target "/p/a/../../x"
    // becomes "/x" and is found to be outside.
    QFileInfo const info(QDir::cleanPath(QFileInfo(target).absoluteFilePath()));
    QString relative = QDir(QDir::cleanPath(QFileInfo(projectFolder).absoluteFilePath())).relativeFilePath(info.filePath());
    // The project may be opened through a link: with "/link/p" leading to "/real/p", the target
    // "/real/p/a" looks outside until both are made canonical, which gives "a".
    if (relative.startsWith("../") || relative == "..")
    {
        // Only the parent is made canonical. The last name is kept as given, so a target that is
        // itself a link stands for the link.
        QString const canonicalParent = QFileInfo(info.absolutePath()).canonicalFilePath();
        relative = QDir(QFileInfo(projectFolder).canonicalFilePath()).relativeFilePath(canonicalParent + "/" + info.fileName());
    }
    // "." is the project folder itself and does not count as inside. Testing for "../" instead of
    // ".." lets a name such as "..data" pass. An absolute result can come up on Windows when the
    // drives differ.
    if (relative.isEmpty() || relative == "." || relative == ".." || relative.startsWith("../") || QDir::isAbsolutePath(relative))
        return {};
    return QFile::encodeName(relative).toStdString();
}

}    // namespace

Utils::Expected<Filesystem::EntryBeneath> fileInProject(QString const& projectFolder, QString const& path, bool makeFolders)
{
    // This test works on the path's text; the walk from the opened folder handle then covers links
    // on the way.
    std::string const relative = relativeInProject(projectFolder, path);
    if (relative.empty())
        return Utils::makeUnexpected(fmt::format("{} is not inside the project folder {}", utf8(path), utf8(projectFolder)));
    auto project = Filesystem::FolderHandle::open(QFile::encodeName(projectFolder).toStdString());
    if (!project)
        return Utils::makeUnexpected(project.error());
    return Filesystem::entryBeneath(*project, relative, makeFolders);
}

QString pathThroughHandle(Filesystem::EntryBeneath const& file)
{
    return QFile::decodeName(QByteArray::fromStdString(file.folder.pathThroughHandle(file.name)));
}

Utils::Expected<void> removeFolderInsideProject(QString const& projectFolder, QString const& target)
{
    QFileInfo const info(QDir::cleanPath(QFileInfo(target).absoluteFilePath()));
    // exists follows links and is false for a dangling one, so isSymLink is needed to have that
    // removed too. A target that is already gone counts as success.
    if (!info.exists() && !info.isSymLink())
        return {};
    if (relativeInProject(projectFolder, target).empty())
        return Utils::makeUnexpected(fmt::format("Refusing to remove {}: it is not inside the project folder {}", utf8(target), utf8(projectFolder)));
    // makeFolders keeps its default of false, so a removal does not create missing folders on the
    // way.
    auto entry = fileInProject(projectFolder, target);
    if (!entry)
        return Utils::makeUnexpected(fmt::format("Refusing to remove {}: {}", utf8(target), entry.error()));
    // The target's own name is not resolved: a link is removed as a link, never followed.
    if (auto removed = entry->folder.removeEntry(entry->name); !removed)
        return Utils::makeUnexpected(fmt::format("Could not remove {}", utf8(target)));
    return {};
}

void removeInterruptedWrites(QString const& folder)
{
    // Leftovers must be older than this process, which spares temporary files its own writes are
    // still using.
    QDateTime const startTime = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(processStartTime.time_since_epoch()).count());
    // Gathered first and removed afterwards, so the iterator does not walk folders that are being
    // deleted.
    std::vector<QFileInfo> leftovers;
    QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (entries.hasNext())
    {
        entries.next();
        QFileInfo const entry = entries.fileInfo();
        if (Filesystem::isInterruptedWriteName(entry.fileName().toStdString()) && entry.lastModified() < startTime)
            leftovers.push_back(entry);
    }
    for (QFileInfo const& leftover : leftovers)
    {
        Utils::Expected<void> removed;
        // isDir follows links, hence the second test: a link to a folder goes to QFile::remove,
        // which deletes the link and leaves the folder.
        if (leftover.isDir() && !leftover.isSymLink())
            removed = removeFolderInsideProject(folder, leftover.filePath());
        else if (!QFile::remove(leftover.filePath()))
            removed = Utils::makeUnexpected(std::string("it cannot be removed"));
        if (removed)
            Log::info("", "Removed {}, left by a write that was cut off", leftover.filePath().toStdString());
        else
            Log::warn("", "Could not remove {}, left by a write that was cut off: {}", leftover.filePath().toStdString(), removed.error());
    }
}

std::pair<std::string, int> splitProjectPathIntoServerAndId(std::string const& path)
{
    Filesystem::Url url(path);
    // Copied before the path is cleared below. What remains in url is the server alone, without
    // user name or password.
    std::string const urlPath = url.path();
    url.setPath({});
    url.setFragment({});
    url.setQuery({});
    url.setUserInfo({});

    // Anchored at the start: "/api/v1/projects/42/datasets" gives 42, while a path with something
    // before "/api" gives -1. Being static, the pattern is compiled once.
    static std::regex const projectPattern(R"(^/api/v1/projects/(\d+))", std::regex::ECMAScript);
    std::smatch match;
    int id = -1;
    if (std::regex_search(urlPath, match, projectPattern))
    {
        try
        {
            // The pattern lets only digits through, so the failure left is a number too big for
            // int, such as 99999999999, which gives -1 as well.
            id = std::stoi(match[1].str());
        }
        catch (std::out_of_range const&)
        {
            id = -1;
        }
    }
    return {url.string(), id};
}

std::vector<std::pair<QString, QString>> recentProjects()
{
    // An unreadable list shows as empty; the changing functions tell the two cases apart and stop.
    return readRecent().value_or(RecentList());
}

void pushToRecentFront(QString const& name, QString const& path)
{
    std::optional<RecentList> stored = readRecent();
    if (!stored)
        return;
    RecentList& list = *stored;
    // Both name and path must match, so a known path under a new name is added as a further entry.
    auto const entry = std::find_if(list.begin(), list.end(), [&](auto const& item) { return item.first == name && item.second == path; });
    // In an empty list begin equals end, so the second test is needed for the first project to be
    // added. A project already in front costs no write.
    if (entry == list.begin() && !list.empty())
        return;
    if (entry != list.end())
        list.erase(entry);
    list.emplace(list.begin(), name, path);
    writeRecent(list);
}

void projectRenamed(QString const& path, QString const& name)
{
    changeFirstWithPath(path, [&name](RecentList&, RecentList::iterator entry) { entry->first = name; });
}

void projectMoved(QString const& oldPath, QString const& newPath)
{
    // Only the path changes; the entry keeps its name and its place in the list.
    changeFirstWithPath(oldPath, [&newPath](RecentList&, RecentList::iterator entry) { entry->second = newPath; });
}

void removeFromRecent(QString const& path)
{
    changeFirstWithPath(path, [](RecentList& list, RecentList::iterator entry) { list.erase(entry); });
}

void clearRecent()
{
    // Nothing is read first, as the old entries do not matter here.
    writeRecent({});
}

}    // namespace Ombrelix::ProjectHelpers
