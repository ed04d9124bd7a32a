#pragma once

#include "model/DatasetSortFilter.h"

namespace Ombrelix {

class Project;
class Properties;

/// The Database screen's dataset filter rebuilt from its saved settings ("textFilter", "annotationFilter" and
/// "commentFilter", whose choices 1 and 2 keep only datasets with and without annotations or comments, and the
/// "tagFilter" group), without any widget. The saved licence choice is not applied. Empty when the settings are
/// missing or incomplete, or their tag filter does not fit the project's tags.
DatasetFilterFunction filterFunctionFromProperties(Project const& project, Properties const* settings);

}    // namespace Ombrelix
