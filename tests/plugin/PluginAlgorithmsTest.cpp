/*
 * Drives the host-facing plug-in end to end: registration, panel creation, choice of input data,
 * and algorithms that read and write an annotation project on disk. Tests that need a project take
 * folder() and m_image from HostProjectTest, let an algorithm compute, and then look at the result
 * through a separate ProjectWrapper, the raw file or an outside program, so that they don't rely
 * on what the algorithm remembers. Since an open wrapper holds the project's lock, wrappers sit in
 * inner scopes wherever an algorithm has to compute afterwards. A MainWindowBase supplies the data
 * and annotation models, and one algorithm object is often computed twice to show that a second
 * run updates or fails cleanly.
 */
#include "tests/plugin/HostProjectFixture.h"
#include "tests/support/TestSupport.h"

#include "files/GeometricAnnotationFiles.h"
#include "model/DataDescriptor.h"
#include "network/Request.h"
#include "plugin/AnnotationFactories.h"
#include "plugin/ProjectAlgorithms.h"
#include "plugin/QuorbelPlugin.h"
#include "plugin/SaveLabelsController.h"
#include "plugin/SegmentationAlgorithms.h"
#include "plugin/SegmentationPanelController.h"
#include "plugin/WorkspaceDatabase.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/plugin/AlgorithmControllers.h"
#include "sdk/plugin/MainWindowBase.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/view/GlPoint.h"
#include "widgets/UiHelpers.h"

#include <QFile>
#include <QLineEdit>
#include <QToolButton>

#include <optional>

