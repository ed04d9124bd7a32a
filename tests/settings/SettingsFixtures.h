#pragma once

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "settings/SettingsDialogResult.h"
#include "tests/support/SystemInput.h"
#include "widgets/LayersEditor.h"

#include <QAction>
#include <QToolButton>

#include <memory>
#include <numeric>

namespace Ombrelix::TestSupport {

inline PixelwiseLabelType label(QString name, int value)
{
    PixelwiseLabelType type;
    type.name = std::move(name);
    type.value = static_cast<std::uint8_t>(value);
    type.color = Eigen::Vector4d(50.0 * value / 255.0, 128 / 255.0, 128 / 255.0, 1.0);    // 8-bit exact, as the editors keep colours
    return type;
}

inline std::unique_ptr<PixelwiseLayer> pixelwiseLayer(QString name, QString id, std::vector<QString> const& labels)
{
    std::vector<PixelwiseLabelType> types;
    for (std::size_t i = 0; i < labels.size(); ++i)
        types.push_back(label(labels[i], static_cast<int>(i) + 1));
    return std::make_unique<PixelwiseLayer>(std::move(name), std::move(id), std::move(types));
}

inline std::unique_ptr<GeometricAnnotationLayer> geometricLayer(QString name, QString id, std::vector<QString> const& names)
{
    std::vector<GeometricAnnotationType> types;
    for (QString const& typeName : names)
    {
        GeometricAnnotationType type;
        type.name = typeName;
        type.color = Eigen::Vector4d(1.0, 0.0, 0.0, 1.0);
        types.push_back(type);
    }
    return std::make_unique<GeometricAnnotationLayer>(std::move(name), std::move(id), std::move(types));
}

inline ImageMetadata metadata(int slices, int channels)
{
    ImageMetadata data;
    data.width = data.height = 8;
    data.slices = slices;
    data.images = 1;
    data.channels = channels;
    return data;
}

/// A local project (in no folder) with the given content; datasets by their slices and channels.
inline std::unique_ptr<Project> sampleProject(Flags<Project::ProjectType> kinds, std::vector<std::pair<int, int>> const& datasets = {})
{
    auto project = std::make_unique<Project>(false, Project::Local, nullptr);
    project->settings.name = "Liver";
    project->settings.path = "/data/projects/Liver";
    project->settings.projectType = kinds;
    project->settings.dataType = 0xF;
    for (auto const& [slices, channels] : datasets)
        project->descriptors.push_back(std::make_unique<DataDescriptor>(*project, metadata(slices, channels), QString("D%1").arg(project->descriptors.size())));
    return project;
}

/// Clicks "Add new label" of the label-map layers' editor on the settings page `page`, as the mouse would; false
/// when there is no such button.
inline bool clickAddLabel(QWidget const& page)
{
    for (LayersEditor* editor : page.findChildren<LayersEditor*>())
        if (!editor->pixelwiseTypes().empty())
            for (QToolButton* button : editor->findChildren<QToolButton*>())
                if (button->defaultAction() && button->defaultAction()->toolTip() == "Add new label")
                {
                    clickOn(button);
                    return true;
                }
    return false;
}

/// The project's own definition, as a page that was not edited would give it: every label continues itself.
inline SettingsDialogResult resultOf(Project const& project)
{
    SettingsDialogResult result;
    result.settings = project.settings;
    result.tagTypes = project.tagSystem().tagTypes();
    result.datasetLicenses = project.datasetLicenses.definedLicenses();
    auto identity = [](std::size_t count) {
        std::vector<std::optional<std::size_t>> mapping(count);
        for (std::size_t i = 0; i < count; ++i)
            mapping[i] = i;
        return mapping;
    };
    for (auto const& layer : project.pixelwiseLayers)
    {
        std::vector<PixelwiseLabelType> labels(layer->types().begin() + 1, layer->types().end());
        result.pixelwiseLayers.push_back(std::make_unique<PixelwiseLayer>(layer->name(), layer->id(), labels));
        result.pixelwiseLabelMappings.push_back(identity(layer->types().size()));
    }
    for (auto const& layer : project.geometricAnnotationLayers)
    {
        result.geometricAnnotationLayers.push_back(std::make_unique<GeometricAnnotationLayer>(layer->name(), layer->id(), layer->types()));
        result.geometricAnnotationLabelMappings.push_back(identity(layer->types().size()));
    }
    return result;
}

}    // namespace Ombrelix::TestSupport
