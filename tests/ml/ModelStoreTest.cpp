/*
 * Drives the model store through a real folder on disk: a test writes model files and a JSON
 * index, calls the store functions, then compares the resulting list, the captured log and the
 * bytes left on disk. The fixture supplies the folder and the log capture, and two plain tests
 * cover a single record without either. Listing is not read-only, because it first takes an old
 * models.json into ai_models.json and removes it. The order of calls around a listing therefore
 * matters.
 */
#include "ml/ModelStoreFile.h"
#include "sdk/core/Hashing.h"
#include "sdk/core/Log.h"
#include "tests/ml/StoreTestSupport.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::ModelsManager;
using TestSupport::readFile;
using TestSupport::storeRecord;
using TestSupport::writeFile;

namespace {

// The test framework builds a new fixture object for each test, so neither files nor log records
// carry over from one test to the next.
class ModelStoreTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Registered before the assertion: if the folder is invalid the test body is skipped, but
        // TearDown still runs and finds a sink to remove.
        Log::addSink(m_log);
        ASSERT_TRUE(m_dir.isValid());
    }
    void TearDown() override { Log::removeSink(m_log); }

    Filesystem::Path folder() const { return Filesystem::Path(m_dir.path().toStdString()); }
    QString path(QString const& name) const { return m_dir.filePath(name); }
    // The content is derived from the name, so a test can recompute the expected hash of a file
    // without reading it back.
    void touch(QString const& name) { writeFile(path(name), "bytes of " + name.toUtf8()); }
    void writeStore(nlohmann::json const& store) { writeFile(path("ai_models.json"), QByteArray::fromStdString(store.dump())); }
    // Throws on malformed JSON, so call it when the store is expected to be well formed; compare
    // raw bytes otherwise.
    nlohmann::json readStore() const { return nlohmann::json::parse(readFile(path("ai_models.json")).toStdString()); }

    bool logged(std::string const& start) const
    {
        // A reverse search starting at position 0 can match nowhere but at the start, which makes
        // this a prefix test. Records pile up during a test, so an earlier message also satisfies
        // it unless the log is cleared.
        for (auto const& record : m_log->records())
            if (record.message.rfind(start, 0) == 0)
                return true;
        return false;
    }

    // Flattens records and errors into one list of texts, so a single comparison checks the order,
    // the names and the error wording.
    std::vector<std::string> listing()
    {
        std::vector<std::string> names;
        for (auto const& entry : listLocalModels(folder(), nullptr))
            names.push_back(entry ? entry.value().modelName : "error: " + entry.error());
        return names;
    }

    QTemporaryDir m_dir;
    std::shared_ptr<Log::CaptureSink> m_log = std::make_shared<Log::CaptureSink>();
};

// The fixed size 12 and hash 42 are not those of the files touch writes. Neither a SHA-256 nor
// acknowledgments are set.
nlohmann::json entry(std::string name, std::string modelFile, std::string configFile, std::string version = "1.0.0")
{
    return {{"model_name", name}, {"model_file_name", modelFile}, {"config_name", configFile}, {"model_size_kB", 12}, {"model_hash", 42}, {"model_version", version}};
}

}    // namespace

TEST(ModelInfoTest, VersionTexts)
{
    struct Case
    {
        std::optional<std::string> text;
        int major, minor, patch;
        bool valid;
        std::string writtenBack;
    };
    // Absent parts do not share one default: "2" gives 2, 0, -1 but "1.4" gives 1, 4, 0. In
    // "7rc.1" the leading digits count, while a part too large for an int discards the major
    // number as well. Of these texts, just "-2.0" makes the record invalid; a missing version does
    // not.
    std::vector<Case> const cases{
        {"2", 2, 0, -1, true, "2.0.-1"},          {"1.4", 1, 4, 0, true, "1.4.0"},    {"1.2.3", 1, 2, 3, true, "1.2.3"},
        {"1.2.3.4", 1, 2, -1, true, "1.2.-1"},    {"abc", -1, -1, 0, true, "-1.-1.0"}, {std::nullopt, -1, -1, 0, true, "-1.-1.0"},
        {"-2.0", -2, 0, 0, false, "-2.0.0"},      {"7rc.1", 7, 1, 0, true, "7.1.0"},  {"1.99999999999", -1, -1, 0, true, "-1.-1.0"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.text.value_or("(missing)"));
        auto json = entry("m", "m.pt", "m.yaml");
        // The helper always sets a version, so the missing case has to remove the key again.
        if (c.text)
            json["model_version"] = *c.text;
        else
            json.erase("model_version");
        ModelInfo record = jsonObjectToModelInfo(json);
        EXPECT_EQ(std::tie(record.versionMajor, record.versionMinor, record.versionPatch), std::tie(c.major, c.minor, c.patch));
        EXPECT_EQ(record.isValid(), c.valid);
        EXPECT_EQ(modelInfoToJsonObject(record)["model_version"], c.writtenBack);
    }
}

