#include "ml/ModelStoreFile.h"
#include "ml/StoreCipher.h"

#include "sdk/core/Hashing.h"
#include "sdk/core/Log.h"
#include "sdk/core/Resource.h"
#include "sdk/ml/MachineLearningModel.h"
#include "sdk/ml/ModelConfig.h"
#include "utils/DadoruSettings.h"

#include <QFile>
#include <QFileInfo>

#include <fmt/format.h>

#include <map>
#include <mutex>

namespace Ombrelix::ModelsManager {
namespace {

/// Serves the deciphered files of stored models to the SDK by file name. Each name keeps the digest of the file
/// its bytes came from: a file downloaded again (another digest) replaces them, so no model is created from stale
/// bytes.
class ModelsManagerMLRepository : public Resource::Repository
{
public:
    ModelsManagerMLRepository() { Resource::addRepository(this); }
    ~ModelsManagerMLRepository() override { Resource::removeRepository(this); }

    std::string name() const override { return "ModelsManagerMLRepository"; }
    bool contains(std::string const& key) const override { return query(key).has_value(); }
    std::optional<ByteBuffer> query(std::string const& key) const override
    {
        std::lock_guard lock(m_mutex);
        for (auto const* files : {&m_modelFiles, &m_configFiles})
            if (auto found = files->find(key); found != files->end())
                return found->second.bytes;
        return std::nullopt;
    }

    void publishModel(std::string const& name, std::string digest, ByteBuffer bytes) { publish(m_modelFiles, name, std::move(digest), std::move(bytes)); }
    void publishConfig(std::string const& name, std::string digest, ByteBuffer bytes) { publish(m_configFiles, name, std::move(digest), std::move(bytes)); }

private:
    struct Entry
    {
        std::string digest;
        ByteBuffer bytes;
    };

    void publish(std::map<std::string, Entry>& files, std::string const& name, std::string digest, ByteBuffer bytes)
    {
        std::lock_guard lock(m_mutex);
        auto& entry = files[name];
        if (entry.digest != digest)
            entry = Entry{std::move(digest), std::move(bytes)};
    }

    mutable std::mutex m_mutex;
    std::map<std::string, Entry> m_modelFiles;
    std::map<std::string, Entry> m_configFiles;
};

ModelsManagerMLRepository& repository()
{
    static ModelsManagerMLRepository instance;
    return instance;
}

struct OpenedFile
{
    std::string digest;
    ByteBuffer bytes;
};

/// The file's contents as the SDK must see them (deciphered when the store has a key) with the digest of the file
/// as stored; none when it does not decipher or does not match the digest the store lists for it.
std::optional<OpenedFile> openStoredFile(QString const& path, std::string const& listedDigest, std::optional<StoreKey> const& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray const stored = file.readAll();
    ByteBufferView const view(stored.constData(), std::size_t(stored.size()));
    std::string digest = Hashing::sha256Hex(view);
    if (!listedDigest.empty() && digest != listedDigest)
        return std::nullopt;
    if (!key)
        return OpenedFile{std::move(digest), ByteBuffer(view)};
    auto plain = decipher(view, *key);
    if (!plain)
        return std::nullopt;
    return OpenedFile{std::move(digest), std::move(*plain)};
}

/// Why the configuration's "ModelFile" is not the record's model file, whose digest was checked: the model would
/// run another file (another model's network), and its own would never be opened. None when it is, or when the
/// configuration cannot be read (creating the model says why).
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
    // One creation at a time, so that the bytes published for a name are those its model is created from.
    static std::mutex creating;
    std::lock_guard lock(creating);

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
    auto config = openStoredFile(configPath, record.configSha256, key.key);
    if (!config)
    {
        Log::warn(logCategory, "Cannot create model: error when decrypting config file");
        return nullptr;
    }
    auto model = openStoredFile(modelPath, record.modelSha256, key.key);
    if (!model)
    {
        Log::warn(logCategory, "Cannot create model: error when decrypting model file");
        return nullptr;
    }
    if (auto other = otherModelFileNamed(config->bytes, record))
    {
        Log::warn(logCategory, "Cannot create model: {}", *other);
        return nullptr;
    }
    repository().publishConfig(record.configName, std::move(config->digest), std::move(config->bytes));
    repository().publishModel(record.modelFileName, std::move(model->digest), std::move(model->bytes));
    return ML::MachineLearningModel::create(record.configName, ML::PredictionOutput::AsConfigured, goOn);
}

}    // namespace Ombrelix::ModelsManager
