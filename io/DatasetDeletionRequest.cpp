#include "io/DatasetDeletionRequest.h"

#include "model/Project.h"
#include "network/DatasetEndpoints.h"

namespace Ombrelix::IO {

void requestDatasetDeletion(Project const& project, std::vector<QString> const& datasetIds)
{
    Network::deleteDatasets(Filesystem::Url(project.settings.path.toStdString()), datasetIds, project.authProvider());
}

}    // namespace Ombrelix::IO
