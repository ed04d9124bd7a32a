#include "sdk/ml/ModelConfig.h"

#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <stdexcept>

namespace Ombrelix::ML {
namespace {

/// A value of the configuration that is not of the type its key takes.
struct WrongType : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/// The node's value as `T`; a value of another kind fails naming `key` and what it must be.
template <class T>
T valueOf(YAML::Node const& node, std::string const& key, char const* expected)
{
    try
    {
        return node.as<T>();
    }
    catch (YAML::BadConversion const&)
    {
        throw WrongType(fmt::format("{} in the model configuration must be {}", key, expected));
    }
}

std::string quoted(std::string const& key) { return "\"" + key + "\""; }

std::string quoted(std::string const& key, std::string const& within) { return quoted(key) + " of " + quoted(within); }

void readCredits(YAML::Node const& node, std::string const& name, Properties& into)
{
    for (auto const& entry : node)
    {
        auto key = valueOf<std::string>(entry.first, "A key of " + quoted(name), "a text");
        if (entry.second.IsMap())
            readCredits(entry.second, key, *into.addSubProperties(key));
        else if (entry.second.IsSequence())
            into.setParam(key, valueOf<std::vector<std::string>>(entry.second, quoted(key, name), "a text, a list of texts or a mapping"));
        else
            into.setParam(key, valueOf<std::string>(entry.second, quoted(key, name), "a text, a list of texts or a mapping"));
    }
}

Utils::Expected<ModelConfig> read(YAML::Node const& root)
{
    if (!root.IsMap())
        return Utils::makeUnexpected(std::string("The model configuration is not a YAML mapping"));
    ModelConfig config;
    if (!root["Engine"] || !root["ModelFile"])
        return Utils::makeUnexpected(std::string("The model configuration needs \"Engine\" and \"ModelFile\""));
    config.engine = valueOf<std::string>(root["Engine"], quoted("Engine"), "a text");
    if (config.engine != "torch" && config.engine != "onnx")
        return Utils::makeUnexpected(fmt::format("Unknown ML engine '{}' in the model configuration", config.engine));
    config.modelFile = valueOf<std::string>(root["ModelFile"], quoted("ModelFile"), "a text");
    if (auto input = root["Input"])
    {
        if (!input.IsMap())
            return Utils::makeUnexpected(std::string("\"Input\" in the model configuration must be a mapping of \"Shift\" and \"Scale\""));
        if (auto shift = input["Shift"])
            config.inputShift = valueOf<double>(shift, quoted("Shift", "Input"), "a number");
        if (auto scale = input["Scale"])
            config.inputScale = valueOf<double>(scale, quoted("Scale", "Input"), "a number");
    }
    if (auto patch = root["PatchSize"])
    {
        std::string const patchSizeRule = "\"PatchSize\" must be three positive sizes (x, y, z)";
        std::vector<int> size;
        try
        {
            size = patch.as<std::vector<int>>();
        }
        catch (YAML::BadConversion const&)
        {
            return Utils::makeUnexpected(patchSizeRule);
        }
        if (size.size() != 3 || size[0] < 1 || size[1] < 1 || size[2] < 1)
            return Utils::makeUnexpected(patchSizeRule);
        config.patchSize = std::array<int, 3>{size[0], size[1], size[2]};
    }
    if (auto names = root["Names"])
    {
        if (!names.IsMap())
            return Utils::makeUnexpected(std::string("\"Names\" in the model configuration must be a mapping of names to lists of texts"));
        for (auto const& entry : names)
        {
            auto name = valueOf<std::string>(entry.first, "A key of \"Names\"", "a text");
            config.names[name] = valueOf<std::vector<std::string>>(entry.second, quoted(name, "Names"), "a list of texts");
        }
    }
    if (config.names.count("Prediction") == 0 || config.names["Prediction"].empty())
        return Utils::makeUnexpected(std::string("The model configuration has no \"Prediction\" names"));
    if (auto credits = root["Credits"])
    {
        if (!credits.IsMap())
            return Utils::makeUnexpected(std::string("\"Credits\" in the model configuration must be a mapping"));
        readCredits(credits, "Credits", config.credits);
    }
    return config;
}

}    // namespace

Utils::Expected<ModelConfig> ModelConfig::parse(ByteBufferView text)
{
    try
    {
        return read(YAML::Load(std::string(reinterpret_cast<char const*>(text.data()), text.size())));
    }
    catch (WrongType const& e)
    {
        return Utils::makeUnexpected(std::string(e.what()));
    }
    catch (YAML::Exception const& e)
    {
        return Utils::makeUnexpected("The model configuration cannot be read: " + e.msg);
    }
}

}    // namespace Ombrelix::ML
