#include "io/DatasetDeletionRequest.h"

#include "model/Project.h"

namespace Ombrelix::IO {

std::vector<Network::DatasetDeletion> requestDatasetDeletion(Project const& project, std::vector<QString> const& datasetIds)
{
    return Network::deleteDatasets(Filesystem::Url(project.settings.path.toStdString()), datasetIds, project.authProvider());
}

}    // namespace Ombrelix::IO
