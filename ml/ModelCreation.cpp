#include "ml/ModelStoreFile.h"
#include "ml/StoreCipher.h"

#include "sdk/core/Hashing.h"
#include "sdk/core/Log.h"
#include "sdk/ml/MachineLearningModel.h"
#include "sdk/ml/ModelConfig.h"
#include "sdk/ml/ModelProcess.h"
#include "utils/DadoruSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fmt/format.h>

namespace Ombrelix::ModelsManager {
namespace {

/// The configuration file's contents as the SDK must see them (deciphered when the store has a key); none when it
/// does not decipher or does not match the digest the store lists for it. A configuration is a few kilobytes; the
/// model file is the model process's to read (`ML::StoredModelFile`).
std::optional<ByteBuffer> openStoredConfig(QString const& path, std::string const& listedDigest, std::optional<StoreKey> const& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray const stored = file.readAll();
    ByteBufferView const view(stored.constData(), std::size_t(stored.size()));
    if (!listedDigest.empty() && Hashing::sha256Hex(view) != listedDigest)
        return std::nullopt;
    if (!key)
        return ByteBuffer(view);
    return decipher(view, *key);
}

/// Why the configuration's "ModelFile" is not the record's model file, whose digest the model process checks: the
/// model would run another file (another model's network), and its own would never be opened. None when it is, or
/// when the configuration cannot be read (creating the model says why).
std::optional<std::string> otherModelFileNamed(ByteBufferView configText, ModelInfo const& record)
{
    auto config = ML::ModelConfig::parse(configText);
    if (!config || config->modelFile == record.modelFileName)
        return std::nullopt;
    return fmt::format("the configuration file {} names the model file {}, not the model's own {}", record.configName, config->modelFile, record.modelFileName);
}

}    // namespace

std::unique_ptr<ML::MachineLearningModel> createModel(ModelInfo const& record, std::function<bool()> const& goOn)
{
    QString const folder = QString::fromStdString(DadoruSettings().m_modelsLocalDir.value());
    if (!QFileInfo(folder).isDir())
    {
        Log::warn(logCategory, "Cannot create model: models path does not exist or is not a directory.");
        return nullptr;
    }
    if (!record.isValid() || !isModelFileName(record.configName) || !isModelFileName(record.modelFileName))
    {
        Log::error(logCategory, "Model info is invalid!");
        return nullptr;
    }
    QString const configPath = folder + "/" + QString::fromStdString(record.configName);
    QString const modelPath = folder + "/" + QString::fromStdString(record.modelFileName);
    if (!QFileInfo(configPath).isFile())
    {
        Log::warn(logCategory, "Cannot create model: model configuration file {} {}.", configPath.toStdString(),
                  missingFileReason(Filesystem::Path(configPath.toStdString())));
        return nullptr;
    }
    if (!QFileInfo(modelPath).isFile())
    {
        Log::warn(logCategory, "Cannot create model: model file {} {}.", modelPath.toStdString(), missingFileReason(Filesystem::Path(modelPath.toStdString())));
        return nullptr;
    }
    auto const key = configuredStoreKey();
    if (key.error)
    {
        Log::warn(logCategory, "Cannot create model: {}", *key.error);
        return nullptr;
    }
    auto config = openStoredConfig(configPath, record.configSha256, key.key);
    if (!config)
    {
        Log::warn(logCategory, "Cannot create model: error when decrypting config file");
        return nullptr;
    }
    if (auto other = otherModelFileNamed(*config, record))
    {
        Log::warn(logCategory, "Cannot create model: {}", *other);
        return nullptr;
    }
    // The model process reads the model file, checks its digest and deciphers it: this process never holds it.
    ML::StoredModelFile model{QDir::cleanPath(QFileInfo(modelPath).absoluteFilePath()).toStdString(), record.modelSha256, key.key};
    return ML::MachineLearningModel::createStored(record.configName, *config, std::move(model), goOn);
}

}    // namespace Ombrelix::ModelsManager
