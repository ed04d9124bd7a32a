#include "ml/ModelsManager.h"
#include "network/Request.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Hashing.h"
#include "sdk/core/Progress.h"
#include "sdk/core/Resource.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/MachineLearningModel.h"
#include "tests/ml/ModelServerStandIn.h"
#include "tests/ml/StoreTestSupport.h"
#include "tests/sdk/ml/ToyModels.h"
#include "utils/DadoruSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::ModelsManager;
using TestSupport::randomHex;
using TestSupport::readFile;
using TestSupport::runProcess;
using TestSupport::sourceDir;
using TestSupport::writeFile;

namespace {

/// The stand-in serving the toy network as "Toy".
class ModelServerTest : public TestSupport::ModelServerStandInTest
{
protected:
    // Hides the base class's function of the same name, so it has to call that one itself, after
    // the settings are initialised.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "ML Server Tests"));
        ModelServerStandInTest::SetUpTestSuite();
    }

    // The toy model is published as 1.0.0 before the server starts, so every test begins with one
    // model on offer and nothing installed.
    void SetUp() override
    {
        auto const& toys = TestSupport::ToyModels::get();
        ASSERT_TRUE(toys.ok()) << toys.output();
        ASSERT_TRUE(m_dir.isValid());
        QDir().mkpath(sourcesDir());
        QFile::copy(toys.path("toy.pt"), sourcesDir() + "/toy-model.pt");
        writeConfig("[liver, spleen]");
        publish("1.0.0");
        startServer();
    }

    QString sourcesDir() const { return m_dir.path() + "/sources"; }

    // Takes the names as a YAML list, such as "[liver, spleen]". Only the source file changes; the
    // server offers the new text after the next publish.
    void writeConfig(std::string const& names)
    {
        writeFile(sourcesDir() + "/toy-config.yaml", QByteArray::fromStdString("Engine: torch\nModelFile: toy-model.pt\nNames:\n  Prediction: " + names + "\n"));
    }

    // Publishing "Toy" again replaces its catalogue entry instead of adding a second, which
    // onlyRemoteModel relies on.
    void publish(QString const& version)
    {
        ModelServerStandInTest::publish("Toy", version, sourcesDir() + "/toy-model.pt", sourcesDir() + "/toy-config.yaml", R"({"Authors": "Toy makers"})");
    }

    // A fatal assertion cannot be used in a function that returns a value, so a failed listing is
    // recorded and an empty record handed back. Callers carry on with it and fail at their own
    // checks.
    ModelInfo onlyRemoteModel()
    {
        auto remote = listRemoteModels(nullptr);
        EXPECT_TRUE(remote) << remote.error();
        EXPECT_EQ(remote ? remote->size() : 0u, 1u);
        return remote && !remote->empty() ? remote->front() : ModelInfo();
    }

    // Entries that cannot be read fail the test but are skipped, so the result holds just the
    // readable records.
    std::vector<ModelInfo> localModels()
    {
        std::vector<ModelInfo> records;
        for (auto const& entry : listLocalModels(models(), nullptr))
        {
            EXPECT_TRUE(entry) << entry.error();
            if (entry)
                records.push_back(entry.value());
        }
        return records;
    }

    // Looks for both kinds of file an unfinished replacement could leave: half-written ones and
    // old ones set aside.
    QStringList leftovers() const { return QDir(modelsDir()).entryList({"*.temp", "*.old"}, QDir::Files); }
};

// Builds a single-frame image of 16 x 16 x 16 voxels that all have the given value, enough input
// to run the small network.
std::unique_ptr<SharedImageSet> cubeOf(float value)
{
    auto image = std::make_unique<TypedImage<float>>(Eigen::Vector3i(16, 16, 16));
    image->fill(value);
    return std::make_unique<SharedImageSet>(std::move(image));
}

/// Cancels the model file's transfer as soon as it reports.
class CancellingProgress : public Progress
{
public:
    bool canceled = false;

protected:
    void onTaskAdded(Task*) override {}
    void onTaskUpdated(Task const* task) override
    {
        // The filter lets other tasks run on. The two words must stand side by side, so a text
        // saying "model config file" does not match.
        if (task->text().find("model file") != std::string::npos)
        {
            // Tasks arrive here as const, so the cast is what allows cancelling from within the
            // report.
            const_cast<Task*>(task)->setWasCanceled(true);
            // Lets the test tell a download that was really cancelled from one that failed before
            // its first report.
            canceled = true;
        }
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return true; }
    void onTaskRemoved(Task const*) override {}
};

}    // namespace

