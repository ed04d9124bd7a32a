#include "tests/plugin/HandOffFixture.h"

#include "files/PathLoading.h"
#include "sdk/image/MemImage.h"
#include "sdk/algorithm/AlgorithmController.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/view/GlPoint.h"

#include <QPushButton>
#include <QWidget>

namespace Ombrelix::PluginTest {
namespace {

TEST_F(HandOffToHost, HostShowsTheDatasetAndSavesEditedLabelsBackIntoTheProject)
{
    QString const workspace = handOff();

    // The workspace as another program reads it from the format's description.
    TestSupport::ProcessResult const read =
        TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/plugin/check_host_files.py", "workspace", workspace});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    for (char const* expected : {R"("algorithm": "AS.LoadDadoru")", R"("outputUids": ["data", "dadoru"])", R"("algorithm": "AS.SaveDadoru")",
                                 R"("inputUids": ["dadoru"])", R"("name": "Apex 1")", R"("parent": "data")"})
        EXPECT_NE(read.output.find(expected), std::string::npos) << expected << " in " << read.output;

    MainWindowBase window;
    window.buildMenus();
    Utils::Expected<void> opened = window.openWorkspace(workspace.toStdString(), [](std::string const&) { return false; });
    ASSERT_TRUE(opened) << opened.error();

    DataList const data = window.dataModel().getAll();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0]->name(), "scan");
    EXPECT_EQ(data[1]->name(), "scan labels");
    auto points = window.annotationModel().getAnnotations(data[0]);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0]->name, "Apex 1");
    EXPECT_EQ(static_cast<GlPoint const&>(*points[0]->object).position(), Eigen::Vector3d(2, 2, 0));

    ASSERT_EQ(window.runs().size(), 1u) << "Save labels waits with its panel";
    auto* panel = dynamic_cast<QWidget*>(window.runs()[0]->controller.get());
    ASSERT_NE(panel, nullptr);
    auto* labels = static_cast<SharedImageSet*>(data[1]);
    auto* voxels = labels->mem()->typed<std::uint8_t>();
    ASSERT_NE(voxels, nullptr);
    voxels->pointer()[5] = 2;
    auto* save = panel->findChild<QPushButton*>("saveButton");
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    save->click();

    std::unique_ptr<SharedImageSet> stored = IO::loadSharedImageSetFromPath(m_labelFile, {}, nullptr, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*stored->mem())[5], 2);
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*stored->mem())[0], 1);

    // Removing the label map in the host leaves the panel with nothing to write.
    window.removeData(labels);
    EXPECT_FALSE(save->isEnabled());
}

TEST(HostStandIn, ListsTheAlgorithmsOfItsPlugins)
{
    QString const host = TestSupport::builtProgram("dodazeza-redid");
    TestSupport::ProcessResult const listed = TestSupport::runProcess(host, {"--list-algorithms"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    EXPECT_NE(listed.output.find("AS.LoadDadoru\tOmbrelix Dadoru;Load labels\t1\t-"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("AS.AddDataToProject\tOmbrelix Dadoru;Add Data to Project\t0\t-"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Seg.ReplaceValues\tSegmentation;Replace Values\t0\t-"), std::string::npos) << "as in the application";

    TestSupport::ProcessResult const refused = TestSupport::runProcess(host, {"--plugin", "/nowhere/libNothing.so", "--list-algorithms"});
    EXPECT_EQ(refused.exitCode, 0) << "the host goes on";
    EXPECT_NE(refused.output.find("Cannot load plug-in /nowhere/libNothing.so"), std::string::npos) << refused.output;
}

}    // namespace
}    // namespace Ombrelix::PluginTest
