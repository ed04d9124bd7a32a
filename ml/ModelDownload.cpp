#include "ml/FileGuard.h"
#include "ml/ModelStoreFile.h"
#include "ml/StoreCipher.h"

#include "files/ExclusiveTemporaryFile.h"
#include "network/FileDownload.h"
#include "network/Request.h"
#include "sdk/core/FolderHandle.h"
#include "sdk/core/Hashing.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"
#include "sdk/net/TransferPolicy.h"
#include "utils/DadoruSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fmt/format.h>

namespace Ombrelix {

Utils::FileGuard::~FileGuard()
{
    if (m_file)
        QFile::remove(QString::fromStdString(m_file->string()));
}

Filesystem::Path const& Utils::FileGuard::file() const
{
    static Filesystem::Path const none;
    return m_file ? *m_file : none;
}

namespace ModelsManager {
namespace {

/// A catalogue is a list of small records; anything much larger is not one.
constexpr std::size_t maximumCatalogueBytes = 8u << 20;

/// The most a model file may have on the wire: the size the catalogue lists (in rounded kilobytes, of the model as
/// it is before it was enciphered for serving) and a margin that covers the rounding and the cipher's few bytes.
std::uint64_t maximumModelBytes(ModelInfo const& record)
{
    std::uint64_t const listed = std::uint64_t(std::max(record.sizeKB, 0)) * 1024;
    return listed + listed / 4 + (std::uint64_t(1) << 20);
}

std::string configuredModelServer()
{
    std::string base = String::trim(DadoruSettings().m_modelsDownloadUrl.value());
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

/// The model server's address from the settings: https, or plain http to a loopback host.
Utils::Expected<std::string> modelServer()
{
    std::string const base = configuredModelServer();
    if (base.empty())
        return Utils::makeUnexpected(std::string("no model server configured"));
    Filesystem::Url const url(base);
    if (!url.isValid() || !(url.scheme() == "https" || (url.scheme() == "http" && Network::isLoopbackHost(url.host()))))
        return Utils::makeUnexpected(std::string("The model server must be an https address"));
    return base;
}

Filesystem::Url fileUrl(std::string const& base, std::string const& name) { return Filesystem::Url(base + "/" + Filesystem::Url::percentEncoded(name)); }

ByteBufferView viewOf(std::vector<std::uint8_t> const& bytes) { return ByteBufferView(bytes.data(), bytes.size()); }

std::string statusText(Network::HttpStatus status) { return fmt::format("{} ({})", Network::messageFromHttpStatus(status), int(status)); }

/// Why a transfer gave no file: cancelled, refused (too large, not saved), no answer (the server unreachable), or the
/// server's status. A failed transfer carries a stand-in status that no server sent.
std::string transferFailureText(Network::Response const& response)
{
    if (response.failure == Network::TransferFailure::Cancelled)
        return "the download was cancelled";
    if (!response.refusal.empty())
        return response.refusal;
    if (response.failure != Network::TransferFailure::None)
        return Network::transferFailureText(response.failure);
    return statusText(response.status);
}

/// Whether served bytes are what the catalogue promised: the listed digest when it lists one, and deciphering under
/// the store key when there is one.
bool isIntact(ByteBufferView body, std::string const& digest, std::optional<StoreKey> const& key)
{
    return (digest.empty() || Hashing::sha256Hex(body) == digest) && (!key || decipher(body, *key).has_value());
}

/// The model file is held to its SHA-256 digest where the catalogue lists one, else to its "model_hash".
bool isIntactModel(ByteBufferView body, ModelInfo const& record, std::optional<StoreKey> const& key)
{
    if (!record.modelSha256.empty())
        return isIntact(body, record.modelSha256, key);
    return modelHashOf(body, key) == record.hash;
}

/// Whether the downloaded file holds the model the record lists; none when the file cannot be read back. The file is
/// mapped, not read into memory of its own.
std::optional<bool> isIntactModelFile(std::string const& path, ModelInfo const& record, std::optional<StoreKey> const& key)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    if (file.size() == 0)
        return isIntactModel({}, record, key);
    uchar const* bytes = file.map(0, file.size());
    if (!bytes)
        return std::nullopt;
    return isIntactModel(ByteBufferView(bytes, std::size_t(file.size())), record, key);
}

/// Puts the downloaded files in place of a model's old ones and commits the store, by name in the models folder's
/// handle: a link planted under a model's name is refused, never written through (a rename by path would not
/// replace a dangling one and fall back to copying through it). The old files are kept aside until the store lists
/// the record and come back when anything fails.
struct Placement
{
    std::string temporary;
    std::string final;
    std::string renameError;
};

std::optional<std::string> install(ModelInfo const& record, Filesystem::FolderHandle const& folder, std::vector<Placement> const& placements)
{
    using EntryType = Filesystem::FolderHandle::EntryType;
    std::vector<std::pair<std::string, std::string>> keptAside;    // final, kept copy
    std::vector<std::string> placed;
    auto revert = [&] {
        for (auto const& name : placed)
            (void)folder.removeEntry(name);
        for (auto const& [final, kept] : keptAside)
            (void)folder.renameEntry(kept, final);
    };
    for (auto const& [temporary, final, renameError] : placements)
    {
        EntryType const standing = folder.entryType(final);
        if (standing == EntryType::Link || standing == EntryType::Folder)
        {
            revert();
            return fmt::format("Could not replace {}: it is a {}", folder.pathOf(final), standing == EntryType::Link ? "link" : "folder");
        }
        if (standing != EntryType::None)
        {
            std::string const kept = final + ".old";
            if (!folder.renameEntry(final, kept))
            {
                revert();
                return "Could not replace " + folder.pathOf(final);
            }
            keptAside.emplace_back(final, kept);
        }
        if (!folder.renameEntry(temporary, final))
        {
            revert();
            return renameError;
        }
        placed.push_back(final);
    }
    if (!addModelToJsonFile(record, Filesystem::Path(folder.pathThroughHandle())))
    {
        revert();
        return std::string("Could not add model to ai_models.json, changes are reverted.");
    }
    for (auto const& entry : keptAside)
        (void)folder.removeEntry(entry.second);
    return std::nullopt;
}

std::string fileNameOf(std::string const& path) { return Filesystem::Path(path).filename(); }

}    // namespace

bool hasModelServer()
{
    return !configuredModelServer().empty();
}

Utils::Expected<std::vector<ModelInfo>, std::string> listRemoteModels(Progress* progress)
{
    auto base = modelServer();
    if (!base)
        return Utils::makeUnexpected(base.error());
    std::string const cancelled = "Fetching the list of available models was cancelled";
    auto task = progress ? progress->addBusyIndicator("Updating available models...") : nullptr;
    auto response = Network::blockingGetRequest(Filesystem::Url(*base + "/ai_models.json"), task.get(), Network::BodyLimit::Listing, maximumCatalogueBytes);
    if (response.failure == Network::TransferFailure::Cancelled)
        return Utils::makeUnexpected(cancelled);
    if (!Network::isSuccessStatus(response.status))
    {
        // A catalogue refused as it arrived (too large, cut short) was no server error: its refusal says what it was.
        std::string message = "Fetching the list of available models failed with: " + transferFailureText(response);
        Log::error(logCategory, "{}", message);
        return Utils::makeUnexpected(message);
    }

    std::string const publicKey = DadoruSettings().m_modelsCatalogPublicKey.value();
    if (!publicKey.empty())
    {
        auto signature = Network::blockingGetRequest(Filesystem::Url(*base + "/ai_models.json.sig"), task.get());
        if (signature.failure == Network::TransferFailure::Cancelled)
            return Utils::makeUnexpected(cancelled);
        if (!Network::isSuccessStatus(signature.status) || !isValidSignature(viewOf(response.body), viewOf(signature.body), publicKey))
        {
            Log::error(logCategory, "The list of available models is not signed by the model server's key");
            return Utils::makeUnexpected(std::string("The list of available models is not signed by the model server's key"));
        }
    }

    std::vector<ModelInfo> models;
    try
    {
        models = parseModelsJson(parseOutsideJson(std::string_view(reinterpret_cast<char const*>(response.body.data()), response.body.size())));
    }
    catch (nlohmann::json::exception const& e)
    {
        // A catalogue cut short or damaged on its way is an error, not a server without models.
        std::string message = std::string("Parsing of ai_models.json failed: ") + e.what();
        Log::error(logCategory, "{}", message);
        return Utils::makeUnexpected(message);
    }
    if (models.empty())
        return Utils::makeUnexpected(std::string("Downloaded ai_models.json is invalid"));
    return models;
}

std::optional<std::string> downloadModel(ModelInfo const& record, Filesystem::Path const& folderPath, Progress* progress)
{
    if (!record.isValid() || !isModelFileName(record.configName) || !isModelFileName(record.modelFileName) || record.configName == record.modelFileName)
        return std::string("Model info is invalid!");
    auto base = modelServer();
    if (!base)
        return base.error();
    QString const folder = QString::fromStdString(folderPath.string());
    QFileInfo const folderInfo(folder);
    if (!folderInfo.isDir() && (folderInfo.exists() || !QDir().mkdir(folder)))
        return "Could not create Directory at " + folderPath.string();
    if (!QFileInfo(folder).isWritable())
        return std::string("Destination directory is not writable");
    auto const key = configuredStoreKey();
    if (key.error)
        return *key.error;
    // Every file of the store is reached through this handle, so that the folder swapped for a link meanwhile is not
    // written through either.
    auto handle = Filesystem::FolderHandle::open(folder.toStdString());
    if (!handle)
        return handle.error();
    std::string const through = handle->pathThroughHandle();

    QString const configPath = folder + "/" + QString::fromStdString(record.configName);
    QString const modelPath = folder + "/" + QString::fromStdString(record.modelFileName);

    auto task = progress ? progress->addBusyIndicator(fmt::format("Downloading {} config file...", record.modelName)) : nullptr;
    // A progress cancelled before (the user stopped a run of several downloads) starts no transfer.
    if (task && task->wasCanceled())
        return std::string("Could not download model config file: the download was cancelled");
    auto config = Network::blockingGetRequest(fileUrl(*base, record.configName), task.get());
    if (!Network::isSuccessStatus(config.status))
        return "Could not download model config file: " + transferFailureText(config);
    if (!isIntact(viewOf(config.body), record.configSha256, key.key))
        return std::string("Could not download model config file: file is corrupt (hash check failed)");
    // Under a fresh name of its own, created exclusively: nothing planted in the folder is written through.
    auto configFile = IO::ExclusiveTemporaryFile::createIn(through, "." + record.configName + ".temp");
    if (!configFile || !configFile->write(config.body.data(), config.body.size()))
        return fmt::format("Could not save model config file to {}.", configPath.toStdString());
    QString const configTemporary = QString::fromStdString(configFile->keep());
    Utils::FileGuard configGuard(Filesystem::Path(configTemporary.toStdString()));
    config.body = {};

    task.reset();
    task = progress ? progress->addBusyIndicator(fmt::format("Downloading {} model file...", record.modelName)) : nullptr;
    if (task && task->wasCanceled())
        return std::string("Could not download model file: the download was cancelled");
    // Written to the models folder as it arrives, and no larger than the catalogue lets it be.
    Network::FileDownload model = Network::blockingDownload(
        fileUrl(*base, record.modelFileName), nullptr,
        Network::DownloadTarget{through, "." + record.modelFileName + ".temp", maximumModelBytes(record)}, task.get());
    task.reset();
    if (!model.file)
        return "Could not download model file: " + transferFailureText(model.response);
    std::optional<bool> const intact = isIntactModelFile(model.file->path(), record, key.key);
    if (!intact)
        return fmt::format("Could not save model file to {}.", modelPath.toStdString());
    if (!*intact)
        return std::string("Could not download model file: file is corrupt (hash check failed)");
    QString const modelTemporary = QString::fromStdString(model.file->keep());
    Utils::FileGuard modelGuard(Filesystem::Path(modelTemporary.toStdString()));

    return install(record, *handle,
                   {{fileNameOf(modelTemporary.toStdString()), record.modelFileName, "Error renaming temporary model file"},
                    {fileNameOf(configTemporary.toStdString()), record.configName, "Error renaming temporary config file"}});
}

}    // namespace ModelsManager
}    // namespace Ombrelix