TEST_F(ModelServerTest, ListsDownloadsStoresAndCreatesTheModel)
{
    ModelInfo const remote = onlyRemoteModel();
    EXPECT_EQ(remote.modelName, "Toy");
    // A SHA-256 has 32 bytes, hence 64 hex digits.
    EXPECT_EQ(remote.modelSha256.size(), 64u);
    ASSERT_EQ(downloadModel(remote, models(), nullptr), std::nullopt);
    EXPECT_TRUE(leftovers().isEmpty());
    // Stored as served: enciphered.
    EXPECT_NE(readFile(modelsDir() + "/toy-model.pt"), readFile(sourcesDir() + "/toy-model.pt"));

    auto local = localModels();
    ASSERT_EQ(local.size(), 1u);
    // The store must give back the whole record as the server listed it, not just its name.
    EXPECT_EQ(local[0], remote);
    auto model = createModel(local[0]);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->config().predictionNames(), (std::vector<std::string>{"liver", "spleen"}));
    EXPECT_TRUE(model->predict(*cubeOf(0.5f)));
    // Deciphered in the model process: this process holds no deciphered copy of either file.
    EXPECT_FALSE(Resource::query(local[0].modelFileName));
    EXPECT_FALSE(Resource::query(local[0].configName));

    // The same version again: still one entry.
    ASSERT_EQ(downloadModel(remote, models(), nullptr), std::nullopt);
    // The second download finds every file and the record already there, and must replace them
    // instead of adding an entry.
    EXPECT_EQ(localModels().size(), 1u);
}

TEST_F(ModelServerTest, AnUpdateReplacesTheEntryAndTheNewFilesAreCreated)
{
    ASSERT_EQ(downloadModel(onlyRemoteModel(), models(), nullptr), std::nullopt);
    // The old model is created once before the update, so anything kept from it under the same
    // file names would show up below.
    ASSERT_TRUE(createModel(localModels().at(0)));

    // A network that marks every voxel with the second name, under new label names.
    auto made = runProcess("/usr/bin/python3", {"-c",
                                                "import sys, torch\nnet = torch.nn.Conv3d(1, 3, 1)\n"
                                                "with torch.no_grad():\n  net.weight.zero_(); net.bias.copy_(torch.tensor([0.0, 0.0, 1.0]))\n"
                                                "  torch.jit.trace(net, torch.zeros(1, 1, 4, 4, 4)).save(sys.argv[1])",
                                                sourcesDir() + "/toy-model.pt"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // The file names stay the same while the contents change. Both sources must be rewritten
    // before publish, which offers them as 1.1.0.
    writeConfig("[kidney, heart]");
    publish("1.1.0");

    ModelInfo const update = onlyRemoteModel();
    ASSERT_EQ(downloadModel(update, models(), nullptr), std::nullopt);
    auto local = localModels();
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].versionMinor, 1);

    auto model = createModel(local[0]);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->config().predictionNames(), (std::vector<std::string>{"kidney", "heart"}));
    auto labels = model->predict(*cubeOf(0.5f));
    ASSERT_TRUE(labels);
    auto const& values = *labels->mem()->typed<std::uint8_t>();
    // The network has zero weights and the biases 0, 0 and 1, so channel 2 wins at each voxel
    // whatever the input. The first network or a stale copy of it would not be expected to give a
    // uniform 2.
    for (std::size_t i = 0; i < values.elementCount(); ++i)
        ASSERT_EQ(values[i], 2);
}

TEST_F(ModelServerTest, ADamagedFileIsRefusedAndTheOldModelStaysUsable)
{
    ModelInfo const first = onlyRemoteModel();
    ASSERT_EQ(downloadModel(first, models(), nullptr), std::nullopt);
    // These are the bytes as stored, thus enciphered, and serve as the reference for the
    // comparison after the failed update.
    QByteArray const installed = readFile(modelsDir() + "/toy-model.pt");

    publish("1.2.0");
    QByteArray served = readFile(rootDir() + "/toy-model.pt");
    // Flips one bit in the middle of the served file after publishing. The size stays the same and
    // the catalogue still lists the intact file, so only the hash check can notice.
    served[served.size() / 2] = char(served[served.size() / 2] ^ 0x40);
    writeFile(rootDir() + "/toy-model.pt", served);

    EXPECT_EQ(downloadModel(onlyRemoteModel(), models(), nullptr), "Could not download model file: file is corrupt (hash check failed)");
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(readFile(modelsDir() + "/toy-model.pt"), installed);
    auto local = localModels();
    ASSERT_EQ(local.size(), 1u);
    // The local record must still be that of 1.0.0: neither the files nor the entry may move on to
    // the refused version.
    EXPECT_EQ(local[0], first);
    EXPECT_TRUE(createModel(local[0]));

    // Damaged on disk after the download: refused by its digest.
    QByteArray damaged = installed;
    damaged[10] = char(damaged[10] ^ 1);
    writeFile(modelsDir() + "/toy-model.pt", damaged);
    // The same record created a model a moment ago, so the file on disk has to be checked again at
    // each creation.
    EXPECT_FALSE(createModel(local[0]));
}

