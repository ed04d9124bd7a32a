#pragma once

#include "model/DataDescriptor.h"
#include "model/DataSource.h"
#include "model/Project.h"
#include "sdk/core/Properties.h"

#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Ombrelix::TestSupport {

/// The text of the std::runtime_error that `action` throws, or "(no error)".
inline std::string runtimeErrorOf(std::function<void()> const& action)
{
    try
    {
        action();
    }
    catch (std::runtime_error const& error)
    {
        return error.what();
    }
    return "(no error)";
}

/// A copy of the group without its sub-groups named `name`.
inline Properties withoutGroup(Properties const& group, std::string const& name)
{
    Properties result(group.name());
    for (Properties::Param const& param : group.params())
        result.setParamEntry(param);
    for (Properties const* child : group.subProperties())
        if (child->name() != name)
            result.addSubProperties(child->name())->copyFrom(*child);
    return result;
}

inline PixelwiseLabelType label(int id, char const* name, std::uint8_t value, Eigen::Vector4d color)
{
    PixelwiseLabelType result;
    result.id = id;
    result.name = name;
    result.value = value;
    result.color = color;
    return result;
}

inline GeometricAnnotationType annotationType(char const* name, Eigen::Vector4d color, GeometricAnnotationKind kind)
{
    GeometricAnnotationType result;
    result.name = name;
    result.color = color;
    result.kind = kind;
    return result;
}

/// Two pixelwise layers: "Organs" (Liver 1, Spleen 2) and "Vessels" (Artery 7).
inline Project::PixelwiseLayers organAndVesselLayers()
{
    Project::PixelwiseLayers layers;
    layers.push_back(std::make_unique<PixelwiseLayer>("Organs", "OrgansLayer01",
                                                      std::vector{label(11, "Liver", 1, {1, 0, 0, 1}), label(12, "Spleen", 2, {0, 0.5, 0, 1})}));
    layers.push_back(std::make_unique<PixelwiseLayer>("Vessels", "VesselLayer02", std::vector{label(-1, "Artery", 7, {0.25, 0, 1, 0.5})}));
    return layers;
}

/// One geometric-annotation layer "Points" with a landmark and a bounding-box type.
inline Project::GeometricAnnotationLayers pointLayer()
{
    Project::GeometricAnnotationLayers layers;
    layers.push_back(std::make_unique<GeometricAnnotationLayer>(
        "Points", "PointsLayer03",
        std::vector{annotationType("Tip", {0, 0, 1, 1}, GeometricAnnotationKind::Landmark),
                    annotationType("Lesion", {1, 1, 0, 1}, GeometricAnnotationKind::BoundingBox)}));
    return layers;
}

/// The points layer with a third type, the line measurement "Ruler".
inline Project::GeometricAnnotationLayers pointLayerWithRuler()
{
    Project::GeometricAnnotationLayers layers = pointLayer();
    layers[0]->types().push_back(annotationType("Ruler", {0, 1, 0, 1}, GeometricAnnotationKind::LineMeasurement));
    return layers;
}

/// The server record of a project "Served" with one pixelwise layer (the server numbers its layers).
inline QJsonObject serverRecord()
{
    Project::Settings settings;
    settings.name = "Served";
    settings.projectType = Project::Pixelwise;
    Project::PixelwiseLayers layers;
    layers.push_back(std::make_unique<PixelwiseLayer>("Organs", "7", std::vector{label(11, "Liver", 1, {1, 0, 0, 1})}));
    return Project::toJson(settings, {}, layers, {});
}

inline ImageMetadata imageMetadata(int slices, int images, int channels = 1)
{
    ImageMetadata metadata;
    metadata.width = 64;
    metadata.height = 48;
    metadata.slices = slices;
    metadata.images = images;
    metadata.channels = channels;
    metadata.spacing = {0.5, 0.75, 2.5};
    metadata.byteSize = std::uint64_t(64) * 48 * std::uint64_t(slices) * std::uint64_t(images);
    return metadata;
}

inline DataSource fileSource(std::string path)
{
    DataSource source;
    source.path = std::move(path);
    source.loader = "IO.NiftiIo";
    return source;
}

/// Adds a descriptor to the project as the imports do, without signals.
inline DataDescriptor& addDescriptor(Project& project, char const* name, ImageMetadata const& metadata, DataSource source = fileSource("/data/scan.nii"))
{
    project.descriptors.push_back(DataDescriptor::create(project, name, metadata, std::move(source)));
    return *project.descriptors.back();
}

/// Settings of a local project in `folder` with pixelwise and geometric-annotation layers.
inline Project::Settings localSettings(QString const& folder, QString const& name = "Lungs")
{
    Project::Settings settings;
    settings.name = name;
    settings.path = folder;
    settings.projectType = Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations};
    settings.dataType = 0x5;
    return settings;
}

/// Exchanges the values of the first two labels of the first label-map layer, as the Settings dialog does when the
/// user swaps them: the stored label maps are rewritten. With `addLabel` the layer also gains a label of value 200.
inline bool exchangeFirstTwoLabelValues(Project& project, bool addLabel = false)
{
    PixelwiseLayer const& layer = *project.pixelwiseLayers[0];
    std::vector<PixelwiseLabelType> labels(layer.types().begin() + 1, layer.types().end());
    std::swap(labels[0].value, labels[1].value);
    if (addLabel)
        labels.push_back({-1, "Added", 200, {0.0, 0.0, 1.0, 1.0}});
    Project::PixelwiseLayers layers;
    layers.push_back(std::make_unique<PixelwiseLayer>(layer.name(), layer.id(), std::move(labels)));
    for (std::size_t i = 1; i < project.pixelwiseLayers.size(); ++i)
    {
        PixelwiseLayer const& other = *project.pixelwiseLayers[i];
        layers.push_back(std::make_unique<PixelwiseLayer>(other.name(), other.id(), std::vector<PixelwiseLabelType>(other.types().begin() + 1, other.types().end())));
    }
    std::vector<std::vector<std::optional<std::size_t>>> mappings;
    for (auto const& kept : layers)
    {
        std::vector<std::optional<std::size_t>> identity;
        for (std::size_t j = 0; j < kept->types().size(); ++j)
            identity.push_back(j);
        mappings.push_back(std::move(identity));
    }
    if (addLabel)
        mappings.front().back() = std::nullopt;
    Project::GeometricAnnotationLayers geometric;
    std::vector<std::vector<std::optional<std::size_t>>> geometricMappings;
    for (auto const& kept : project.geometricAnnotationLayers)
    {
        geometric.push_back(std::make_unique<GeometricAnnotationLayer>(kept->name(), kept->id(), kept->types()));
        std::vector<std::optional<std::size_t>> identity;
        for (std::size_t j = 0; j < kept->types().size(); ++j)
            identity.push_back(j);
        geometricMappings.push_back(std::move(identity));
    }
    return project.applyNewLayers(project.settings.projectType, std::move(layers), mappings, std::move(geometric), geometricMappings, nullptr);
}

}    // namespace Ombrelix::TestSupport
