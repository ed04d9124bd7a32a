/*
 * Announces the plug-in's algorithms to the host and picks a controller for an algorithm object.
 * The first factory ties each id to a class; the second goes by the object's runtime type and not
 * by its id, so a new algorithm with a panel of its own needs an entry in both.
 */
#include "plugin/AnnotationFactories.h"

#include "plugin/DatabaseBrowserController.h"
#include "plugin/ProjectAlgorithms.h"
#include "plugin/SaveLabelsController.h"
#include "plugin/SegmentationAlgorithms.h"
#include "plugin/SegmentationPanelController.h"
#include "plugin/WorkspaceDatabase.h"
#include "sdk/plugin/AlgorithmControllers.h"

namespace Ombrelix {

AnnotationAlgorithmFactory::AnnotationAlgorithmFactory() : AlgorithmFactory("AS")
{
    // The ids become part of stored names, such as "AS.DatabaseBrowser", so keep them as they are
    // even where the class is called differently, as with "FindDadoruData".
    registerAlgorithm<DatabaseBrowserAlgorithm>("DatabaseBrowser", "Ombrelix Dadoru;Database Browser", 0);
    registerAlgorithm<SegmentationPanelAlgorithm>("SegmentationPanel", "Segmentation;Segmentation Toolbox", 4);
    registerAlgorithm<AddDataToProjectAlgorithm>("AddDataToProject", "Ombrelix Dadoru;Add Data to Project", 0);
    registerAlgorithm<FindLabelDataAlgorithm>("FindDadoruData", "Ombrelix Dadoru;Find Labels Data", 0);
    registerAlgorithm<LoadLabelsAlgorithm>("LoadDadoru", "Ombrelix Dadoru;Load labels", 1);
    registerAlgorithm<SaveLabelsAlgorithm>("SaveDadoru", "Ombrelix Dadoru;Save labels", 1);
    registerAlgorithm<SegmentProjectDataAlgorithm>("SegmentProjectData", "Ombrelix Dadoru;Segment project data", 1);
    registerAlgorithm<WorkspaceDatabaseIOAlgorithm>("WorkspaceDatabaseIO", "IO;Workspace database", 0);
}

AnnotationControllerFactory::AnnotationControllerFactory() : AlgorithmControllerFactory("QuorbelPlugin") {}

std::unique_ptr<AlgorithmController> AnnotationControllerFactory::create(Algorithm* algorithm) const
{
    if (!algorithm)
        return nullptr;
    // `dynamic_cast` also accepts derived classes and the first match wins, so a class derived
    // from one tested here needs its own branch before that of its base.
    if (auto* browser = dynamic_cast<DatabaseBrowserAlgorithm*>(algorithm))
        return std::make_unique<DatabaseBrowserController>(browser);
    if (auto* segmentation = dynamic_cast<SegmentationPanelAlgorithm*>(algorithm))
        return std::make_unique<SegmentationPanelController>(segmentation);
    if (dynamic_cast<ImportDialogAlgorithm*>(algorithm))
        return std::make_unique<ImportDialogController>(algorithm);
    if (dynamic_cast<AddDataToProjectAlgorithm*>(algorithm) || dynamic_cast<FindLabelDataAlgorithm*>(algorithm))
        return std::make_unique<DefaultAlgorithmController>(algorithm, QString(), false, false);
    if (auto* save = dynamic_cast<SaveLabelsAlgorithm*>(algorithm))
        return std::make_unique<SaveLabelsController>(save);
    if (auto* workspaces = dynamic_cast<WorkspaceDatabaseIOAlgorithm*>(algorithm))
        return std::make_unique<IoController>(workspaces, false, true);
    // Callers must expect null: `startToolbox` then shows no panel.
    return nullptr;
}

}    // namespace Ombrelix
