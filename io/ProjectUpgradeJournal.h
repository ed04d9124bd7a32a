#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/FolderHandle.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace Ombrelix {
class Progress;
class Properties;
}

namespace Ombrelix::IO {

/// The file changes that an upgrade of a project folder plans while it edits the tree, run afterwards in order.
/// Each change records how to take it back, so that a failure part-way restores the folder as it was (apart from
/// empty folders, which are harmless). Originals are kept by rename or by a second link, never rewritten.
///
/// The plan is written to disk with the upgraded tree before it runs (`save`), so that an upgrade cut off by a crash
/// is finished on the next open with the same identifiers (`load`, then `apply` again): every change can run again
/// over its own partial result.
class ProjectUpgradeJournal
{
public:
    enum class Kind
    {
        CreateFolders,           ///< `source` and, relative to it, the folders listed in `names`; failures ignored
        RequireFolder,           ///< creates `source` with its parents; failure fails the journal
        Rename,                  ///< file `source` to `target`, never over an existing file; failures only logged
        MoveFilesIntoSubfolder,  ///< the plain files directly in `source` into its subfolder `target`; a refused move fails
        CopyFolderContents,      ///< everything below `source` (when it exists) into `target`, keeping existing files
        ConvertAnnotationFiles,  ///< "txt" files in the subfolders of `source`: landmark/box corners to point lists
        RenameRequired,          ///< like Rename, but a refused rename fails the journal
        RenameIfPresent          ///< like Rename, but a source that exists and cannot be moved fails the journal
    };

    struct Operation
    {
        Kind kind;
        QString source;
        QString target;
        std::vector<QString> names;
        std::string failureMessage;
    };

    void add(Operation operation) { m_planned.push_back(std::move(operation)); }
    std::vector<Operation> const& planned() const { return m_planned; }

    /// Fails, naming the path, when a planned change would reach outside `projectFolder` (through "..", an absolute
    /// path or a link); otherwise `apply` checks each change again just before it runs, since an earlier one may have
    /// moved a link into its way.
    Utils::Expected<void> confineTo(QString const& projectFolder);

    /// Fails, naming the link, when a planned change would write through a link inside the project folder (any
    /// folder on the way to what it writes, or an entry of a folder it copies or converts): the link could lead out
    /// of the project, and what it holds would be skipped and lost. Needs `confineTo`; `apply` checks again first.
    Utils::Expected<void> refuseLinks() const;

    /// Runs the planned changes; on the first failure undoes what ran and returns the failure's message. Needs
    /// `confineTo`: every file is reached through a handle on the project folder, without following links, so a
    /// folder swapped for a link while the changes run is never written through (the failure names the link).
    /// `progress` (may be null) shows one step per change.
    Utils::Expected<void> apply(Progress* progress = nullptr);
    /// Undoes every change made by `apply`, newest first.
    void rollBack();
    /// Drops the originals kept for undoing, once the upgraded project file is in place.
    void finish();
    /// The same for a loaded plan whose upgraded project file is already in place (a crash came before `finish`):
    /// the originals kept beside converted files go, without running anything again.
    void dropKeptOriginals() const;

    /// Writes the plan and the upgraded tree to `path`, paths relative to `projectFolder`.
    Utils::Expected<void> save(QString const& path, QString const& projectFolder, Properties const& upgraded) const;
    /// Reads a plan written by `save` for the folder the project is in now, confined to it; its tree is copied into
    /// `upgraded`. A journal beyond the caps below is refused before it is parsed, naming the cap.
    static Utils::Expected<ProjectUpgradeJournal> load(QString const& path, QString const& projectFolder, Properties& upgraded);

    /// The most changes a journal holds: three per dataset (its label map and two thumbnails move) for 200,000
    /// datasets, twice the largest projects in use.
    static std::uint64_t const maximumOperations;
    /// The most elements of a journal: the upgraded project tree and that many changes.
    static std::uint64_t const maximumElements;

private:
    struct Undo
    {
        enum class Kind
        {
            Renamed,
            CreatedFile,
            Rewritten    ///< `previousPath` is a second link to the original
        } kind;
        /// Relative to the project folder.
        std::string path;
        std::string previousPath;
    };

    Utils::Expected<void> checkInside(Operation const& operation) const;
    Utils::Expected<void> checkNoLinks(Operation const& operation) const;
    Utils::Expected<void> run(Operation const& operation);
    /// `path` relative to the project folder.
    std::string relative(QString const& path) const;
    Utils::Unexpected<std::string> linkFailure(std::string const& link) const;
    /// The folder at `path` (relative to the project folder), made with its parents when `make`; a link on the way
    /// fails with linkFailure.
    Utils::Expected<Filesystem::FolderHandle> folder(std::string const& path, bool make = false) const;
    Utils::Expected<Filesystem::EntryBeneath> entry(std::string const& path) const;
    void rename(std::string const& source, std::string const& target, bool required, std::string const& failureMessage,
                Utils::Expected<void>& result);
    Utils::Expected<void> copyFolderContents(QString const& source, QString const& target);
    Utils::Expected<void> copyTree(Filesystem::FolderHandle const& from, std::string const& to, QString const& source, QString const& target);
    Utils::Expected<void> convertAnnotationFiles(QString const& folder);
    Utils::Expected<void> convertAnnotationFile(std::string const& layer, std::string const& name);

    std::vector<Operation> m_planned;
    std::vector<Undo> m_done;
    /// Canonical; empty until `confineTo`.
    QString m_projectFolder;
    /// As `confineTo` was given it (absolute), which the planned paths start with.
    QString m_givenFolder;
    /// The project folder, open since `confineTo`; every change reaches its files below it.
    std::unique_ptr<Filesystem::FolderHandle> m_root;
};

}    // namespace Ombrelix::IO