TEST(ModelInfoTest, JsonRoundTripAndPredicates)
{
    // The folder part of the file name is lost in the round trip. The name is then aligned by hand
    // so that the equality check covers the remaining fields.
    ModelInfo record = storeRecord("Liver", "sub/../liver.pt", "liver.yaml");
    ModelInfo back = ModelInfo::fromJson(record.toJson());
    EXPECT_EQ(back.modelFileName, "liver.pt");
    record.modelFileName = "liver.pt";
    EXPECT_EQ(back, record);
    // The optional is filled but holds a JSON null, which is different from having no value.
    ASSERT_TRUE(back.acknowledgments);
    EXPECT_TRUE(back.acknowledgments->is_null());

    ModelInfo newer = record;
    newer.versionMinor = 1;
    EXPECT_TRUE(newer.isUpdate(record));
    EXPECT_FALSE(record.isUpdate(newer));
    // A higher version is not enough: 1.1.0 stops being an update of 1.0.0 once the hashes differ,
    // 43 against 42.
    newer.hash = 43;
    EXPECT_FALSE(newer.isUpdate(record));
    EXPECT_TRUE(ModelInfo().isEmpty());
    EXPECT_FALSE(ModelInfo().isValid());
    EXPECT_THROW(ModelInfo::fromJson("not json"), nlohmann::json::exception);
}

TEST_F(ModelStoreTest, ListsRecordsSortedThenMissingFiles)
{
    // The .old and .temp files really exist, so the entries naming them are refused for their
    // names and not because a file is missing.
    for (auto name : {"b.pt", "b.yaml", "B.pt", "B.yaml", "a.pt", "a.yaml", "c.yaml", "d.pt", "e.pt", "a.pt.old", "a.yaml.temp"})
        touch(name);
    // A folder bearing the configuration's name passes a bare existence check, and must be
    // reported differently from a missing file.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("e.yaml"));
    // An entry without a hash is dropped, while the entries around it are still listed.
    auto noHash = entry("nohash", "a.pt", "a.yaml");
    noHash.erase("model_hash");
    // Entries naming the store's own files: the store file itself, the old index (which the next listing would take
    // in), and the names of files kept aside or half written during a download.
    writeStore({{"version", 1},
                {"models",
                 {entry("b", "b.pt", "b.yaml"), entry("B", "B.pt", "B.yaml"), entry("c", "c.pt", "c.yaml"), entry("a", "a.pt", "a.yaml"),
                  entry("d", "d.pt", "d.yaml"), entry("e", "e.pt", "e.yaml"), noHash, entry("evil", "../a.pt", "a.yaml"), entry("hidden", ".a.pt", "a.yaml"),
                  entry("store", "a.pt", "ai_models.json"), entry("index", "models.json", "a.yaml"), entry("kept", "a.pt.old", "a.yaml"),
                  entry("temporary", "a.pt", "a.yaml.temp")}}});
    // Names sort by character code, so "B" comes before "a". Entries with missing files follow as
    // errors, and refused entries leave no trace here, which is why the log is checked next.
    EXPECT_EQ(listing(), (std::vector<std::string>{"B", "a", "b", "error: The binary model for 'c.yaml' is missing. The referenced file 'c.pt' does not exist",
                                                   "error: The configuration file 'd.yaml' for model 'd.pt' does not exist",
                                                   "error: The configuration file 'e.yaml' for model 'e.pt' is a folder"}));
    EXPECT_TRUE(logged("Error while reading json: "));
    EXPECT_TRUE(logged("The following ModelInfo is invalid:\n"));
    for (auto name : {"evil", "hidden", "store", "index", "kept", "temporary"})
        EXPECT_TRUE(logged(std::string("Skipping the model '") + name + "'")) << name;
}

