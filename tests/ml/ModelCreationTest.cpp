/*
 * Creates models from a local store folder and checks what comes out: a usable model, or no model
 * and a log message naming the reason. The fixture fills a temporary folder with a small network
 * and its configuration, points the global settings at it and captures the log. The tests then
 * vary the record, the files or the settings, and read the newest log message after each refused
 * call. Since settings and log sinks outlive a fixture, TearDown resets both.
 */
#include "ml/ModelsManager.h"
#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "sdk/core/Resource.h"
#include "sdk/ml/MachineLearningModel.h"
#include "tests/ml/StoreTestSupport.h"
#include "tests/sdk/ml/ToyModels.h"
#include "utils/DadoruSettings.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::ModelsManager;
using TestSupport::readFile;
using TestSupport::storeRecord;
using TestSupport::writeFile;

namespace {

/// A models folder holding the toy network unenciphered (no store key), as downloads leave it without a key.
class ModelCreationTest : public testing::Test
{
protected:
    // The record is built after both files are in place, and the log sink is added last, so
    // messages from the preparation are not captured.
    void SetUp() override
    {
        ASSERT_TRUE(GlobalSettings::init("Ombrelix", "ML Tests"));
        auto const& toys = TestSupport::ToyModels::get();
        ASSERT_TRUE(toys.ok()) << toys.output();
        QFile::copy(toys.path("toy.pt"), path("plain-model.pt"));
        writeFile(path("plain-config.yaml"), "Engine: torch\nModelFile: plain-model.pt\nNames:\n  Prediction: [liver, spleen]\n");
        m_record = TestSupport::storedRecord(QDir(m_dir.path()), "Plain", "plain-model.pt", "plain-config.yaml");
        setSettings(m_dir.path().toStdString(), "");
        Log::addSink(m_log);
    }
    void TearDown() override
    {
        Log::removeSink(m_log);
        setSettings("", "");
    }

    // The settings object is local, yet createModel sees the values: they live in shared storage
    // behind it. An empty key file name means that no store key is used.
    static void setSettings(std::string const& folder, std::string const& keyFile)
    {
        DadoruSettings settings;
        settings.m_modelsLocalDir.setValue(folder);
        settings.m_modelsKeyFile.setValue(keyFile);
    }

    QString path(QString const& name) const { return m_dir.filePath(name); }
    // Gives an empty string when nothing was logged, so a comparison fails with a readable message
    // instead of reading from an empty list.
    std::string lastLog() const { return m_log->records().empty() ? std::string() : m_log->records().back().message; }

    QTemporaryDir m_dir;
    ModelInfo m_record;
    std::shared_ptr<Log::CaptureSink> m_log = std::make_shared<Log::CaptureSink>();
};

}    // namespace

TEST_F(ModelCreationTest, CreatesAStoredModelWithoutAKey)
{
    auto model = createModel(m_record);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->config().predictionNames(), (std::vector<std::string>{"liver", "spleen"}));
    // The model process read the file itself: no copy of it, or of its configuration, is kept here.
    EXPECT_FALSE(Resource::query(m_record.modelFileName));
    EXPECT_FALSE(Resource::query(m_record.configName));
}

