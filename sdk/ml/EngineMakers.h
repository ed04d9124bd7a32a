#pragma once

// Entry points of the engine back ends; each lives in its own source file so that libtorch and OpenCV headers
// stay out of everything else.

#include "sdk/ml/Engine.h"

namespace Ombrelix::ML {

Utils::Expected<std::unique_ptr<Engine>, std::string> makeTorchEngine(ByteBufferView modelBytes);
Utils::Expected<std::unique_ptr<Engine>, std::string> makeOnnxEngine(ByteBufferView modelBytes);

}    // namespace Ombrelix::ML
