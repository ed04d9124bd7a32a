/*
 * Names the files of a training-data export, writes its images through the output format's writer
 * and records the results in tab-separated lists. PartNaming remembers the names it has handed
 * out, so one object has to serve a whole run, and the names depend on the order of the datasets.
 * ImageFileWriter chooses a writer algorithm by the format's id, passes it the DICOM or NIfTI
 * extras and collects its messages as notes. dataListRow and writeDataList share a convention: "/"
 * stands for an absent path, while an empty label path means that the list has no label column.
 */
#include "export/ExportFiles.h"

#include "files/InputFormats.h"
#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "model/TagSystem.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/NiftiIODataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/ItkIoAlgorithm.h"

#include <QRegularExpression>

namespace Ombrelix::Export {

namespace {

/// Leaves room below the usual 255-byte limit of a file name for the suffixes a part name receives.
constexpr int maxBaseNameBytes = 200;

QByteArray fieldText(QString const& text)
{
    QString field = text;
    for (QChar& c : field)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return field.toUtf8();
}

QByteArray fieldText(std::string const& text)
{
    return fieldText(QString::fromStdString(text));
}

bool isRefusedInFileNames(QChar c)
{
    static QString const refused = QStringLiteral("/\\:*?\"<>|");
    return c.unicode() < 0x20 || c.unicode() == 0x7f || refused.contains(c);
}

QString cutToBytes(QString name, int maxBytes)
{
    // The limit is in UTF-8 bytes, not characters, so the length is measured again after each cut.
    while (name.toUtf8().size() > maxBytes)
    {
        name.chop(1);
        // A character outside the basic plane takes two QChars. When the first chop removed its
        // second half, the first half goes too, as it cannot be encoded alone.
        if (!name.isEmpty() && QChar(name.back()).isHighSurrogate())
            name.chop(1);
    }
    return name;
}

std::string caseFolded(QString const& name)
{
    return name.toCaseFolded().toStdString();
}

}    // namespace

std::string tagText(TagType const& type, TagValue value)
{
    switch (type.kind)
    {
    case TagType::Bool: return value.boolValue ? "true" : "false";
    case TagType::Enum:
        // An index past the last choice gives an empty text instead of reading beyond the list.
        return value.enumIndex < type.enumValues.size() ? type.enumValues[std::size_t(value.enumIndex)].name.toStdString() : std::string();
    // QString::number ignores the user's locale, so 0.5 becomes "0.500000" with a point
    // everywhere.
    case TagType::Float: return QString::number(double(value.floatValue), 'f', 6).toStdString();
    }
    return {};
}

DataListElement dataListRow(DataDescriptor const& dataset, std::vector<TagType> const& tagTypes, bool projectHasLicenses,
                            QString imagePath, QString labelPath, std::int32_t frameNumber)
{
    DataListElement row;
    row.originalDataPath = dataset.originalDataPath;
    row.imagePath = std::move(imagePath);
    // An empty path would make writeDataList leave the field out and shift the later columns of
    // this row to the left.
    row.labelPath = labelPath.isEmpty() ? QStringLiteral("/") : std::move(labelPath);
    row.identifier = dataset.id;
    std::vector<TagValue> const& values = dataset.tagValues.values();
    // A dataset with fewer values than there are tag types gets empty texts for the rest, which
    // keeps the tag fields aligned with their header.
    for (std::size_t i = 0; i < tagTypes.size(); ++i)
        row.tags.push_back(i < values.size() ? tagText(tagTypes[i], values[i]) : std::string());
    if (projectHasLicenses)
    {
        DatasetLicenseSystem::DatasetLicense const* license = dataset.datasetLicense();
        row.license = license ? license->info.name.value() : "/";
    }
    row.frameNumber = frameNumber;
    return row;
}

bool isDataListName(QString const& fileName)
{
    // The number starts at 1 and has no leading zeros: "data_list_training_1.txt" matches,
    // "data_list_training_01.txt" does not.
    static QRegularExpression const pattern(R"(^data_list(_(training|validation)_[1-9][0-9]*)?\.txt$)");
    return pattern.match(fileName).hasMatch();
}

Utils::Expected<void> writeDataList(QString const& folder, QString const& fileName, DataListColumns const& columns,
                                    std::vector<DataListElement> const& rows)
{
    QByteArray text;
    auto field = [&text](QByteArray const& value) { text += value + '\t'; };
    // Without rows the text stays empty, but the file is still written and replaces an earlier
    // list.
    if (!rows.empty())
    {
        field("#dataPath");
        // The first row decides for the whole header, so the rows must agree on whether they have
        // a label path.
        if (!rows.front().labelPath.isEmpty())
            field("labelPath");
        field("identifier");
        field("originalDataPath");
        for (QString const& name : columns.tagNames)
            field(fieldText(name));
        if (columns.license)
            field("license");
        if (columns.frameNumber)
            field("frameNumber");
        text += '\n';
    }
    // The order of the fields must stay that of the header above, and each row needs as many tags
    // as there are tag names.
    for (DataListElement const& row : rows)
    {
        field(fieldText(row.imagePath));
        if (!row.labelPath.isEmpty())
            field(fieldText(row.labelPath));
        field(fieldText(row.identifier));
        field(fieldText(row.originalDataPath));
        for (std::string const& tag : row.tags)
            field(fieldText(tag));
        if (columns.license)
            field(fieldText(row.license));
        if (columns.frameNumber)
            field(QByteArray::number(row.frameNumber));
        text += '\n';
    }

    QString const path = folder + '/' + fileName;
    if (auto written = Filesystem::writeFileAtomically(path.toStdString(), std::string_view(text.constData(), std::size_t(text.size()))); !written)
        return Utils::makeUnexpected("Could not write the data list " + path.toStdString() + ": " + written.error());
    return {};
}

QString sanitizeFileName(QString const& name)
{
    // Trimming comes before the replacement, so that a tab or line break at either end vanishes
    // instead of becoming "_".
    QString clean = name.trimmed();
    for (QChar& c : clean)
        if (isRefusedInFileNames(c))
            c = '_';
    // Blanks and dots are stripped in any mixture: "a/b. ." has become "a_b. ." by now and ends as
    // "a_b".
    auto isTrimmed = [](QChar c) { return c.isSpace() || c == '.'; };
    int begin = 0;
    int end = clean.size();
    while (begin < end && isTrimmed(clean[begin]))
        ++begin;
    while (end > begin && isTrimmed(clean[end - 1]))
        --end;
    return cutToBytes(clean.mid(begin, end - begin), maxBaseNameBytes);
}

PartNaming::PartNaming(QString imageExtension) : m_imageExtension(std::move(imageExtension)) {}

std::vector<QString> PartNaming::nameParts(QString const& datasetName, bool useDatasetName, std::size_t parts)
{
    QString base = useDatasetName ? sanitizeFileName(IO::stripKnownExtension(datasetName)) : QString();
    if (base.isEmpty())
        base = QString::number(m_datasetCounter);
    // Datasets that have a usable name count as well, so the number is the position in the run: an
    // unnamed third dataset is called "2".
    ++m_datasetCounter;

    // The reference keeps the count in the map, so a later dataset with the same base name
    // continues from the last suffix tried.
    int& uses = m_baseNameUses[caseFolded(base)];
    QString candidate = ++uses == 1 ? base : base + '_' + QString::number(uses);
    // After two datasets "a" the names "a" and "a_2" are taken. A dataset called "a_2" is the
    // first with that base name, fails here and becomes "a_2_2".
    while (!isFree(candidate, parts))
        candidate = base + '_' + QString::number(++uses);

    std::vector<QString> names = partNames(candidate, parts);
    // All three kinds are reserved, whether or not the part gets labels or annotations, because
    // the caller's choice is not known here.
    for (QString const& name : names)
        for (FileKind kind : {FileKind::Image, FileKind::Labels, FileKind::Annotations})
            m_usedFiles.insert(fileName(name, kind).toCaseFolded());
    return names;
}

QString PartNaming::fileName(QString const& partName, FileKind kind) const
{
    switch (kind)
    {
    case FileKind::Image: return partName + '.' + m_imageExtension;
    case FileKind::Labels: return partName + "-labels." + m_imageExtension;
    case FileKind::Annotations: return partName + "-annotations.json";
    }
    return {};
}

bool PartNaming::isFree(QString const& baseName, std::size_t parts) const
{
    for (QString const& name : partNames(baseName, parts))
        for (FileKind kind : {FileKind::Image, FileKind::Labels, FileKind::Annotations})
            if (m_usedFiles.count(fileName(name, kind).toCaseFolded()))
                return false;
    return true;
}

std::vector<QString> PartNaming::partNames(QString const& baseName, std::size_t parts) const
{
    if (parts == 1)
        return {baseName};
    std::vector<QString> names;
    for (std::size_t j = 0; j < parts; ++j)
        names.push_back(baseName + '_' + QString::number(j));
    return names;
}

// The format is held by reference and has to outlive this object.
ImageFileWriter::ImageFileWriter(IO::OutputFormat const& format, bool leftHandedNifti, bool originalPixelTypeNifti)
    : m_format(format), m_leftHandedNifti(leftHandedNifti), m_originalPixelTypeNifti(originalPixelTypeNifti)
{
}

Utils::Expected<void> ImageFileWriter::write(std::vector<SharedImageSet const*> const& sets, QString const& path, Reference const& reference,
                                             Progress* progress)
{
    DataList data;
    // DataList takes non-const pointers, hence the cast.
    for (SharedImageSet const* set : sets)
        data.add(const_cast<SharedImageSet*>(set));
    std::unique_ptr<IoAlgorithm> writer = FactoryRegistry::get().instantiateIoAlgorithm(m_format.ioAlgorithmId, data);
    if (!writer)
        return Utils::makeUnexpected("the writer " + m_format.ioAlgorithmId + " cannot write this data");

    if (auto* dicom = dynamic_cast<DicomIoAlgorithm*>(writer.get()))
    {
        // A null image or an empty file name leaves the writer without a reference.
        if (auto const* image = std::get_if<SharedImageSet const*>(&reference); image && *image)
            dicom->setReferencedImages({*image});
        else if (auto const* file = std::get_if<QString>(&reference); file && !file->isEmpty())
            dicom->setReferencedFiles({file->toUtf8().toStdString()});
    }
    else if (auto* nifti = dynamic_cast<NiftiIoAlgorithm*>(writer.get()); nifti && !sets.empty())
    {
        // The first set is the image when a label map follows it, so its origin decides for the
        // whole file. The component is missing when the data was not loaded from NIfTI, and the
        // options are then ignored with a warning.
        auto const* source = sets.front()->components().get<NiftiIODataComponent>();
        if (m_leftHandedNifti && source)
            nifti->setExportLeftHanded(source->loadedLeftHanded);
        else if (m_leftHandedNifti)
            Log::warn("", "Ignoring option to export as left-handed since data was not loaded as NIFTI.");
        if (m_originalPixelTypeNifti && source)
            nifti->setExportToPixelType(source->originalDataType);
        else if (m_originalPixelTypeNifti)
            Log::warn("", "Ignoring option to export with original pixel type since data was not loaded as NIFTI.");
    }

    writer->configure(&m_format.options);
    writer->setLocation(path.toUtf8().toStdString());
    writer->setProgress(progress);
    // The outcome is read from the status. A message after a failure becomes the error, a message
    // after a success becomes a note.
    writer->compute();
    if (writer->status() != Algorithm::Success)
        return Utils::makeUnexpected(writer->message().empty() ? std::string("the file was not written") : writer->message());
    if (!writer->message().empty())
        m_notes << QString::fromStdString(writer->message());
    return {};
}

}    // namespace Ombrelix::Export
