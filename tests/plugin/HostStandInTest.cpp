/*
 * Drives the plug-in from the host's side: through the menus, panels and data list of a main
 * window in this process, and through the built host program on its command line. The window tests
 * fill the data model, select items, trigger a menu action and then work on the controller of the
 * run that this started. What a run wrote is checked by loading the project or the label file
 * again from disk, not by looking at objects still in memory. The hand-off test goes the whole
 * circle, from project to workspace to host and back into the project's label file.
 */
#include "tests/plugin/HandOffFixture.h"
#include "tests/plugin/StandInUi.h"

#include "files/PathLoading.h"
#include "sdk/image/MemImage.h"
#include "sdk/algorithm/AlgorithmController.h"
#include "sdk/plugin/AlgorithmControllers.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/view/GlPoint.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

namespace Ombrelix::PluginTest {
namespace {

// Registers the plug-in's algorithms before the test body builds a window, so that buildMenus()
// has them to list.
class StandInMenus : public HostProjectTest
{
protected:
    void SetUp() override
    {
        HostProjectTest::SetUp();
        registerPluginOnce();
    }
};

/// A host user selects an image and its label map in the data list, chooses "Add Data to Project", fills the
/// panel and computes: the project holds the dataset with its label map, comment and landmark.
TEST_F(StandInMenus, UserAddsTheSelectedDataThroughTheMenuAndPanel)
{
    MainWindowBase window;
    window.buildMenus();
    // The model takes over the image and m_image is empty from here on; the returned pointer
    // serves as the parent of the landmark below.
    Data* image = window.dataModel().add(std::move(m_image));
    window.dataModel().add(hostLabelMap("scan labels", 2));
    auto point = std::make_unique<GlPoint>();
    point->setPosition({1, 1, 0});
    // The name ties the point to the project: "Apex" is the landmark type that it must be stored
    // under.
    window.annotationModel().add("Apex", std::move(point), image, 0);

    QAction* add = menuAction(window, {"Ombrelix Dadoru", "Add Data to Project"});
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isEnabled()) << "nothing selected";
    // Selects both the image and its label map, which the action takes together as its input.
    window.findChild<QListWidget*>("dataList")->selectAll();
    ASSERT_TRUE(add->isEnabled());
    add->trigger();

    ASSERT_EQ(window.runs().size(), 1u);
    // The run's controller is the panel itself, so its editors and compute button can be used as a
    // user would.
    auto* panel = dynamic_cast<DefaultAlgorithmController*>(window.runs()[0]->controller.get());
    ASSERT_NE(panel, nullptr);
    auto* path = editorOf<QLineEdit>(*panel, "Project Path");
    auto* comment = editorOf<QLineEdit>(*panel, "Comment");
    ASSERT_TRUE(path && comment);
    path->setText(QString::fromStdString(folder()));
    comment->setText("from the menu");
    panel->computeButton()->click();
    // The status is read straight after the click, so the computation has to be finished by the
    // time click() returns.
    EXPECT_EQ(window.runs()[0]->algorithm->status(), Algorithm::Success);

    // A second wrapper reads the folder afresh, so the checks below see only what the run has
    // saved to disk.
    Dadoru::ProjectWrapper reopened;
    ASSERT_TRUE(reopened.load(folder()));
    DataDescriptor* dataset = reopened.findData("scan");
    ASSERT_NE(dataset, nullptr);
    EXPECT_EQ(dataset->comments, "from the menu");
    std::unique_ptr<SharedImageSet> stored = IO::loadSharedImageSetFromPath(dataset->pixelwise()->dataPath(), {}, nullptr, nullptr);
    ASSERT_TRUE(stored);
    // The label map was made with value 2 at its first voxel, and that value has to arrive
    // unchanged in the project's layer.
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*stored->mem())[0], 2);
    Utils::Expected<IO::FrameAnnotations> landmarks =
        IO::loadGeometricAnnotations(dataset->geometricAnnotations()->dataPath(), 1, reopened.project()->geometricAnnotations()->types());
    ASSERT_TRUE(landmarks) << landmarks.error();
    ASSERT_EQ((*landmarks)[0].size(), 1u);
    // Index 0 is the first type in the fixture's layer, so the point named "Apex" was matched to
    // its type by name.
    EXPECT_EQ((*landmarks)[0][0].type, 0u) << "Apex";
}

