#include "sdk/core/DynamicLib.h"
#include "sdk/core/Platform.h"
#include "sdk/ml/Engine.h"
#include "sdk/ml/EngineModule.h"
#include "sdk/ml/ModelProcess.h"

#include <QDir>
#include <QFileInfo>

#include <map>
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
        load();
        if (!m_maker)
            return Utils::makeUnexpected("The ML engine cannot be loaded: " + m_loadError);
        return m_maker(modelBytes);
    }

    void load()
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
    }

private:
    std::string m_path;
    std::once_flag m_loaded;
    EngineMakerFunction* m_maker = nullptr;
    std::string m_loadError;
};

/// The engine modules beside this library, by engine name.
std::map<std::string, std::shared_ptr<LazyEngineModule>> const& engineModuleFiles()
{
    static auto const modules = [] {
        std::map<std::string, std::shared_ptr<LazyEngineModule>> found;
        QString const folder = QFileInfo(QString::fromStdString(Platform::libraryPath("OmbrelixSdkMl"))).absolutePath();
        for (auto const& [engine, module] : {std::pair{"torch", "libOmbrelixMlTorch.so"}, std::pair{"onnx", "libOmbrelixMlOnnx.so"}})
            if (QString const path = QDir(folder).filePath(module); QFileInfo(path).isFile())
                found[engine] = std::make_shared<LazyEngineModule>(path.toStdString());
        return found;
    }();
    return modules;
}

}    // namespace

void loadEngineModule(std::string const& engine)
{
    if (auto const found = engineModuleFiles().find(engine); found != engineModuleFiles().end())
        found->second->load();
}

std::vector<std::string> EngineFactory::engines() const
{
    std::vector<std::string> names;
    for (auto const& entry : m_makers)
        names.push_back(entry.first);
    return names;
}

Utils::Expected<std::unique_ptr<Engine>, std::string> EngineFactory::create(std::string const& engine, ByteBufferView modelBytes, LoadWatch const& watch) const
{
    auto maker = m_makers.find(engine);
    if (maker == m_makers.end())
        return Utils::makeUnexpected(std::string("Unknown ML engine '" + engine + "'"));
    if (modelBytes.isEmpty())
        return Utils::makeUnexpected(std::string("The model file is empty"));
    return maker->second(modelBytes, watch);
}

EngineFactory const* engineModules()
{
    static EngineFactory const factory = [] {
        EngineFactory built;
        for (auto const& [engine, lazy] : engineModuleFiles())
            built.add(engine, [lazy = lazy](ByteBufferView bytes, LoadWatch const&) { return (*lazy)(bytes); });
        return built;
    }();
    return factory.engines().empty() ? nullptr : &factory;
}

EngineFactory const* getCppEngineFactory()
{
    static EngineFactory const factory = [] {
        EngineFactory built;
        if (EngineFactory const* modules = engineModules())
            for (std::string const& engine : modules->engines())
                built.add(engine, [engine](ByteBufferView bytes, LoadWatch const& watch) { return loadInModelProcess(engine, bytes, watch); });
        return built;
    }();
    return factory.engines().empty() ? nullptr : &factory;
}

}    // namespace Ombrelix::ML
