// The project's record on the labels server: Project::toJson and Project::fromJson.
#include "model/Identifiers.h"
#include "model/Project.h"
#include "sdk/core/Expected.h"

#include <QColor>
#include <QJsonArray>
#include <QJsonObject>

#include <set>
#include <stdexcept>
#include <type_traits>

namespace Ombrelix {

namespace {

// These numbers travel as "type" in both layers and labels, and readLayers refuses a layer with
// any other number. They are shared with the server, so they can't be renumbered on this side
// alone.
constexpr int pixelwiseLayerType = 0;
constexpr int geometricLayerType = 3;

// The values are written out because they are sent as the tag's "type_" and must not shift when an
// enumerator is added.
enum ServerTagKind : int
{
    ServerBool = 0,
    ServerFloat = 1,
    ServerEnum = 2
};

// Mapping case by case instead of casting keeps the sent number independent of the order of
// TagType::Kind. A value outside the three cases falls through to the last return and is sent as a
// bool.
int serverTagKind(TagType::Kind kind)
{
    switch (kind)
    {
        case TagType::Bool: return ServerBool;
        case TagType::Float: return ServerFloat;
        case TagType::Enum: return ServerEnum;
    }
    return ServerBool;
}

QString colorName(Eigen::Vector4d const& color)
{
    // QColor::name() gives "#rrggbb" without alpha, so (1, 0, 0, 0.5) is sent as "#ff0000" and
    // reads back with alpha 1.
    return QColor::fromRgbF(color[0], color[1], color[2], color[3]).name();
}

Eigen::Vector4d colorFractions(QColor const& color)
{
    return {color.redF(), color.greenF(), color.blueF(), color.alphaF()};
}

/// The common keys of a label or annotation-type object.
QJsonObject typeObject(std::int32_t id, int layerType, QString const& name, Eigen::Vector4d const& color)
{
    QJsonObject object{{"type", layerType}, {"name", name}, {"color", colorName(color)}};
    // Ids below 1 count as not assigned by the server and are left out. That covers the -1
    // readLayerTypes stores when an id is no whole int.
    if (id >= 1)
        object.insert("id", id);
    return object;
}

QJsonObject labelObject(PixelwiseLabelType const& label)
{
    QJsonObject object = typeObject(label.id, pixelwiseLayerType, label.name, label.color);
    object.insert("value", label.value);
    return object;
}

QJsonObject labelObject(GeometricAnnotationType const& type)
{
    QJsonObject object = typeObject(type.id, geometricLayerType, type.name, type.color);
    // The enumerator's number is sent as it is, and readLayerTypes casts it back after checking
    // that it lies in 0 to 2, so the values of GeometricAnnotationKind are part of the format.
    object.insert("geometry", static_cast<int>(type.kind));
    return object;
}

// One template serves both layer kinds: overload resolution on T picks the matching labelObject.
// The caller must pass the layerType that belongs to T, since nothing here ties the two together.
template <class T>
QJsonObject layerObject(LayerDefinition<T> const& layer, int layerType)
{
    QJsonArray labels;
    for (T const& type : layer.types())
    {
        // A pixelwise label with value 0 is never sent. The constexpr test keeps the access to
        // value out of the instantiation for annotation types.
        if constexpr (std::is_same_v<T, PixelwiseLabelType>)
            if (type.value == 0)
                continue;
        labels.append(labelObject(type));
    }
    QJsonObject object{{"name", layer.name()}, {"type", layerType}, {"dadoru", labels}};
    // The layer keeps its id as text while the server expects a number. An empty id means the
    // layer has none yet, so the key is omitted.
    if (!layer.id().isEmpty())
        object.insert("id", layer.id().toInt());
    return object;
}

QJsonObject tagObject(TagType const& tag)
{
    QJsonArray values;
    for (TagType::EnumValue const& value : tag.enumValues)
        values.append(value.name);
    // Every tag carries "values" (empty unless enum): readers require the key on every tag.
    QJsonObject object{{"type_", serverTagKind(tag.kind)}, {"name", tag.name}, {"color", tag.color.name()}, {"readonly", tag.locked},
                       {"values", tag.kind == TagType::Enum ? values : QJsonArray()}};
    // As with layers, an empty id leaves the key out instead of sending 0.
    if (!tag.id.isEmpty())
        object.insert("id", tag.id.toInt());
    return object;
}

// Writes the same three keys that readStorages reads back, so both have to change together.
QJsonObject storageObject(ExternalDataStorage const& storage)
{
    return {{"id", storage.id}, {"type", externalDataSourceTypeToString(storage.type)}, {"url", QString::fromStdString(storage.url.string())}};
}

// Reports bad data by throwing, unlike the other readers here, which return an error text. A
// missing key or a value that is no array yields an empty list, because toArray() is then empty.
std::vector<ExternalDataStorage> readStorages(QJsonValue const& value)
{
    std::vector<ExternalDataStorage> storages;
    for (QJsonValue const& element : value.toArray())
    {
        if (!element.isObject())
            throw std::runtime_error("external_data_storage is supposed to be an array of objects.");
        QJsonObject const object = element.toObject();
        ExternalDataStorage storage;
        // A missing or non-numeric id becomes -1, which the check below rejects; 0 is accepted.
        storage.id = object.value("id").toInt(-1);
        std::optional<ExternalDataStorageType> const type = externalDataSourceTypeFromString(object.value("type").toString().toStdString());
        storage.url = Filesystem::Url(object.value("url").toString().toStdString());
        if (storage.id < 0 || !type || !storage.url.isValid())
            throw std::runtime_error("external_data_storage contains invalid data.");
        storage.type = *type;
        storages.push_back(std::move(storage));
    }
    return storages;
}

/// The identifier text of a layer: the decimal of a whole number of 0 or more, which may name the layer's folders.
Utils::Expected<QString> layerIdentifier(QJsonValue const& id)
{
    // A numeric -1 is treated like an absent id and gets the same message; other negative numbers
    // are reported as invalid below.
    if (!id.isDouble() || id.toDouble() == -1)
        return Utils::makeUnexpected("Missing layer id");
    QString const text = jsonIdentifierText(id);
    // Converting the text back to a whole number must give the same value, which rejects
    // fractions: no integer equals 2.5. The file-safe check matters because the text may become
    // part of a path.
    if (id.toDouble() < 0 || static_cast<double>(text.toLongLong()) != id.toDouble() || !isFileSafeIdentifier(text))
        return Utils::makeUnexpected("Invalid layer id");
    return text;
}

/// Reads the "dadoru" array of a layer of `layerType` into labels or annotation types.
std::optional<std::string> readLayerTypes(QJsonArray const& array, int layerType, std::vector<PixelwiseLabelType>& labels,
                                          std::vector<GeometricAnnotationType>& annotationTypes)
{
    // Stops at the first bad element. The vectors may then be partly filled, which does no harm
    // because readLayers drops them on error.
    for (QJsonValue const& element : array)
    {
        if (!element.isObject())
            return std::string("Invalid layer label");
        QJsonObject const object = element.toObject();
        if (!object.value("id").isDouble())
            return std::string("Missing label id");
        std::int32_t const id = object.value("id").toInt(-1);
        // Only pixelwise labels must carry a numeric "value"; for annotation types the "geometry"
        // check further down takes its place.
        if (!object.value("name").isString() || !object.value("color").isString() || (layerType == pixelwiseLayerType && !object.value("value").isDouble()))
            return std::string("Missing label value");
        QColor color;
        color.setNamedColor(object.value("color").toString());
        if (!color.isValid())
            return std::string("Invalid color value for label");
        QString const name = object.value("name").toString();
        if (layerType == pixelwiseLayerType)
        {
            // The value is cut to its low eight bits to fit std::uint8_t, so 255 stays 255 and 300
            // becomes 44.
            auto const value = static_cast<std::uint8_t>(object.value("value").toInt(0) & 0xff);
            labels.push_back(PixelwiseLabelType{id, name, value, colorFractions(color)});
            continue;
        }
        // A missing geometry becomes -1 and fails the same range check as an unknown number, so
        // the cast below only sees 0, 1 or 2.
        int const geometry = object.value("geometry").toInt(-1);
        if (geometry < 0 || geometry > 2)
            return "Invalid unsupported geometry " + std::to_string(geometry);
        annotationTypes.push_back(GeometricAnnotationType{id, name, colorFractions(color), static_cast<GeometricAnnotationKind>(geometry)});
    }
    return std::nullopt;
}

// Appends to the project's layer lists without clearing them, so the project should arrive without
// layers. On an error, the layers read before the bad one stay in the project.
std::optional<std::string> readLayers(QJsonValue const& value, Project& project)
{
    if (!value.isArray())
        return std::string("Missing segmentation layers");
    // One set covers both layer kinds, so a pixelwise and a geometric layer can't share an id
    // either.
    std::set<QString> identifiers;
    for (QJsonValue const& element : value.toArray())
    {
        if (!element.isObject())
            return std::string("Invalid layer");
        QJsonObject const object = element.toObject();
        if (!object.value("name").isString())
            return std::string("Missing layer name");
        Utils::Expected<QString> const identifier = layerIdentifier(object.value("id"));
        if (!identifier)
            return identifier.error();
        QString const& id = *identifier;
        if (!identifiers.insert(id).second)
            return std::string("Duplicate layer id");
        int const layerType = object.value("type").toInt(-1);
        // toInt(-1) also gives -1 for a fraction such as 0.5, which is therefore reported as a
        // missing type.
        if (!object.value("type").isDouble() || layerType == -1)
            return std::string("Missing layer type");
        if (layerType != pixelwiseLayerType && layerType != geometricLayerType)
            return std::string("Unsupported layer type");
        if (!object.value("dadoru").isArray())
            return std::string("Missing layer labels");
        std::vector<PixelwiseLabelType> labels;
        std::vector<GeometricAnnotationType> annotationTypes;
        // The labels are read into local vectors first, so a layer is added only once all its
        // labels are valid.
        if (std::optional<std::string> error = readLayerTypes(object.value("dadoru").toArray(), layerType, labels, annotationTypes))
            return error;
        QString const name = object.value("name").toString();
        if (layerType == pixelwiseLayerType)
        {
            project.pixelwiseLayers.push_back(std::make_unique<PixelwiseLayer>(name, id, std::move(labels)));
            // The project type is not read from the JSON but collected from the layer kinds found;
            // fromJson clears the flags beforehand.
            project.settings.projectType |= Project::Pixelwise;
        }
        else
        {
            project.geometricAnnotationLayers.push_back(std::make_unique<GeometricAnnotationLayer>(name, id, std::move(annotationTypes)));
            project.settings.projectType |= Project::GeometricAnnotations;
        }
    }
    return std::nullopt;
}

}    // namespace

// Builds the record from its arguments alone. An empty name throws, because a project can't be
// stored without one.
QJsonObject Project::toJson(Settings settings, std::vector<TagType> const& tags, PixelwiseLayers const& pixelwiseLayers,
                            GeometricAnnotationLayers const& geometricAnnotationLayers)
{
    if (settings.name.isEmpty())
        throw std::runtime_error("Invalid project name");

    QJsonObject json{{"name", settings.name}, {"revision", settings.revision}, {"internal_data_storage", settings.internalDataStorage}};
    // A projectId of -1 stands for a project without a server id, and the key is then left out.
    if (int const projectId = settings.projectId(); projectId != -1)
        json.insert("id", projectId);

    QJsonArray storages;
    for (ExternalDataStorage const& storage : settings.externalDataStorages)
        storages.append(storageObject(storage));
    json.insert("external_data_storage", storages);

    QJsonArray hierarchy;
    for (std::string const& level : settings.groupingHierarchy)
        hierarchy.append(QString::fromStdString(level));
    // The spelling of "groupingHierachy" must stay the same here and in fromJson, or the hierarchy
    // is lost on reading.
    json.insert("meta_data", QJsonObject{{"groupingHierachy", hierarchy}});

    QJsonArray layers;
    for (auto const& layer : pixelwiseLayers)
        layers.append(layerObject(*layer, pixelwiseLayerType));
    for (auto const& layer : geometricAnnotationLayers)
        layers.append(layerObject(*layer, geometricLayerType));
    json.insert("layers", layers);

    QJsonArray tagArray;
    for (TagType const& tag : tags)
        tagArray.append(tagObject(tag));
    json.insert("tags", tagArray);
    return json;
}

// Fails in two ways: a returned text for most errors, an exception from readStorages for bad
// storages. Callers must handle both and discard the project then, as its settings are overwritten
// step by step.
std::optional<std::string> Project::fromJson(QJsonObject const& json, Project& project)
{
    Settings& settings = project.settings;
    if (!json.value("name").isString())
        return std::string("Missing project name");
    settings.name = json.value("name").toString();
    settings.revision = json.value("revision").toInt(0);
    // Must be cleared before readLayers, which only adds flags; otherwise kinds from earlier
    // settings would remain.
    settings.projectType = Flags<ProjectType>();
    // All four data types are allowed, since none is read from the record.
    settings.dataType = Flags<DataType>(Data2DSingleChannel | Data2DMultiChannel | Data3DSingleChannel | Data3DMultiChannel);
    settings.internalDataStorage = json.value("internal_data_storage").toBool(true);
    settings.externalDataStorages = readStorages(json.value("external_data_storage"));

    settings.groupingHierarchy.clear();
    QJsonValue const hierarchy = json.value("meta_data").toObject().value("groupingHierachy");
    // An absent "meta_data" or hierarchy is fine and leaves the list empty, but an explicit null
    // is neither undefined nor an array and is refused.
    if (!hierarchy.isUndefined() && !hierarchy.isArray())
        return std::string("The grouping meta-data must be an array of strings");
    for (QJsonValue const& level : hierarchy.toArray())
    {
        if (!level.isString())
            return std::string("The grouping meta-data must be an array of strings");
        settings.groupingHierarchy.push_back(level.toString().toStdString());
    }

    if (std::optional<std::string> error = readLayers(json.value("layers"), project))
        return error;
    // Index 0 makes the first layer active; with no layer of a kind, its active index is left
    // untouched.
    if (!project.pixelwiseLayers.empty())
        project.activePixelwise = 0;
    if (!project.geometricAnnotationLayers.empty())
        project.activeGeometricAnnotations = 0;

    // Unlike the storages, "tags" must be present, even if the array is empty.
    if (!json.value("tags").isArray())
        return std::string("Missing tag types");
    project.tags.configureFromRemote(json.value("tags").toArray());
    return std::nullopt;
}

}    // namespace Ombrelix
