#pragma once

// A model server written in the test, on 127.0.0.1 over plain http: the catalogue of the models published on it and
// their files as they are (no store key, no signature), and any answer a case puts in place of one of them.

#include "ml/ModelsManager.h"
#include "network/Request.h"
#include "sdk/core/Hashing.h"
#include "tests/network/LoopbackResponder.h"
#include "utils/DadoruSettings.h"

#include <QFile>
#include <QString>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string>

namespace Ombrelix::TestSupport {

/// Runs `work` on a thread of its own with a request handle, as the application sends requests: never from the GUI
/// thread.
template <class Work>
auto offTheGuiThread(Work work)
{
    return std::async(std::launch::async, [&work] {
               Network::ThreadManagerScope const requests;
               return work();
           })
        .get();
}

class CatalogueResponder
{
public:
    CatalogueResponder() : m_responder([this](Testing::HttpExchange const& exchange) { return answer(exchange); }) {}

    /// Lists a model named `name` whose files are "<stem>.pt" (holding `modelBytes`) and "<stem>-config.yaml", serves
    /// both, and returns its catalogue record.
    ModelsManager::ModelInfo publish(std::string const& name, std::string const& stem, std::string const& modelBytes)
    {
        ModelsManager::ModelInfo record;
        record.modelName = name;
        record.modelFileName = stem + ".pt";
        record.configName = stem + "-config.yaml";
        record.versionMajor = 1;
        record.sizeKB = int(std::max<std::size_t>(1, (modelBytes.size() + 1023) / 1024));
        record.hash = Hashing::murmur64(ByteBufferView(modelBytes));
        std::lock_guard lock(m_mutex);
        m_files["/" + record.modelFileName] = modelBytes;
        m_files["/" + record.configName] = "Engine: torch\nModelFile: " + record.modelFileName + "\nNames:\n  Prediction: [liver]\n";
        m_catalogue["models"].push_back(nlohmann::json::parse(record.toJson()));
        m_files["/ai_models.json"] = m_catalogue.dump(4);
        return record;
    }

    /// Answers requests for `path` ("/ai_models.json", "/toy.pt") with `reply` from now on.
    void replace(std::string const& path, Testing::HttpReply reply)
    {
        std::lock_guard lock(m_mutex);
        m_replies[path] = std::move(reply);
    }

    std::string catalogueText() const
    {
        std::lock_guard lock(m_mutex);
        return m_catalogue.dump(4);
    }

    std::string url() const { return m_responder.url(); }

    static bool fileHolds(QString const& path, std::string const& bytes)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) && file.readAll().toStdString() == bytes;
    }

    /// Makes this the model server of the settings, without a store key or a catalogue signature.
    void serveTheSettings() const
    {
        unsetenv("OMBRELIX_MODELS_KEY");
        DadoruSettings settings;
        settings.m_modelsDownloadUrl.setValue(url());
        settings.m_modelsKeyFile.setValue("");
        settings.m_modelsCatalogPublicKey.setValue("");
    }

private:
    Testing::HttpReply answer(Testing::HttpExchange const& exchange) const
    {
        std::lock_guard lock(m_mutex);
        if (auto replaced = m_replies.find(exchange.target); replaced != m_replies.end())
            return replaced->second;
        auto file = m_files.find(exchange.target);
        if (file == m_files.end())
            return Testing::HttpReply::text(404, "");
        Testing::HttpReply reply;
        reply.headers = {{"Content-Type", exchange.target == "/ai_models.json" ? "application/json" : "application/octet-stream"}};
        reply.body = file->second;
        return reply;
    }

    mutable std::mutex m_mutex;
    nlohmann::json m_catalogue = {{"version", 1}, {"models", nlohmann::json::array()}};
    std::map<std::string, std::string> m_files;
    std::map<std::string, Testing::HttpReply> m_replies;
    Testing::LoopbackResponder m_responder;
};

}    // namespace Ombrelix::TestSupport
