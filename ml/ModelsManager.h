#pragma once

#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix {
class Progress;
namespace ML {
class MachineLearningModel;
}
}    // namespace Ombrelix

/// The local store of ML models ("ai_models.json" and the model files in the models folder), the model server's
/// catalogue and downloads, and models created from the store.
namespace Ombrelix::ModelsManager {

/// One model of the store or of the catalogue.
struct ModelInfo
{
    std::string configName;
    std::string modelName;
    std::string modelFileName;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionPatch = 0;
    int sizeKB = 0;
    /// `Hashing::murmur64` of the deciphered model file; a download is checked against it where the catalogue lists
    /// no SHA-256 digest of the model file.
    std::uint64_t hash = 0;
    /// SHA-256 of the model and configuration files as served (hexadecimal), where the catalogue lists them.
    std::string modelSha256;
    std::string configSha256;
    std::optional<nlohmann::json> acknowledgments;

    bool isValid() const;
    bool isEmpty() const;
    /// A higher version of the same build (names, size and hash equal).
    bool isUpdate(ModelInfo const& other) const;
    /// Digests and acknowledgments are not compared.
    bool operator==(ModelInfo const& other) const;
    bool operator!=(ModelInfo const& other) const { return !(*this == other); }

    /// The store entry as compact JSON text.
    std::string toJson() const;
    /// Reads an entry made by toJson; throws the JSON library's error on text that is not JSON.
    static ModelInfo fromJson(std::string const& text);
};

using ModelInfoOrError = Utils::Expected<ModelInfo, std::string>;

/// The store's entries, migrating an old "models.json" first: records by name, then errors for entries whose files
/// are missing, by text.
std::vector<ModelInfoOrError> listLocalModels(Filesystem::Path const& folder, Progress* progress);
/// 0 for an old "models.json", else the store file's "version"; none when it cannot be told.
std::optional<int> modelsJsonVersion(Filesystem::Path const& folder);
/// Moves the entries of an old "models.json" into the store file; true when it did.
bool updateModelsJsonToLatest(Filesystem::Path const& folder, Progress* progress);

/// Whether a model server is set (the setting modelsDownloadUrl); without one there is no catalogue.
bool hasModelServer();
/// The model server's catalogue (the server is the setting modelsDownloadUrl); an error for a catalogue that cannot
/// be read (cut short, damaged) and for a cancelled fetch, each saying so.
Utils::Expected<std::vector<ModelInfo>, std::string> listRemoteModels(Progress* progress);
/// Downloads and verifies both files of a catalogue record and adds it to the store; the error, or none. The model
/// file goes to the models folder as it arrives and may not be much larger than the size the record lists.
std::optional<std::string> downloadModel(ModelInfo const& record, Filesystem::Path const& folder, Progress* progress);

/// The model of a store record, created from its files in the models folder (the setting modelsLocalDir); null
/// on every failure, after a log line. `goOn` is asked every tenth of a second while the model process loads the
/// model; false stops the load.
std::unique_ptr<ML::MachineLearningModel> createModel(ModelInfo const& record, std::function<bool()> const& goOn = {});

}    // namespace Ombrelix::ModelsManager
