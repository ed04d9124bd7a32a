#include "plugin/AnnotationFactories.h"

#include "plugin/ProjectAlgorithms.h"
#include "plugin/SaveDadoruController.h"
#include "sdk/plugin/AlgorithmControllers.h"

namespace Ombrelix {

AnnotationAlgorithmFactory::AnnotationAlgorithmFactory() : AlgorithmFactory("AS")
{
    registerAlgorithm<AddDataToProjectAlgorithm>("AddDataToProject", "Ombrelix Dadoru;Add Data to Project", 0);
    registerAlgorithm<FindDadoruDataAlgorithm>("FindDadoruData", "Ombrelix Dadoru;Find Dadoru Data", 0);
    registerAlgorithm<LoadDadoruAlgorithm>("LoadDadoru", "Ombrelix Dadoru;Load labels", 1);
    registerAlgorithm<SaveDadoruAlgorithm>("SaveDadoru", "Ombrelix Dadoru;Save labels", 1);
}

AnnotationControllerFactory::AnnotationControllerFactory() : AlgorithmControllerFactory("QuorbelPlugin") {}

std::unique_ptr<AlgorithmController> AnnotationControllerFactory::create(Algorithm* algorithm) const
{
    if (!algorithm)
        return nullptr;
    if (dynamic_cast<ImportDialogAlgorithm*>(algorithm))
        return std::make_unique<ImportDialogController>(algorithm);
    if (dynamic_cast<AddDataToProjectAlgorithm*>(algorithm) || dynamic_cast<FindDadoruDataAlgorithm*>(algorithm))
        return std::make_unique<DefaultAlgorithmController>(algorithm, QString(), false, false);
    if (auto* save = dynamic_cast<SaveDadoruAlgorithm*>(algorithm))
        return std::make_unique<SaveDadoruController>(save);
    return nullptr;
}

}    // namespace Ombrelix
