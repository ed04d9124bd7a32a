/*
 * Turns a project's datasets into semicolon-separated text and writes it to disk. dataListText
 * builds the whole text in memory from the project's active layers and the datasets' paths, with
 * field quoting each value, and writeDataList hands the UTF-8 bytes to the atomic write.
 */
#include "database/DataList.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/AtomicFile.h"

#include <QStringList>

namespace Ombrelix::Database {

namespace {

QString field(QString const& text)
{
    // Plain text passes unchanged; other text is quoted with its inner quotes doubled, so a;"b"
    // becomes "a;""b""".
    if (!text.contains(';') && !text.contains('"') && !text.contains('\n') && !text.contains('\r'))
        return text;
    QString quoted = text;
    quoted.replace('"', "\"\"");
    return '"' + quoted + '"';
}

QString imageLocation(DataDescriptor const& dataset)
{
    // A location without a local path gives an empty string here, and then the full URL is listed.
    Filesystem::Url const location = dataset.absoluteDataSourcePath();
    std::string const local = location.toLocalFile();
    return QString::fromStdString(local.empty() ? location.string() : local);
}

}    // namespace

QString dataListText(Project const& project, std::vector<DataDescriptor const*> const& datasets)
{
    std::optional<std::size_t> const labelMaps = project.activePixelwise;
    std::optional<std::size_t> const annotations = project.activeGeometricAnnotations;
    // The layer index belongs to the project, so it is checked against this dataset's own records
    // before any row indexes them.
    auto const hasLabelMap = [&labelMaps](DataDescriptor const& dataset) { return labelMaps && *labelMaps < dataset.pixelwiseRecords.size(); };
    auto const hasAnnotations = [&annotations](DataDescriptor const& dataset) {
        return annotations && *annotations < dataset.geometricRecords.size();
    };

    QStringList lines;
    QString header = "Data";
    if (!datasets.empty() && hasLabelMap(*datasets.front()))
        header += ";Segmentation";
    if (!datasets.empty() && hasAnnotations(*datasets.front()))
        header += ";GeometricAnnotations";
    lines << header;
    for (DataDescriptor const* dataset : datasets)
    {
        QString row = field(imageLocation(*dataset));
        if (hasLabelMap(*dataset))
            row += ';' + field(dataset->pixelwiseRecords[*labelMaps]->dataPath());
        if (hasAnnotations(*dataset))
            row += ';' + field(dataset->geometricRecords[*annotations]->dataPath());
        lines << row;
    }
    // Joining puts no line feed after the last row; without datasets the result is just "Data".
    return lines.join('\n');
}

Utils::Expected<void> writeDataList(std::string const& path, Project const& project, std::vector<DataDescriptor const*> const& datasets)
{
    QByteArray const bytes = dataListText(project, datasets).toUtf8();
    return Filesystem::writeFileAtomically(path, std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

}    // namespace Ombrelix::Database
