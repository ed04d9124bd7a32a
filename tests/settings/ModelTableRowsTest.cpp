#include "tests/ml/StoreTestSupport.h"

#include "sdk/ml/Engine.h"
#include "settings/ModelTableRows.h"

#include <gtest/gtest.h>

namespace Ombrelix {
namespace {

using ModelsManager::ModelInfo;
using TestSupport::storeRecord;

ModelInfo withVersion(int major, int minor, int patch)
{
    ModelInfo model = storeRecord("M", "m.pt", "m.yaml", major);
    model.versionMinor = minor;
    model.versionPatch = patch;
    return model;
}

TEST(ModelTableRows, VersionTexts)
{
    struct Case
    {
        int major, minor, patch;
        char const* text;
    };
    for (Case const& c : {Case{2, 1, 0, "2.1"}, Case{2, 1, 3, "2.1.3"}, Case{2, -1, 0, "invalid"}, Case{-1, 0, 0, "invalid"}, Case{1, 0, -1, "invalid"}})
        EXPECT_EQ(versionText(withVersion(c.major, c.minor, c.patch)), c.text) << c.major << "." << c.minor << "." << c.patch;
}

TEST(ModelTableRows, ABuildWithoutTorchListsCataloguedTorchModelsAsEngineLessAndHidesInstalledOnes)
{
    ML::EngineFactory onnxOnly;
    onnxOnly.add("onnx", [](ByteBufferView, ML::LoadWatch const&) -> Utils::Expected<std::unique_ptr<ML::Engine>, std::string> { return Utils::makeUnexpected(std::string("unused")); });
    EXPECT_TRUE(hasEngineFor(storeRecord("A", "a.onnx", "a.yaml"), &onnxOnly));
    EXPECT_FALSE(hasEngineFor(storeRecord("A", "a.pt", "a.yaml"), &onnxOnly));
    EXPECT_FALSE(hasEngineFor(storeRecord("A", "a.onnx", "a.yaml"), nullptr));

    ModelInfo const localTorch = storeRecord("Local torch", "local.pt", "local.yaml");
    ModelInfo const localOnnx = storeRecord("Local onnx", "local.onnx", "local-onnx.yaml");
    ModelInfo const offeredTorch = storeRecord("Offered torch", "offered.pt", "offered.yaml");
    ModelInfo const offeredOnnx = storeRecord("Offered onnx", "offered.onnx", "offered-onnx.yaml");
    std::vector<ModelsManager::ModelInfoOrError> const local{localTorch, localOnnx, Utils::makeUnexpected(std::string("file missing"))};
    ModelInfoSet const ticked{offeredOnnx, offeredTorch};

    ModelTablePlan const plan = planModelTable(local, std::vector<ModelInfo>{offeredTorch, offeredOnnx}, &onnxOnly, ticked);
    ASSERT_EQ(plan.rows.size(), 3u);
    EXPECT_EQ(plan.rows[0].model, localOnnx);
    EXPECT_EQ(plan.rows[0].kind, ModelRowKind::Installed);
    EXPECT_EQ(plan.rows[1].model, offeredOnnx);
    EXPECT_EQ(plan.rows[1].kind, ModelRowKind::Downloadable);
    EXPECT_TRUE(plan.rows[1].checked);
    EXPECT_EQ(plan.rows[2].model, offeredTorch);
    EXPECT_EQ(plan.rows[2].kind, ModelRowKind::NoEngine);
    EXPECT_EQ(plan.stillChecked, ModelInfoSet{offeredOnnx}) << "a model that cannot run is not downloaded";
    EXPECT_FALSE(plan.catalogueError);

    ModelTablePlan const offline = planModelTable(local, Utils::makeUnexpected(std::string("offline")), &onnxOnly, ticked);
    ASSERT_EQ(offline.rows.size(), 1u);
    EXPECT_EQ(offline.catalogueError, "offline");
    EXPECT_EQ(offline.stillChecked, ticked) << "the ticks stay when the catalogue cannot be read";
}

TEST(ModelTableRows, ReportWithoutFailuresEndsWithTheSeparatingNewline)
{
    DownloadReport const report = downloadReport({{"A", std::nullopt}, {"B", std::nullopt}});
    EXPECT_EQ(report.text, "<b>Downloaded successfully the following models:</b><ul>\n<li>A</li>\n<li>B</li>\n</ul>\n");
    EXPECT_TRUE(report.detailedText.isEmpty());
}

}    // namespace
}    // namespace Ombrelix
