#pragma once

#include "widgets/TagFilterState.h"

#include <QString>

namespace Ombrelix::Database {

/// The number expression that matches exactly `value` ("== 0.33333334"), written in plain decimals with as few
/// digits as read back to the same number; empty for 0 (no condition) and for values no expression can name.
QString sameNumberExpression(float value);

/// The tag filter of "Show Datasets with the same Tags" for a dataset's tag values: true bool tags must be true
/// (false ones set no condition), choice tags must have the same choice, number tags the same number (0 sets no
/// condition); all tags must match, not inverted.
TagFilterState sameTagsFilter(std::vector<TagType> const& tagTypes, std::vector<TagValue> const& values);

}    // namespace Ombrelix::Database
