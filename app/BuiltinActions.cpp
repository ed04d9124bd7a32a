/*
 * Fills the action registry with the annotation tools through one registerAction call per tool
 * class. A static flag lets the first call through and turns later ones into no-ops, and one tool
 * depends on which inference engines are present.
 */
#include "annotation/ImportAction.h"
#include "annotation/RelatedDataAction.h"
#include "ml/RunAlgorithmAction.h"
#include "ml/TotalSegmentatorAction.h"
#include "sdk/ml/Engine.h"
#include "segmentation/ConnectedComponentsAction.h"
#include "segmentation/DrawContourAction.h"
#include "segmentation/InteractiveDeformationAction.h"
#include "segmentation/InteractiveSegAction.h"
#include "segmentation/LabelMapPropagationAction.h"
#include "segmentation/SliceInterpolationAction.h"
#include "tools/AnnotationActionHelpers.h"
#include "tools/BrushAction.h"
#include "tools/DefaultAction.h"
#include "tools/DefineROIAction.h"
#include "tools/EraseAction.h"
#include "tools/GeometricAnnotationsAction.h"
#include "tools/MeasurementAction.h"
#include "tools/RefineAction.h"
#include "tools/ReplaceValuesAction.h"
#include "tools/ThresholdingAction.h"
#include "tools/UndoAction.h"

#include <utility>

namespace Ombrelix::AnnotationActionHelpers {

// The built-in tools, in the order of their registration; the list grows as tools are written. Registered once per
// process, however often start-up runs in it (the host plug-in and tests call it again).
void registerBuiltinActions()
{
    // std::exchange sets the flag and returns its old value: false on the first call, which goes
    // on, and true on later ones, which return.
    static bool registered = false;
    if (std::exchange(registered, true))
        return;
    // The numbers never fall from one line to the next, though 20 and 81 each appear twice; put a
    // new tool where its number keeps that order.
    registerAction<DefaultAction>(true, 5);
    registerAction<DefineROIAction>(false, 10);
    registerAction<GeometricAnnotationsAction>(true, 20);
    registerAction<BrushAction>(true, 20);
    registerAction<EraseAction>(true, 21);
    registerAction<InteractiveSegAction>(true, 22);
    registerAction<SliceInterpolationAction>(true, 30);
    registerAction<RefineAction>(true, 35);
    registerAction<ConnectedComponentsAction>(true, 40);
    registerAction<LabelMapPropagationAction>(true, 45);
    registerAction<DrawContourAction>(true, 50);
    registerAction<ThresholdingAction>(true, 55);
    registerAction<InteractiveDeformationAction>(true, 60);
    registerAction<ReplaceValuesAction>(true, 70);
    registerAction<MeasurementAction>(true, 71);
    registerAction<ImportAction>(true, 80);
    registerAction<RelatedDataAction>(false, 81);
    // The factory may be null, so it is tested before it is asked. The question is put only once
    // per process: an engine that becomes available after the first call does not add this tool.
    if (ML::EngineFactory const* engines = ML::getCppEngineFactory(); engines && (engines->offers("onnx") || engines->offers("torch")))
        registerAction<TotalSegmentatorAction>(true, 81);
    registerAction<RunAlgorithmAction>(true, 85);
    registerAction<UndoAction>(true, 90);
}

}    // namespace Ombrelix::AnnotationActionHelpers