TEST_F(ModelServerTest, AStoreThatCannotTakeTheRecordRestoresTheOldFiles)
{
    ASSERT_EQ(downloadModel(onlyRemoteModel(), models(), nullptr), std::nullopt);
    QByteArray const model = readFile(modelsDir() + "/toy-model.pt");
    QByteArray const config = readFile(modelsDir() + "/toy-config.yaml");
    // The store file remains valid JSON, but "models" is an object where a list is needed. The
    // files can therefore be put in place, and the failure comes only when the record is added.
    writeFile(modelsDir() + "/ai_models.json", R"({"version": 1, "models": {}})");
    publish("2.0.0");

    EXPECT_EQ(downloadModel(onlyRemoteModel(), models(), nullptr), "Could not add model to ai_models.json, changes are reverted.");
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_EQ(readFile(modelsDir() + "/toy-model.pt"), model);
    EXPECT_EQ(readFile(modelsDir() + "/toy-config.yaml"), config);
    // The store file is also left exactly as found, not repaired or overwritten.
    EXPECT_EQ(readFile(modelsDir() + "/ai_models.json"), R"({"version": 1, "models": {}})");
}

// The configuration is fetched before the model file, so at the moment of cancelling it has
// already arrived and has to be removed as well.
TEST_F(ModelServerTest, CancellingTheModelFileLeavesNothingBehind)
{
    CancellingProgress progress;
    EXPECT_EQ(downloadModel(onlyRemoteModel(), models(), &progress), "Could not download model file: the download was cancelled");
    EXPECT_TRUE(progress.canceled);
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_FALSE(QFile::exists(modelsDir() + "/toy-model.pt"));
    // Without a finished download there must not even be an empty store file.
    EXPECT_FALSE(QFile::exists(modelsDir() + "/ai_models.json"));
}

