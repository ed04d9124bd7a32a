#include "model/LayerFileRewrite.h"

#include "files/ProjectFileTransfer.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/CrashPoint.h"
#include "sdk/core/Log.h"
#include "sdk/core/RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <string>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace Ombrelix {

namespace {

char const stagedSuffix[] = ".staged";
char const originalSuffix[] = ".original";

std::string nativePath(QString const& path)
{
    return QFile::encodeName(path).toStdString();
}

/// The hidden name beside `name` that ends with `suffix`.
std::string besideName(std::string const& name, char const* suffix)
{
    return "." + name + suffix;
}

/// The name whose hidden file besideName made, or nothing for any other name.
std::string nameOf(std::string const& hidden, char const* suffix)
{
    std::size_t const suffixSize = std::strlen(suffix);
    if (hidden.size() <= suffixSize + 1 || hidden.front() != '.' || hidden.compare(hidden.size() - suffixSize, suffixSize, suffix) != 0)
        return {};
    return hidden.substr(1, hidden.size() - 1 - suffixSize);
}

using Filesystem::FolderHandle;
using EntryType = FolderHandle::EntryType;

void removeIn(FolderHandle const& folder, std::string const& name)
{
    ::unlinkat(folder.descriptor(), name.c_str(), 0);
}

bool existsIn(FolderHandle const& folder, std::string const& name)
{
    return folder.entryType(name) != EntryType::None;
}

void syncFolder(FolderHandle const& folder)
{
    if (auto synced = folder.sync(); !synced)
        Log::warn("", "{}", synced.error());
}

bool syncFile(FolderHandle const& folder, std::string const& name)
{
    int const descriptor = ::openat(folder.descriptor(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    bool const synced = descriptor >= 0 && ::fsync(descriptor) == 0;
    if (descriptor >= 0)
        ::close(descriptor);
    return synced;
}

/// Without a journal no target had been replaced: what was staged goes, and an original whose target is missing
/// (left by a rename-aside of earlier versions) comes back. Linked folders are not entered.
void dropUnfinished(FolderHandle const& folder, std::vector<std::string>& unmended)
{
    auto names = folder.entries();
    if (!names)
        return;
    for (std::string const& name : *names)
    {
        EntryType const type = folder.entryType(name);
        if (type == EntryType::Folder)
        {
            if (auto sub = folder.openBeneath(name))
                dropUnfinished(*sub, unmended);
        }
        else if (type != EntryType::File)
            continue;
        else if (!nameOf(name, stagedSuffix).empty())
            removeIn(folder, name);
        else if (std::string const original = nameOf(name, originalSuffix); !original.empty())
        {
            if (existsIn(folder, original))
                removeIn(folder, name);
            else if (auto restored = folder.renameEntry(name, original); !restored)
                unmended.push_back(restored.error());
            else
                Log::info("", "Restored {} from an interrupted layer rewrite", folder.pathOf(original));
        }
    }
}

}    // namespace

QString const LayerFileRewrite::journalName = QStringLiteral(".layer-rewrite-journal");

LayerFileRewrite::LayerFileRewrite(QString projectFolder) : m_projectFolder(std::move(projectFolder))
{
    if (auto root = FolderHandle::open(nativePath(m_projectFolder)))
        m_root = std::make_unique<FolderHandle>(std::move(root).value());
    else
        Log::error("", "{}", root.error());
}

LayerFileRewrite::~LayerFileRewrite()
{
    removeStagedFiles();
}

bool LayerFileRewrite::stage(QString const& target, std::function<bool(QString const& stagingPath)> const& write)
{
    if (!m_root)
        return false;
    auto at = Filesystem::entryBeneath(*m_root, nativePath(QDir(m_projectFolder).relativeFilePath(target)));
    if (!at)
    {
        Log::error("", "Cannot stage {}: {}", target.toStdString(), at.error());
        return false;
    }
    std::string const staged = besideName(at->name, stagedSuffix);
    removeIn(at->folder, staged);
    QString const stagingPath = QFile::decodeName(QByteArray::fromStdString(at->folder.pathThroughHandle(staged)));
    if (!write(stagingPath) || !syncFile(at->folder, staged))
    {
        removeIn(at->folder, staged);
        return false;
    }
    std::string original = besideName(at->name, originalSuffix);
    m_replacements.push_back({target, std::move(at).value(), staged, std::move(original), false});
    return true;
}

void LayerFileRewrite::onCommit(std::function<void()> action)
{
    m_onCommit.push_back(std::move(action));
}

Utils::Expected<void> LayerFileRewrite::writeJournal() const
{
    QDir const project(m_projectFolder);
    QByteArray text;
    for (Replacement const& replacement : m_replacements)
        text += project.relativeFilePath(replacement.target).toUtf8() + '\n';
    return Filesystem::writeFileAtomically(m_root->pathThroughHandle(nativePath(journalName)), std::string_view(text.constData(), std::size_t(text.size())));
}

Utils::Expected<void> LayerFileRewrite::commit()
{
    auto abandon = [this](std::string message) {
        removeOriginals();
        removeStagedFiles();
        return Utils::makeUnexpected(std::move(message));
    };
    // The originals stay reachable under a second name: the targets themselves are never touched until the journal
    // says the new contents take over.
    for (Replacement& replacement : m_replacements)
    {
        FolderHandle const& folder = replacement.at.folder;
        replacement.hadOriginal = existsIn(folder, replacement.at.name);
        removeIn(folder, replacement.original);
        if (replacement.hadOriginal
            && ::linkat(folder.descriptor(), replacement.at.name.c_str(), folder.descriptor(), replacement.original.c_str(), 0) != 0)
            return abandon("Could not keep " + replacement.target.toStdString() + ": " + std::strerror(errno));
        Utils::crashPoint("LayerFileRewrite.linked");
    }
    if (auto journal = writeJournal(); !journal)
        return abandon(journal.error());
    Utils::crashPoint("LayerFileRewrite.journal");

    for (std::size_t i = 0; i < m_replacements.size(); ++i)
    {
        Replacement const& replacement = m_replacements[i];
        if (auto renamed = replacement.at.folder.renameEntry(replacement.staged, replacement.at.name); !renamed)
        {
            restore(i);
            removeIn(*m_root, nativePath(journalName));
            return abandon(renamed.error());
        }
        Utils::crashPoint("LayerFileRewrite.renamed");
    }
    for (Replacement const& replacement : m_replacements)
        syncFolder(replacement.at.folder);
    removeIn(*m_root, nativePath(journalName));
    Utils::crashPoint("LayerFileRewrite.done");
    removeOriginals();
    m_replacements.clear();
    for (auto const& action : m_onCommit)
        action();
    m_onCommit.clear();
    return {};
}

void LayerFileRewrite::restore(std::size_t count)
{
    while (count > 0)
    {
        Replacement const& replacement = m_replacements[--count];
        if (!replacement.hadOriginal)
            removeIn(replacement.at.folder, replacement.at.name);
        else if (auto restored = replacement.at.folder.renameEntry(replacement.original, replacement.at.name); !restored)
            Log::error("", "Could not restore {} from {}: {}", replacement.target.toStdString(), replacement.original, restored.error());
    }
}

void LayerFileRewrite::removeStagedFiles()
{
    for (Replacement const& replacement : m_replacements)
        removeIn(replacement.at.folder, replacement.staged);
    m_replacements.clear();
}

void LayerFileRewrite::removeOriginals()
{
    for (Replacement const& replacement : m_replacements)
        removeIn(replacement.at.folder, replacement.original);
}

bool LayerFileRewrite::isPending(QString const& projectFolder)
{
    QFileInfo const journal(QDir(projectFolder).filePath(journalName));
    return journal.exists() || journal.isSymLink();
}

Utils::Expected<void> LayerFileRewrite::recover(QString const& projectFolder)
{
    auto root = FolderHandle::open(nativePath(projectFolder));
    if (!root)
        return Utils::makeUnexpected("The interrupted layer rewrite cannot be finished: " + root.error());
    std::vector<std::string> unmended;
    std::string const journalFile = nativePath(journalName);
    if (existsIn(*root, journalFile))
    {
        // The commit had passed its point of no return: the staged files that are still there go in.
        auto journal = Filesystem::readRegularFile(root->pathThroughHandle(journalFile), ProjectHelpers::maximumProjectFileBytes);
        if (!journal)
            return Utils::makeUnexpected("The interrupted layer rewrite cannot be finished: " + journal.error());
        // Every target is checked before any moves: a journal that names a place outside the project (through "..",
        // an absolute path or a linked folder) is not ours to finish.
        QDir const project(projectFolder);
        std::vector<Filesystem::EntryBeneath> targets;
        for (QString const& line : QString::fromUtf8(journal->data(), int(journal->size())).split('\n', Qt::SkipEmptyParts))
        {
            QString const target = QDir::cleanPath(project.filePath(line));
            auto at = IO::isInsideFolder(projectFolder, target) ? Filesystem::entryBeneath(*root, nativePath(project.relativeFilePath(target)))
                                                                 : Utils::Expected<Filesystem::EntryBeneath>(Utils::makeUnexpected(std::string()));
            if (!at)
                return Utils::makeUnexpected("The interrupted layer rewrite cannot be finished: its journal names " + line.toStdString()
                                             + ", which is outside the project folder");
            targets.push_back(std::move(at).value());
        }
        for (Filesystem::EntryBeneath const& target : targets)
        {
            std::string const staged = besideName(target.name, stagedSuffix);
            if (existsIn(target.folder, staged))
                if (auto renamed = target.folder.renameEntry(staged, target.name); !renamed)
                    unmended.push_back(renamed.error());
            syncFolder(target.folder);
            Log::info("", "Finished the interrupted rewrite of {}", target.path());
        }
        if (unmended.empty())
        {
            syncFolder(*root);
            removeIn(*root, journalFile);
        }
    }

    if (unmended.empty())
        dropUnfinished(*root, unmended);
    if (!unmended.empty())
        return Utils::makeUnexpected(unmended.front());
    return {};
}

}    // namespace Ombrelix
