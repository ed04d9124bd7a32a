#pragma once

// The store file "ai_models.json" and its entries, shared by the store, the catalogue and downloads.

#include "ml/ModelsManager.h"

namespace Ombrelix::ModelsManager {

inline constexpr char const* logCategory = "ModelsManager";
inline constexpr char const* storeFileName = "ai_models.json";
inline constexpr char const* oldIndexFileName = "models.json";

ModelInfo jsonObjectToModelInfo(nlohmann::json const& entry);
nlohmann::json modelInfoToJsonObject(ModelInfo const& record);
/// The valid entries of the object's "models"; throws the JSON library's error when there is no such member.
std::vector<ModelInfo> parseModelsJson(nlohmann::json const& object);

/// Whether a name from outside may become a file name in the models folder: [A-Za-z0-9._-], no leading dot.
bool isPlainFileName(std::string const& name);

/// The store file text of an object (keys sorted, 4-space indent, UTF-8, no final newline).
std::string storeText(nlohmann::json const& object);
/// Replaces the store file atomically; the reason on failure.
std::optional<std::string> writeStoreFile(Filesystem::Path const& folder, nlohmann::json const& object);

/// Adds a downloaded record to the store: an entry naming the same model or configuration file is replaced in
/// place (its files are the ones just replaced), otherwise the record is appended. True when the store now
/// lists it.
bool addModelToJsonFile(ModelInfo const& record, Filesystem::Path const& folder);

}    // namespace Ombrelix::ModelsManager