// Goes through the ways a listing or a record can be turned down, from the signature over the
// contents and size of the catalogue to the server address. The settings are changed step by step,
// so the order of the sections matters.
TEST_F(ModelServerTest, CataloguesAndRecordsThatAreRefused)
{
    // A catalogue signed by another key than the one the client trusts.
    QByteArray const catalogue = readFile(rootDir() + "/ai_models.json");
    DadoruSettings().m_modelsCatalogPublicKey.setValue(randomHex(32).toStdString());
    auto refused = listRemoteModels(nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "The list of available models is not signed by the model server's key");
    // The cases below expect errors about contents and size, so the foreign key has to be gone
    // before they run.
    DadoruSettings().m_modelsCatalogPublicKey.setValue("");

    struct Case
    {
        QByteArray body;
        std::string errorStart;
        // An empty ending matches any message, so a case sets it only if the end matters.
        std::string errorEnd = {};
    };
    auto json = nlohmann::json::parse(catalogue.toStdString());
    // Works on a copy of the parsed catalogue, so each case changes one field and the next starts
    // again from the original.
    auto named = [&json](char const* key, char const* name) {
        auto renamed = json;
        renamed["models"][0][key] = name;
        return QByteArray::fromStdString(renamed.dump());
    };
    // Acknowledgments nested 100,000 deep: 200 KB, far under the catalogue's cap, but copying them would overflow the stack.
    auto deeplyNested = [&json] {
        auto nested = json;
        nested["models"][0]["model_acknowledgments"] = "nested";
        std::string text = nested.dump();
        // The eight characters replaced are the word "nested" with its two quotes, so the brackets
        // become a JSON array and not a string. The nesting is put in as text, so no such value is
        // ever built here.
        text.replace(text.find("\"nested\""), 8, std::string(100000, '[') + std::string(100000, ']'));
        return QByteArray::fromStdString(text);
    };
    std::string const tooLarge = "Fetching the list of available models failed with: Refused the answer of " + m_url + "/ai_models.json: ";
    std::vector<Case> const cases{
        {"not json", "Parsing of ai_models.json failed: "},
        {named("model_file_name", "../toy-model.pt"), "Downloaded ai_models.json is invalid"},
        // The store's own files: the store file, the old index, and what a download keeps aside or half writes.
        {named("config_name", "ai_models.json"), "Downloaded ai_models.json is invalid"},
        {named("config_name", "models.json"), "Downloaded ai_models.json is invalid"},
        {named("model_file_name", "toy-model.pt.old"), "Downloaded ai_models.json is invalid"},
        {named("config_name", "toy-config.yaml.temp"), "Downloaded ai_models.json is invalid"},
        {R"({"models": [{"model_name": "x"}]})", "Downloaded ai_models.json is invalid"},
        {deeplyNested(), "Parsing of ai_models.json failed: ", "the JSON text is nested more than 64 levels deep"},
        // Larger than a catalogue may be, and larger than any answer the request layer keeps.
        {QByteArray(9 << 20, ' ') + catalogue, tooLarge, ", more than the 8 MB a listing may take"},
        {QByteArray(20 << 20, ' ') + catalogue, tooLarge, ", more than the 8 MB a listing may take"},
    };
    for (auto const& c : cases)
    {
        // Only the first 60 bytes label the case, since some bodies are many megabytes long.
        SCOPED_TRACE(c.body.left(60).toStdString());
        writeFile(rootDir() + "/ai_models.json", c.body);
        auto listed = listRemoteModels(nullptr);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error().rfind(c.errorStart, 0), 0u) << listed.error();
        EXPECT_TRUE(QString::fromStdString(listed.error()).endsWith(QString::fromStdString(c.errorEnd))) << listed.error();
    }

    // The catalogue parsed at the start was never modified, so this record is valid and the errors
    // below come from what each call changes.
    ModelInfo record = ModelInfo::fromJson(json["models"][0].dump());
    ModelInfo escaping = record;
    escaping.configName = "../escape.yaml";
    EXPECT_EQ(downloadModel(escaping, models(), nullptr), "Model info is invalid!");
    // The parent folders are missing as well, and the client reports this instead of creating the
    // whole chain.
    EXPECT_EQ(downloadModel(record, Filesystem::Path((m_dir.path() + "/no/such/folder").toStdString()), nullptr),
              "Could not create Directory at " + m_dir.path().toStdString() + "/no/such/folder");

    DadoruSettings().m_modelsDownloadUrl.setValue("");
    auto unconfigured = listRemoteModels(nullptr);
    ASSERT_FALSE(unconfigured);
    EXPECT_EQ(unconfigured.error(), "no model server configured");
    // Nothing listens on the discard port: no answer is no server error.
    DadoruSettings().m_modelsDownloadUrl.setValue("http://127.0.0.1:9");
    auto unreachable = listRemoteModels(nullptr);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error(), "Fetching the list of available models failed with: The connection to the server could not be made or broke "
                                   "off before the whole answer arrived");
    // The configuration is named here because it is the first of the two files to be fetched.
    EXPECT_EQ(downloadModel(record, models(), nullptr), "Could not download model config file: The connection to the server could not be "
                                                        "made or broke off before the whole answer arrived");
    DadoruSettings().m_modelsDownloadUrl.setValue("http://models.example.org");
    // Plain http to the loopback address above got as far as connecting; for any other host it is
    // refused before a connection is tried.
    EXPECT_EQ(downloadModel(record, models(), nullptr), "The model server must be an https address");
}

// Covers the fallback from SHA-256 to the 64-bit hash, once with a wrong value and once with the
// right one.
TEST_F(ModelServerTest, ACatalogueWithoutDigestsIsHeldToTheModelHash)
{
    // Entries as a server without SHA-256 digests lists them: the model file is checked by its "model_hash".
    auto catalogue = nlohmann::json::parse(readFile(rootDir() + "/ai_models.json").toStdString());
    for (auto& entry : catalogue["models"])
    {
        entry.erase("model_sha256");
        entry.erase("config_sha256");
    }
    std::uint64_t const hash = catalogue["models"][0]["model_hash"].get<std::uint64_t>();
    // The listed hash is that of the plain source file, not of the enciphered bytes that are
    // served, so the check applies to the deciphered contents.
    EXPECT_EQ(hash, Hashing::murmur64(ByteBufferView(readFile(sourcesDir() + "/toy-model.pt").toStdString())));

    // Being off by one is enough: the whole 64-bit value must agree. The file itself is intact.
    catalogue["models"][0]["model_hash"] = hash + 1;
    writeFile(rootDir() + "/ai_models.json", QByteArray::fromStdString(catalogue.dump(4)));
    EXPECT_EQ(downloadModel(onlyRemoteModel(), models(), nullptr), "Could not download model file: file is corrupt (hash check failed)");
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_FALSE(QFile::exists(modelsDir() + "/toy-model.pt"));

    catalogue["models"][0]["model_hash"] = hash;
    writeFile(rootDir() + "/ai_models.json", QByteArray::fromStdString(catalogue.dump(4)));
    ModelInfo const remote = onlyRemoteModel();
    // An empty digest in the record is what tells the later steps to go by the hash.
    EXPECT_TRUE(remote.modelSha256.empty());
    ASSERT_EQ(downloadModel(remote, models(), nullptr), std::nullopt);
    auto local = localModels();
    ASSERT_EQ(local.size(), 1u);
    // The hash has to reach the local record unchanged, because creation has no digest to check
    // the file against.
    EXPECT_EQ(local[0].hash, hash);
    auto model = createModel(local[0]);
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->predict(*cubeOf(0.5f)));
}

