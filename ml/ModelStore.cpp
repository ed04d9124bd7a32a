/*
 * Reads, migrates and rewrites the JSON index of a models folder. Listing first asks for the index
 * version, converts an old index if need be, then parses the entries and turns those with absent
 * files into error texts. Migration and adding a record share one path: read the present store,
 * put entries into its list, write the whole file back. No state is kept between calls, so each
 * starts from what is on disk, and failures are logged and come back as none, false or an empty
 * list.
 */
#include "ml/ModelStoreFile.h"
#include "ml/StoreCipher.h"

#include "sdk/core/Hashing.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"

#include <QFileInfo>
#include <QFile>

#include <fmt/format.h>

#include <algorithm>

namespace Ombrelix::ModelsManager {
namespace {

QString pathIn(Filesystem::Path const& folder, std::string const& name) { return QString::fromStdString((folder / name).string()); }

// A link to a regular file counts as well; a folder of that name does not.
bool folderContains(Filesystem::Path const& folder, std::string const& name) { return QFileInfo(pathIn(folder, name)).isFile(); }

// None means that the file could not be opened. An empty file is still a value, and where JSON is
// expected it fails later, in the parser.
std::optional<QByteArray> readFile(QString const& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Wraps the array's pointer and size, so the array has to stay alive and unchanged while the view
// is in use.
ByteBufferView viewOf(QByteArray const& bytes) { return ByteBufferView(bytes.constData(), std::size_t(bytes.size())); }

/// The entries of the store file as it is now: empty when there is none, none (after a log line) when it cannot
/// be read as a store.
std::optional<nlohmann::json> readStoreForUpdate(Filesystem::Path const& folder)
{
    // Begins as an empty version 1 store. From an existing file just "version" and "models" are
    // taken over, so other top-level members do not reach the rewritten file.
    nlohmann::json store = {{"version", 1}, {"models", nlohmann::json::array()}};
    if (!folderContains(folder, storeFileName))
        return store;
    auto text = readFile(pathIn(folder, storeFileName));
    if (!text)
    {
        Log::error(logCategory, "Could not read ai_models.json");
        return std::nullopt;
    }
    try
    {
        nlohmann::json existing = parseOutsideJson(text->toStdString());
        if (!existing.is_object())
        {
            Log::error(logCategory, "Failed to parse ai_models.json: the file does not hold a JSON object");
            return std::nullopt;
        }
        // A version that is not a number makes get throw; the catch below turns that into none,
        // and the callers then leave the file as it is.
        if (existing.contains("version"))
            store["version"] = existing.at("version").get<int>();
        // Refused instead of being taken for an empty list, because the callers would write that
        // list back over the file.
        if (!existing.contains("models") || !existing["models"].is_array())
        {
            Log::error(logCategory, "ai_models.json does not contain models");
            return std::nullopt;
        }
        store["models"] = existing["models"];
    }
    catch (nlohmann::json::exception const& e)
    {
        Log::error(logCategory, "Failed to parse ai_models.json: {}", e.what());
        return std::nullopt;
    }
    return store;
}

/// Puts an entry into the store's list: in place of the entries that name the same model or configuration file
/// (the first one; later ones are dropped), else at the end.
void putEntry(nlohmann::json& models, nlohmann::json entry)
{
    // An absent or non-string member reads as an empty string, which the test below does not count
    // as a match; two entries that both lack a config_name therefore stay apart.
    auto names = [](nlohmann::json const& e, char const* key) { return e.is_object() && e.contains(key) && e[key].is_string() ? e[key].get<std::string>() : std::string(); };
    std::string const modelFile = names(entry, "model_file_name");
    std::string const configFile = names(entry, "config_name");
    nlohmann::json kept = nlohmann::json::array();
    bool placed = false;
    // With entries (m1, c1), (m2, c2), (m3, c3) and a new (m1, c3), the first is replaced, the
    // third matches by its configuration and is dropped, and the list becomes (m1, c3), (m2, c2).
    for (auto& existing : models)
    {
        bool const sameFiles = (!modelFile.empty() && names(existing, "model_file_name") == modelFile) || (!configFile.empty() && names(existing, "config_name") == configFile);
        if (!sameFiles)
            kept.push_back(std::move(existing));
        else if (!placed)
        {
            kept.push_back(entry);
            placed = true;
        }
    }
    if (!placed)
        kept.push_back(std::move(entry));
    models = std::move(kept);
}

/// Converts the old index's entries; none when an entry is malformed.
std::optional<std::vector<nlohmann::json>> v0Tov1(nlohmann::json const& oldIndex, Filesystem::Path const& folder, Progress* progress)
{
    auto task = progress ? progress->addTask(0, "Updating models..") : nullptr;
    auto const key = configuredStoreKey();
    std::vector<nlohmann::json> converted;
    // A JSON null converts to no entries and counts as success, whereas a bare number or string is
    // malformed.
    if (oldIndex.is_null())
        return converted;
    if (!oldIndex.is_array() && !oldIndex.is_object())
        return std::nullopt;
    // Iterating over an object yields its values, so an index keyed by name converts like an array
    // and its keys are dropped.
    for (auto const& old : oldIndex)
    {
        // One malformed entry fails the whole conversion, while an entry whose model file is
        // absent or unreadable is merely skipped further down.
        if (!old.is_object() || !old.contains("model_file_name") || !old["model_file_name"].is_string())
            return std::nullopt;
        nlohmann::json entry = old;
        entry.erase("version");
        // The old per-entry "version" goes on as "model_version", except that a file name
        // beginning with "TotalSeg" gets "1.0" whatever the old entry said.
        std::string const modelFile = old["model_file_name"].get<std::string>();
        if (modelFile.rfind("TotalSeg", 0) == 0)
            entry["model_version"] = "1.0";
        else if (old.contains("version"))
            entry["model_version"] = old["version"];

        // The name is tested first, so that text which is not a plain file name is not joined to
        // the folder and looked up.
        if (!isModelFileName(modelFile) || !folderContains(folder, modelFile))
        {
            Log::warn(logCategory, "Migration V0-V1: model file not found");
            continue;
        }
        auto modelBytes = readFile(pathIn(folder, modelFile));
        std::optional<std::uint64_t> const modelHash = modelBytes && !key.error ? modelHashOf(viewOf(*modelBytes), key.key) : std::nullopt;
        if (!modelHash)
        {
            Log::warn(logCategory, "Migration V0-V1: error reading model");
            continue;
        }
        // The old index knew no digests: take those of the files as they are now.
        entry["model_hash"] = *modelHash;
        // Taken over the bytes as they lie on disk, unlike model_hash, which needs the store key.
        entry["model_sha256"] = Hashing::sha256Hex(viewOf(*modelBytes));
        // The configuration digest is optional: if the name is unfit or the file cannot be read,
        // the entry is converted without it.
        if (old.contains("config_name") && old["config_name"].is_string() && isModelFileName(old["config_name"].get<std::string>()))
            if (auto configBytes = readFile(pathIn(folder, old["config_name"].get<std::string>())))
                entry["config_sha256"] = Hashing::sha256Hex(viewOf(*configBytes));
        converted.push_back(std::move(entry));
        if (task)
            task->incrementStep();
    }
    return converted;
}

}    // namespace

// Expects a path that has already failed the regular-file test, as in listLocalModels; for a
// regular file it would still answer "is not a regular file".
std::string missingFileReason(Filesystem::Path const& path)
{
    QFileInfo const info(QString::fromStdString(path.string()));
    if (info.isDir())
        return "is a folder";
    return info.exists() ? "is not a regular file" : "does not exist";
}

std::optional<int> modelsJsonVersion(Filesystem::Path const& folder)
{
    // The old index takes precedence even with a store file beside it: both present gives 0, which
    // makes listLocalModels migrate first.
    if (folderContains(folder, oldIndexFileName))
        return 0;
    if (!folderContains(folder, storeFileName))
    {
        Log::error(logCategory, "Directory does not contain a models json file!");
        return std::nullopt;
    }
    auto text = readFile(pathIn(folder, storeFileName));
    if (!text)
    {
        Log::error(logCategory, "Could not read ai_models.json");
        return std::nullopt;
    }
    try
    {
        auto store = parseOutsideJson(text->toStdString());
        if (!store.is_object() || !store.contains("version"))
        {
            Log::error(logCategory, "Error reading version from ai_models.json");
            return std::nullopt;
        }
        return store["version"].get<int>();
    }
    catch (nlohmann::json::exception const& e)
    {
        Log::error(logCategory, "Failed to parse ai_models.json: {}", e.what());
        return std::nullopt;
    }
}

// False means either that there was no old index or that a step failed; the log tells most
// failures apart.
bool updateModelsJsonToLatest(Filesystem::Path const& folder, Progress* progress)
{
    if (!folderContains(folder, oldIndexFileName))
        return false;
    auto text = readFile(pathIn(folder, oldIndexFileName));
    if (!text)
    {
        Log::error(logCategory, "Could not open models file");
        return false;
    }
    nlohmann::json oldIndex;
    try
    {
        oldIndex = parseOutsideJson(text->toStdString());
    }
    catch (nlohmann::json::exception const& e)
    {
        Log::error(logCategory, "Could not parse models.json: {}", e.what());
        return false;
    }
    auto converted = v0Tov1(oldIndex, folder, progress);
    if (!converted)
        return false;
    // Merged into a store that exists already, so that models downloaded since are kept.
    auto store = readStoreForUpdate(folder);
    if (!store)
        return false;
    (*store)["version"] = 1;
    // An old entry takes the place of a store entry that names the same model or configuration
    // file; the other store entries keep their order.
    for (auto& entry : *converted)
        putEntry((*store)["models"], std::move(entry));
    if (auto failure = writeStoreFile(folder, *store))
    {
        Log::warn(logCategory, "Failed to write to ai_models.json: {}", *failure);
        return false;
    }
    // Removed last: until the store is written the old index stays, so a failed migration can
    // start over, and putEntry keeps the repetition from doubling entries.
    QFile::remove(pathIn(folder, oldIndexFileName));
    return true;
}

std::vector<ModelInfoOrError> listLocalModels(Filesystem::Path const& folder, Progress* progress)
{
    // Anything but version 1 needs a migration, and that works from an old index alone: a store
    // marked version 2 without a models.json gives an empty list.
    if (modelsJsonVersion(folder) != 1 && !updateModelsJsonToLatest(folder, progress))
    {
        Log::error(logCategory, "Could not update models json file!");
        return {};
    }
    auto text = readFile(pathIn(folder, storeFileName));
    if (!text)
    {
        Log::error(logCategory, "Could not read ai_models.json");
        return {};
    }
    std::vector<ModelInfo> records;
    try
    {
        records = parseModelsJson(parseOutsideJson(text->toStdString()));
    }
    catch (nlohmann::json::exception const& e)
    {
        Log::error(logCategory, "Failed to parse ai_models.json: {}", e.what());
        return {};
    }
    std::vector<ModelInfoOrError> listed;
    for (auto& record : records)
    {
        // The model file is tested first, so an entry that lacks both files yields a single error,
        // the one about the model.
        if (!folderContains(folder, record.modelFileName))
            listed.push_back(Utils::makeUnexpected(fmt::format("The binary model for '{}' is missing. The referenced file '{}' {}", record.configName,
                                                               record.modelFileName, missingFileReason(folder / record.modelFileName))));
        else if (!folderContains(folder, record.configName))
            listed.push_back(Utils::makeUnexpected(fmt::format("The configuration file '{}' for model '{}' {}", record.configName, record.modelFileName,
                                                               missingFileReason(folder / record.configName))));
        else
            listed.push_back(std::move(record));
    }
    // Records come before errors, and this has to be settled first because value() and error()
    // each fit one kind only. Records "B" and "A" with one error end up as "A", "B", error.
    std::sort(listed.begin(), listed.end(), [](ModelInfoOrError const& a, ModelInfoOrError const& b) {
        if (a.hasValue() != b.hasValue())
            return a.hasValue();
        return a.hasValue() ? a.value().modelName < b.value().modelName : a.error() < b.error();
    });
    return listed;
}

bool addModelToJsonFile(ModelInfo const& record, Filesystem::Path const& folder)
{
    auto store = readStoreForUpdate(folder);
    // Stopping here keeps a store that could not be read from being replaced by one holding just
    // the new record.
    if (!store)
        return false;
    putEntry((*store)["models"], modelInfoToJsonObject(record));
    if (auto failure = writeStoreFile(folder, *store))
    {
        Log::warn(logCategory, "Failed to write to ai_models.json: {}", *failure);
        return false;
    }
    return true;
}

}    // namespace Ombrelix::ModelsManager
