#include "sdk/ml/ModelConfig.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

namespace Ombrelix::ML {
namespace {

void readCredits(YAML::Node const& node, Properties& into)
{
    for (auto const& entry : node)
    {
        auto key = entry.first.as<std::string>();
        if (entry.second.IsMap())
            readCredits(entry.second, *into.addSubProperties(key));
        else if (entry.second.IsSequence())
            into.setParam(key, entry.second.as<std::vector<std::string>>());
        else
            into.setParam(key, entry.second.as<std::string>());
    }
}

Utils::Expected<ModelConfig> read(YAML::Node const& root)
{
    if (!root.IsMap())
        return Utils::makeUnexpected(std::string("The model configuration is not a YAML mapping"));
    ModelConfig config;
    if (!root["Engine"] || !root["ModelFile"])
        return Utils::makeUnexpected(std::string("The model configuration needs \"Engine\" and \"ModelFile\""));
    config.engine = root["Engine"].as<std::string>();
    if (config.engine != "torch" && config.engine != "onnx")
        return Utils::makeUnexpected(fmt::format("Unknown ML engine '{}' in the model configuration", config.engine));
    config.modelFile = root["ModelFile"].as<std::string>();
    if (auto input = root["Input"])
    {
        config.inputShift = input["Shift"].as<double>(0.0);
        config.inputScale = input["Scale"].as<double>(1.0);
    }
    if (auto patch = root["PatchSize"])
    {
        auto size = patch.as<std::vector<int>>();
        if (size.size() != 3 || size[0] < 1 || size[1] < 1 || size[2] < 1)
            return Utils::makeUnexpected(std::string("\"PatchSize\" must be three positive sizes (x, y, z)"));
        config.patchSize = std::array<int, 3>{size[0], size[1], size[2]};
    }
    if (auto names = root["Names"])
        for (auto const& entry : names)
            config.names[entry.first.as<std::string>()] = entry.second.as<std::vector<std::string>>();
    if (config.names.count("Prediction") == 0 || config.names["Prediction"].empty())
        return Utils::makeUnexpected(std::string("The model configuration has no \"Prediction\" names"));
    if (auto credits = root["Credits"])
        readCredits(credits, config.credits);
    return config;
}

}    // namespace

Utils::Expected<ModelConfig> ModelConfig::parse(ByteBufferView text)
{
    try
    {
        return read(YAML::Load(std::string(reinterpret_cast<char const*>(text.data()), text.size())));
    }
    catch (YAML::Exception const& e)
    {
        return Utils::makeUnexpected("The model configuration cannot be read: " + e.msg);
    }
}

}    // namespace Ombrelix::ML
