/*
 * Converts model records between JSON and ModelInfo, filters them and writes the store's index.
 * Outside text is parsed under a depth limit, then each entry of "models" becomes a record that is
 * kept only if it is complete and its file names are plain. Damage to the text or to the list as a
 * whole throws a JSON exception, while a bad entry is logged and skipped. In the other direction,
 * records become JSON objects, which are turned into text and written to the models folder.
 */
#include "ml/ModelStoreFile.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"

#include <fmt/format.h>

#include <climits>
#include <cstdlib>
#include <tuple>

namespace Ombrelix::ModelsManager {
namespace {

/// Reads a leading decimal number like std::stoi (white space and a sign allowed, stops at the first non-digit).
std::optional<int> leadingInt(std::string const& text)
{
    char const* begin = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    long value = std::strtol(begin, &end, 10);
    // The INT bounds matter where long is wider than int; where both have 32 bits, ERANGE reports
    // the overflow.
    if (end == begin || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return std::nullopt;
    return int(value);
}

// Missing parts get defaults: "2.5" becomes 2.5.0, but "3" becomes 3.0.-1 and so sorts below
// "3.0". With four or more parts the patch is also -1. If a part that is read has no number, the
// whole version becomes -1.-1.0, which isValid still accepts, so a model without a version is not
// dropped.
void readVersion(std::string const& text, ModelInfo& record)
{
    auto parts = String::split(text, ".");
    std::optional<int> major = parts.empty() ? std::nullopt : leadingInt(parts[0]);
    std::optional<int> minor = 0, patch = -1;
    if (parts.size() >= 2)
        minor = leadingInt(parts[1]);
    if (parts.size() == 2)
        patch = 0;
    else if (parts.size() == 3)
        patch = leadingInt(parts[2]);
    if (!major || !minor || !patch)
    {
        record.versionMajor = -1;
        record.versionMinor = -1;
        record.versionPatch = 0;
        return;
    }
    record.versionMajor = *major;
    record.versionMinor = *minor;
    record.versionPatch = *patch;
}

std::string lastPathComponent(std::string const& path)
{
    return Filesystem::Path(path).makeNormalized().filename();
}

}    // namespace

nlohmann::json parseOutsideJson(std::string_view text)
{
    bool tooDeep = false;
    nlohmann::json parsed = nlohmann::json::parse(text, [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        // What lies below a discarded level is neither kept nor handed on: the parser itself keeps no call per level.
        tooDeep = tooDeep || depth > maximumJsonDepth;
        return !tooDeep;
    });
    // Thrown as the library's own parse error, so that callers catching nlohmann::json::exception
    // handle excessive depth like broken syntax. The flag is needed because discarding values does
    // not make the parser fail.
    if (tooDeep)
        throw nlohmann::json::parse_error::create(101, 0, fmt::format("the JSON text is nested more than {} levels deep", maximumJsonDepth), nullptr);
    return parsed;
}

// The fields read with at() are required: a missing key or wrong type throws and ends in the catch
// below. The optional ones are tested with contains() first, because operator[] on a const object
// must not be given an absent key.
ModelInfo jsonObjectToModelInfo(nlohmann::json const& entry)
{
    ModelInfo record;
    try
    {
        record.modelName = entry.at("model_name").get<std::string>();
        record.modelFileName = entry.at("model_file_name").get<std::string>();
        record.configName = entry.at("config_name").get<std::string>();
        record.sizeKB = entry.at("model_size_kB").get<int>();
        record.hash = entry.at("model_hash").get<std::uint64_t>();
        if (entry.contains("model_acknowledgments"))
            record.acknowledgments = entry["model_acknowledgments"];
        if (entry.contains("model_sha256"))
            record.modelSha256 = entry["model_sha256"].get<std::string>();
        if (entry.contains("config_sha256"))
            record.configSha256 = entry["config_sha256"].get<std::string>();
        readVersion(entry.contains("model_version") ? entry["model_version"].get<std::string>() : std::string(), record);
    }
    catch (nlohmann::json::exception const& e)
    {
        Log::error(logCategory, "Error while reading json: {}", e.what());
        // A fresh record is returned, so fields read before the failure are not passed on half
        // filled.
        return {};
    }
    return record;
}

nlohmann::json modelInfoToJsonObject(ModelInfo const& record)
{
    nlohmann::json entry = {
        {"config_name", record.configName},
        {"model_name", record.modelName},
        {"model_file_name", lastPathComponent(record.modelFileName)},
        {"model_size_kB", record.sizeKB},
        {"model_hash", record.hash},
        {"model_version", fmt::format("{}.{}.{}", record.versionMajor, record.versionMinor, record.versionPatch)},
        {"model_acknowledgments", record.acknowledgments.value_or(nullptr)},
    };
    // An absent digest is left out rather than written empty; reading the entry back leaves the
    // field empty again.
    if (!record.modelSha256.empty())
        entry["model_sha256"] = record.modelSha256;
    if (!record.configSha256.empty())
        entry["config_sha256"] = record.configSha256;
    return entry;
}

// Refusing a leading dot rules out "." and "..", and the character set rules out path separators,
// so an accepted name stays inside the folder it is appended to.
bool isModelFileName(std::string const& name)
{
    if (name.empty() || name.front() == '.')
        return false;
    // The cast is required: isalnum is undefined for negative values, which a plain char may hold
    // for non-ASCII bytes.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-'))
            return false;
    auto endsWith = [&name](std::string_view end) { return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0; };
    // A model file named like an index would be installed over it or taken for it, and an install keeps old files
    // aside under ".old" while downloads arrive under ".temp".
    return name != storeFileName && name != oldIndexFileName && !endsWith(".old") && !endsWith(".temp");
}

std::vector<ModelInfo> parseModelsJson(nlohmann::json const& object)
{
    std::vector<ModelInfo> records;
    auto const& models = object.at("models");
    // Iterating a primitive would yield the value itself as a single entry, so a malformed list
    // would pass for one bad model. Null iterates as empty and gives no records; for an object,
    // the values are taken and the keys ignored.
    if (models.is_primitive() && !models.is_null())
        throw nlohmann::json::type_error::create(302, "\"models\" is neither an array nor an object", &models);
    for (auto const& entry : models)
    {
        ModelInfo record = jsonObjectToModelInfo(entry);
        if (!record.isValid())
        {
            Log::error(logCategory, "The following ModelInfo is invalid:\n{}\nSkipping.", record.toJson());
            continue;
        }
        // Names become paths in the models folder and parts of URLs: plain names only.
        if (!isModelFileName(record.configName) || !isModelFileName(record.modelFileName))
        {
            Log::error(logCategory,
                       "Skipping the model '{}': its file names must be plain names of letters, digits, '.', '_' and '-', other than the store's own "
                       "(ai_models.json, models.json and names ending in .old or .temp)",
                       record.modelName);
            continue;
        }
        records.push_back(std::move(record));
    }
    return records;
}

// With the replace handler, invalid UTF-8 in a name becomes a replacement character, where the
// default handler would throw.
std::string storeText(nlohmann::json const& object)
{
    return object.dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns the error text, or nothing on success.
std::optional<std::string> writeStoreFile(Filesystem::Path const& folder, nlohmann::json const& object)
{
    auto written = Filesystem::writeFileAtomically((folder / storeFileName).string(), storeText(object));
    if (!written)
        return written.error();
    return std::nullopt;
}

// The patch is not checked. A version part of -1 passes, but "1.-5" fails for its minor of -5.
bool ModelInfo::isValid() const
{
    return !configName.empty() && !modelFileName.empty() && !modelName.empty() && versionMajor >= -1 && versionMinor >= -1 && sizeKB > 0;
}

// Acknowledgments and the SHA-256 digests are not compared, so records differing only there count
// as equal, and isEmpty ignores them too.
bool ModelInfo::operator==(ModelInfo const& other) const
{
    return std::tie(configName, modelFileName, modelName, versionMajor, versionMinor, versionPatch, sizeKB, hash)
           == std::tie(other.configName, other.modelFileName, other.modelName, other.versionMajor, other.versionMinor, other.versionPatch, other.sizeKB,
                       other.hash);
}

bool ModelInfo::isEmpty() const { return *this == ModelInfo(); }

bool ModelInfo::isUpdate(ModelInfo const& other) const
{
    // Tuples compare part by part as numbers, so 1.10.0 is newer than 1.9.3. All the other fields
    // listed must be equal, hash and size included.
    return std::tie(versionMajor, versionMinor, versionPatch) > std::tie(other.versionMajor, other.versionMinor, other.versionPatch)
           && std::tie(configName, sizeKB, modelFileName, modelName, hash) == std::tie(other.configName, other.sizeKB, other.modelFileName, other.modelName, other.hash);
}

std::string ModelInfo::toJson() const { return modelInfoToJsonObject(*this).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Broken or too deeply nested text throws, whereas well-formed JSON lacking a required field gives
// a default record.
ModelInfo ModelInfo::fromJson(std::string const& text) { return jsonObjectToModelInfo(parseOutsideJson(text)); }

}    // namespace Ombrelix::ModelsManager
