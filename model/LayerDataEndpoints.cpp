#include "model/LayerDataEndpoints.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/Log.h"

namespace Ombrelix::Network {

void updateLabelMapName(DataDescriptor const& descriptor, int labelMapVersion, QString const& name, Progress*)
{
    Project const& project = descriptor.project;
    auto const* layer = project.pixelwise();
    if (!layer)
    {
        Log::error("", "ipdateLabelMapName only works for pixelwise projects");
        return;
    }
    if (WriteResult const sent =
            updateLabelMapName(Filesystem::Url(project.settings.path.toStdString()), descriptor.id, layer->id(), labelMapVersion, name, project.authProvider());
        !sent.applied())
        Log::warn("", "Could not update labelmap comment: {}", sent.failureText());
}

}    // namespace Ombrelix::Network
