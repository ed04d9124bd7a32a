#include "tools/AnnotationActionHelpers.h"
#include "tools/DefaultAction.h"
#include "tools/MeasurementAction.h"
#include "tools/UndoAction.h"

namespace Ombrelix::AnnotationActionHelpers {

// The built-in tools, in the order of their registration; the list grows as tools are written.
void registerBuiltinActions()
{
    registerAction<DefaultAction>(true, 5);
    registerAction<MeasurementAction>(true, 71);
    registerAction<UndoAction>(true, 90);
}

}    // namespace Ombrelix::AnnotationActionHelpers
