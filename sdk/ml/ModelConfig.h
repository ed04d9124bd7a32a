#pragma once

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Properties.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::ML {

/// A model's configuration file (".yaml" or ".configtxt", both YAML; format in docs/ml-model-config.md).
struct ModelConfig
{
    /// "torch" or "onnx".
    std::string engine;
    /// The model file: beside the configuration file, or a resource name for models from a repository.
    std::string modelFile;
    /// Input intensities become (value + inputShift) * inputScale.
    double inputShift = 0.0;
    double inputScale = 1.0;
    /// x, y, z size of the tiles the volume is cut into; none: the whole volume at once.
    std::optional<std::array<int, 3>> patchSize;
    /// Name lists; "Prediction" names the output labels in output order (channel i+1 is the i-th name).
    std::map<std::string, std::vector<std::string>> names;
    /// Authors, licence, links.
    Properties credits{"Credits"};

    std::vector<std::string> const& predictionNames() const { return names.at("Prediction"); }

    static Utils::Expected<ModelConfig> parse(ByteBufferView text);
};

}    // namespace Ombrelix::ML
