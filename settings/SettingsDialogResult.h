#pragma once

#include "model/DatasetLicenseSystem.h"
#include "model/Project.h"
#include "model/TagSystem.h"

#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

namespace Ombrelix {

namespace Network {
class AuthorizationProvider;
}

/// A project as defined on the settings dialog's project page: what the start wizard creates a new project from and
/// what the main window applies to the open one. Movable only (it owns the layers).
struct SettingsDialogResult
{
    using LabelMappings = std::vector<std::vector<std::optional<std::size_t>>>;

    /// Name, path, projectType, dataType and disabledActions as edited; every other member keeps its default.
    Project::Settings settings;
    std::vector<TagType> tagTypes;
    std::vector<DatasetLicenseSystem::DatasetLicense> datasetLicenses;
    Project::PixelwiseLayers pixelwiseLayers;
    /// Per layer, per label: the position of the label in the project's layer of the same identifier it continues,
    /// or nothing for a new label.
    LabelMappings pixelwiseLabelMappings;
    Project::GeometricAnnotationLayers geometricAnnotationLayers;
    LabelMappings geometricAnnotationLabelMappings;
    /// Empty as the dialog builds it; the start wizard sets it for a new remote project.
    std::shared_ptr<Network::AuthorizationProvider> authorizationProvider;
};

/// The consequences of applying `result` to `project` that the user should confirm, as HTML lines in a fixed order
/// (path, tags, licences, tools, pixelwise and geometric layers, image types); empty when nothing notable changes.
/// Names and paths are HTML-escaped, except in the lines of tool names: those are the names joined by ";" and ending
/// in ";", raw, for the dialog to show (escaped) as a nested list.
std::vector<QString> listNotableChanges(Project const& project, SettingsDialogResult const& result);

/// The choices of enum tags that the result drops although datasets hold them, one HTML line each ("The value
/// <b>Fair</b> of tag <b>Quality</b>: <b>3</b> datasets hold it"); the result cannot be applied while there are any,
/// since the datasets' values would silently read as another choice.
std::vector<QString> listHeldTagChoices(Project const& project, SettingsDialogResult const& result);

/// True when the result holds no edit of the project (label mappings and the provider are not compared).
bool isSame(Project const& project, SettingsDialogResult const& result);

}    // namespace Ombrelix