TEST_F(ModelStoreTest, BadStoreFilesListNothing)
{
    // Both files of the deeply nested entry exist, so its empty listing cannot be put down to
    // missing files.
    touch("a.pt");
    touch("a.yaml");
    struct Case
    {
        QByteArray store;
        std::string logStart;
    };
    // Each case gives an empty list, so the log text is what tells the causes apart. An object and
    // a number under "models" fail with different messages.
    std::vector<Case> const cases{
        {"{not json", "Failed to parse ai_models.json: "},
        {R"({"version": 2, "models": []})", "Could not update models json file!"},
        {R"({"version": 1, "models": {"x": 3}})", "Error while reading json: "},
        {R"({"version": 1, "models": 7})", "Failed to parse ai_models.json: "},
        {R"({"version": 1})", "Failed to parse ai_models.json: "},
        {R"([1, 2])", "Error reading version from ai_models.json"},
        // Acknowledgments nested 100,000 deep, which copying the record would follow down the stack.
        {QByteArray::fromStdString(R"({"version": 1, "models": [{"model_name": "A", "model_file_name": "a.pt", "config_name": "a.yaml", )"
                                   R"("model_size_kB": 12, "model_hash": 42, "model_acknowledgments": )"
                                   + std::string(100000, '[') + std::string(100000, ']') + "}]}"),
         "Failed to parse ai_models.json: [json.exception.parse_error.101] parse error: the JSON text is nested more than 64 levels deep"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.store.toStdString());
        // Several cases expect the same message start; without clearing, the first one's record
        // would satisfy the later ones.
        m_log->clear();
        writeFile(path("ai_models.json"), c.store);
        EXPECT_TRUE(listing().empty());
        EXPECT_TRUE(logged(c.logStart));
    }

    QFile::remove(path("ai_models.json"));
    EXPECT_TRUE(listing().empty());
    EXPECT_TRUE(logged("Directory does not contain a models json file!"));
    EXPECT_FALSE(modelsJsonVersion(folder()));

    // A path to a file instead of a folder gives an empty list, not an exception.
    Filesystem::Path const aFile(path("a.pt").toStdString());
    EXPECT_TRUE(listLocalModels(aFile, nullptr).empty());
}

TEST_F(ModelStoreTest, MigratesTheOldIndexAndMergesIntoAnExistingStore)
{
    for (auto name : {"TotalSeg_v3.pt", "ts.yaml", "liver.pt", "liver.yaml", "kidney.pt", "kidney.yaml", "kept.pt", "kept.yaml"})
        touch(name);
    nlohmann::json old = nlohmann::json::array();
    // The old format keeps its version under "version" and has no hash. The parameter is JSON so
    // that a number or a text can be passed.
    auto oldEntry = [](std::string name, std::string file, std::string config, nlohmann::json version) {
        nlohmann::json e = {{"model_name", name}, {"model_file_name", file}, {"config_name", config}, {"model_size_kB", 5}, {"version", version}};
        return e;
    };
    old.push_back(oldEntry("TS", "TotalSeg_v3.pt", "ts.yaml", 3));
    old.push_back(oldEntry("Liver", "liver.pt", "liver.yaml", "2.1"));
    old.push_back(oldEntry("Kidney", "kidney.pt", "kidney.yaml", 3));
    old.push_back(oldEntry("Gone", "gone.pt", "gone.yaml", "1"));
    writeFile(path("models.json"), QByteArray::fromStdString(old.dump()));
    writeStore({{"version", 1}, {"models", {entry("Kept", "kept.pt", "kept.yaml")}}});

    // Must come before the listing, which removes models.json. While that file is there the
    // version is 0, even with a version 1 store beside it.
    EXPECT_EQ(modelsJsonVersion(folder()), 0);
    EXPECT_EQ(listing(), (std::vector<std::string>{"Kept", "Liver", "TS"}));
    EXPECT_FALSE(QFile::exists(path("models.json")));
    EXPECT_TRUE(logged("Migration V0-V1: model file not found"));
    EXPECT_TRUE(logged("Error while reading json: "));    // Kidney's version is a number

    // Four entries are stored though three were listed: Kidney is migrated with its numeric
    // version and then fails to read, while Gone is dropped for its missing file. TS also started
    // with the number 3 but is stored as "1.0", so it can be listed.
    auto const store = readStore();
    EXPECT_EQ(store["version"], 1);
    ASSERT_EQ(store["models"].size(), 4u);
    EXPECT_EQ(store["models"][0]["model_name"], "Kept");
    EXPECT_EQ(store["models"][1]["model_version"], "1.0");
    EXPECT_EQ(store["models"][2]["model_version"], "2.1");
    EXPECT_EQ(store["models"][3]["model_version"], 3);
    EXPECT_EQ(store["models"][2]["model_sha256"].get<std::string>().size(), 64u);
    // Shows that the migration computes the hash from the file's bytes, since the old entry had
    // none.
    EXPECT_EQ(store["models"][2]["model_hash"].get<std::uint64_t>(), Hashing::murmur64(ByteBufferView(std::string_view("bytes of liver.pt"))));
}

