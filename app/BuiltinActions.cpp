#include "tools/AnnotationActionHelpers.h"

namespace Ombrelix::AnnotationActionHelpers {

// The built-in tools, in the order of their registration; the list grows as tools are written.
void registerBuiltinActions()
{
}

}    // namespace Ombrelix::AnnotationActionHelpers
