#pragma once

#include "model/Project.h"

namespace Ombrelix::Network {

/// Stores changed settings, tags and layers of the remote project at `projectUrl`: sends the project's server
/// record built from them. The settings' path must hold the same project URL, since the record's project id is
/// taken from it. Throws std::runtime_error: "Invalid project name" (nothing sent) or "Updating remote project
/// failed (HTTP status {})" with the server's error lines.
void editProject(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, Project::Settings settings, std::vector<TagType> const& tags,
                 Project::PixelwiseLayers const& pixelwiseLayers, Project::GeometricAnnotationLayers const& geometricAnnotationLayers,
                 Progress::Task* task);

}    // namespace Ombrelix::Network
