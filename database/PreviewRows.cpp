/*
 * Turns a dataset's metadata into the ordered key and value rows of the preview table, and decides
 * which of the panel's editors take input. `previewRows` walks the metadata once from top to
 * bottom, so the order of its statements is the display order; the private helpers only format
 * times, numbers and spacings. The editability functions each test an `EditContext` from the top
 * and return at the first obstacle, whose text becomes the tool tip. Nothing here keeps state
 * between calls.
 */
#include "database/PreviewRows.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/image/Data.h"

#include <QDateTime>
#include <QObject>

#include <array>
#include <charconv>
#include <cmath>

namespace Ombrelix::Database {

namespace {

QString timeText(std::uint64_t millisecondsSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(millisecondsSinceEpoch)).toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
}

/// A spacing in the shortest general notation (as `%g`, with just the digits that read back as the value):
/// 0.48828125 stays whole, and so does a stack's mean gap (2.0842105263157897). A value that single precision holds
/// exactly (as NIfTI headers store spacings) gets the digits that read back as that float: 0.8, not 0.800000011920929.
QString number(double value)
{
    // Negative zero also compares equal to 0.0 and would otherwise be written as "-0".
    if (value == 0.0)
        return "0";
    // The shortest form of a double takes far fewer than 64 characters, so the conversion always
    // fits and only its end pointer is used below.
    std::array<char, 64> buffer{};
    char* const end = buffer.data() + buffer.size();
    float const single = static_cast<float>(value);
    auto const written = std::isfinite(value) && double(single) == value ? std::to_chars(buffer.data(), end, single, std::chars_format::general)
                                                                         : std::to_chars(buffer.data(), end, value, std::chars_format::general);
    return QString::fromLatin1(buffer.data(), int(written.ptr - buffer.data()));
}

QString spacingText(ImageMetadata const& metadata)
{
    // One slice has no gap to a neighbour, so z is left out: (0.5, 0.5, 3) reads "0.5mm" with one
    // slice and "0.5mm, 0.5mm, 3mm" with twenty. Equal components are merged only when they are
    // exactly equal.
    Eigen::Vector3d const& s = metadata.spacing;
    if (metadata.slices == 1)
        return s.x() == s.y() ? number(s.x()) + "mm" : number(s.x()) + "mm, " + number(s.y()) + "mm";
    if (s.x() == s.y() && s.y() == s.z())
        return number(s.x()) + "mm";
    return number(s.x()) + "mm, " + number(s.y()) + "mm, " + number(s.z()) + "mm";
}

}    // namespace

QString modalityName(int modality)
{
    // Indexed by the image's stored modality code (Data::Modality).
    static std::array<char const*, 9> const names{"N/A", "X-Ray", "CT", "MRI", "Ultrasound", "Video", "NM", "OCT", "Labels"};
    // The names are found by position alone, so these checks stop the build if one of the listed
    // codes moves away from its name.
    static_assert(int(Data::Modality::CT) == 2 && int(Data::Modality::MRI) == 3 && int(Data::Modality::Video) == 5 &&
                  int(Data::Modality::OCT) == 7 && int(Data::Modality::Label) == 8);
    // Must come before the cast below, which would turn a negative code into a huge index.
    if (modality < 0 || modality >= int(names.size()))
        return "FIXME";
    return QObject::tr(names[std::size_t(modality)]);
}

std::vector<PreviewRow> previewRows(DataDescriptor const& dataset)
{
    ImageMetadata const& image = dataset.imageMetadata;
    std::vector<PreviewRow> rows{{"Name", {}}};
    // The same path gets another label when the project owns its data, since the path then tells
    // only where the data came from.
    if (!dataset.originalDataPath.isEmpty())
        rows.push_back({dataset.dataSource.isOwnedByProject(dataset.project) ? "Original path" : "Path", dataset.originalDataPath});
    if (!image.patientName.empty())
        rows.push_back({"Patient Name", QString::fromStdString(image.patientName)});
    rows.push_back({"Import Time", timeText(dataset.importTime)});
    // Strictly later: a dataset whose edit time equals its import time gets no such row.
    if (dataset.latestEditTime > dataset.importTime)
        rows.push_back({"Latest Edit Time", timeText(dataset.latestEditTime)});
    // A zero width or height drops the whole row. With 0 or 1 slices only two factors are written,
    // as in "512 x 512".
    if (image.width != 0 && image.height != 0)
        rows.push_back({"Dimensions", image.slices > 1 ? QString("%1 x %2 x %3").arg(image.width).arg(image.height).arg(image.slices)
                                                       : QString("%1 x %2").arg(image.width).arg(image.height)});
    // One image is the ordinary case and is not mentioned; a count of 0 does get a row.
    if (image.images != 1)
        rows.push_back({"Frames", QString::number(image.images)});
    rows.push_back({"Channels", QString::number(image.channels)});
    // Left out only when all three components are zero, within Eigen's small tolerance.
    if (!image.spacing.isZero())
        rows.push_back({"Spacing", spacingText(image)});
    rows.push_back({"Modality", modalityName(image.modality)});
    if (!image.readingNotes.empty())
        rows.push_back({"Notes", QString::fromStdString(image.readingNotes)});
    // Depends on the project having licences at all, not on this dataset having one.
    if (dataset.project.datasetLicenses.hasLicenses())
        rows.push_back({"License", {}});
    rows.push_back({"Comments", {}});
    return rows;
}

Editability tagEditorEditability(EditContext const& context)
{
    // The order of the checks ranks the reasons: with a read-only dataset and a missing right, the
    // tool tip names the dataset.
    if (context.datasetReadOnly)
        return {false, "Tags cannot be changed, because the dataset is read-only"};
    if (!context.rights.canEditData)
        return {false, "You do not have the permission to edit this field"};
    if (context.projectReadOnly)
        return {false, "Tags cannot be changed when the project is read-only"};
    if (context.multipleSelection)
        return {false, "Tags cannot be changed with a multiple selection"};
    return {};
}

Editability valueCellEditability(EditContext const& context, QString const& value)
{
    // The value stays at the head of the tool tip, so that a text too long for its cell can still
    // be read; the blank line is added only when there is a value to set apart.
    if (context.projectReadOnly || context.datasetReadOnly || context.multipleSelection)
        return {false, value + (value.isEmpty() ? "" : "\n\n") + "Value cannot be changed, because the dataset is read-only"};
    if (!context.rights.canEditData)
        return {false, "You do not have the permission to edit this field"};
    return {true, value};
}

Editability licenseChooserEditability(EditContext const& context)
{
    if (context.projectReadOnly)
        return {false, "License cannot be changed when the project is read-only"};
    if (context.multipleSelection)
        return {false, "License cannot be changed with a multiple selection"};
    return {};
}

}    // namespace Ombrelix::Database