TEST_F(ModelStoreTest, FailedMigrationsChangeNothing)
{
    // An entry lacking fields, an entry that is no object, and text that does not parse. Both
    // files are rewritten for each case, and the store must stay identical byte for byte with the
    // old index still in place.
    for (QByteArray const& old : {QByteArray("[{\"model_name\": \"x\"}]"), QByteArray("[3]"), QByteArray("{broken")})
    {
        writeFile(path("models.json"), old);
        writeStore({{"version", 1}, {"models", {entry("Kept", "kept.pt", "kept.yaml")}}});
        QByteArray const before = readFile(path("ai_models.json"));
        EXPECT_FALSE(updateModelsJsonToLatest(folder(), nullptr));
        EXPECT_TRUE(QFile::exists(path("models.json")));
        EXPECT_EQ(readFile(path("ai_models.json")), before);
    }
}

TEST_F(ModelStoreTest, AddingWritesTheStoreFormatAndReplacesEntriesOfTheSameFiles)
{
    ModelInfo liver = storeRecord("Liver", "liver.pt", "liver.yaml");
    ASSERT_TRUE(addModelToJsonFile(liver, folder()));
    // There was no store file before, so adding creates it. Keys come out in alphabetical order,
    // the indent is four spaces, no newline ends the file, and an unset SHA-256 is left out.
    EXPECT_EQ(readFile(path("ai_models.json")).toStdString(),
              "{\n    \"models\": [\n        {\n            \"config_name\": \"liver.yaml\",\n            \"model_acknowledgments\": null,\n"
              "            \"model_file_name\": \"liver.pt\",\n            \"model_hash\": 42,\n            \"model_name\": \"Liver\",\n"
              "            \"model_size_kB\": 12,\n            \"model_version\": \"1.0.0\"\n        }\n    ],\n    \"version\": 1\n}");

    auto store = readStore();
    store["models"].push_back(entry("Spleen", "spleen.pt", "spleen.yaml"));
    // A key the record type does not know, put on another model's entry to show that adding
    // rewrites the store without losing it.
    store["models"][1]["extra"] = "kept";
    writeStore(store);

    ModelInfo again = liver;    // the same version downloaded again
    again.modelSha256 = std::string(64, 'a');
    ASSERT_TRUE(addModelToJsonFile(again, folder()));
    ModelInfo update = liver;    // a newer build of the same files
    update.versionMajor = 2;
    // Version and hash both differ from the stored entry, so the match must rest on the file
    // names. The entry is replaced in place: two remain, with Liver still first.
    update.hash = 7;
    ASSERT_TRUE(addModelToJsonFile(update, folder()));
    store = readStore();
    ASSERT_EQ(store["models"].size(), 2u);
    EXPECT_EQ(store["models"][0]["model_version"], "2.0.0");
    EXPECT_EQ(store["models"][1]["extra"], "kept");

    // With "models" an object instead of an array, adding fails and leaves the file as it was.
    writeFile(path("ai_models.json"), R"({"version": 1, "models": {}})");
    EXPECT_FALSE(addModelToJsonFile(liver, folder()));
    EXPECT_TRUE(logged("ai_models.json does not contain models"));
    EXPECT_EQ(readFile(path("ai_models.json")), R"({"version": 1, "models": {}})");
}
