#include "io/DatasetDeletionRequest.h"

#include "network/BackgroundRequests.h"

#include "model/Project.h"

namespace Ombrelix::IO {

std::vector<Network::DatasetDeletion> requestDatasetDeletion(Project const& project, std::vector<QString> const& datasetIds)
{
    Filesystem::Url const url(project.settings.path.toStdString());
    auto deleted = Network::runRequestsOffGuiThread("Deleting datasets...", nullptr,
                                                    [&](Progress::Task*) { return Network::deleteDatasets(url, datasetIds, project.authProvider()); });
    if (deleted)
        return std::move(*deleted);
    // Cancelled while it waited: nothing is known of what the server did.
    std::vector<Network::DatasetDeletion> unknown;
    for (QString const& id : datasetIds)
        unknown.push_back({id, "Deleting was cancelled; the dataset may or may not be deleted on the server.", Network::NoStatus});
    return unknown;
}

}    // namespace Ombrelix::IO