namespace Ombrelix::PluginTest {
namespace {

TEST(QuorbelPlugin, InitialisesOnlyInTheHostAndListsItsAlgorithms)
{
    // A filled style table and a live network manager make the process look like the application
    // itself. In that state init still returns 0 but must leave the table, the manager and the
    // factory list as they were.
    UI::g_uiStyleVariables = {{"blue", "#000000"}};
    // The count is taken beforehand and compared later, because other code may have registered
    // factories of its own and a fixed number would tie the test to them.
    std::size_t const factories = FactoryRegistry::get().getAlgorithmFactories().size();
    // The application's own network handle of this thread.
    Network::initManager();
    {
        // The inner scope runs the destructor before the check below, which shows that the plug-in
        // does not release a manager it did not create.
        QuorbelPlugin insideApplication;
        EXPECT_EQ(insideApplication.init(), 0);
    }
    EXPECT_TRUE(Network::hasManager()) << "a plug-in that did nothing releases nothing";
    Network::deinitManager();
    EXPECT_EQ(UI::g_uiStyleVariables.size(), 1);
    EXPECT_EQ(FactoryRegistry::get().getAlgorithmFactories().size(), factories);

    // With the manager dropped and the table emptied, the process now looks like a host. The
    // leftover "blue" entry has to go, since the count of 15 below covers the whole table.
    UI::g_uiStyleVariables.clear();
    // Held in an optional so that reset() can destroy the plug-in at a chosen point, while the
    // test can still look at the network manager afterwards.
    std::optional<QuorbelPlugin> plugin(std::in_place);
    EXPECT_EQ(plugin->init(), 0);
    EXPECT_TRUE(Network::hasManager());
    EXPECT_EQ(UI::g_uiStyleVariables.size(), 15);
    EXPECT_EQ(UI::g_uiStyleVariables.value("greyDisabled"), "#484848");
    EXPECT_EQ(plugin->dependencies(), (std::vector<std::string>{"Ombrelix.Dicom", "Ombrelix.Reg", "Ombrelix.Seg"}));

    // The expected descriptor of one algorithm. The attributes are compared as a plain number, so
    // a changed flag in a descriptor shows up here as a different value.
    struct Row
    {
        std::string id;
        std::string displayName;
        int attributes;
        bool io;
    };
    std::vector<Row> const rows{{"AS.DatabaseBrowser", "Database Browser", 0, false},
                                {"AS.SegmentationPanel", "Segmentation Toolbox", 4, false},
                                {"AS.AddDataToProject", "Add Data to Project", 0, false},
                                {"AS.FindDadoruData", "Find Labels Data", 0, false},
                                {"AS.LoadDadoru", "Load labels", 1, false},
                                {"AS.SaveDadoru", "Save labels", 1, false},
                                {"AS.SegmentProjectData", "Segment project data", 1, false},
                                {"AS.WorkspaceDatabaseIO", "Workspace database", 0, true}};
    // Collects the ids in registration order. rfind with position 0 can match at the start alone,
    // so it tests for the prefix "AS." and skips algorithms from other factories.
    std::vector<std::string> listed;
    for (AlgorithmFactory const* factory : FactoryRegistry::get().getAlgorithmFactories())
        for (AlgorithmFactory::Descriptor const& descriptor : factory->algorithmDescriptors())
            if (descriptor.id.rfind("AS.", 0) == 0)
                listed.push_back(descriptor.id);
    // Must stop the test on a mismatch: the loop below indexes listed by the rows, and a shorter
    // list would be read past its end.
    ASSERT_EQ(listed.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        Row const& row = rows[i];
        EXPECT_EQ(listed[i], row.id) << "in the table's order";
        std::optional<AlgorithmFactory::Descriptor> descriptor = FactoryRegistry::get().algorithmDescriptor(row.id, false);
        ASSERT_TRUE(descriptor) << row.id;
        EXPECT_EQ(AlgorithmFactory::displayName(descriptor->name), row.displayName);
        EXPECT_EQ(descriptor->attributes, row.attributes);
        EXPECT_EQ(descriptor->io, row.io) << row.id;
    }
    plugin.reset();
    EXPECT_FALSE(Network::hasManager()) << "the handle the plug-in made goes with it";
}

// Each create call returns a temporary owner that lives until the end of its statement, so the
// cast looks at the controller's dynamic type while it still exists.
TEST(AnnotationControllerFactory, GivesEachAlgorithmItsPanel)
{
    AnnotationControllerFactory factory;
    AddDataToProjectAlgorithm add;
    FindLabelDataAlgorithm find;
    LoadLabelsAlgorithm load;
    SaveLabelsAlgorithm save;
    ImportDialogAlgorithm import;
    // Null is an ordinary answer of the factory: it is returned for no algorithm, and further down
    // for LoadLabelsAlgorithm, which gets no panel from it. Callers have to check for it.
    EXPECT_EQ(factory.create(nullptr), nullptr);
    EXPECT_TRUE(dynamic_cast<DefaultAlgorithmController*>(factory.create(&add).get()));
    EXPECT_TRUE(dynamic_cast<DefaultAlgorithmController*>(factory.create(&find).get()));
    EXPECT_EQ(factory.create(&load), nullptr);
    EXPECT_TRUE(dynamic_cast<SaveLabelsController*>(factory.create(&save).get()));
    EXPECT_TRUE(dynamic_cast<ImportDialogController*>(factory.create(&import).get()));
    WorkspaceDatabaseIOAlgorithm workspaces;
    EXPECT_TRUE(dynamic_cast<IoController*>(factory.create(&workspaces).get()));
    // The controllers above are created without any window; this one is made just before the
    // segmentation panel is asked for.
    MainWindowBase host;
    SegmentProjectDataAlgorithm projectData;
    EXPECT_TRUE(dynamic_cast<SegmentationPanelController*>(factory.create(&projectData).get())) << "the subclass gets the toolbox too";
}

// createCompatible is tried with a null result pointer, which merely asks whether the data fits,
// and with a real one, which also hands out an algorithm.
TEST(AddDataToProjectAlgorithm, TakesImageAndLabelMapFromTheData)
{
    auto image = hostImage("scan");
    auto labels = hostLabelMap("labels", 1);
    auto other = hostImage("other");
    EXPECT_FALSE(AddDataToProjectAlgorithm::createCompatible({}, nullptr));
    // Four entries are refused although a fitting image and label map are among them: surplus data
    // is not ignored.
    EXPECT_FALSE(AddDataToProjectAlgorithm::createCompatible({image.get(), labels.get(), other.get(), image.get()}, nullptr));
    // Two label maps are ambiguous, because either could be taken as the image for the other, so
    // no guess is made. The unnamed twin lives until the end of this statement, long enough for
    // the call.
    EXPECT_FALSE(AddDataToProjectAlgorithm::createCompatible({labels.get(), hostLabelMap("twin", 2).get()}, nullptr)) << "each fits the other";
    // The roles come from the data and not from the position in the list, so both orders have to
    // be accepted.
    for (DataList const& order : {DataList{image.get(), labels.get()}, DataList{labels.get(), image.get()}})
    {
        Algorithm* made = nullptr;
        ASSERT_TRUE(AddDataToProjectAlgorithm::createCompatible(order, &made));
        // The algorithm handed out through the pointer belongs to the caller.
        delete made;
    }
}

class AddDataTest : public HostProjectTest
{
};

// Computes twice into the same project: the first run creates the dataset, the second updates it
// and appends landmarks to an annotation file that already holds a box. The outcome is then read
// by programs that share no code with the writer.
TEST_F(AddDataTest, AddedDatasetWithLandmarksIsReadBackByIndependentReaders)
{
    MainWindowBase window;
    auto labels = hostLabelMap("scan labels", 2);
    AddDataToProjectAlgorithm algorithm(m_image.get(), labels.get());
    algorithm.projectPath = folder();
    algorithm.comment = "first pass";
    // One entry for each tag the project defines; a list of another length is ignored by the
    // wrapper. Tag 0 is the true/false tag checked after reopening.
    algorithm.tags = std::vector<bool>{true, false};
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);

