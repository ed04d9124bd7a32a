#pragma once

// Each engine back end is a module of its own (libOmbrelixMlTorch.so, libOmbrelixMlOnnx.so) that the engine factory
// loads on first use, so that libtorch and OpenCV are loaded only by processes that run models. A module exports
// one C function that gives its engine maker.

#include "sdk/ml/Engine.h"

namespace Ombrelix::ML {

using EngineMakerFunction = Utils::Expected<std::unique_ptr<Engine>, std::string>(ByteBufferView modelBytes);

/// Loads the module of `engine` now (once per process), unless it is loaded: the model process does so before the
/// limits of a load are set, so that the libraries are not charged to the model.
void loadEngineModule(std::string const& engine);

}    // namespace Ombrelix::ML

#define OMBRELIX_ENGINE_MODULE(maker)                                                                                  \
    extern "C" __attribute__((visibility("default"))) Ombrelix::ML::EngineMakerFunction* ombrelixEngineMaker() { return &(maker); }