TEST_F(ModelServerTest, ARecordNamingTheStoresOwnFilesIsRefusedAndTheStoreKept)
{
    ModelInfo const toy = onlyRemoteModel();
    ASSERT_EQ(downloadModel(toy, models(), nullptr), std::nullopt);
    QByteArray const store = readFile(modelsDir() + "/ai_models.json");
    // The server answers "ai_models.json" with its catalogue: as a configuration it would become the store.
    for (char const* name : {"ai_models.json", "models.json", "toy-config.yaml.old", "toy-model.pt.temp"})
    {
        SCOPED_TRACE(name);
        ModelInfo hostile = toy;
        hostile.configName = name;
        // Without its digest the record cannot be refused for a mismatch, which leaves the name as
        // the only reason.
        hostile.configSha256.clear();
        EXPECT_EQ(downloadModel(hostile, models(), nullptr), "Model info is invalid!");
        // Starts again from the good record, so that this time just the model file's name is at
        // fault.
        hostile = toy;
        hostile.modelFileName = name;
        EXPECT_EQ(downloadModel(hostile, models(), nullptr), "Model info is invalid!");
    }
    EXPECT_EQ(readFile(modelsDir() + "/ai_models.json"), store);
    // The toy model is still the single entry after all eight attempts, two for each name.
    EXPECT_EQ(localModels(), std::vector<ModelInfo>{toy});
}

// Places a symbolic link in the models folder before each download and checks that nothing is
// written to the place it points to. One target exists with known contents, the other does not
// exist and must not come into being.
TEST_F(ModelServerTest, LinksPlantedInTheModelsFolderAreNotWrittenThrough)
{
    QString const victim = m_dir.path() + "/victim", absent = m_dir.path() + "/absent";
    writeFile(victim, "precious");
    // Builds the full expected message, since the folder is known only at run time.
    auto const isALink = [this](char const* name) { return "Could not replace " + modelsDir().toStdString() + "/" + name + ": it is a link"; };
    struct Case
    {
        QString planted;
        QString target;
        std::optional<std::string> error;
    };
    std::vector<Case> const cases{
        // At the configuration's temporary name of old: downloads arrive under fresh names of their own.
        {"toy-config.yaml.temp", victim, std::nullopt},
        // Dangling, at the model's and the configuration's names, where a rename by path would copy through them.
        {"toy-model.pt", absent, isALink("toy-model.pt")},
        {"toy-config.yaml", absent, isALink("toy-config.yaml")},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.planted.toStdString());
        // Each case starts with an empty folder, so neither a link nor a model from the case
        // before can influence it. Removing a link does not touch its target.
        ASSERT_TRUE(QDir(modelsDir()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(modelsDir()));
        ASSERT_TRUE(QFile::link(c.target, modelsDir() + "/" + c.planted));

        EXPECT_EQ(downloadModel(onlyRemoteModel(), models(), nullptr), c.error);
        EXPECT_EQ(readFile(victim), "precious");
        EXPECT_FALSE(QFileInfo::exists(absent));
        // The listing asks for system entries because Qt leaves out links with a missing target
        // otherwise. In the configuration's case, it also shows that no model file stays behind
        // without its configuration.
        if (c.error)
        {
            // The link stays as it was, and nothing of the download is left.
            EXPECT_EQ(QDir(modelsDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList{c.planted});
            continue;
        }
        // The configuration must have arrived as a real file under its own name, not by way of the
        // planted link.
        EXPECT_FALSE(QFileInfo(modelsDir() + "/toy-config.yaml").isSymLink());
        auto local = localModels();
        ASSERT_EQ(local.size(), 1u);
        EXPECT_TRUE(createModel(local[0]));
    }
}
