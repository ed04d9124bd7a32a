// A dataset descriptor filled from the labels server's record of its dataset.
#include "model/DataDescriptor.h"
#include "model/Identifiers.h"
#include "model/Project.h"

#include "sdk/image/Data.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace Ombrelix {

namespace {

/// The time of "YYYY-MM-DDTHH:MM:SS.mmmZ", the form the server writes, as milliseconds since the epoch; nothing for any
/// other text, which goes to QDateTime's general parser (a large listing holds two times per dataset).
std::optional<std::int64_t> serverTimeMilliseconds(QString const& text)
{
    if (text.size() != 24 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != '.' ||
        text[23] != 'Z')
        return std::nullopt;
    auto number = [&text](int from, int digits) {
        int value = 0;
        for (int i = from; i < from + digits; ++i)
        {
            if (text[i] < '0' || text[i] > '9')
                return -1;
            value = value * 10 + (text[i].unicode() - '0');
        }
        return value;
    };
    int const year = number(0, 4), month = number(5, 2), day = number(8, 2);
    int const hour = number(11, 2), minute = number(14, 2), second = number(17, 2), millisecond = number(20, 3);
    if (year < 0 || !QDate::isValid(year, month, day) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0)
        return std::nullopt;
    std::int64_t const days = QDate(year, month, day).toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    return ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + millisecond;
}

void readTime(QJsonValue const& value, std::uint64_t& time)
{
    if (!value.isString())
        return;
    QString const text = value.toString();
    if (std::optional<std::int64_t> const milliseconds = serverTimeMilliseconds(text))
    {
        time = static_cast<std::uint64_t>(*milliseconds);
        return;
    }
    QDateTime const parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (parsed.isValid())
        time = static_cast<std::uint64_t>(parsed.toMSecsSinceEpoch());
}

void readDimensions(QJsonObject const& dimensions, ImageMetadata& metadata)
{
    metadata.width = dimensions.value(QLatin1String("width")).toInt(1);
    metadata.height = dimensions.value(QLatin1String("height")).toInt(1);
    metadata.slices = dimensions.value(QLatin1String("slices")).toInt(1);
    metadata.channels = dimensions.value(QLatin1String("channels")).toInt(1);
}

void readViewer(QJsonObject const& viewer, ViewerMetadata& metadata)
{
    auto readNumber = [&viewer](char const* name, double& target) {
        QLatin1String const key(name);
        if (viewer.value(key).isDouble())
            target = viewer.value(key).toDouble();
    };
    readNumber("window_2d", metadata.window2d);
    readNumber("level_2d", metadata.level2d);
    readNumber("window_3d", metadata.window3d);
    readNumber("level_3d", metadata.level3d);
    metadata.windowingPresets.clear();
    for (QJsonValue const& element : viewer.value(QLatin1String("windowing_presets")).toArray())
    {
        QJsonObject const preset = element.toObject();
        metadata.windowingPresets.push_back(
            {preset.value(QLatin1String("name")).toString().toStdString(), preset.value(QLatin1String("window")).toDouble(0.0), preset.value(QLatin1String("level")).toDouble(0.0)});
    }
}

/// The "meta_data" keys; "import_time" and "last_modified" of the record are applied right after the modality.
void readMetaData(QJsonObject const& meta, QJsonObject const& dataset, DataDescriptor& descriptor)
{
    ImageMetadata& metadata = descriptor.imageMetadata;
    if (meta.value(QLatin1String("dimensions")).isObject())
        readDimensions(meta.value(QLatin1String("dimensions")).toObject(), metadata);
    if (QJsonValue const spacing = meta.value(QLatin1String("spacing")); spacing.isObject())
    {
        QJsonObject const xyz = spacing.toObject();
        metadata.spacing = Eigen::Vector3d(xyz.value(QLatin1String("x")).toDouble(1.0), xyz.value(QLatin1String("y")).toDouble(1.0), xyz.value(QLatin1String("z")).toDouble(1.0));
    }
    if (meta.value(QLatin1String("modality")).isString())
        metadata.modality = static_cast<std::int32_t>(Data::stringToModality(meta.value(QLatin1String("modality")).toString().toStdString()));
    readTime(dataset.value(QLatin1String("import_time")), descriptor.importTime);
    readTime(dataset.value(QLatin1String("last_modified")), descriptor.latestEditTime);
    if (meta.value(QLatin1String("image_number")).isDouble())
        metadata.images = meta.value(QLatin1String("image_number")).toInt(0);
    if (meta.value(QLatin1String("byte_size")).isDouble())
        // A negative size reads as none rather than wrapping round to a huge one.
        metadata.byteSize = static_cast<std::uint64_t>(std::max(0, meta.value(QLatin1String("byte_size")).toInt(0)));
    if (meta.value(QLatin1String("pixel_type")).isDouble())
        metadata.type = meta.value(QLatin1String("pixel_type")).toInt(0);
    if (meta.value(QLatin1String("shift")).isDouble())
        metadata.shift = meta.value(QLatin1String("shift")).toDouble();
    if (meta.value(QLatin1String("scale")).isDouble())
        metadata.scale = meta.value(QLatin1String("scale")).toDouble();
    if (meta.value(QLatin1String("patient_name")).isString())
        metadata.patientName = meta.value(QLatin1String("patient_name")).toString().toStdString();
    if (meta.value(QLatin1String("series_instance_uid")).isString())
        metadata.seriesInstanceUID = meta.value(QLatin1String("series_instance_uid")).toString().toStdString();
    if (meta.value(QLatin1String("grouping")).isArray())
    {
        metadata.grouping.clear();
        for (QJsonValue const& key : meta.value(QLatin1String("grouping")).toArray())
        {
            if (!key.isString())
                throw std::runtime_error("The grouping meta-data must be an array of strings");
            metadata.grouping.push_back(key.toString().toStdString());
        }
    }
    if (meta.value(QLatin1String("viewer")).isObject())
        readViewer(meta.value(QLatin1String("viewer")).toObject(), descriptor.viewerMetadata);
}

std::set<QString> annotatedLayers(QJsonArray const& layers)
{
    std::set<QString> identifiers;
    for (QJsonValue const& layer : layers)
    {
        std::int32_t const id = layer.toInt(-1);
        if (id == -1)
            throw std::runtime_error("Invalid annotated layer id");
        identifiers.insert(QString::number(id));
    }
    return identifiers;
}

}    // namespace

