#pragma once

#include "sdk/core/Expected.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Progress;
class SharedImageSet;
struct TagType;
union TagValue;

namespace IO {
struct OutputFormat;
}

namespace Export {

/// One row of a training-data list: where an exported image part and its labels lie and what is known about its
/// dataset.
struct DataListElement
{
    QString originalDataPath;
    /// Relative to the output folder; "/" when no image file was written.
    QString imagePath;
    /// Relative to the output folder; "/" when the part has no labels.
    QString labelPath;
    QString identifier;
    /// One per tag type of the project, in tag order.
    std::vector<std::string> tags;
    /// The dataset's licence name, "/" without one; unused when the project defines no licences.
    std::string license;
    /// The part's frame (image) number, 0 when it has none.
    std::int32_t frameNumber = 0;
};

/// The optional columns of a run's data lists.
struct DataListColumns
{
    std::vector<QString> tagNames;
    bool license = false;
    bool frameNumber = false;
};

/// A tag value as a data-list field: "true"/"false", the choice's name, or the number with six decimals.
std::string tagText(TagType const& type, TagValue value);

/// The row of one exported part of `dataset`. The licence field is filled only when `projectHasLicenses`.
DataListElement dataListRow(DataDescriptor const& dataset, std::vector<TagType> const& tagTypes, bool projectHasLicenses,
                            QString imagePath, QString labelPath, std::int32_t frameNumber);

/// Writes `fileName` in `folder` atomically: nothing for no rows, else a header and one line per row, every field
/// followed by a tab. Tabs and line breaks inside fields become blanks so that a field cannot split a row. Fails,
/// leaving an earlier file of that name as it was, when the file cannot be written.
Utils::Expected<void> writeDataList(QString const& folder, QString const& fileName, DataListColumns const& columns,
                                    std::vector<DataListElement> const& rows);

/// Whether `fileName` is the name of a data list an export writes ("data_list.txt", "data_list_training_<k>.txt",
/// "data_list_validation_<k>.txt").
bool isDataListName(QString const& fileName);

/// A dataset name made fit to be a file name: path separators, characters that file systems refuse and control
/// characters become "_", surrounding blanks and dots go, and the result is cut to a length every file system takes.
/// Empty when nothing usable remains.
QString sanitizeFileName(QString const& name);

/// The files that the parts of one export run are written to.
///
/// Every dataset gets a base name (its sanitised name without image extension, or its position among the named
/// datasets); a base name used before gets "_2", "_3", ... appended, and so does one whose files would coincide,
/// compared without regard to letter case, with files already named in this run (a dataset called "a_2" after two
/// called "a", the labels of "a" and an image called "a-labels").
class PartNaming
{
public:
    enum class FileKind
    {
        Image,
        Labels,
        Annotations
    };

    /// `imageExtension` is the output format's extension without dot ("nii.gz").
    explicit PartNaming(QString imageExtension);

    /// The names of the `parts` parts of the next dataset: the base name for a single part, else base name + "_"
    /// + part index. With `useDatasetName` false, or a name that leaves nothing, the dataset's position is used.
    std::vector<QString> nameParts(QString const& datasetName, bool useDatasetName, std::size_t parts);

    /// The file of a part relative to the output folder: "<name>.<ext>", "<name>-labels.<ext>" or
    /// "<name>-annotations.json".
    QString fileName(QString const& partName, FileKind kind) const;

private:
    bool isFree(QString const& baseName, std::size_t parts) const;
    std::vector<QString> partNames(QString const& baseName, std::size_t parts) const;

    QString m_imageExtension;
    std::unordered_map<std::string, int> m_baseNameUses;
    std::set<QString> m_usedFiles;
    int m_datasetCounter = 0;
};

/// Writes image sets with the output format's writer, as the training-data export needs.
class ImageFileWriter
{
public:
    /// Nothing, a file, or an image set that a DICOM writer refers to.
    using Reference = std::variant<std::monostate, QString, SharedImageSet const*>;

    /// The two flags ask the NIfTI writer to restore the handedness and pixel type of the NIfTI file the data came
    /// from.
    ImageFileWriter(IO::OutputFormat const& format, bool leftHandedNifti, bool originalPixelTypeNifti);

    /// Writes the sets (one, or an image and its label map) into `path`; the writer's reason when it could not.
    Utils::Expected<void> write(std::vector<SharedImageSet const*> const& sets, QString const& path, Reference const& reference, Progress* progress);
    /// What the writes so far changed in how their files hold the data, one line a file.
    QStringList const& notes() const { return m_notes; }

private:
    IO::OutputFormat const& m_format;
    bool m_leftHandedNifti;
    bool m_originalPixelTypeNifti;
    QStringList m_notes;
};

}    // namespace Export
}    // namespace Ombrelix