    // A box stored by the annotation application stays when the host's landmarks are appended.
    QString annotationFile;
    {
        // Opened in its own scope because the wrapper locks the project while it lives, and the
        // second compute has to be able to load it.
        Dadoru::ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder()));
        DataDescriptor* dataset = wrapper.findData("scan");
        ASSERT_NE(dataset, nullptr);
        annotationFile = dataset->geometricAnnotations()->dataPath();
        // One frame holding a box of type 2. It is written straight to the dataset's file, as
        // another program would do, so the algorithm has no knowledge of it.
        IO::FrameAnnotations box(1);
        box[0].push_back({2, Geometry::AlignedBox(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(3, 3, 0))});
        ASSERT_TRUE(IO::saveGeometricAnnotations(box, annotationFile));
    }

    auto addPoint = [&](std::string name, Eigen::Vector3d position, int frame) {
        auto point = std::make_unique<GlPoint>();
        point->setPosition(position);
        window.annotationModel().add(std::move(name), std::move(point), m_image.get(), frame);
    };
    // The four names cover the matching of landmark types: an exact name, one in lower case with a
    // number after a space, one with a number attached, and one that matches nothing. The second
    // also has frame -1 instead of a frame index and is still stored.
    addPoint("Apex", {1, 1, 0}, 0);
    addPoint("apex 3", {2, 2, 0}, -1);
    addPoint("Base2", {3, 3, 0}, 0);
    addPoint("Tip", {4, 4, 0}, 0);
    algorithm.comment = "with landmarks";
    LogLines log;
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    // Comparing the whole list shows that Tip is the sole landmark skipped, and the Success above
    // that a skipped landmark does not fail the run.
    EXPECT_EQ(log.of(Log::Warning, ""), std::vector<std::string>{"Could not find a corresponding landmark type for annotation Tip, skipping."});

    Dadoru::ProjectWrapper reopened;
    ASSERT_TRUE(reopened.load(folder()));
    // Still one dataset after two runs: the second compute found the image by its file and updated
    // the entry.
    ASSERT_EQ(reopened.project()->descriptors.size(), 1u);
    DataDescriptor* dataset = reopened.findData("scan");
    ASSERT_NE(dataset, nullptr);
    EXPECT_EQ(dataset->comments, "with landmarks");
    EXPECT_TRUE(dataset->tagValues.getBool(0));

    QString const script = TestSupport::sourceDir() + "/tests/plugin/check_host_files.py";
    TestSupport::ProcessResult const labelMap = TestSupport::runProcess("/usr/bin/python3", {script, "labelmap", dataset->pixelwise()->dataPath()});
    ASSERT_EQ(labelMap.exitCode, 0) << labelMap.output;
    // The image is 8 by 6, and the first row starts with the 2 that hostLabelMap was given,
    // followed by zeros.
    EXPECT_EQ(labelMap.output, "8 6 1 1\n2 0 0 0 0 0 0 0\n");
    TestSupport::ProcessResult const annotations = TestSupport::runProcess("/usr/bin/python3", {script, "annotations", annotationFile});
    ASSERT_EQ(annotations.exitCode, 0) << annotations.output;
    // Each line after the first begins with the type: 2 for the box, 0 for Apex and again for apex
    // 3, 1 for Base2. The box comes first because existing annotations are kept and landmarks are
    // appended.
    EXPECT_EQ(annotations.output, "2 2\n0 1\n0 1\n1 1\n") << "the box, then Apex, apex 3 and Base2";
    // An extra check that the file is well-formed XML, left out on machines that lack the program.
    if (TestSupport::hasProgram("xmllint"))
    {
        TestSupport::ProcessResult const lint = TestSupport::runProcess("xmllint", {"--noout", annotationFile});
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
    }
}

