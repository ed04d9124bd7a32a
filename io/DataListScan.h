#pragma once

#include <QHash>
#include <QString>

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Ombrelix {

class Progress;

namespace Import {

/// The check of one dataset or label path of a data list: the message why it cannot be imported, empty when it
/// passes. A path already in `accepted` is a duplicate; a folder (not a link) passes; otherwise the file must exist
/// and have an extension that some reader claims.
QString checkListedFile(QString const& path, std::unordered_set<QString> const& accepted);

/// Reads a data list: a text file with one dataset per line (an image file or a folder of DICOM files), optionally
/// followed by ";" and the label map of that dataset. Relative paths are taken relative to the list's folder. Lines
/// are split at "\n"; a "\r" before the line end is dropped and empty lines are skipped.
///
/// The lists that "Create Data List" writes are read too: after their header line ("Data", with ";Segmentation" and
/// ";GeometricAnnotations" for the columns that follow) a field in double quotes is unquoted (it may hold ";", line
/// breaks and doubled quotes), the "Segmentation" column gives the label maps, and a "GeometricAnnotations" column
/// is left out, which `leftOutAnnotations` tells.
class DataListScan
{
public:
    /// One listed path as the data list page shows it.
    struct Row
    {
        QString text;
        /// Why it cannot be imported (shown in red), or the note that it might be imported.
        QString toolTip;
        bool ok = false;
    };

    enum class Outcome
    {
        Complete,
        /// Stopped by the user; what was found until then stays.
        Canceled,
        /// The file could not be read; nothing was listed.
        Unreadable,
        /// A line holds three or more fields; the rows until then stay listed, nothing can be imported.
        TooManyFields
    };

    /// Scans the list file under one progress task ("Scanning data list...", a step per line) that may cancel it.
    Outcome scan(QString const& listFile, Progress* progress);

    /// One row per line scanned, in file order; `labelRows` has an empty row for a line without a label.
    std::vector<Row> const& dataRows() const { return m_dataRows; }
    std::vector<Row> const& labelRows() const { return m_labelRows; }
    /// The datasets that passed, in file order (a DICOM folder may appear more than once).
    std::vector<QString> const& dataPaths() const { return m_dataPaths; }
    /// Per dataset path the label path of its last line (empty for none); handed on even when the label is red.
    std::unordered_map<QString, QString> const& labelPaths() const { return m_labelPaths; }
    /// Where a dataset was listed: the line of its last mention (counted from 1) and its label map as that line gives it.
    struct ListedLine
    {
        int line = 0;
        QString labelField;
    };
    /// Per dataset path, where it was listed last (the line whose label map `labelPaths` gives).
    std::unordered_map<QString, ListedLine> const& listedLines() const { return m_listedLines; }
    /// A line names a label map that passed its check.
    bool foundLabels() const { return m_foundLabels; }
    /// The list holds a column of geometric-annotation files, which are not imported.
    bool leftOutAnnotations() const { return m_leftOutAnnotations; }

private:
    void scanLine(QString const& folder, int line, QString const& dataField, QString const& labelField, std::unordered_set<QString>& accepted);

    std::vector<Row> m_dataRows;
    std::vector<Row> m_labelRows;
    std::vector<QString> m_dataPaths;
    std::unordered_map<QString, QString> m_labelPaths;
    std::unordered_map<QString, ListedLine> m_listedLines;
    bool m_foundLabels = false;
    bool m_leftOutAnnotations = false;
};

}    // namespace Import
}    // namespace Ombrelix
