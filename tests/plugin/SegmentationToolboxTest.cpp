/*
 * Exercises the segmentation panel in its two modes: on image sets held by a host window and on a
 * project folder on disk. The host tests build an algorithm over the host's sets, open a
 * controller on it, paint a voxel, destroy the controller and then look at what the host holds.
 * The project tests first store two data sets, let the controller open that project and read the
 * results back through a second wrapper. Throughout, the algorithm is created before the
 * controller that receives its address, and so outlives it; resetting the controller is what
 * closes the toolbox.
 */
#include "tests/plugin/HostProjectFixture.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "plugin/ProjectWrapper.h"
#include "plugin/SegmentationAlgorithms.h"
#include "plugin/SegmentationPanelController.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/ImageView2D.h"
#include "tests/support/ImageFixtures.h"
#include "tools/AnnotationPanel.h"
#include "widgets/UiHelpers.h"

#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QSlider>

namespace Ombrelix::PluginTest {
namespace {

// The pointer is writable and borrowed: it goes straight into the frame's memory, so it must not
// be used once the set is gone.
std::uint8_t* voxels(SharedImageSet& labels, int frame = 0)
{
    return labels.mem(frame)->typed<std::uint8_t>()->pointer();
}

/// Paints one voxel of the data set's active label map as a tool would.
void paint(DataSet& dataSet, std::uint8_t value)
{
    // The layer is dereferenced unchecked, so the data set needs a pixelwise layer before this is
    // called.
    DataSet::PixelwiseData& layer = *dataSet.pixelwise();
    // Index 3 is the voxel that stored() and the closing tests read back, so the index has to
    // change in all of them together.
    voxels(*layer.labelMap)[3] = value;
    // Writing through the raw pointer tells nobody about the change. These two calls mark frame 0
    // as holding data and advance the timestamp; together they must lead to exactly one
    // labelContentChanged, as the closing test counts.
    layer.setHasData(0, true, false);
    layer.incrementDataTimestamp();
}

// Calls the event filter directly instead of posting to the event loop, so the effect can be
// checked as soon as this returns. The result tells whether the filter consumed the key.
bool keyPress(SegmentationPanelController& controller, QObject* display, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QKeyEvent event(QEvent::KeyPress, key, modifiers);
    return controller.eventFilter(display, &event);
}

TEST(SegmentationPanelAlgorithm, AcceptsAnImageWithOrWithoutAFittingEightBitLabelMap)
{
    auto image = hostImage("scan");
    auto labels = hostLabelMap("labels", 1);
    auto wideLabels = std::make_unique<SharedImageSet>();
    // 8 * 6 * 1 = 48 zeros, one for each voxel. The set is marked as a label map below, so its
    // modality alone gives no reason to refuse it.
    wideLabels->add(TestSupport::frame<std::uint16_t>({8, 6, 1}, std::vector<std::uint16_t>(48)));
    wideLabels->setModality(Data::Modality::Label);
    auto other = hostImage("other");
    auto twin = hostLabelMap("twin", 2);
    auto empty = std::make_unique<SharedImageSet>();
    struct Case
    {
        char const* what;
        DataList data;
        bool accepted;
    };
    // The rows only borrow the sets, which the smart pointers above keep alive until the test
    // ends.
    std::vector<Case> const cases{
        {"image alone", {image.get()}, true},
        {"image, label map", {image.get(), labels.get()}, true},
        {"label map, image", {labels.get(), image.get()}, true},
        {"label map alone", {labels.get()}, false},
        {"image without frames", {empty.get()}, false},
        {"two label maps", {labels.get(), twin.get()}, false},
        {"two images", {image.get(), other.get()}, false},
        {"16-bit label map", {image.get(), wideLabels.get()}, false},
        {"three image sets", {image.get(), labels.get(), other.get()}, false},
    };
    // Passing null for the second argument only asks whether the data fit; no algorithm is handed
    // out.
    for (Case const& c : cases)
        EXPECT_EQ(SegmentationPanelAlgorithm::createCompatible(c.data, nullptr), c.accepted) << c.what;

    // Roles must follow from what each set is, not from its place in the list, so both orders have
    // to give the same image and label map.
    for (DataList const& order : {DataList{image.get(), labels.get()}, DataList{labels.get(), image.get()}})
    {
        Algorithm* made = nullptr;
        ASSERT_TRUE(SegmentationPanelAlgorithm::createCompatible(order, &made));
        // The caller owns the algorithm made, here until the end of each round and so for less
        // time than the sets it refers to.
        std::unique_ptr<SegmentationPanelAlgorithm> algorithm(static_cast<SegmentationPanelAlgorithm*>(made));
        EXPECT_EQ(algorithm->image(), image.get());
        EXPECT_EQ(algorithm->labelMap(), labels.get());
        EXPECT_FALSE(algorithm->labelMapCreated());
    }
}

TEST(SegmentationPanelAlgorithm, LabelMapGainsOnlyMissingDefaultEntries)
{
    auto image = hostImage("scan");
    auto labels = hostLabelMap("labels", 1);
    LabelDataComponent::LabelConfig liver;
    liver.name = "Liver";
    liver.color = {0.5, 0.25, 0.0, 1.0};
    // Set before the algorithm exists, so that its constructor meets an entry of the user's own
    // among the values it fills in.
    labels->components().getOrCreate<LabelDataComponent>().setLabelConfig(3, liver);
    SegmentationPanelAlgorithm algorithm(*image, labels.get());
    auto const& configs = labels->components().get<LabelDataComponent>()->labelConfigs();
    // The ten entries are the values 0 to 9. Entry 3 must still be "Liver" with its colour, while
    // 0 was added as "Background".
    EXPECT_EQ(configs.size(), 10u);
    EXPECT_EQ(configs.at(3), liver);
    EXPECT_EQ(configs.at(0).name, "Background");

    // Without a label map the algorithm makes its own, which must get the same ten entries.
    SegmentationPanelAlgorithm made(*image, nullptr);
    ASSERT_TRUE(made.labelMapCreated());
    EXPECT_EQ(made.labelMap()->components().get<LabelDataComponent>()->labelConfigs().size(), 10u);
}

class ToolboxTest : public ::testing::Test
{
protected:
    // Construction alone is not enough: init() has to run before the project, data set or panel is
    // asked for. The caller keeps the algorithm alive for as long as the controller.
    std::unique_ptr<SegmentationPanelController> open(SegmentationPanelAlgorithm& algorithm)
    {
        auto controller = std::make_unique<SegmentationPanelController>(&algorithm);
        controller->init();
        return controller;
    }

