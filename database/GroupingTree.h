#pragma once

#include "widgets/GroupingGalleryWidget.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Ombrelix {

class DataDescriptor;

namespace Database {

/// The title of a group of the dataset gallery from its grouping key "identifier|||display name": the display name
/// without surrounding blanks, else the identifier as it stands; a key without "|||" whole; "<Unnamed>" when that
/// leaves nothing.
std::string groupTitle(std::string_view key);

/// The dataset gallery's tree for the grouping choice `groupIndex` (0: no grouping; k: nested by the first k of the
/// project's `levels` grouping levels). Datasets are grouped by the whole key of their grouping value at each level
/// (a missing value is the empty key); groups appear in the order their first dataset has in `datasets`, and every
/// gallery keeps the order of `datasets`. Without grouping the tree is one gallery, also when `datasets` is empty.
GalleryGrouping::Tree<DataDescriptor> groupingTree(std::vector<DataDescriptor*> const& datasets, int groupIndex, std::size_t levels);

}    // namespace Database
}    // namespace Ombrelix