// Follows one dataset out and back: handOff() stores label 1 at voxel 0, the host opens the
// workspace and changes voxel 5, and the save button writes the map to the file it came from.
TEST_F(HandOffToHost, HostShowsTheDatasetAndSavesEditedLabelsBackIntoTheProject)
{
    QString const workspace = handOff();

    // The workspace as another program reads it from the format's description.
    TestSupport::ProcessResult const read =
        TestSupport::runProcess("/usr/bin/python3", {TestSupport::sourceDir() + "/tests/plugin/check_host_files.py", "workspace", workspace});
    ASSERT_EQ(read.exitCode, 0) << read.output;
    // The identifier "dadoru" has to appear both as an output of the loading step and as the input
    // of the saving step, since it links the label map to the algorithm that writes it back.
    for (char const* expected : {R"("algorithm": "AS.LoadDadoru")", R"("outputUids": ["data", "dadoru"])", R"("algorithm": "AS.SaveDadoru")",
                                 R"("inputUids": ["dadoru"])", R"("name": "Apex 1")", R"("parent": "data")"})
        EXPECT_NE(read.output.find(expected), std::string::npos) << expected << " in " << read.output;

    MainWindowBase window;
    window.buildMenus();
    Utils::Expected<void> opened = window.openWorkspace(workspace.toStdString(), [](std::string const&) { return false; });
    ASSERT_TRUE(opened) << opened.error();

    DataList const data = window.dataModel().getAll();
    // The image comes first and the label map second, in the order of the output identifiers
    // checked above; the indices below rely on it.
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0]->name(), "scan");
    EXPECT_EQ(data[1]->name(), "scan labels");
    auto points = window.annotationModel().getAnnotations(data[0]);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0]->name, "Apex 1");
    // The first landmark that handOff() wrote comes back at the same coordinates.
    EXPECT_EQ(static_cast<GlPoint const&>(*points[0]->object).position(), Eigen::Vector3d(2, 2, 0));

    ASSERT_EQ(window.runs().size(), 1u) << "Save labels waits with its panel";
    auto* panel = dynamic_cast<QWidget*>(window.runs()[0]->controller.get());
    ASSERT_NE(panel, nullptr);
    auto* labels = static_cast<SharedImageSet*>(data[1]);
    auto* voxels = labels->mem()->typed<std::uint8_t>();
    ASSERT_NE(voxels, nullptr);
    // Paints into the host's own copy in memory; with rows of 8 pixels, index 5 is the sixth pixel
    // of the first row.
    voxels->pointer()[5] = 2;
    auto* save = panel->findChild<QPushButton*>("saveButton");
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    save->click();

    // Loads the project's label file anew: voxel 5 shows that the edit was written, voxel 0 that
    // the label from before the hand-off is still there.
    std::unique_ptr<SharedImageSet> stored = IO::loadSharedImageSetFromPath(m_labelFile, {}, nullptr, nullptr);
    ASSERT_TRUE(stored);
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*stored->mem())[5], 2);
    EXPECT_EQ(TestSupport::values<std::uint8_t>(*stored->mem())[0], 1);

    // Removing the label map in the host leaves the panel with nothing to write.
    window.removeData(labels);
    EXPECT_FALSE(save->isEnabled());
}

/// The toolbox chosen from the menu sits in a frame with only a close button, taking the dock's height; the button
/// closes it.
TEST_F(StandInMenus, ToolboxIsFramedWithItsCloseButtonAndClosesThroughIt)
{
    MainWindowBase window;
    window.buildMenus();
    window.dataModel().add(std::move(m_image));
    window.findChild<QListWidget*>("dataList")->selectAll();
    QAction* toolbox = menuAction(window, {"Segmentation", "Segmentation Toolbox"});
    ASSERT_TRUE(toolbox && toolbox->isEnabled());
    toolbox->trigger();
    ASSERT_EQ(window.runs().size(), 1u);
    auto* frame = dynamic_cast<DefaultControllerDecorator*>(window.runs()[0]->controller->getDecorator());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isResizable());
    EXPECT_TRUE(frame->findChild<QLabel*>("panelTitle")->isHidden());
    auto* close = frame->findChild<QToolButton*>("closePanel");
    ASSERT_TRUE(close && !close->isHidden());

    close->click();
    // Lets events that the click left in the queue run before the list of runs is checked.
    QApplication::processEvents();
    EXPECT_TRUE(window.runs().empty());
    // The image is the only item left, so opening and closing the toolbox added no label map to
    // the data list.
    EXPECT_EQ(namesOf(window.dataModel()), std::vector<std::string>{"scan"}) << "nothing painted, nothing gained";
}

// Runs the host as a separate process, so the list shows what that program loads by itself and
// owes nothing to the registration done in this one.
TEST(HostStandIn, ListsTheAlgorithmsOfItsPlugins)
{
    QString const host = TestSupport::builtProgram("dodazeza-redid");
    TestSupport::ProcessResult const listed = TestSupport::runProcess(host, {"--list-algorithms"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // The fields are parted by tabs and the menu path by a semicolon, so a changed separator fails
    // here just as a missing algorithm does.
    EXPECT_NE(listed.output.find("AS.LoadDadoru\tOmbrelix Dadoru;Load labels\t1\t-"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("AS.AddDataToProject\tOmbrelix Dadoru;Add Data to Project\t0\t-"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("Seg.ReplaceValues\tSegmentation;Replace Values\t0\t-"), std::string::npos) << "as in the application";

    // A plug-in that cannot be loaded is reported in the output by its path, while the exit code
    // stays 0.
    TestSupport::ProcessResult const refused = TestSupport::runProcess(host, {"--plugin", "/nowhere/libNothing.so", "--list-algorithms"});
    EXPECT_EQ(refused.exitCode, 0) << "the host goes on";
    EXPECT_NE(refused.output.find("Cannot load plug-in /nowhere/libNothing.so"), std::string::npos) << refused.output;
}

}    // namespace
}    // namespace Ombrelix::PluginTest
