#pragma once

// The store file "ai_models.json" and its entries, shared by the store, the catalogue and downloads.

#include "ml/ModelsManager.h"

namespace Ombrelix::ModelsManager {

inline constexpr char const* logCategory = "ModelsManager";
inline constexpr char const* storeFileName = "ai_models.json";
inline constexpr char const* oldIndexFileName = "models.json";

/// The deepest nesting of arrays and objects a store file or catalogue may have: its acknowledgments hold a few
/// levels of credits.
inline constexpr int maximumJsonDepth = 64;

/// Parses a store file, catalogue or record text, which come from outside. Copying, comparing and printing a JSON
/// value recurses once per level, so a text nested deeper than maximumJsonDepth (a few hundred kilobytes of brackets
/// would overflow the stack) is refused like a text that is not JSON: with the JSON library's parse error, which
/// says so.
nlohmann::json parseOutsideJson(std::string_view text);

ModelInfo jsonObjectToModelInfo(nlohmann::json const& entry);
nlohmann::json modelInfoToJsonObject(ModelInfo const& record);
/// The valid entries of the object's "models"; throws the JSON library's error when there is no such member.
std::vector<ModelInfo> parseModelsJson(nlohmann::json const& object);

/// Whether a name from outside may name a model's file in the models folder: [A-Za-z0-9._-], no leading dot, and
/// none of the names the store keeps for itself (its index files, and what ends in ".old" or ".temp").
bool isModelFileName(std::string const& name);

/// Why a file of a model is not there to be read: "does not exist", or "is a folder" (or "is not a regular file")
/// when something else stands in its place.
std::string missingFileReason(Filesystem::Path const& path);

/// The store file text of an object (keys sorted, 4-space indent, UTF-8, no final newline).
std::string storeText(nlohmann::json const& object);
/// Replaces the store file atomically; the reason on failure.
std::optional<std::string> writeStoreFile(Filesystem::Path const& folder, nlohmann::json const& object);

/// Adds a downloaded record to the store: an entry naming the same model or configuration file is replaced in
/// place (its files are the ones just replaced), otherwise the record is appended. True when the store now
/// lists it.
bool addModelToJsonFile(ModelInfo const& record, Filesystem::Path const& folder);

}    // namespace Ombrelix::ModelsManager