    std::vector<std::string> hostNames() { return namesOf(m_host.dataModel()); }

    MainWindowBase m_host;
};

TEST_F(ToolboxTest, LayerListsTheLabelMapsEntriesAfterBackground)
{
    Data* image = m_host.dataModel().add(hostImage("scan"));
    SegmentationPanelAlgorithm algorithm(*static_cast<SharedImageSet*>(image), nullptr);
    auto controller = open(algorithm);
    ASSERT_NE(controller->project(), nullptr);
    auto const& labels = controller->project()->pixelwise()->types();
    ASSERT_EQ(labels.size(), 10u);
    EXPECT_EQ(labels[0].name, "Background");
    EXPECT_EQ(labels[1].name, "Label 1");
    EXPECT_EQ(labels[9].value, 9);
    // Background is listed like the other entries but must be hidden in the 2D views.
    EXPECT_FALSE(algorithm.labelMap()->components().get<LabelDataComponent>()->labelConfig(0)->visible2d);
}

TEST_F(ToolboxTest, ClosingHandsAPaintedNewLabelMapToTheHostAndDropsAnEmptyOne)
{
    auto* image = static_cast<SharedImageSet*>(m_host.dataModel().add(hostImage("scan")));
    {
        SegmentationPanelAlgorithm algorithm(*image, nullptr);
        // Opens the toolbox and closes it at once, with nothing painted in between. The enclosing
        // block also ends this algorithm before a second one is built on the same image.
        open(algorithm).reset();
    }
    EXPECT_EQ(hostNames(), std::vector<std::string>{"scan"}) << "nothing painted, nothing gained";

    SegmentationPanelAlgorithm algorithm(*image, nullptr);
    auto controller = open(algorithm);
    int edits = 0;
    // The lambda refers to the local counter, which is fine because the controller, and the
    // connection with it, is destroyed below while the counter still exists.
    QObject::connect(controller.get(), &SegmentationPanelController::labelContentChanged, [&] { ++edits; });
    paint(*controller->dataSet(), 4);
    EXPECT_EQ(edits, 1);
    controller.reset();
    ASSERT_EQ(hostNames(), (std::vector<std::string>{"scan", "scan segmentation"}));
    auto* handed = static_cast<SharedImageSet*>(m_host.dataModel().getAll()[1]);
    EXPECT_EQ(voxels(*handed)[3], 4);
    // The new map starts with ten entries. Closing must cut them down to those whose value occurs:
    // 4 in the painted voxel and 0 in the rest.
    auto const& kept = handed->components().get<LabelDataComponent>()->labelConfigs();
    EXPECT_EQ(kept.size(), 2u) << "only the values in use: 0 and 4";
    EXPECT_TRUE(kept.count(4));
    // The host holds just these two sets, so both the image and its new segmentation end up
    // selected.
    EXPECT_EQ(m_host.selectedData().size(), 2u);
}

TEST_F(ToolboxTest, HostLabelMapKeepsItsEditsAndItsOwnEntries)
{
    auto* image = static_cast<SharedImageSet*>(m_host.dataModel().add(hostImage("scan")));
    auto* labels = static_cast<SharedImageSet*>(m_host.dataModel().add(hostLabelMap("labels", 1)));
    SegmentationPanelAlgorithm algorithm(*image, labels);
    auto controller = open(algorithm);
    paint(*controller->dataSet(), 2);
    controller.reset();
    EXPECT_EQ(hostNames(), (std::vector<std::string>{"scan", "labels"}));
    // Read through the host's own pointer: the edit has to arrive in the set the host passed in,
    // not in a second one beside it.
    EXPECT_EQ(voxels(*labels)[3], 2);
    auto const& kept = labels->components().get<LabelDataComponent>()->labelConfigs();
    EXPECT_EQ(kept.size(), 3u) << "0, 1 and 2 occur";
    // Once the toolbox is closed, neither the label map nor the image may carry a mask on its
    // frame.
    EXPECT_EQ(labels->get(0)->mask(), nullptr);
    EXPECT_EQ(image->get(0)->mask(), nullptr);
}

TEST_F(ToolboxTest, HostDeletingItsDataLeavesClosingSound)
{
    {
        auto* image = static_cast<SharedImageSet*>(m_host.dataModel().add(hostImage("scan")));
        SegmentationPanelAlgorithm algorithm(*image, nullptr);
        auto controller = open(algorithm);
        paint(*controller->dataSet(), 4);
        // The image goes while the controller is still open and holds a painted voxel. With the
        // image present that paint would hand a new label map to the host; without it, closing
        // must add nothing.
        m_host.removeData(image);
        EXPECT_EQ(controller->dataSet(), nullptr);
        controller.reset();
        EXPECT_TRUE(hostNames().empty()) << "the new label map is deleted with its image gone";
    }
    auto* image = static_cast<SharedImageSet*>(m_host.dataModel().add(hostImage("scan")));
    auto* labels = static_cast<SharedImageSet*>(m_host.dataModel().add(hostLabelMap("labels", 1)));
    SegmentationPanelAlgorithm algorithm(*image, labels);
    auto controller = open(algorithm);
    // The opposite case: the label map goes and the image stays, so closing must neither touch the
    // deleted map nor bring it back.
    m_host.removeData(labels);
    controller.reset();
    EXPECT_EQ(hostNames(), std::vector<std::string>{"scan"});
}

TEST_F(ToolboxTest, KeysToggleOpacityAndOutlinesOnlyWithoutCommandModifiers)
{
    auto* image = static_cast<SharedImageSet*>(m_host.dataModel().add(hostImage("scan")));
    SegmentationPanelAlgorithm algorithm(*image, nullptr);
    auto controller = open(algorithm);
    QObject* display = &m_host.display();
    ASSERT_NE(controller->opacitySlider(), nullptr);
    EXPECT_EQ(controller->opacitySlider()->value(), 50);
    // O switches between hidden and the former opacity: 50 becomes 0%, and the second press brings
    // back 50%. That second press holds Shift, which must not block the key.
    EXPECT_TRUE(keyPress(*controller, display, Qt::Key_O));
    EXPECT_EQ(controller->percentLabel()->text(), "0%");
    EXPECT_TRUE(keyPress(*controller, display, Qt::Key_O, Qt::ShiftModifier));
    EXPECT_EQ(controller->percentLabel()->text(), "50%");

    // The starting state is read rather than assumed; H has to flip it and a second H restore it.
    bool const outlines = controller->outlines()->visible();
    EXPECT_TRUE(keyPress(*controller, display, Qt::Key_H));
    EXPECT_NE(controller->outlines()->visible(), outlines);
    EXPECT_TRUE(keyPress(*controller, display, Qt::Key_H));
    EXPECT_EQ(controller->outlines()->visible(), outlines);
    for (Qt::KeyboardModifier modifier : {Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier})
    {
        // The return value is ignored here, since only the unchanged outlines and opacity matter.
        keyPress(*controller, display, Qt::Key_H, modifier);
        keyPress(*controller, display, Qt::Key_O, modifier);
        EXPECT_EQ(controller->outlines()->visible(), outlines);
        EXPECT_EQ(controller->opacitySlider()->value(), 50);
    }
}

TEST_F(ToolboxTest, SelectionDecidesWhetherTheLabelMapIsShownBesideTheImage)
{
    auto* image = static_cast<SharedImageSet*>(m_host.dataModel().add(hostImage("scan")));
    Data* other = m_host.dataModel().add(hostImage("other"));
    SegmentationPanelAlgorithm algorithm(*image, nullptr);
    auto controller = open(algorithm);
    DataList onlyImage;
    onlyImage.add(image);
    // Only the image is selected, yet its label map must appear with it. Selecting an unrelated
    // image below must remove both from every view.
    m_host.selectData(onlyImage);
    ImageView2D* view = m_host.display().view2D(0);
    EXPECT_TRUE(view->visibleData().contains(algorithm.labelMap()));
    DataList elsewhere;
    elsewhere.add(other);
    m_host.selectData(elsewhere);
    for (GUI::View* any : m_host.display().display().views())
    {
        EXPECT_FALSE(any->visibleData().contains(image));
        EXPECT_FALSE(any->visibleData().contains(algorithm.labelMap()));
    }
}

/// The project "Hearts" with the datasets "scan" and "second" and the toolbox in project mode.
class ProjectToolboxTest : public HostProjectTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, as the steps below load the project folder and use the image
        // it provides. A fatal failure in here keeps the test body from running.
        HostProjectTest::SetUp();
        Dadoru::ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder()));
        ASSERT_NE(wrapper.addData(*m_image, hostLabelMap("l", 2).get(), {}, {}), nullptr);
        // Set after the first addData, so only the second data set is added with these two
        // settings. "second" is stored without a label map.
        wrapper.copyData = true;
        wrapper.updateExisting = false;
        ASSERT_NE(wrapper.addData(*hostImage("second"), nullptr, {}, {}), nullptr);
        ASSERT_TRUE(wrapper.save());
        // Only the path and name are set here; the project is opened later, by compute() or by the
        // controller's init().
        m_algorithm.projectPath = folder();
        m_algorithm.dataName = "scan";
    }

    // Reads voxel 3 of the saved label map through a separate wrapper, so it shows what was
    // written to the project and not what the toolbox has in memory. Anything but an image plus a
    // label map gives 0, which is why the tests paint non-zero values.
    std::uint8_t stored(std::string const& name)
    {
        Dadoru::ProjectWrapper reader;
        // Must be set before load(), because the tests call this while the toolbox still has the
        // project open.
        reader.openLockedReadOnly = true;
        EXPECT_TRUE(reader.load(folder()));
        OwningDataList loaded = reader.loadData(name, true, false);
        return loaded.size() == 2 ? voxels(*static_cast<SharedImageSet*>(loaded[1]))[3] : 0;
    }

    MainWindowBase m_host;
    // Declared after the host and so destroyed before it; the controllers are locals of the tests
    // and go earlier still.
    SegmentProjectDataAlgorithm m_algorithm;
};

