/*
 * Defines GlObject's virtual destructor out of line, apart from its declaration.
 */
#include "sdk/view/GlObject.h"

namespace Ombrelix {

GlObject::~GlObject() = default;

}    // namespace Ombrelix
