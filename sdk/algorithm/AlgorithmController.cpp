/*
 * Construction only stores its arguments; the controller keeps a plain pointer to the algorithm,
 * which its destructor does not delete.
 */
#include "sdk/algorithm/AlgorithmController.h"

namespace Ombrelix {

AlgorithmController::AlgorithmController(Algorithm* algorithm) : m_algorithm(algorithm) {}

AlgorithmController::~AlgorithmController() = default;

AlgorithmControllerFactory::AlgorithmControllerFactory(std::string name) : m_name(std::move(name)) {}

AlgorithmControllerFactory::~AlgorithmControllerFactory() = default;

}    // namespace Ombrelix
