#include "sdk/core/DynamicLib.h"
#include "sdk/core/Platform.h"
#include "sdk/ml/Engine.h"
#include "sdk/ml/EngineModule.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

namespace Ombrelix::ML {
namespace {

/// An engine module beside this library, loaded on its first use and kept for the rest of the process.
class LazyEngineModule
{
public:
    explicit LazyEngineModule(std::string path) : m_path(std::move(path)) {}

    Utils::Expected<std::unique_ptr<Engine>, std::string> operator()(ByteBufferView modelBytes)
    {
        std::call_once(m_loaded, [this] {
            try
            {
                Platform::DynamicLib library(m_path, Platform::DynamicLib::Local, Platform::DynamicLib::Now);
                m_maker = library.loadSymbol<EngineMakerFunction*()>("ombrelixEngineMaker")();
                library.release();
            }
            catch (std::exception const& e)
            {
                m_loadError = e.what();
            }
        });
        if (!m_maker)
            return Utils::makeUnexpected("The ML engine cannot be loaded: " + m_loadError);
        return m_maker(modelBytes);
    }

private:
    std::string m_path;
    std::once_flag m_loaded;
    EngineMakerFunction* m_maker = nullptr;
    std::string m_loadError;
};

}    // namespace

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
        QString const folder = QFileInfo(QString::fromStdString(Platform::libraryPath("OmbrelixSdkMl"))).absolutePath();
        for (auto const& [engine, module] : {std::pair{"torch", "libOmbrelixMlTorch.so"}, std::pair{"onnx", "libOmbrelixMlOnnx.so"}})
        {
            QString const path = QDir(folder).filePath(module);
            if (QFileInfo(path).isFile())
            {
                auto lazy = std::make_shared<LazyEngineModule>(path.toStdString());
                built.add(engine, [lazy](ByteBufferView bytes) { return (*lazy)(bytes); });
            }
        }
        return built;
    }();
    return factory.engines().empty() ? nullptr : &factory;
}

}    // namespace Ombrelix::ML
