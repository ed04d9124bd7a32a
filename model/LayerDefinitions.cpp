#include "model/LayerDefinitions.h"

#include "model/Identifiers.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "utils/Utils.h"

#include <fmt/format.h>

#include <QIcon>

#include <array>
#include <set>
#include <stdexcept>
#include <type_traits>

namespace Ombrelix {

namespace {

template <class T>
constexpr bool isPixelwise = std::is_same_v<T, PixelwiseLabelType>;

PixelwiseLabelType backgroundLabel()
{
    return {0, "Background", 0, Eigen::Vector4d::Zero()};
}

/// The tool icons are drawn at 16 and 24 pixels, each with a double-resolution twin that QIcon picks up itself.
QIcon multiSizeIcon(QString const& fileName)
{
    QIcon icon;
    for (int size : {16, 24})
        icon.addFile(QString(":/icons/%1/%2").arg(size).arg(fileName), QSize(size, size));
    return icon;
}

QString requireDefinitionString(Properties const& group, char const* key, char const* missingMessage)
{
    QString value;
    if (!Utils::paramToQString(group, key, value))
        throw std::runtime_error(missingMessage);
    return value;
}

template <class V>
V requireValue(Properties const& group, char const* key, char const* missingMessage)
{
    V value{};
    if (!group.param(key, value))
        throw std::runtime_error(missingMessage);
    return value;
}

PixelwiseLabelType readLabel(Properties const& group)
{
    PixelwiseLabelType label;
    label.value = requireValue<std::uint8_t>(group, "index", "Missing label value");
    label.name = requireDefinitionString(group, "name", "Missing label name");
    label.color = requireValue<Eigen::Vector4d>(group, "color", "Missing label color");
    if (!group.param("id", label.id))
        Log::warn("Project", "Failed to restore label id");
    return label;
}

GeometricAnnotationType readAnnotationType(Properties const& group)
{
    GeometricAnnotationType type;
    type.name = requireDefinitionString(group, "name", "Missing annotation name");
    type.color = requireValue<Eigen::Vector4d>(group, "color", "Missing annotation color");
    // Stored as read: an unknown kind only has no name and no icon.
    type.kind = GeometricAnnotationKind(requireValue<std::int32_t>(group, "kind", "Missing annotation kind"));
    return type;
}

void checkDistinctValues(std::vector<PixelwiseLabelType> const& labels)
{
    std::array<bool, 256> seen{};
    for (PixelwiseLabelType const& label : labels)
    {
        if (seen[label.value])
            throw std::runtime_error("Duplicate label value");
        seen[label.value] = true;
    }
}

}    // namespace

std::string backgroundValueWarning(QString const& layerName, QString const& labelName)
{
    return fmt::format("The label \"{}\" of layer \"{}\" has the value 0, which belongs to Background. It cannot be used for painting until "
                       "it gets a value of its own: open the project settings and save them.",
                       labelName.toStdString(), layerName.toStdString());
}

bool holdsBackgroundValue(std::vector<PixelwiseLabelType> const& labels, std::size_t index)
{
    return index > 0 && index < labels.size() && labels[index].value == 0;
}

bool holdsBackgroundValue(PixelwiseLayer const& layer, std::size_t index)
{
    return holdsBackgroundValue(layer.types(), index);
}

std::size_t defaultPaintingLabel(PixelwiseLayer const& layer)
{
    for (std::size_t index = 1; index < layer.types().size(); ++index)
        if (!holdsBackgroundValue(layer, index))
            return index;
    return 0;
}

std::vector<std::string> backgroundValueWarnings(std::vector<std::unique_ptr<PixelwiseLayer>> const& layers)
{
    std::vector<std::string> warnings;
    for (auto const& layer : layers)
        for (std::size_t index = 1; index < layer->types().size(); ++index)
            if (holdsBackgroundValue(*layer, index))
                warnings.push_back(backgroundValueWarning(layer->name(), layer->types()[index].name));
    return warnings;
}

QIcon geometricAnnotationKindIcon(GeometricAnnotationKind kind)
{
    switch (kind)
    {
    case GeometricAnnotationKind::Landmark:
        return multiSizeIcon("LandmarksAction.png");
    case GeometricAnnotationKind::BoundingBox:
        return multiSizeIcon("BoundingBoxesAction.png");
    case GeometricAnnotationKind::LineMeasurement:
        return multiSizeIcon("LineMeasurement.png");
    }
    return {};
}

char const* externalDataSourceTypeToString(ExternalDataStorageType type)
{
    return type == ExternalDataStorageType::DicomWeb ? "DICOMWEB" : "";
}

std::string normalizedLabelName(QString const& name)
{
    static QString const blanks = QStringLiteral(" \t\f\v\r\n");
    QString lower = name.toLower();
    int begin = 0;
    int end = lower.size();
    while (begin < end && blanks.contains(lower[begin]))
        ++begin;
    while (end > begin && blanks.contains(lower[end - 1]))
        --end;
    return lower.mid(begin, end - begin).toStdString();
}

std::optional<ExternalDataStorageType> externalDataSourceTypeFromString(std::string const& text)
{
    if (text == "DICOMWEB")
        return ExternalDataStorageType::DicomWeb;
    return std::nullopt;
}

bool PixelwiseLabelType::operator==(PixelwiseLabelType const& other) const
{
    return id == other.id && name == other.name && value == other.value && colorsEqual(color, other.color);
}

bool sameLabelsButColours(std::vector<PixelwiseLabelType> const& a, std::vector<PixelwiseLabelType> const& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](PixelwiseLabelType const& x, PixelwiseLabelType const& y) {
        return x.id == y.id && x.name == y.name && x.value == y.value;
    });
}

