#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/FolderHandle.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace Ombrelix {

/// New contents for a group of stored files of a project that take effect together or not at all, also across a
/// crash.
///
/// Each new content is written to a hidden staging file beside its target and synced. `commit` links every original
/// aside, writes the list of targets as a journal into the project folder, renames the staged files over their
/// targets and then drops the originals and the journal. The journal is the point of no return: `recover`, run when
/// the project opens, finishes a commit whose journal exists and otherwise removes what an unfinished one left, so
/// the files are either all old or all new. Staged files of a rewrite that is never committed are removed with it.
///
/// Every file is reached through a handle on its folder, taken below the project folder without following links
/// when the file is staged: a folder swapped for a link afterwards is never written through.
class LayerFileRewrite
{
public:
    /// The project folder holds the journal; targets are given as absolute paths inside it.
    explicit LayerFileRewrite(QString projectFolder);
    ~LayerFileRewrite();
    LayerFileRewrite(LayerFileRewrite const&) = delete;
    LayerFileRewrite& operator=(LayerFileRewrite const&) = delete;

    /// Writes the new content of `target` through `write`, which receives the staging path (one that reaches the
    /// target's folder through its handle); false, with nothing staged, when `write` fails or a link lies on the way
    /// to the target.
    bool stage(QString const& target, std::function<bool(QString const& stagingPath)> const& write);
    /// Runs once every staged file is in place, in the order given.
    void onCommit(std::function<void()> action);
    /// Puts the staged files in place. Fails, with every target as it was before, when a file cannot be moved.
    Utils::Expected<void> commit();

    /// Finishes or undoes what a rewrite interrupted by a crash left in `projectFolder`; returns what it could not
    /// mend.
    static Utils::Expected<void> recover(QString const& projectFolder);

    /// Whether a commit in `projectFolder` passed its point of no return and was not finished: until `recover` runs,
    /// some targets may hold new content and others old.
    static bool isPending(QString const& projectFolder);

    /// The journal's file name in the project folder.
    static QString const journalName;

private:
    struct Replacement
    {
        QString target;
        /// The target's folder and name.
        Filesystem::EntryBeneath at;
        std::string staged;
        std::string original;
        bool hadOriginal = false;
    };

    /// Puts the originals of the first `count` replacements back.
    void restore(std::size_t count);
    void removeStagedFiles();
    void removeOriginals();
    Utils::Expected<void> writeJournal() const;

    QString m_projectFolder;
    /// Null when the project folder cannot be opened: nothing is staged then.
    std::unique_ptr<Filesystem::FolderHandle> m_root;
    std::vector<Replacement> m_replacements;
    std::vector<std::function<void()>> m_onCommit;
};

}    // namespace Ombrelix
