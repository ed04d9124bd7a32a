#pragma once

#include "sdk/core/Expected.h"

#include <QString>
#include <QStringList>

namespace Ombrelix::Export {

/// An export written into a hidden folder inside its output folder and put in place as a whole when the run ends,
/// so that the data lists in the output folder never name files of another run. Until then, and when the folder is
/// destroyed unplaced, the output folder holds what it held.
class StagedExport
{
public:
    static Utils::Expected<StagedExport> create(QString const& outputFolder);

    StagedExport(StagedExport&& other) noexcept;
    StagedExport& operator=(StagedExport&&) = delete;
    StagedExport(StagedExport const&) = delete;
    StagedExport& operator=(StagedExport const&) = delete;
    /// Removes the staging folder with everything in it.
    ~StagedExport();

    /// Where the run writes its files.
    QString const& folder() const { return m_newFiles; }

    /// The data lists of an earlier export in the output folder (regular files only).
    QStringList earlierDataLists() const;

    /// Moves every staged file into the output folder over the file of its name, and takes away the data lists of an
    /// earlier export that this run did not write. All or nothing: on failure the output folder holds what it held.
    Utils::Expected<void> putInPlace();

private:
    StagedExport(QString outputFolder, QString staging);

    QString m_outputFolder;
    QString m_staging;
    QString m_newFiles;
    QString m_earlierFiles;
};

}    // namespace Ombrelix::Export
