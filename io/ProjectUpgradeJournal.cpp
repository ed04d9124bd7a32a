/*
 * Carries out the file changes of a project upgrade so that they can be undone after a failure and
 * repeated after a crash. Planned operations are confined to the project folder, which also opens
 * the root handle the later steps work through, then saved as XML together with the upgraded tree,
 * and then applied in order. Each move, copied file or converted file adds an undo record; a
 * failing operation plays these records back in reverse. After success the records stay until the
 * caller either finishes, which deletes the kept originals, or rolls back. A journal read back
 * from disk holds the plan but no records, so repeated operations recognise finished work by what
 * they find in the folders.
 */
#include "io/ProjectUpgradeJournal.h"

#include "files/ProjectFileTransfer.h"
#include "model/ProjectFileAccess.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/CrashPoint.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/ByteSize.h"
#include "sdk/core/RegularFile.h"
#include "sdk/core/XmlElementCap.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

/// Suffix of the second link that keeps an annotation file's original while the upgrade runs.
char const keptSuffix[] = ".before-upgrade";

// Turns the old position parameters of each annotation into one "points" list. A three-value
// "world" is taken over as it is; topLeft 1 2 3 with bottomRight 4 5 6 becomes points 1 2 3 4 5 6.
// An annotation that already has just "points" is refused, so a converted file cannot be put
// through this again. On failure the tree may be partly changed, which is harmless while it exists
// only in memory.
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

// The POSIX calls and the folder handles take bytes in the file system's encoding, not a QString.
std::string nativePath(QString const& path)
{
    return QFile::encodeName(path).toStdString();
}

using EntryType = Filesystem::FolderHandle::EntryType;

/// The entries of `folder` of the given type, by name.
std::vector<std::string> entriesOfType(Filesystem::FolderHandle const& folder, std::vector<EntryType> const& types)
{
    // A folder that cannot be listed gives an empty result, the same as an empty folder. Sorting
    // makes the order of work independent of the order in which the file system lists its entries.
    std::vector<std::string> names;
    if (auto all = folder.entries())
        for (std::string& name : *all)
            if (std::find(types.begin(), types.end(), folder.entryType(name)) != types.end())
                names.push_back(std::move(name));
    std::sort(names.begin(), names.end());
    return names;
}

