#include "sdk/ml/Engine.h"
#include "sdk/ml/EngineMakers.h"

namespace Ombrelix::ML {

std::vector<std::string> EngineFactory::engines() const
{
    std::vector<std::string> names;
    for (auto const& entry : m_makers)
        names.push_back(entry.first);
    return names;
}

Utils::Expected<std::unique_ptr<Engine>, std::string> EngineFactory::create(std::string const& engine, ByteBufferView modelBytes) const
{
    auto maker = m_makers.find(engine);
    if (maker == m_makers.end())
        return Utils::makeUnexpected(std::string("Unknown ML engine '" + engine + "'"));
    if (modelBytes.isEmpty())
        return Utils::makeUnexpected(std::string("The model file is empty"));
    return maker->second(modelBytes);
}

EngineFactory const* getCppEngineFactory()
{
    static EngineFactory const factory = [] {
        EngineFactory built;
        built.add("torch", &makeTorchEngine);
        built.add("onnx", &makeOnnxEngine);
        return built;
    }();
    return factory.engines().empty() ? nullptr : &factory;
}

}    // namespace Ombrelix::ML
