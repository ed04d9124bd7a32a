#pragma once

#include <QString>

#include <vector>

namespace Ombrelix {

class Project;

namespace IO {

/// Asks the server of a remote project to delete the datasets with these identifiers; failures are logged.
void requestDatasetDeletion(Project const& project, std::vector<QString> const& datasetIds);

}    // namespace IO
}    // namespace Ombrelix
