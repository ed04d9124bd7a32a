#include "model/LayerFileRewrite.h"

#include "files/ProjectFileTransfer.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/CrashPoint.h"
#include "sdk/core/Log.h"
#include "sdk/core/RegularFile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <set>
#include <string>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace Ombrelix {

namespace {

char const stagedSuffix[] = ".staged";
char const originalSuffix[] = ".original";

std::string nativePath(QString const& path)
{
    return QFile::encodeName(path).toStdString();
}

/// A hidden file beside `target` whose name ends with `suffix`.
QString besideTarget(QString const& target, char const* suffix)
{
    QFileInfo const info(target);
    return info.path() + "/." + info.fileName() + suffix;
}

/// The target of a hidden file named by besideTarget, or nothing for any other name.
QString targetOf(QString const& hidden, char const* suffix)
{
    QFileInfo const info(hidden);
    QString const name = info.fileName();
    if (!name.startsWith('.') || !name.endsWith(suffix) || name.size() <= int(std::strlen(suffix)) + 1)
        return {};
    return info.path() + "/" + name.mid(1, name.size() - 1 - int(std::strlen(suffix)));
}

Utils::Expected<void> renameFile(QString const& from, QString const& to)
{
    if (std::rename(nativePath(from).c_str(), nativePath(to).c_str()) != 0)
        return Utils::makeUnexpected("Could not replace " + to.toStdString() + ": " + std::strerror(errno));
    return {};
}

bool exists(QString const& path)
{
    return QFileInfo(path).exists() || QFileInfo(path).isSymLink();
}

void removeFile(QString const& path)
{
    ::unlink(nativePath(path).c_str());
}

void syncFolders(std::set<QString> const& folders)
{
    for (QString const& folder : folders)
        if (auto synced = Filesystem::syncPath(nativePath(folder)); !synced)
            Log::warn("", "{}", synced.error());
}

}    // namespace

QString const LayerFileRewrite::journalName = QStringLiteral(".layer-rewrite-journal");

LayerFileRewrite::LayerFileRewrite(QString projectFolder) : m_projectFolder(std::move(projectFolder)) {}

LayerFileRewrite::~LayerFileRewrite()
{
    removeStagedFiles();
}

bool LayerFileRewrite::stage(QString const& target, std::function<bool(QString const& stagingPath)> const& write)
{
    QString const staged = besideTarget(target, stagedSuffix);
    removeFile(staged);
    if (!write(staged) || !Filesystem::syncPath(nativePath(staged)))
    {
        removeFile(staged);
        return false;
    }
    m_replacements.push_back({target, staged, besideTarget(target, originalSuffix), false});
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
    return Filesystem::writeFileAtomically(nativePath(project.filePath(journalName)), std::string_view(text.constData(), std::size_t(text.size())));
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
        replacement.hadOriginal = exists(replacement.target);
        removeFile(replacement.original);
        if (replacement.hadOriginal && ::link(nativePath(replacement.target).c_str(), nativePath(replacement.original).c_str()) != 0)
            return abandon("Could not keep " + replacement.target.toStdString() + ": " + std::strerror(errno));
        Utils::crashPoint("LayerFileRewrite.linked");
    }
    if (auto journal = writeJournal(); !journal)
        return abandon(journal.error());
    Utils::crashPoint("LayerFileRewrite.journal");

    std::set<QString> folders;
    for (std::size_t i = 0; i < m_replacements.size(); ++i)
    {
        Replacement const& replacement = m_replacements[i];
        if (auto renamed = renameFile(replacement.staged, replacement.target); !renamed)
        {
            restore(i);
            removeFile(QDir(m_projectFolder).filePath(journalName));
            return abandon(renamed.error());
        }
        folders.insert(QFileInfo(replacement.target).path());
        Utils::crashPoint("LayerFileRewrite.renamed");
    }
    syncFolders(folders);
    removeFile(QDir(m_projectFolder).filePath(journalName));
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
            removeFile(replacement.target);
        else if (auto restored = renameFile(replacement.original, replacement.target); !restored)
            Log::error("", "Could not restore {} from {}: {}", replacement.target.toStdString(), replacement.original.toStdString(), restored.error());
    }
}

void LayerFileRewrite::removeStagedFiles()
{
    for (Replacement const& replacement : m_replacements)
        removeFile(replacement.staged);
    m_replacements.clear();
}

void LayerFileRewrite::removeOriginals()
{
    for (Replacement const& replacement : m_replacements)
        removeFile(replacement.original);
}

bool LayerFileRewrite::isPending(QString const& projectFolder)
{
    return exists(QDir(projectFolder).filePath(journalName));
}

Utils::Expected<void> LayerFileRewrite::recover(QString const& projectFolder)
{
    QDir const project(projectFolder);
    std::vector<std::string> unmended;
    QString const journalPath = project.filePath(journalName);
    if (exists(journalPath))
    {
        // The commit had passed its point of no return: the staged files that are still there go in.
        auto journal = Filesystem::readRegularFile(nativePath(journalPath), ProjectHelpers::maximumProjectFileBytes);
        if (!journal)
            return Utils::makeUnexpected("The interrupted layer rewrite cannot be finished: " + journal.error());
        // Every target is checked before any moves: a journal that names a place outside the project (through "..",
        // an absolute path or a linked folder) is not ours to finish.
        std::vector<QString> targets;
        for (QString const& line : QString::fromUtf8(journal->data(), int(journal->size())).split('\n', Qt::SkipEmptyParts))
        {
            QString const target = QDir::cleanPath(project.filePath(line));
            if (!IO::isInsideFolder(projectFolder, target))
                return Utils::makeUnexpected("The interrupted layer rewrite cannot be finished: its journal names " + line.toStdString()
                                             + ", which is outside the project folder");
            targets.push_back(target);
        }
        for (QString const& target : targets)
        {
            QString const staged = besideTarget(target, stagedSuffix);
            if (exists(staged))
                if (auto renamed = renameFile(staged, target); !renamed)
                    unmended.push_back(renamed.error());
            Log::info("", "Finished the interrupted rewrite of {}", target.toStdString());
        }
        if (unmended.empty())
        {
            syncFolders({projectFolder});
            removeFile(journalPath);
        }
    }

    // Without a journal no target had been replaced: what was staged goes, and an original whose target is missing
    // (left by a rename-aside of earlier versions) comes back.
    if (unmended.empty())
    {
        QDirIterator it(projectFolder, {QString("*") + stagedSuffix, QString("*") + originalSuffix}, QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
        {
            QString const path = it.next();
            if (QString const target = targetOf(path, stagedSuffix); !target.isEmpty())
                removeFile(path);
            else if (QString const original = targetOf(path, originalSuffix); !original.isEmpty())
            {
                if (exists(original))
                    removeFile(path);
                else if (auto restored = renameFile(path, original); !restored)
                    unmended.push_back(restored.error());
                else
                    Log::info("", "Restored {} from an interrupted layer rewrite", original.toStdString());
            }
        }
    }
    if (!unmended.empty())
        return Utils::makeUnexpected(unmended.front());
    return {};
}

}    // namespace Ombrelix