// Landmarks are merged into what the annotation file already holds, so a file that cannot be read
// must end the run with an error; writing a new one would destroy annotations that might still be
// recovered.
TEST_F(AddDataTest, UnreadableAnnotationFileIsKeptAndReported)
{
    MainWindowBase window;
    auto point = std::make_unique<GlPoint>();
    // The landmark matters: it gives the second compute something to merge into the damaged file.
    window.annotationModel().add("Apex", std::move(point), m_image.get(), 0);
    AddDataToProjectAlgorithm algorithm(m_image.get(), nullptr);
    algorithm.projectPath = folder();
    algorithm.comment = "first";
    algorithm.compute();
    ASSERT_EQ(algorithm.status(), Algorithm::Success);

    QString path;
    {
        Dadoru::ProjectWrapper reader;
        ASSERT_TRUE(reader.load(folder()));
        path = reader.findData("scan")->geometricAnnotations()->dataPath();
    }
    QFile file(path);
    // WriteOnly truncates, so the text below replaces the whole valid file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a property tree");
    file.close();

    algorithm.comment = "second";
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "not a property tree");
}

TEST_F(AddDataTest, MissingProjectFailsAndComputingAgainWorks)
{
    AddDataToProjectAlgorithm algorithm(m_image.get(), nullptr);
    // No project path has been set yet. The failure must not stick to the object, which is
    // computed again below with a path.
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error);
    algorithm.projectPath = folder();
    algorithm.comment = "now";
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Success);
    // openProject keeps the project open inside the algorithm, lock included, so a compute that
    // has to load the same project is turned away until closeProject is called.
    ASSERT_TRUE(algorithm.openProject(folder()));
    algorithm.compute();
    EXPECT_EQ(algorithm.status(), Algorithm::Error) << "a held project blocks compute";
    EXPECT_TRUE(algorithm.closeProject());
}

TEST_F(AddDataTest, DataTheHostTookAwayIsNeverAddedInPart)
{
    // Both algorithms stay in the host's panels while the host deletes or gives back the data they were made on (the
    // database browser takes its data set's sets back on a switch without closing the panels).
    MainWindowBase window;
    // The data model takes over the set and returns a plain pointer to it, which is valid until
    // the set is removed.
    auto* image = static_cast<SharedImageSet*>(window.dataModel().add(hostImage("scan", m_imagePath)));
    auto* labels = static_cast<SharedImageSet*>(window.dataModel().add(hostLabelMap("scan labels", 2)));
    Algorithm* made = nullptr;
    ASSERT_TRUE(AddDataToProjectAlgorithm::createCompatible({image, labels}, &made));
    std::unique_ptr<AddDataToProjectAlgorithm> adding(static_cast<AddDataToProjectAlgorithm*>(made));
    adding->projectPath = folder();
    ASSERT_TRUE(SaveLabelsAlgorithm::createCompatible({labels}, &made));
    std::unique_ptr<SaveLabelsAlgorithm> saving(static_cast<SaveLabelsAlgorithm*>(made));
    EXPECT_EQ(static_cast<SharedImageSet*>(saving->image), labels);

    // remove hands the ownership back and reset destroys the set, so labels dangles from here on
    // and must not be dereferenced.
    window.dataModel().remove(labels).reset();
    // The algorithm's reference follows the lifetime of the set and turns null, which is what the
    // choice and compute rely on to notice the loss.
    EXPECT_EQ(static_cast<SharedImageSet*>(saving->image), nullptr);
    EXPECT_EQ(SaveLabelsChoice(*saving, &window.dataModel()).selected(), nullptr);
    LogLines log;
    // An algorithm created without a label map may add the image alone, as other tests here do.
    // This one was created with both, so losing the labels has to be an error and not a silent
    // change to the image-only case.
    adding->compute();
    EXPECT_EQ(adding->status(), Algorithm::Error);
    EXPECT_EQ(log.of(Log::Error, ""), std::vector<std::string>{"The image or label map to add to the project is no longer loaded; nothing was added"});
    Dadoru::ProjectWrapper reader;
    ASSERT_TRUE(reader.load(folder()));
    EXPECT_TRUE(reader.project()->descriptors.empty()) << "not the image without its labels";
}

