#pragma once

#include "sdk/algorithm/AlgorithmController.h"
#include "sdk/algorithm/AlgorithmFactory.h"

namespace Ombrelix {

/// The plug-in's algorithms, stored as "AS.<id>".
class AnnotationAlgorithmFactory : public AlgorithmFactory
{
public:
    AnnotationAlgorithmFactory();
};

/// The panels of the plug-in's algorithms.
class AnnotationControllerFactory : public AlgorithmControllerFactory
{
public:
    AnnotationControllerFactory();
    std::unique_ptr<AlgorithmController> create(Algorithm* algorithm) const override;
};

}    // namespace Ombrelix