template <class T>
LayerDefinition<T>::LayerDefinition(Properties const& group)
{
    m_name = requireDefinitionString(group, "name", "Missing layer name");
    m_id = requireDefinitionString(group, "id", "Missing layer ID");
    // The identifier names folders that are later written and deleted.
    if (!isFileSafeIdentifier(m_id))
        throw std::runtime_error("Invalid layer ID");

    if constexpr (isPixelwise<T>)
    {
        m_types.push_back(backgroundLabel());
        std::set<std::uint8_t> seenValues;
        for (int i = 0;; ++i)
        {
            Properties const* labelGroup = group.subProperties(std::to_string(i));
            if (!labelGroup)
                break;
            PixelwiseLabelType label = readLabel(*labelGroup);
            // Older project files may hold a label of value 0 beside Background: it is kept, so that the project
            // opens, and cannot paint until it gets another value (holdsBackgroundValue).
            if (!seenValues.insert(label.value).second)
                throw std::runtime_error("Duplicate label value");
            if (label.value == 0)
                Log::warn("Project", "{}", backgroundValueWarning(m_name, label.name));
            m_types.push_back(std::move(label));
        }
    }
    else
    {
        for (int i = 0;; ++i)
        {
            Properties const* typeGroup = group.subProperties(std::to_string(i));
            if (!typeGroup)
                break;
            m_types.push_back(readAnnotationType(*typeGroup));
        }
    }
}

template <class T>
LayerDefinition<T>::LayerDefinition(QString name, QString id, std::vector<T> types)
    : m_name(std::move(name)), m_id(id.isEmpty() ? Utils::generateUniqueID() : std::move(id)), m_types(std::move(types))
{
    if constexpr (isPixelwise<T>)
    {
        m_types.insert(m_types.begin(), backgroundLabel());
        checkDistinctValues(m_types);
    }
}

template <class T>
bool LayerDefinition<T>::operator==(LayerDefinition const& other) const
{
    return m_name == other.m_name && m_id == other.m_id && m_types == other.m_types;
}

template <class T>
QString LayerDefinition<T>::directoryName() const
{
    if constexpr (isPixelwise<T>)
        return "dadoru/" + m_id;
    else
        return "geometricAnnotations/" + m_id;
}

template <class T>
bool LayerDefinition<T>::hasThumbnail() const
{
    return isPixelwise<T>;
}

template <class T>
void LayerDefinition<T>::configure(Properties const*)
{
    throw std::runtime_error("Cannot configure layer data");
}

template <class T>
void LayerDefinition<T>::configuration(Properties* group) const
{
    if (!group)
        return;
    group->setParam("name", m_name.toStdString());
    group->setParam("id", m_id.toStdString());
    if constexpr (isPixelwise<T>)
    {
        // Background is implied and never written.
        for (std::size_t k = 1; k < m_types.size(); ++k)
        {
            PixelwiseLabelType const& label = m_types[k];
            Properties* labelGroup = group->addSubProperties(std::to_string(k - 1));
            labelGroup->setParam("name", label.name.toStdString());
            labelGroup->setParam("index", label.value);
            labelGroup->setParam("color", label.color);
            labelGroup->setParam("id", label.id);
        }
    }
    else
    {
        for (std::size_t k = 0; k < m_types.size(); ++k)
        {
            GeometricAnnotationType const& type = m_types[k];
            Properties* typeGroup = group->addSubProperties(std::to_string(k));
            typeGroup->setParam("name", type.name.toStdString());
            typeGroup->setParam("color", type.color);
            typeGroup->setParam("kind", static_cast<std::int32_t>(type.kind));
        }
    }
}

template class LayerDefinition<PixelwiseLabelType>;
template class LayerDefinition<GeometricAnnotationType>;

}    // namespace Ombrelix