void DataDescriptor::configureFromRemote(QJsonObject const& dataset)
{
    QJsonValue const recordId = dataset.value(QLatin1String("id"));
    QJsonValue const readOnlyValue = dataset.value(QLatin1String("readonly"));
    if (!recordId.isDouble() || !dataset.value(QLatin1String("name")).isString() || !dataset.value(QLatin1String("comments")).isString() || !dataset.value(QLatin1String("tags")).isArray() ||
        !dataset.value(QLatin1String("annotated_layers")).isArray())
        throw std::runtime_error("Unexpected descriptor fields");
    if (!readOnlyValue.isUndefined() && !readOnlyValue.isBool())
        throw std::runtime_error("Invalid readOnly descriptor field");
    // The descriptor was made for the dataset of this number: a record of another dataset must not overwrite it.
    if (recordId.toDouble() < 0 || jsonIdentifierText(recordId) != id || !isFileSafeIdentifier(id))
        throw std::runtime_error("Unexpected descriptor identifier");
    m_remoteRecordRead = false;

    QJsonObject const source = dataset.value(QLatin1String("data_source")).toObject();
    dataSource = source.isEmpty() ? DataSource::ownCopy() : DataSource::fromJson(source).value_or(DataSource::ownCopy());
    dataSource.loaderOptions.removeParam("location");
    dataSource.loaderOptions.removeParam("filename");

    if (dataset.value(QLatin1String("meta_data")).isObject())
        readMetaData(dataset.value(QLatin1String("meta_data")).toObject(), dataset, *this);
    else
    {
        readTime(dataset.value(QLatin1String("import_time")), importTime);
        readTime(dataset.value(QLatin1String("last_modified")), latestEditTime);
    }

    std::set<QString> const annotated = annotatedLayers(dataset.value(QLatin1String("annotated_layers")).toArray());
    name = dataset.value(QLatin1String("name")).toString();
    comments = dataset.value(QLatin1String("comments")).toString();
    readOnly = readOnlyValue.toBool(false);
    tagValues.configureFromRemote(dataset.value(QLatin1String("tags")).toArray());

    for (auto const& record : pixelwiseRecords)
        record->m_hasData = annotated.count(record->projectId()) > 0;
    for (auto const& record : geometricRecords)
        record->m_hasData = annotated.count(record->projectId()) > 0;
    m_remoteRecordRead = true;
}

}    // namespace Ombrelix