TEST_F(AddDataTest, FindDataLoadsTheNamedDatasetWithItsLabelMap)
{
    {
        // Scoped so that the lock is gone before FindLabelDataAlgorithm opens the same project.
        Dadoru::ProjectWrapper wrapper;
        ASSERT_TRUE(wrapper.load(folder()));
        ASSERT_NE(wrapper.addData(*m_image, hostLabelMap("l", 2).get(), {}, {}), nullptr);
        ASSERT_TRUE(wrapper.save());
    }
    FindLabelDataAlgorithm find;
    find.compute();
    // Unset parameters get a status of their own, distinct from the Error that an unknown dataset
    // name gives at the end.
    EXPECT_EQ(find.status(), Algorithm::MissingParameter);
    find.projectPath = folder();
    find.dataName = "scan";
    find.compute();
    ASSERT_EQ(find.status(), Algorithm::Success);
    OwningDataList output = find.takeOutput();
    ASSERT_EQ(output.size(), 2u);
    EXPECT_EQ(output[0]->name(), "scan");
    EXPECT_EQ(output[1]->name(), "scan_dadoru");
    std::string id;
    // The id ties the loaded image to its dataset; ProjectWrapper::saveLandmarks refuses an image
    // without one.
    EXPECT_TRUE(output[0]->properties().param("id", id));
    find.dataName = "nobody";
    find.compute();
    EXPECT_EQ(find.status(), Algorithm::Error);
}

// Separates two cases that must not be confused: no label map path, where an empty map is created,
// and a path to a file that cannot be read, where creating a map would hide the user's existing
// labels.
TEST_F(AddDataTest, LoadLabelsRefusesAnUnreadableLabelMapAndCreatesAMissingOne)
{
    Properties configuration;
    configuration.setParam("name", "N");
    configuration.setParam("dataPath", m_imagePath);
    Properties* source = configuration.addSubProperties("dataSource");
    source->setParam("path", m_imagePath);
    source->setParam("loader", "IO.OmbrelixFileIo");
    configuration.setParam("pixelwiseProject", true);

    LoadLabelsAlgorithm fresh;
    fresh.configure(&configuration);
    fresh.compute();
    ASSERT_EQ(fresh.status(), Algorithm::Success);
    OwningDataList output = fresh.takeOutput();
    ASSERT_EQ(output.size(), 2u);
    EXPECT_EQ(output[0]->name(), "N");
    EXPECT_EQ(output[1]->name(), "N labels");
    auto* labels = output[1]->components().get<LabelDataComponent>();
    ASSERT_NE(labels, nullptr);
    // There was no label file to read, yet the new map comes with a full set of labels ready for
    // drawing.
    EXPECT_EQ(labels->labelConfigs().size(), 20u);

    QString const broken = m_dir.path() + "/broken.oxf";
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("garbage");
    file.close();
    // The same configuration with one path added, so the broken file is the sole cause of the
    // different outcome.
    configuration.setParam("dadoruPath", broken.toStdString());
    LoadLabelsAlgorithm refusing;
    refusing.configure(&configuration);
    refusing.compute();
    EXPECT_EQ(refusing.status(), Algorithm::Error);
    // The readable image is withheld too: a refused load gives nothing instead of half a result.
    EXPECT_TRUE(refusing.takeOutput().empty());

    Properties noPath;
    noPath.addSubProperties("dataSource")->setParam("loader", "IO.OmbrelixFileIo");
    LoadLabelsAlgorithm missing;
    // A data source without a path is rejected while configuring, by an exception, and not later
    // through the status of compute.
    EXPECT_THROW(missing.configure(&noPath), std::runtime_error);
}

