#pragma once

#include <QString>

#include <string>
#include <vector>

namespace Ombrelix::IO {

/// One extension that a registered image reader claims.
struct InputFormat
{
    /// The reader identifier's text after its first ";" (empty when it has none).
    QString name;
    /// Lower-case, without the leading dot ("nii.gz").
    QString extension;
    std::string ioAlgorithmId;
};

/// The identifiers of the readers that claim a lower-case extension (without dot), the one to use first; null when
/// none does. The table is harvested once from the readers registered at the first call of any function here
/// (mesh, point-cloud, tensor, table, tree, tracking, stream and script readers left out), with "dcm" read by
/// "DICOM.DicomIOAlgorithmFile" alone and "svg" never claimed.
std::vector<std::string> const* readersForExtension(QString const& extension);

/// The extension of a name, as the two functions below take it, is the text after its last "."; when that is
/// "gz" in any case, the text after the second-to-last "." ("nii.gz"); then lower-cased.

/// Whether a reader claims the path's extension. "raw" files are never loadable (logged); "dcm" files only when
/// `includeDicomFiles` is set.
bool maybeLoadable(QString const& path, bool includeDicomFiles);

/// The name without its extension when a reader claims that extension; otherwise unchanged.
QString stripKnownExtension(QString name);

/// The DICOM files (suffix "dcm", or a DICOM header) in a folder and all its subfolders; symbolic links are not
/// followed. 0 for an empty path or a path that is not a folder.
int countDicomFilesInDir(QString const& folder);

/// One entry per extension and reader of the table, built once.
std::vector<InputFormat> const& inputFormats();

}    // namespace Ombrelix::IO
