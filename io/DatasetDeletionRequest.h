#pragma once

#include "network/DatasetEndpoints.h"

#include <QString>

#include <vector>

namespace Ombrelix {

class Project;

namespace IO {

/// Asks the server of a remote project to delete the datasets with these identifiers, off the GUI thread; one result
/// per identifier.
std::vector<Network::DatasetDeletion> requestDatasetDeletion(Project const& project, std::vector<QString> const& datasetIds);

}    // namespace IO
}    // namespace Ombrelix