TEST(SaveLabelsChoice, OffersFittingLabelMapsAndForgetsRemovedOnes)
{
    MainWindowBase window;
    auto* image = static_cast<SharedImageSet*>(window.dataModel().add(hostImage("scan")));
    auto* labels = static_cast<SharedImageSet*>(window.dataModel().add(hostLabelMap("scan labels", 1)));
    // Does not fit the image, so it must be missing from the candidates below.
    window.dataModel().add(hostLabelMap("volume labels", 1, 3));

    Algorithm* made = nullptr;
    ASSERT_TRUE(SaveLabelsAlgorithm::createCompatible({image}, &made));
    std::unique_ptr<Algorithm> onImage(made);
    SaveLabelsChoice choice(*static_cast<SaveLabelsAlgorithm*>(made), &window.dataModel());
    // Added after the choice was built and still offered, so the candidates reflect the model's
    // present content. It shares its name with the first map, which makes names useless for
    // telling them apart.
    auto* twin = static_cast<SharedImageSet*>(window.dataModel().add(hostLabelMap("scan labels", 3)));
    EXPECT_EQ(choice.candidateNames(), (QStringList{"scan labels", "scan labels"}));
    EXPECT_EQ(choice.selected(), nullptr) << "the image itself is not a label map: nothing is written";
    choice.choose(1);
    EXPECT_EQ(choice.selected(), twin) << "chosen by place, not by name";
    choice.choose(0);
    EXPECT_EQ(choice.selected(), labels);

    QTemporaryDir dir;
    EXPECT_TRUE(choice.save(dir.path() + "/out.oxf").startsWith("Saved"));
    EXPECT_TRUE(QFile::exists(dir.path() + "/out.oxf"));
    // The folders of this path do not exist; the failure comes back as text for the user, not as
    // an exception.
    EXPECT_TRUE(choice.save(dir.path() + "/missing/folder/out.oxf").startsWith("Could not save labels"));

    window.removeData(labels);
    // The pointer serves here to say which set went away. The selection becomes empty and does not
    // move on to the twin, which would save a map the user never picked.
    choice.dataRemoved(labels);
    EXPECT_EQ(choice.selected(), nullptr);
    EXPECT_FALSE(choice.canSave(dir.path() + "/out.oxf"));
}

TEST(SaveLabelsController, TheSaveDialogStartsAtThePathShown)
{
    MainWindowBase window;
    QTemporaryDir dir;
    SaveLabelsAlgorithm save;
    SaveLabelsController controller(&save);
    controller.init();
    QString start;
    // Replaces the real save dialog: it records the start path and returns an empty answer, which
    // counts as cancelled. The earlier answerer is kept and put back at the end, because this one
    // refers to the local variable start.
    QtHelpers::DialogAnswerer const previous = QtHelpers::answerDialogsOfKind(QtHelpers::DialogRequest::Kind::SaveFile, [&start](QtHelpers::DialogRequest const& request) {
        start = request.startPath;
        return std::optional(QtHelpers::DialogAnswer{});
    });
    QString const last = QtHelpers::lastDirectory("SaveDadoruPath");
    // An existing folder is used as typed. A bare name, or a path whose folder is gone, keeps just
    // the file name and moves to the last folder used; an empty field gives that folder alone.
    for (auto const& [shown, startsAt] : std::vector<std::pair<QString, QString>>{{dir.path() + "/labels.oxf", dir.path() + "/labels.oxf"},
                                                                                  {"labels.oxf", last + "/labels.oxf"},
                                                                                  {dir.path() + "/gone/labels.oxf", last + "/labels.oxf"},
                                                                                  {"", last}})
    {
        SCOPED_TRACE(shown.toStdString());
        controller.findChild<QLineEdit*>("pathEdit")->setText(shown);
        controller.findChild<QToolButton*>("browseButton")->click();
        EXPECT_EQ(start, startsAt);
        EXPECT_EQ(controller.findChild<QLineEdit*>("pathEdit")->text(), shown) << "a cancelled dialog changes nothing";
    }
    QtHelpers::setDialogAnswerer(previous);
}

}    // namespace
}    // namespace Ombrelix::PluginTest