bool endsWith(std::string const& text, std::string const& suffix)
{
    // The length is tested first because the subtraction would wrap around for a text shorter than
    // the suffix.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Shared wording for the limits on bytes, elements and changes that load() enforces; the reason
// says which one was exceeded.
std::string tooLarge(QString const& path, std::string const& reason)
{
    return "The upgrade journal " + path.toStdString() + " is too large to be read (" + reason
           + "): this program cannot finish that upgrade. Restore the project folder from a copy made before the upgrade";
}

/// The start of the message of a change refused for a link on its way.
char const linkFailureStart[] = "The project folder holds a link at ";

// Link failures travel as plain error texts and are told apart by how they begin. A caller that
// puts other words in front of such a message hides it from this test.
bool isLinkFailure(std::string const& message)
{
    return message.rfind(linkFailureStart, 0) == 0;
}

// Joins paths relative to the project folder. The folder itself comes out of relative() as ".", so
// "." and "a.txt" give "a.txt" rather than "./a.txt".
std::string joinedPath(std::string const& folder, std::string const& name)
{
    return folder.empty() || folder == "." ? name : folder + "/" + name;
}

/// The first link on the way from `root` down to `path` (every existing component below `root`, `path` included),
/// or nothing. `path` lies inside `root`, which is canonical, or inside `givenRoot`, the same folder as it was named
/// (then the link is named below it too, as the user knows it).
QString firstLinkBelow(QString const& root, QString const& givenRoot, QString const& path)
{
    QString const cleanPath = QDir::cleanPath(path);
    // The slash keeps a sibling apart: with the root "/data/p", the path "/data/p2/x" does not
    // count as lying below it.
    bool const underGiven = cleanPath == givenRoot || cleanPath.startsWith(givenRoot + "/");
    QString current = underGiven ? givenRoot : root;
    QString const relative = QDir(current).relativeFilePath(cleanPath);
    // The root itself has no component to test, and a path that climbs out of it is not judged
    // here; checkInside() decides about that.
    if (relative.isEmpty() || relative == "." || relative == ".." || relative.startsWith("../"))
        return {};
    // For the root "/p" and the path "/p/a/b" this tests "/p/a" and then "/p/a/b", so the link
    // nearest the root is the one reported.
    for (QString const& component : relative.split('/', Qt::SkipEmptyParts))
    {
        current += "/" + component;
        QFileInfo const entry(current);
        // The link test has to come before the existence test: QFileInfo::exists() follows links
        // and is false for one whose target is missing, which would then pass as a folder not made
        // yet.
        if (entry.isSymLink())
            return current;
        // Nothing can lie below a missing component, so the rest of the way holds no link.
        if (!entry.exists())
            return {};
    }
    return {};
}

/// The first link among the entries below `folder` (not followed), or nothing.
QString firstLinkWithin(QString const& folder)
{
    // Hidden and System widen the listing to dot files and to links whose target is missing.
    // Without FollowSymlinks the iterator reports a link but does not descend into it.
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

// Has to succeed before apply(), which refuses to work without the root handle opened here. It
// keeps the folder in two spellings, canonical and as given, because planned paths may use either
// one. Nothing on disk is changed, and the first operation that leads outside ends the check.
Utils::Expected<void> ProjectUpgradeJournal::confineTo(QString const& projectFolder)
{
    m_projectFolder = QFileInfo(projectFolder).canonicalFilePath();
    m_givenFolder = QDir::cleanPath(QFileInfo(projectFolder).absoluteFilePath());
    // canonicalFilePath() returns an empty string for a path that does not exist.
    if (m_projectFolder.isEmpty())
        return Utils::makeUnexpected("The project folder " + projectFolder.toStdString() + " does not exist");
    auto root = Filesystem::FolderHandle::open(nativePath(m_givenFolder));
    if (!root)
        return Utils::makeUnexpected(root.error());
    m_root = std::make_unique<Filesystem::FolderHandle>(std::move(root).value());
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
    // Resolving the whole path catches a folder whose name lies inside the project but which leads
    // elsewhere through a link. A path that resolves to nothing counts as outside.
    auto folderInside = [&](QString const& path) {
        QString const resolved = resolvedPath(path);
        return !resolved.isEmpty() && (resolved == m_projectFolder || resolved.startsWith(m_projectFolder + "/"));
    };
    // An absolute name is refused outright. A relative one is joined and cleaned first, so the
    // name "../../x" below "/p/a" is judged as "/x" and rejected.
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

// Looks for links in two ways: along the path down to each folder the operation works in, and, for
// copying and converting, also among everything below those folders. It reports the first link
// found and changes nothing.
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
            // The way down to the subfolder passes through the source folder, so one path covers
            // both.
            ways = {QDir::cleanPath(operation.source + "/" + operation.target)};
            break;
        case Kind::CopyFolderContents:
            ways = {operation.source, operation.target};
            // The target tree is searched as well as the source, because files are written into
            // folders that may already exist there.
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
    // A tree that does not exist yet, such as a copy target before its first run, has nothing to
    // search.
    for (QString const& tree : trees)
        if (link.isEmpty() && QFileInfo(tree).isDir())
            link = firstLinkWithin(tree);
    if (link.isEmpty())
        return {};
    return linkFailure(link.toStdString());
}

// The message must begin with linkFailureStart, since isLinkFailure() recognises it by that
// beginning.
Utils::Unexpected<std::string> ProjectUpgradeJournal::linkFailure(std::string const& link) const
{
    return Utils::makeUnexpected(linkFailureStart + link
                                 + ", which the upgrade would have to write through or leave behind; replace the link with a copy of "
                                   "what it points to and open the project again");
}

// Gives the path relative to the project folder, as the root handle expects it. The base must be
// the spelling the path itself uses: with "/home/u/p" given for the canonical "/data/p",
// "/home/u/p/a" becomes "a", whereas measured from "/data/p" it would climb out with "..".
std::string ProjectUpgradeJournal::relative(QString const& path) const
{
    QString const cleanPath = QDir::cleanPath(path);
    bool const underGiven = cleanPath == m_givenFolder || cleanPath.startsWith(m_givenFolder + "/");
    return nativePath(QDir(underGiven ? m_givenFolder : m_projectFolder).relativeFilePath(cleanPath));
}

// Opens a folder below the root handle, or makes it when `make` is set. Only after a failure is
// the way searched for a link, so that the user learns which one to replace instead of getting a
// general error.
Utils::Expected<Filesystem::FolderHandle> ProjectUpgradeJournal::folder(std::string const& path, bool make) const
{
    auto handle = make ? m_root->makeBeneath(path) : m_root->openBeneath(path);
    if (!handle)
        if (std::string const link = m_root->linkOnTheWay(path); !link.empty())
            return linkFailure(link);
    return handle;
}

// Finds the folder that holds an entry, plus the entry's name. The entry itself may be missing, as
// the target of a rename normally is, so callers test entryType() before they count on it.
Utils::Expected<Filesystem::EntryBeneath> ProjectUpgradeJournal::entry(std::string const& path) const
{
    auto found = Filesystem::entryBeneath(*m_root, path);
    if (!found)
        if (std::string const link = m_root->linkOnTheWay(path); !link.empty())
            return linkFailure(link);
    return found;
}

// Goes over the whole plan without changing anything, so a link that concerns the last operation
// is reported before the first one has moved a file.
Utils::Expected<void> ProjectUpgradeJournal::refuseLinks() const
{
    for (Operation const& operation : m_planned)
        if (auto none = checkNoLinks(operation); !none)
            return none;
    return {};
}

// Runs the plan in order and stops at the first failure, after undoing what was done. On success
// the undo records are kept, because the caller may still have to roll back when the project file
// cannot be written; it must end with finish() or rollBack().
Utils::Expected<void> ProjectUpgradeJournal::apply(Progress* progress)
{
    if (!m_root)
        return Utils::makeUnexpected(std::string("The project upgrade was not confined to its project folder"));
    {
        Progress::Task const checking(progress, 0, "Checking the project's folders for links");
        if (auto none = refuseLinks(); !none)
            return none;
    }
    Progress::Task task(progress, int(m_planned.size()), "Moving the project's files");
    for (Operation const& operation : m_planned)
    {
        Utils::crashPoint("ProjectUpgradeJournal.operation");
        auto result = run(operation);
        if (!result)
        {
            // The records include the finished part of the failing operation: if the third of five
            // files cannot be moved, the first two go back as well.
            rollBack();
            return result;
        }
        task.incrementStep();
    }
    return {};
}

// Undoes the recorded changes, last one first. If a folder was renamed from a to b and a file then
// created in b, the file must go while b still has that name. An undo that fails is logged and the
// others still run. Folders that were made are not recorded and therefore stay.
void ProjectUpgradeJournal::rollBack()
{
    for (auto undo = m_done.rbegin(); undo != m_done.rend(); ++undo)
    {
        auto at = entry(undo->path);
        bool restored = bool(at);
        if (at)
        {
            switch (undo->kind)
            {
                case Undo::Kind::Renamed:
                {
                    auto previous = entry(undo->previousPath);
                    // Does not replace: if something has taken the old name in the meantime, it is
                    // kept and the failed undo is logged.
                    restored = previous && Filesystem::renameWithoutReplacing(*at, *previous) == 0;
                    break;
                }
                case Undo::Kind::CreatedFile:
                    restored = ::unlinkat(at->folder.descriptor(), at->name.c_str(), 0) == 0;
                    break;
                case Undo::Kind::Rewritten:
                {
                    auto kept = entry(undo->previousPath);
                    // Renaming the kept original over the converted file restores the content and
                    // removes the extra name in a single step.
                    restored = kept && ::renameat(kept->folder.descriptor(), kept->name.c_str(), at->folder.descriptor(), at->name.c_str()) == 0;
                    break;
                }
            }
        }
        if (!restored)
            Log::error("", "Could not restore {} while undoing a failed project upgrade", m_root->pathOf(undo->path));
    }
    // With the list empty, a second call has nothing to undo.
    m_done.clear();
}

// Gives up the possibility of undoing, so it belongs after the upgraded project file has been
// written. Moves and copies need no clean-up; only converted files have left a second name behind.
void ProjectUpgradeJournal::finish()
{
    for (Undo const& undo : m_done)
        if (undo.kind == Undo::Kind::Rewritten)
            if (auto kept = entry(undo.previousPath))
                ::unlinkat(kept->folder.descriptor(), kept->name.c_str(), 0);
    m_done.clear();
}

// Serves a journal loaded from disk, which has no undo records: it finds the kept originals by
// walking the folders that the plan names for conversion. Folders that cannot be opened are
// skipped, since a leftover original does no harm.
void ProjectUpgradeJournal::dropKeptOriginals() const
{
    if (!m_root)
        return;
    for (Operation const& operation : m_planned)
    {
        if (operation.kind != Kind::ConvertAnnotationFiles)
            continue;
        auto root = folder(relative(operation.source));
        if (!root)
            continue;
        for (std::string const& layer : entriesOfType(*root, {EntryType::Folder}))
        {
            auto layerFolder = root->openBeneath(layer);
            if (!layerFolder)
                continue;
            for (std::string const& kept : entriesOfType(*layerFolder, {EntryType::File}))
            {
                // A kept original whose converted file is gone is the only copy left: it stays.
                if (!endsWith(kept, std::string(".txt") + keptSuffix))
                    continue;
                // Cutting off the suffix gives the converted file's name: "a.txt.before-upgrade"
                // belongs to "a.txt".
                if (layerFolder->entryType(kept.substr(0, kept.size() - std::strlen(keptSuffix))) != EntryType::None)
                    ::unlinkat(layerFolder->descriptor(), kept.c_str(), 0);
            }
        }
    }
}

// Moves one entry without replacing anything and records the undo. `result` is written only on
// failure, so callers pass it in holding success. A link on the way is an error in every case;
// other failures are errors when `required` is set, and otherwise a warning if the source exists
// or silence if it does not.
void ProjectUpgradeJournal::rename(std::string const& source, std::string const& target, bool required,
                                   std::string const& failureMessage, Utils::Expected<void>& result)
{
    auto from = entry(source);
    auto to = entry(target);
    bool const sourceExists = from && from->folder.entryType(from->name) != EntryType::None;
    // Because no undo is recorded here, a later rollback leaves such a move as it is.
    if (!sourceExists && to && to->folder.entryType(to->name) != EntryType::None)
        return;    // moved by an earlier run that a crash cut off
    if (from && to && Filesystem::renameWithoutReplacing(*from, *to) == 0)
    {
        // The record names the place where the entry is now first and the place it came from
        // second, which is the order rollBack() relies on.
        m_done.push_back({Undo::Kind::Renamed, target, source});
        return;
    }
    // A link on the way is never followed, whatever the change.
    for (auto const* reached : {&from, &to})
        if (!*reached && isLinkFailure(reached->error()))
        {
            result = Utils::makeUnexpected(reached->error());
            return;
        }
    if (required)
        result = Utils::makeUnexpected(failureMessage);
    else if (sourceExists)
        Log::warn("", "Could not move {} to {}", m_root->pathOf(source), m_root->pathOf(target));
}

// Both checks are repeated right before each operation, although the whole plan passed them
// earlier, because preceding operations or another program may have changed the folders since.
Utils::Expected<void> ProjectUpgradeJournal::run(Operation const& operation)
{
    if (auto inside = checkInside(operation); !inside)
        return inside;
    if (auto none = checkNoLinks(operation); !none)
        return none;
    Utils::Expected<void> result;
    std::string const source = relative(operation.source);
    switch (operation.kind)
    {
        case Kind::CreateFolders:
        {
            // Failures are harmless (a later change that needs the folder fails itself), links are not.
            auto made = folder(source, true);
            if (!made && isLinkFailure(made.error()))
                return Utils::makeUnexpected(made.error());
            for (QString const& name : operation.names)
                if (auto sub = folder(joinedPath(source, nativePath(name)), true); made && !sub && isLinkFailure(sub.error()))
                    return Utils::makeUnexpected(sub.error());
            break;
        }
        // Unlike CreateFolders, any failure here ends the upgrade, with the operation's own
        // message unless a link is to blame.
        case Kind::RequireFolder:
            if (auto made = folder(source, true); !made)
                result = Utils::makeUnexpected(isLinkFailure(made.error()) ? made.error() : operation.failureMessage);
            break;
        // The two kinds differ in a missing source: Rename passes over it, while RenameRequired
        // fails unless the target is already there.
        case Kind::Rename:
        case Kind::RenameRequired:
            rename(source, relative(operation.target), operation.kind == Kind::RenameRequired, operation.failureMessage, result);
            break;
        // Lies between the other two renames: a missing source is fine, but one that exists has to
        // move, or the upgrade fails.
        case Kind::RenameIfPresent:
        {
            auto from = entry(source);
            if (!from && isLinkFailure(from.error()))
                return Utils::makeUnexpected(from.error());
            if (from && from->folder.entryType(from->name) != EntryType::None)
                rename(source, relative(operation.target), true,
                       operation.failureMessage.empty() ? "Could not move " + operation.source.toStdString() + " to " + operation.target.toStdString()
                                                        : operation.failureMessage,
                       result);
            break;
        }
        case Kind::MoveFilesIntoSubfolder:
        {
            auto from = folder(source);
            if (!from)
            {
                if (isLinkFailure(from.error()))
                    return Utils::makeUnexpected(from.error());
                break;    // nothing to move
            }
            std::string const subfolder = joinedPath(source, nativePath(operation.target));
            // The names are collected before anything moves. Subfolders are left out, so the
            // target subfolder is not moved into itself. After a crash, the files already moved
            // are no longer listed here and only the rest is handled.
            std::vector<std::string> const files = entriesOfType(*from, {EntryType::File, EntryType::Link});
            if (auto made = folder(subfolder, true); !made)
                return Utils::makeUnexpected(made.error());
            for (std::string const& file : files)
            {
                std::string const target = joinedPath(subfolder, file);
                rename(joinedPath(source, file), target, true,
                       "Could not move " + m_root->pathOf(joinedPath(source, file)) + " to " + m_root->pathOf(target), result);
                // Stops at the first failure, so that its message is the one returned.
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

// A missing source counts as success, since a project need not have the folder; a link on the way
// to it does not.
Utils::Expected<void> ProjectUpgradeJournal::copyFolderContents(QString const& source, QString const& target)
{
    auto from = folder(relative(source));
    if (!from)
    {
        if (isLinkFailure(from.error()))
            return Utils::makeUnexpected(from.error());
        return {};    // nothing to copy
    }
    return copyTree(*from, relative(target), source, target);
}

// Copies the files of one folder and calls itself for each subfolder. `from` and `to` advance with
// the recursion, while `source` and `target` stay the top folders and serve only the error
// messages.
Utils::Expected<void> ProjectUpgradeJournal::copyTree(Filesystem::FolderHandle const& from, std::string const& to, QString const& source,
                                                      QString const& target)
{
    auto failure = [&](std::string const& reason) {
        return Utils::makeUnexpected("Could not copy " + source.toStdString() + " to " + target.toStdString() + reason);
    };
    // The destination is made even when there is nothing to copy into it.
    auto destination = m_root->makeBeneath(to);
    if (!destination)
    {
        if (std::string const link = m_root->linkOnTheWay(to); !link.empty())
            return failure(": " + link + " is a link");
        return failure({});
    }
    // Links could lead outside the project; they are not part of its annotations.
    for (std::string const& name : entriesOfType(from, {EntryType::Folder, EntryType::File}))
    {
        if (from.entryType(name) == EntryType::Folder)
        {
            auto sub = from.openBeneath(name);
            if (!sub)
                return failure({});
            if (auto copied = copyTree(*sub, joinedPath(to, name), source, target); !copied)
                return copied;
            continue;
        }
        // A file already there is neither overwritten nor recorded. This lets a repeated run pass
        // over what an interrupted one copied, and keeps a rollback from deleting files this run
        // did not create.
        if (destination->entryType(name) != EntryType::None)
            continue;
        Utils::crashPoint("ProjectUpgradeJournal.write");
        // The folder is reached again for each file: one swapped for a link meanwhile is named, never written through.
        auto current = m_root->openBeneath(to);
        if (!current)
        {
            if (std::string const link = m_root->linkOnTheWay(to); !link.empty())
                return failure(": " + link + " is a link");
            return failure({});
        }
        // Files above the size limit for project files make the copy fail instead of being left
        // out unnoticed.
        auto content = Filesystem::readRegularFile(from.pathThroughHandle(name), ProjectHelpers::maximumProjectFileBytes);
        if (!content || !Filesystem::writeFileAtomically(current->pathThroughHandle(name), *content))
            return failure({});
        // Recorded only after the write has succeeded, so a rollback does not try to delete a file
        // that was never created.
        m_done.push_back({Undo::Kind::CreatedFile, joinedPath(to, name), {}});
    }
    return {};
}

// Converts the .txt files exactly one level down, in the direct subfolders of the given folder.
// Files lying in the folder itself and deeper folders are not touched.
Utils::Expected<void> ProjectUpgradeJournal::convertAnnotationFiles(QString const& folderPath)
{
    std::string const source = relative(folderPath);
    auto root = folder(source);
    if (!root)
    {
        if (isLinkFailure(root.error()))
            return Utils::makeUnexpected(root.error());
        return {};    // nothing to convert
    }
    // Links could lead outside the project; they are not part of its annotations.
    for (std::string const& layer : entriesOfType(*root, {EntryType::Folder}))
    {
        auto layerFolder = root->openBeneath(layer);
        if (!layerFolder)
            continue;
        // The kept originals end in ".before-upgrade" rather than ".txt", so they are not
        // converted as files of their own.
        for (std::string const& file : entriesOfType(*layerFolder, {EntryType::File}))
            if (endsWith(file, ".txt"))
                if (auto converted = convertAnnotationFile(joinedPath(source, layer), file); !converted)
                    return converted;
    }
    return {};
}

// Reads, converts and serialises in memory first, then links the original under its second name,
// and replaces the file last. A failure before the link leaves the folder untouched.
Utils::Expected<void> ProjectUpgradeJournal::convertAnnotationFile(std::string const& layer, std::string const& name)
{
    Utils::crashPoint("ProjectUpgradeJournal.write");
    // The layer folder is reached again for each file: one swapped for a link meanwhile is named, never written through.
    auto layerFolder = folder(layer);
    if (!layerFolder)
        return Utils::makeUnexpected(layerFolder.error());
    std::string const path = layerFolder->pathOf(name);
    // A second link keeps the original; the converted file replaces the name, never the original's bytes.
    // A link left by an interrupted run holds the original, which is converted again.
    std::string const kept = name + keptSuffix;
    bool const keptBefore = layerFolder->entryType(kept) != EntryType::None;
    // With a kept original present, the file under the plain name may already be converted, and
    // convertAnnotations() would refuse it. Reading the original gives the same result whether the
    // crash came before or after the replacement.
    auto text = Filesystem::readRegularFile(layerFolder->pathThroughHandle(keptBefore ? kept : name), ProjectHelpers::maximumProjectFileBytes);
    auto tree = text ? PropertiesIO::readXML(*text) : Utils::Expected<std::unique_ptr<Properties>>(Utils::makeUnexpected(text.error()));
    if (!tree)
        return Utils::makeUnexpected("Could not open " + path + " as Properties.");
    if (auto converted = convertAnnotations(**tree, QString::fromStdString(path)); !converted)
        return converted;
    auto converted = PropertiesIO::write(**tree);
    if (!converted)
        return Utils::makeUnexpected("Could not save updated properties to " + path);
    int const folderDescriptor = layerFolder->descriptor();
    // The hard link must exist before the file is replaced; from then on the second name is the
    // only way to the old bytes.
    if (!keptBefore && ::linkat(folderDescriptor, name.c_str(), folderDescriptor, kept.c_str(), 0) != 0)
        return Utils::makeUnexpected("Could not keep the original of " + path);
    if (auto written = Filesystem::writeFileAtomically(layerFolder->pathThroughHandle(name), *converted); !written)
    {
        // Only a link made by this call is removed. One from an earlier run may be the last copy
        // of the original.
        if (!keptBefore)
            ::unlinkat(folderDescriptor, kept.c_str(), 0);
        return Utils::makeUnexpected("Could not save updated properties to " + path);
    }
    // Recorded even when the original was kept by an earlier run, so finish() removes that name
    // and rollBack() can restore the file from it.
    m_done.push_back({Undo::Kind::Rewritten, joinedPath(layer, name), joinedPath(layer, kept)});
    return {};
}

// Stores paths relative to the project folder, so the journal still fits when the folder has been
// moved or renamed before the next open. Needs no confineTo() and leaves the plan unchanged.
Utils::Expected<void> ProjectUpgradeJournal::save(QString const& path, QString const& projectFolder, Properties const& upgraded) const
{
    QDir const folder(projectFolder);
    Properties journal("upgradeJournal");
    journal.addSubProperties("upgraded")->copyFrom(upgraded);
    Properties& operations = *journal.addSubProperties("operations");
    for (Operation const& operation : m_planned)
    {
        Properties& entry = *operations.addSubProperties("operation");
        // The kind is stored as its number, so the order of the enumerators is part of the file
        // format: reordering them would give existing journals another meaning.
        entry.setParam("kind", int(operation.kind));
        entry.setParam("source", folder.relativeFilePath(operation.source).toStdString());
        // A target that is just a subfolder name is stored as it stands, because run() joins it to
        // the source.
        entry.setParam("target", (targetIsPath(operation.kind) ? folder.relativeFilePath(operation.target) : operation.target).toStdString());
        std::vector<std::string> names;
        for (QString const& name : operation.names)
            names.push_back(name.toStdString());
        entry.setParam("names", names);
        entry.setParam("failureMessage", operation.failureMessage);
    }
    return PropertiesIO::writeFile(journal, path.toStdString());
}

// Bounds the plan that load() accepts. At six elements each, this many changes add 3,600,000
// elements to those allowed for the project tree stored alongside them.
std::uint64_t const ProjectUpgradeJournal::maximumOperations = 600000;
// A change takes six elements: its group and five parameters.
std::uint64_t const ProjectUpgradeJournal::maximumElements = ProjectHelpers::maximumProjectFileElements + 6 * maximumOperations;

// Reads back what save() wrote and checks it as input that may be damaged or altered. The cheap
// limits on bytes and elements come before the XML is parsed into a tree, and every operation has
// to be readable and inside the project folder. The returned journal is confined, so apply() can
// follow directly.
Utils::Expected<ProjectUpgradeJournal> ProjectUpgradeJournal::load(QString const& path, QString const& projectFolder, Properties& upgraded)
{
    std::uint64_t const maximumBytes = ProjectHelpers::maximumProjectFileBytes;
    if (qint64 const size = QFileInfo(path).size(); size > qint64(maximumBytes))
        return Utils::makeUnexpected(tooLarge(path, fmt::format("it holds {}, more than the {} that are read", ByteSize::fromBytes(size).toString(),
                                                                ByteSize::fromBytes(std::int64_t(maximumBytes)).toString())));
    // If the count itself fails, the reading below goes ahead and reports its own error.
    if (auto within = Filesystem::holdsAtMostXmlElements(path.toStdString(), maximumElements); within && !*within)
        return Utils::makeUnexpected(tooLarge(path, fmt::format("it holds more than {} elements", maximumElements)));
    auto tree = PropertiesIO::readXMLFile(path.toStdString(), maximumBytes);
    if (!tree)
        return Utils::makeUnexpected(tree.error());
    Properties const& journalTree = **tree;
    Properties const* stored = journalTree.subProperties("upgraded");
    Properties const* operations = journalTree.subProperties("operations");
    if (!stored || !operations)
        return Utils::makeUnexpected("The upgrade journal " + path.toStdString() + " is incomplete");
    if (operations->subProperties().size() > maximumOperations)
        return Utils::makeUnexpected(tooLarge(path, fmt::format("it holds {} changes, the most that are read is {}", operations->subProperties().size(),
                                                                maximumOperations)));
    QDir const folder(projectFolder);
    // The reverse of the relative paths in save(): "a/b" becomes the path of that entry below the
    // current project folder.
    auto resolve = [&](std::string const& relative) { return QDir::cleanPath(folder.filePath(QString::fromStdString(relative))); };
    ProjectUpgradeJournal journal;
    for (Properties const* entry : operations->subProperties())
    {
        int kind = -1;
        std::string source;
        std::string target;
        std::vector<std::string> names;
        Operation operation{};
        // The range is tested before the cast, since a number outside the enumeration would match
        // no case in the switches. A missing parameter is refused too, even one that this kind of
        // operation does not use.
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
    // A stored path such as "../x" resolves to a place beside the project folder and makes the
    // whole journal refused.
    if (auto inside = journal.confineTo(projectFolder); !inside)
        return Utils::makeUnexpected("The upgrade journal " + path.toStdString() + " is refused: " + inside.error());
    // Filled in only after all checks have passed, so on an error the caller's tree is unchanged.
    upgraded.copyFrom(*stored);
    return journal;
}

}    // namespace Ombrelix::IO
