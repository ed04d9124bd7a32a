// A dataset descriptor filled from the labels server's record of its dataset.
#include "model/DataDescriptor.h"
#include "model/Identifiers.h"
#include "model/Project.h"

#include "sdk/image/Data.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <stdexcept>

namespace Ombrelix {

namespace {

void readTime(QJsonValue const& value, std::uint64_t& time)
{
    if (!value.isString())
        return;
    QDateTime const parsed = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (parsed.isValid())
        time = static_cast<std::uint64_t>(parsed.toMSecsSinceEpoch());
}

void readDimensions(QJsonObject const& dimensions, ImageMetadata& metadata)
{
    metadata.width = dimensions.value("width").toInt(1);
    metadata.height = dimensions.value("height").toInt(1);
    metadata.slices = dimensions.value("slices").toInt(1);
    metadata.channels = dimensions.value("channels").toInt(1);
}

void readViewer(QJsonObject const& viewer, ViewerMetadata& metadata)
{
    auto readNumber = [&viewer](char const* key, double& target) {
        if (viewer.value(key).isDouble())
            target = viewer.value(key).toDouble();
    };
    readNumber("window_2d", metadata.window2d);
    readNumber("level_2d", metadata.level2d);
    readNumber("window_3d", metadata.window3d);
    readNumber("level_3d", metadata.level3d);
    metadata.windowingPresets.clear();
    for (QJsonValue const& element : viewer.value("windowing_presets").toArray())
    {
        QJsonObject const preset = element.toObject();
        metadata.windowingPresets.push_back(
            {preset.value("name").toString().toStdString(), preset.value("window").toDouble(0.0), preset.value("level").toDouble(0.0)});
    }
}

/// The "meta_data" keys; "import_time" and "last_modified" of the record are applied right after the modality.
void readMetaData(QJsonObject const& meta, QJsonObject const& dataset, DataDescriptor& descriptor)
{
    ImageMetadata& metadata = descriptor.imageMetadata;
    if (meta.value("dimensions").isObject())
        readDimensions(meta.value("dimensions").toObject(), metadata);
    if (QJsonValue const spacing = meta.value("spacing"); spacing.isObject())
    {
        QJsonObject const xyz = spacing.toObject();
        metadata.spacing = Eigen::Vector3d(xyz.value("x").toDouble(1.0), xyz.value("y").toDouble(1.0), xyz.value("z").toDouble(1.0));
    }
    if (meta.value("modality").isString())
        metadata.modality = static_cast<std::int32_t>(Data::stringToModality(meta.value("modality").toString().toStdString()));
    readTime(dataset.value("import_time"), descriptor.importTime);
    readTime(dataset.value("last_modified"), descriptor.latestEditTime);
    if (meta.value("image_number").isDouble())
        metadata.images = meta.value("image_number").toInt(0);
    if (meta.value("byte_size").isDouble())
        // A negative size reads as none rather than wrapping round to a huge one.
        metadata.byteSize = static_cast<std::uint64_t>(std::max(0, meta.value("byte_size").toInt(0)));
    if (meta.value("pixel_type").isDouble())
        metadata.type = meta.value("pixel_type").toInt(0);
    if (meta.value("shift").isDouble())
        metadata.shift = meta.value("shift").toDouble();
    if (meta.value("scale").isDouble())
        metadata.scale = meta.value("scale").toDouble();
    if (meta.value("patient_name").isString())
        metadata.patientName = meta.value("patient_name").toString().toStdString();
    if (meta.value("series_instance_uid").isString())
        metadata.seriesInstanceUID = meta.value("series_instance_uid").toString().toStdString();
    if (meta.value("grouping").isArray())
    {
        metadata.grouping.clear();
        for (QJsonValue const& key : meta.value("grouping").toArray())
        {
            if (!key.isString())
                throw std::runtime_error("The grouping meta-data must be an array of strings");
            metadata.grouping.push_back(key.toString().toStdString());
        }
    }
    if (meta.value("viewer").isObject())
        readViewer(meta.value("viewer").toObject(), descriptor.viewerMetadata);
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
    QJsonValue const recordId = dataset.value("id");
    QJsonValue const readOnlyValue = dataset.value("readonly");
    if (!recordId.isDouble() || !dataset.value("name").isString() || !dataset.value("comments").isString() || !dataset.value("tags").isArray() ||
        !dataset.value("annotated_layers").isArray())
        throw std::runtime_error("Unexpected descriptor fields");
    if (!readOnlyValue.isUndefined() && !readOnlyValue.isBool())
        throw std::runtime_error("Invalid readOnly descriptor field");
    // The descriptor was made for the dataset of this number: a record of another dataset must not overwrite it.
    if (recordId.toDouble() < 0 || jsonIdentifierText(recordId) != id || !isFileSafeIdentifier(id))
        throw std::runtime_error("Unexpected descriptor identifier");
    m_remoteRecordRead = false;

    QJsonObject const source = dataset.value("data_source").toObject();
    dataSource = source.isEmpty() ? DataSource::ownCopy() : DataSource::fromJson(source).value_or(DataSource::ownCopy());
    dataSource.loaderOptions.removeParam("location");
    dataSource.loaderOptions.removeParam("filename");

    if (dataset.value("meta_data").isObject())
        readMetaData(dataset.value("meta_data").toObject(), dataset, *this);
    else
    {
        readTime(dataset.value("import_time"), importTime);
        readTime(dataset.value("last_modified"), latestEditTime);
    }

    std::set<QString> const annotated = annotatedLayers(dataset.value("annotated_layers").toArray());
    name = dataset.value("name").toString();
    comments = dataset.value("comments").toString();
    readOnly = readOnlyValue.toBool(false);
    tagValues.configureFromRemote(dataset.value("tags").toArray());

    for (auto const& record : pixelwiseRecords)
        record->m_hasData = annotated.count(record->projectId()) > 0;
    for (auto const& record : geometricRecords)
        record->m_hasData = annotated.count(record->projectId()) > 0;
    m_remoteRecordRead = true;
}

}    // namespace Ombrelix