// Each record differs from a working one in a single respect, so the message can be tied to that
// cause.
TEST_F(ModelCreationTest, RefusesWithOneLogLine)
{
    ModelInfo unnamed = m_record;
    unnamed.modelName.clear();
    ModelInfo escaping = m_record;
    escaping.modelFileName = "../plain-model.pt";
    ModelInfo missingConfig = m_record;
    missingConfig.configName = "absent.yaml";
    ModelInfo missingModel = m_record;
    missingModel.modelFileName = "absent.pt";
    ModelInfo folderConfig = m_record;
    folderConfig.configName = "folder.yaml";
    // A folder under the configuration's name exists on disk but is no file, which must be told
    // apart from a missing one.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("folder.yaml"));
    ModelInfo otherDigest = m_record;
    // The digest has the length of a real SHA-256 in hex, so the refusal comes from comparing it
    // with the file's.
    otherDigest.modelSha256 = std::string(64, '0');
    // Its configuration names the file of the model created before: its own, hashed file would never be opened.
    QFile::copy(path("plain-model.pt"), path("cross-model.pt"));
    writeFile(path("cross-config.yaml"), "Engine: torch\nModelFile: plain-model.pt\nNames:\n  Prediction: [liver, spleen]\n");
    ModelInfo const crossNamed = TestSupport::storedRecord(QDir(m_dir.path()), "Cross", "cross-model.pt", "cross-config.yaml");
    // Creating the plain model first matters for the cross-named case: its file has then been used
    // successfully, and still must not stand in for cross-model.pt.
    ASSERT_TRUE(createModel(m_record));
    // An ONNX model whose weights lie in a file beside it: a store model is its one file.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir("external"));
    auto const external = TestSupport::writeExternalDataModels(TestSupport::ToyModels::get().path("toy.onnx"), path("external"));
    ASSERT_EQ(external.exitCode, 0) << external.output;
    QFile::copy(path("external/beside.onnx"), path("external-model.onnx"));
    // The weights file is copied next to the model, so the refusal cannot be put down to missing
    // data.
    QFile::copy(path("external/beside.bin"), path("beside.bin"));
    writeFile(path("external-config.yaml"), "Engine: onnx\nModelFile: external-model.onnx\nNames:\n  Prediction: [liver, spleen]\n");
    ModelInfo const externalData = TestSupport::storedRecord(QDir(m_dir.path()), "External", "external-model.onnx", "external-config.yaml");

    struct Case
    {
        ModelInfo record;
        std::string logStart;
    };
    std::vector<Case> const cases{
        {unnamed, "Model info is invalid!"},
        {escaping, "Model info is invalid!"},
        {missingConfig, "Cannot create model: model configuration file"},
        {missingModel, "Cannot create model: model file"},
        {folderConfig, "Cannot create model: model configuration file " + path("folder.yaml").toStdString() + " is a folder."},
        {otherDigest, "Could not create the model 'plain-config.yaml': The model file 'plain-model.pt' cannot be read: it is not the file the "
                      "model store lists (its SHA-256 differs)"},
        {crossNamed, "Cannot create model: the configuration file cross-config.yaml names the model file plain-model.pt, not the model's own cross-model.pt"},
        {externalData, "Could not create the model 'external-config.yaml': The model file 'external-model.onnx' cannot be read: its tensor '0.weight' "
                       "keeps its data in 'beside.bin', but a model from a repository is one file"},
    };
    for (auto const& c : cases)
    {
        SCOPED_TRACE(c.logStart);
        EXPECT_FALSE(createModel(c.record));
        // Some expected texts stop before a path or other detail, so only the start of the message
        // is compared.
        EXPECT_EQ(lastLog().rfind(c.logStart, 0), 0u) << lastLog();
    }

    // The models path now names an existing file instead of a folder. This comes last because
    // every case above needs the real folder.
    setSettings(path("plain-model.pt").toStdString(), "");
    EXPECT_FALSE(createModel(m_record));
    EXPECT_EQ(lastLog(), "Cannot create model: models path does not exist or is not a directory.");
}

// The key file's permissions are judged before its contents: the same key passes that step once
// the group may no longer read it.
TEST_F(ModelCreationTest, AKeyFileOthersCanReadIsRefused)
{
    writeFile(path("store.key"), QByteArray(64, 'a'));
    QFile::setPermissions(path("store.key"), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    setSettings(m_dir.path().toStdString(), path("store.key").toStdString());
    EXPECT_FALSE(createModel(m_record));
    EXPECT_EQ(lastLog(), "Cannot create model: The model store key file must be readable by its owner only");
    // The message may name the problem but must not repeat the key itself.
    EXPECT_EQ(lastLog().find(std::string(64, 'a')), std::string::npos);

    // Owner-only, but the files are not enciphered with it.
    QFile::setPermissions(path("store.key"), QFile::ReadOwner | QFile::WriteOwner);
    // With the permissions accepted, creation gets as far as the configuration, which is plain
    // text and therefore fails to decipher. The message names the configuration, so it is handled
    // before the model file.
    EXPECT_FALSE(createModel(m_record));
    EXPECT_EQ(lastLog(), "Cannot create model: error when decrypting config file");
}
