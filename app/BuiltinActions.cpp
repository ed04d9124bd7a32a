#include "tools/AnnotationActionHelpers.h"
#include "tools/DefineROIAction.h"
#include "tools/RefineAction.h"
#include "tools/ReplaceValuesAction.h"
#include "tools/UndoAction.h"

namespace Ombrelix::AnnotationActionHelpers {

// The built-in tools, in the order of their registration; the list grows as tools are written.
void registerBuiltinActions()
{
    registerAction<DefineROIAction>(false, 10);
    registerAction<RefineAction>(true, 35);
    registerAction<ReplaceValuesAction>(true, 70);
    registerAction<UndoAction>(true, 90);
}

}    // namespace Ombrelix::AnnotationActionHelpers