TEST_F(ProjectToolboxTest, ComputeOpensOnceAndReportsWhatItCannotFind)
{
    // Project mode takes its data from the folder, so it fits an empty selection and refuses one
    // that holds an image.
    EXPECT_TRUE(SegmentProjectDataAlgorithm::createCompatible({}, nullptr));
    EXPECT_FALSE(SegmentProjectDataAlgorithm::createCompatible({m_image.get()}, nullptr));
    {
        SegmentProjectDataAlgorithm missing;
        missing.projectPath = folder();
        missing.dataName = "nobody";
        LogLines log;
        missing.compute();
        EXPECT_EQ(missing.status(), Algorithm::Error);
        EXPECT_EQ(log.of(Log::Error, "AS.SegmentProjectDataAlgorithm"), std::vector<std::string>{"Could not find data set with the name nobody"});
        // The first run opened the project and then failed on the name. The second finds it open
        // and reports Success, so the status alone does not prove that a data set was found.
        missing.compute();
        EXPECT_EQ(missing.status(), Algorithm::Success) << "an open project is never reopened";
    }

    m_algorithm.compute();
    ASSERT_EQ(m_algorithm.status(), Algorithm::Success);
    ASSERT_NE(m_algorithm.labelMap(), nullptr);
    EXPECT_EQ(m_algorithm.image()->name(), "scan");
}

