#pragma once

#include "sdk/core/Expected.h"

#include <QString>

#include <string>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Project;

namespace Database {

/// The ";"-separated list of datasets with their annotation files that "Create Data List" writes: a header "Data"
/// (with ";Segmentation" and ";GeometricAnnotations" when the project has an active layer of that kind), then one
/// row per dataset: its image (a local path, else the full URL), its label-map file and its annotation file. Fields
/// holding ";", a double quote or a line break are put in double quotes (quotes inside doubled), so that every row
/// reads back field by field. Rows end with a line feed, except the last.
QString dataListText(Project const& project, std::vector<DataDescriptor const*> const& datasets);

/// Writes the data list as UTF-8 through an atomic write: a failure leaves any earlier file at `path` as it was.
Utils::Expected<void> writeDataList(std::string const& path, Project const& project, std::vector<DataDescriptor const*> const& datasets);

}    // namespace Database
}    // namespace Ombrelix
