/*
 * Defaults for subclasses: no results to hand over, and no outliving deleted input.
 */
#include "sdk/algorithm/Algorithm.h"

namespace Ombrelix {

Algorithm::Algorithm() = default;

Algorithm::~Algorithm() = default;

OwningDataList Algorithm::takeOutput()
{
    return {};
}

bool Algorithm::survivesDataDeletion(Data const*) const
{
    return false;
}

}    // namespace Ombrelix