TEST_F(ProjectToolboxTest, SwitchingSavesTheDataSetLeftAndEverythingFollowsTheNewOne)
{
    auto controller = std::make_unique<SegmentationPanelController>(&m_algorithm);
    controller->init();
    ASSERT_NE(controller->dataSet(), nullptr);
    paint(*controller->dataSet(), 1);
    LogLines log;
    // An unknown name must not log a load; the painted data set is still the one left by the
    // switch that follows.
    controller->onLoadImage("nobody");
    EXPECT_TRUE(log.of(Log::Info, "AS.SegmentationPanelController").empty());
    // Called by name, so the slot's name and argument type must match exactly. A mismatch would
    // only show in the log check below, as the result of invokeMethod is not tested. On the same
    // thread the call completes before it returns.
    QMetaObject::invokeMethod(controller.get(), "onLoadImage", Q_ARG(QString, "second"));
    EXPECT_EQ(log.of(Log::Info, "AS.SegmentationPanelController"), std::vector<std::string>{"Dataset second loaded."});
    EXPECT_EQ(stored("scan"), 1);
    EXPECT_EQ(m_algorithm.image()->name(), "second") << "the algorithm follows the new data set";
    EXPECT_EQ(controller->dataSet(), m_algorithm.currentData());
    EXPECT_EQ(controller->outlines()->labelMap(), m_algorithm.labelMap()->get(0));

    auto added = hostImage("scan copy", m_imagePath);
    QMetaObject::invokeMethod(controller.get(), "onAddImage", Q_ARG(SharedImageSet*, added.get()));
    EXPECT_EQ(log.of(Log::Info, "AS.SegmentationPanelController").back(), "Dataset scan copy added.");
    EXPECT_NE(m_algorithm.openWrapper()->findData("scan copy"), nullptr) << "added as a new dataset though its file is known";
}

