/*
 * A missing property, or any value other than exactly "MONOCHROME1", counts as not inverted.
 */
#include "sdk/image/GreyScale.h"

#include "sdk/image/Data.h"

#include <string>

namespace Ombrelix {

bool showsHighValuesDark(Data const& data)
{
    std::string photometric;
    return data.properties().param(photometricInterpretationProperty, photometric) && photometric == "MONOCHROME1";
}

}    // namespace Ombrelix
