#pragma once

#include "sdk/core/Expected.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace Ombrelix::IO {

/// The file changes that an upgrade of a project folder plans while it edits the tree, run afterwards in order.
/// Each change records how to take it back, so that a failure part-way restores the folder as it was (apart from
/// empty folders, which are harmless).
class ProjectUpgradeJournal
{
public:
    enum class Kind
    {
        CreateFolders,           ///< `source` and, relative to it, the folders listed in `names`; failures ignored
        RequireFolder,           ///< creates `source` with its parents; failure fails the journal
        Rename,                  ///< file `source` to `target`, never over an existing file; failures only logged
        MoveFilesIntoSubfolder,  ///< the plain files directly in `source` into its subfolder `target`; failures ignored
        CopyFolderContents,      ///< everything below `source` (when it exists) into `target`, keeping existing files
        ConvertAnnotationFiles,  ///< "txt" files in the subfolders of `source`: landmark/box corners to point lists
        RenameRequired           ///< like Rename, but a refused rename fails the journal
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

    /// Runs the planned changes; on the first failure undoes what ran and returns the failure's message.
    Utils::Expected<void> apply();
    /// Undoes every change made by `apply`, newest first.
    void rollBack();

private:
    struct Undo
    {
        enum class Kind
        {
            Renamed,
            CreatedFile,
            Rewritten
        } kind;
        QString path;
        QString previousPath;
        QByteArray previousContent;
    };

    Utils::Expected<void> run(Operation const& operation);
    void rename(QString const& source, QString const& target, bool required, std::string const& failureMessage,
                Utils::Expected<void>& result);
    Utils::Expected<void> copyFolderContents(QString const& source, QString const& target);
    Utils::Expected<void> convertAnnotationFiles(QString const& folder);

    std::vector<Operation> m_planned;
    std::vector<Undo> m_done;
};

}    // namespace Ombrelix::IO
