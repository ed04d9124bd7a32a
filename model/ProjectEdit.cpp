/*
 * Turns the settings, tags and both kinds of layers into the project's JSON record and hands it,
 * with the task, to the editProject overload that takes a finished record.
 */
#include "model/ProjectEdit.h"

#include "network/ProjectEndpoints.h"

namespace Ombrelix::Network {

void editProject(Filesystem::Url const& projectUrl, AuthorizationProvider const& provider, Project::Settings settings, std::vector<TagType> const& tags,
                 Project::PixelwiseLayers const& pixelwiseLayers, Project::GeometricAnnotationLayers const& geometricAnnotationLayers,
                 Progress::Task* task)
{
    editProject(projectUrl, provider, Project::toJson(std::move(settings), tags, pixelwiseLayers, geometricAnnotationLayers), task);
}

}    // namespace Ombrelix::Network