TEST_F(ProjectToolboxTest, TheToolboxLetsGoOfADataSetThatGoesWithoutASuccessor)
{
    auto controller = std::make_unique<SegmentationPanelController>(&m_algorithm);
    controller->init();
    ASSERT_NE(m_algorithm.labelMap(), nullptr);
    paint(*controller->dataSet(), 2);
    // As the database browser drops the current data set when the host deletes its image: no other one follows.
    m_algorithm.openWrapper()->project()->takeCurrentDataSet().reset();
    // The data set has just been destroyed, so each of these pointers must be null instead of
    // referring into it.
    EXPECT_EQ(m_algorithm.image(), nullptr);
    EXPECT_EQ(m_algorithm.labelMap(), nullptr);
    EXPECT_EQ(controller->dataSet(), nullptr);
    EXPECT_EQ(stored("scan"), 2) << "saved as it went";

    // The host's selection changes and closing the toolbox find nothing of it.
    controller->onSelectedDataChanged({});
    controller.reset();
}

TEST_F(ProjectToolboxTest, ClosingSavesTheEditsWithoutAskingWhateverSaveUponCloseSays)
{
    for (bool const saveUponClose : {false, true})
    {
        SCOPED_TRACE(saveUponClose);
        SegmentProjectDataAlgorithm algorithm;
        algorithm.projectPath = folder();
        algorithm.dataName = "scan";
        algorithm.saveUponClose = saveUponClose;
        auto controller = std::make_unique<SegmentationPanelController>(&algorithm);
        controller->init();
        // A different value in each round, 1 and then 2, so the second round cannot pass on what
        // the first one saved.
        std::uint8_t const value = saveUponClose ? 2 : 1;
        paint(*controller->dataSet(), value);
        bool asked = false;
        // Answers any message box with Discard, so a question would be recorded and its answer
        // would count against saving, without a dialog waiting for a user.
        UI::MessageBoxAnswer const previous = UI::setMessageBoxAnswer([&](QMessageBox&) {
            asked = true;
            return int(QMessageBox::Discard);
        });
        LogLines log;
        controller.reset();
        // The answer function refers to a local of this round, so the previous one must be back
        // before the round ends.
        UI::setMessageBoxAnswer(previous);
        EXPECT_FALSE(asked);
        EXPECT_EQ(stored("scan"), value);
        EXPECT_EQ(log.of(Log::Info, "AS.SegmentationPanelController"), std::vector<std::string>{"Saving data to project"});
    }
}

TEST_F(ProjectToolboxTest, UnknownDataSetLeavesAnEmptyPanel)
{
    // Replaces the valid name from SetUp() before init() reads it. The controller must then
    // survive without a panel, including its destruction at the end of the test.
    m_algorithm.dataName = "nobody";
    LogLines log;
    auto controller = std::make_unique<SegmentationPanelController>(&m_algorithm);
    controller->init();
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_EQ(log.of(Log::Error, "AS.SegmentationPanelController"), std::vector<std::string>{"Could not load project data"});
}

}    // namespace
}    // namespace Ombrelix::PluginTest
