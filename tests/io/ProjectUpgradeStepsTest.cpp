/*
 * Feeds small hand-built property trees to the upgrade steps and checks the returned tree, the
 * planned file operations and the log. rootWith builds most inputs, and StepRun supplies a
 * temporary project folder with a journal. Tests that span several steps pass the output of one
 * step to the next, so the steps must run in ascending order. The journal is never applied here,
 * which means that file operations are checked only as plans.
 */
#include "io/ProjectUpgradeJournal.h"
#include "io/ProjectUpgradeSteps.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "tests/support/IoTestSupport.h"
#include "tests/io/OldProjectFixtures.h"
#include "tests/model/CapturedLog.h"
#include "utils/Utils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <stdexcept>

namespace Ombrelix::IO::ProjectUpgrade {
namespace {

using Fixtures = TestSupport::OldProjectFixtures;

using ProjectUpgradeSteps = TestSupport::UpgradeTest;

/// Runs one step in a folder and keeps its journal for inspection.
struct StepRun
{
    // The order of these members matters: context is initialised from dir and journal, so both
    // must be declared before it. Operations from several run calls collect in the same journal,
    // so a test that needs an empty one creates a new StepRun.
    QTemporaryDir dir;
    ProjectUpgradeJournal journal;
    StepContext context{dir.path(), nullptr, journal};

    Properties run(int version, Properties const& tree) { return runStep(version, context, tree); }
};

// Both groups are created even when fill adds nothing. A case with an empty fill therefore fails
// because of a missing entry inside a group, not because the group itself is absent. The reference
// to project is still used after uiSettings has been added next to it.
Properties rootWith(int version, std::function<void(Properties& project, Properties& uiSettings)> const& fill)
{
    Properties root;
    root.setParam("version", version);
    Properties& project = *root.addSubProperties("project");
    Properties& uiSettings = *root.addSubProperties("uiSettings");
    fill(project, uiSettings);
    return root;
}

// Uses a non-fatal check, so a missing parameter is reported under its name and the test carries
// on. This also separates a missing parameter from one that is present but empty, which matters
// where the expected text is "".
std::string text(Properties const& group, std::string const& name)
{
    std::string value;
    EXPECT_TRUE(group.param(name, value)) << name;
    return value;
}

// Runs each step alone on a minimal tree. A case with an empty error expects the version to rise
// by exactly one, such as 4 to 5, and the others expect a std::runtime_error with exactly the
// given text.
TEST_F(ProjectUpgradeSteps, EveryStepSetsItsTargetVersionOrFailsWithItsMessage)
{
    struct Case
    {
        int step;
        std::function<void(Properties&, Properties&)> fill;
        std::string error;    // empty: succeeds
    };
    auto none = [](Properties&, Properties&) {};
    std::vector<Case> const cases = {
        {1, [](Properties& p, Properties&) { p.addSubProperties("availableDadoru")->addSubProperties("0"); }, "Couldn't read label name"},
        {1, none, "Couldn't read available labels"},
        {2, none, "Couldn't read descriptors"},
        {4, [](Properties&, Properties& ui) { ui.addSubProperties("experiments"); }, ""},
        {5, none, ""},
        {8, none, ""},
        {9, [](Properties& p, Properties&) { p.setParam("projectType", 4); }, "Unexpected value for 'projectType' parameter"},
        {9, [](Properties& p, Properties&) { p.setParam("projectType", -1); }, "Unexpected value for 'projectType' parameter"},
        {9, none, "Cannot find 'projectType' parameter"},
        {10, [](Properties& p, Properties&) { p.setParam("dataType", 5); }, "Unexpected value for 'dataType' parameter"},
        {11, [](Properties& p, Properties&) { p.setParam("projectType", 1); }, "Cannot find 'export' subproperty"},
        {12, none, "Cannot find 'export' subproperty"},
        {13, none, "Couldn't read descriptors"},
        {14, [](Properties& p, Properties&) {
             // Three tags are available but the dataset carries only two flags, so the flags
             // cannot be matched to the tags by position and the step has to refuse.
             Properties& tags = *p.addSubProperties("availableTags");
             for (char const* n : {"0", "1", "2"})
                 tags.addSubProperties(n);
             p.addSubProperties("descriptors")->addSubProperties("d")->setParam("tags", std::vector<bool>{true, false});
         }, "Unexpected number of descriptor tags"},
        {15, none, ""},
        {16, none, ""},
        {17, none, "Cannot find 'tagTypes' subproperty"},
        {18, [](Properties& p, Properties&) { p.addSubProperties("descriptors")->addSubProperties("d")->setParam("identifier", "d"); },
         "Couldn't read originalDataPath from descriptor"},
        {19, none, ""},
        {22, none, ""},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE("step " + std::to_string(c.step) + " " + c.error);
        StepRun run;
        Properties const input = rootWith(c.step, c.fill);
        if (c.error.empty())
        {
            Properties const output = run.run(c.step, input);
            int version = 0;
            EXPECT_TRUE(output.param("version", version));
            EXPECT_EQ(version, c.step + 1);
        }
        else
        {
            try
            {
                // When the step does not throw, ADD_FAILURE on the next line records that. Without
                // it, a step that wrongly succeeds would pass unnoticed.
                run.run(c.step, input);
                ADD_FAILURE() << "no failure";
            }
            catch (std::runtime_error const& e)
            {
                // The error is a std::string, so this compares characters and not pointers. The
                // whole message has to match, not just its beginning.
                EXPECT_EQ(e.what(), c.error);
            }
        }
    }
}

// Step 0 reads the block "Project" and writes a new block "project" beside it; the names differ
// only in case. The old block has no name and no project type, so the defaults "DefaultName" and 1
// are expected.
TEST_F(ProjectUpgradeSteps, Step0RebuildsTheProjectAndOnlyPlansItsFileMoves)
{
    StepRun run;
    Properties input;
    input.setParam("version", 0);
    Properties& old = *input.addSubProperties("Project");
    old.addSubProperties("availableTags");
    old.addSubProperties("availableDadoru");
    old.addSubProperties("annotation")->setParam("x", 1);
    Properties& descriptors = *old.addSubProperties("descriptors");
    // Number 2 is left out on purpose. Datasets are looked up by consecutive numbers, so the walk
    // converts 0 and 1, stops at the missing 2 and never reaches 3.
    for (char const* n : {"0", "1", "3"})
    {
        Properties& dataset = *descriptors.addSubProperties(n);
        for (char const* key : {"dataName", "dataDir", "comments", "tags"})
            dataset.setParam(key, "x");
        // Each dataset names the same label file. The path leaves the converted dataset and turns
        // up as the source of a planned operation instead.
        dataset.setParam("labelDataPath", "old/l.oxf");
    }
    Fixtures::writeFile(run.dir.filePath("old/l.oxf"), "label");

    Properties const output = run.run(0, input);
    Properties const& project = *output.subProperties("project");
    EXPECT_EQ(text(project, "name"), "DefaultName");
    int projectType = 0;
    EXPECT_TRUE(project.param("projectType", projectType));
    EXPECT_EQ(projectType, 1);
    Properties const& converted = *project.subProperties("descriptors");
    ASSERT_EQ(converted.subProperties().size(), 2u) << "the gap after dataset 1 ends the walk";
    EXPECT_FALSE(converted.subProperties("0")->hasParam("labelDataPath"));
    EXPECT_NE(text(*converted.subProperties("0"), "identifier"), text(*converted.subProperties("1"), "identifier"));
    EXPECT_NE(output.subProperties("uiSettings")->subProperties("annotation"), nullptr);
    EXPECT_NE(output.subProperties("Project"), nullptr) << "the old block stays";

    ASSERT_EQ(run.journal.planned().size(), 3u);
    EXPECT_EQ(run.journal.planned()[1].source, run.dir.filePath("old/l.oxf"));
    // The target file is named after the identifier that the step generates, so the expected path
    // can only be put together from the output tree.
    EXPECT_EQ(run.journal.planned()[1].target,
              run.dir.path() + "/dadoru/" + QString::fromStdString(text(*converted.subProperties("0"), "identifier")) + ".oxf");
    EXPECT_TRUE(QFileInfo::exists(run.dir.filePath("old/l.oxf"))) << "nothing moves before the journal runs";
    EXPECT_FALSE(QFileInfo::exists(run.dir.filePath("dadoru")));

    Properties broken = input;
    // Dataset 0 is still complete and is read before dataset 1 fails. The empty journal checked
    // below shows that a failing step leaves no operations behind, not even those for datasets
    // that were fine.
    broken.subProperties("Project")->subProperties("descriptors")->subProperties("1")->removeParam("comments");
    StepRun failing;
    try
    {
        failing.run(0, broken);
        ADD_FAILURE() << "no failure";
    }
    catch (std::runtime_error const& e)
    {
        EXPECT_STREQ(e.what(), "Couldn't read comments from descriptor");
    }
    EXPECT_TRUE(failing.journal.planned().empty());
}

// Sends one tree through six steps in a row, since later steps work on fields that earlier ones
// produce. The checks look only at the final tree and the log, not at the states in between.
TEST_F(ProjectUpgradeSteps, LabelsAndDatasetFieldsOfSteps1To6)
{
    StepRun run;
    Properties root = rootWith(1, [](Properties& p, Properties& ui) {
        Properties& labels = *p.addSubProperties("availableDadoru");
        for (char const* n : {"0", "1", "2"})
            labels.addSubProperties(n)->setParam("name", std::string("L") + n);
        Properties& descriptors = *p.addSubProperties("descriptors");
        struct Dataset
        {
            char const* dataDir;
            char const* dataName;
            char const* patientName;
        };
        int k = 0;
        // The four datasets cover a DICOM series with a patient name, a file ending in .oxf, a
        // file of another type, and .OXF in capitals. None of the images exists on disk.
        for (Dataset d : {Dataset{"/scans/patient7", "DICOM_SERIES=1.2.3", "Doe"}, Dataset{"imgs", "a.oxf", ""},
                          Dataset{"imgs", "a.nii", ""}, Dataset{"imgs", "a.OXF", ""}})
        {
            Properties& dataset = *descriptors.addSubProperties(std::to_string(k));
            dataset.setParam("identifier", "id" + std::to_string(k++));
            dataset.setParam("dataDir", d.dataDir);
            dataset.setParam("dataName", d.dataName);
            dataset.setParam("patientName", d.patientName);
            dataset.setParam("ownCopy", false);
        }
        Properties& experiments = *ui.addSubProperties("experiments");
        for (char const* n : {"0", "1"})
            experiments.addSubProperties(n)->addSubProperties("results")->addSubProperties("0");
    });
    // The capture has to exist before the first step runs, because the messages checked at the end
    // are written while the steps run.
    TestSupport::CapturedLog log;
    for (int step = 1; step <= 6; ++step)
        root = run.run(step, root);

    Properties const& project = *root.subProperties("project");
    for (int i = 0; i < 3; ++i)
    {
        Properties const& label = *project.subProperties("availableDadoru")->subProperties(std::to_string(i));
        std::uint64_t index = 0;
        std::vector<double> color;
        EXPECT_TRUE(label.param("index", index) && label.param("color", color));
        // Label indices start at 1, so label 0 gets index 1 and the colour at position 1 of the
        // table. Position 0 of the table is not given to any label.
        EXPECT_EQ(index, std::uint64_t(i + 1));
        auto const& expected = Utils::colors()[std::size_t(i + 1)];
        EXPECT_EQ(color, std::vector<double>(expected.begin(), expected.end()));
    }
    struct Expected
    {
        char const* name;
        char const* originalDataPath;
        char const* subFileId;
    };
    // For the series, the folder alone becomes the path, the patient name becomes the name, and
    // the series number moves to subFileId under a longer key. For files, folder and file name are
    // joined and the file name serves as the name. Only the lower-case .oxf ending yields
    // "INDEX=0", so the match is case-sensitive.
    std::vector<Expected> const expected = {{"Doe", "/scans/patient7", "DICOM_SERIES_UID=1.2.3"},
                                            {"a.oxf", "imgs/a.oxf", "INDEX=0"},
                                            {"a.nii", "imgs/a.nii", ""},
                                            {"a.OXF", "imgs/a.OXF", ""}};
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        Properties const& dataset = *project.subProperties("descriptors")->subProperties(std::to_string(k));
        EXPECT_EQ(text(dataset, "name"), expected[k].name);
        EXPECT_EQ(text(dataset, "originalDataPath"), expected[k].originalDataPath);
        EXPECT_EQ(text(dataset, "subFileId"), expected[k].subFileId);
        EXPECT_FALSE(dataset.hasParam("dataDir") || dataset.hasParam("dataName"));
        // Starts as true so that the check for false below can pass only if the stored value was
        // really read.
        bool topDown = true;
        EXPECT_TRUE(dataset.param("topDown", topDown));
        EXPECT_FALSE(topDown) << "no image could be opened";
    }
    // The dataset path is relative, and the message shows it resolved against the project folder.
    // An image that cannot be opened is logged as an error but does not stop the upgrade.
    EXPECT_TRUE(log.contains(Log::Error, "", "Couldn't open dataset " + run.dir.path().toStdString() + "/imgs/a.nii, migration might be incomplete"));
    EXPECT_EQ(root.subProperties("uiSettings")->subProperties("experiments"), nullptr);
    double accuracy = 0;
    EXPECT_TRUE(project.subProperties("experiments")->subProperties("1")->subProperties("results")->subProperties("0")->param("accuracy", accuracy));
    EXPECT_EQ(accuracy, -1.0);
    // The message counts from 1, so the experiment stored under "1" is reported as number 2. The
    // experiments have also moved from uiSettings to project by this point.
    EXPECT_TRUE(log.contains(Log::Info, "", "Updating experiment 2..."));
}

// An index n from 1 to 4 becomes the bit 1 << (n - 1), so 3 becomes 4. Index 0 becomes 15, which
// is the four bits together. The values -1 and 5 lie just outside the accepted range and must
// throw.
TEST_F(ProjectUpgradeSteps, Step10TurnsEachImageKindIndexIntoItsBit)
{
    struct Case
    {
        long long before;
        std::optional<int> after;    // none: refused
    };
    for (Case const& c : {Case{0, 15}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{4, 8}, Case{5, std::nullopt}, Case{-1, std::nullopt}})
    {
        SCOPED_TRACE(c.before);
        StepRun run;
        Properties const input = rootWith(10, [&](Properties& p, Properties&) { p.setParam("dataType", c.before); });
        if (!c.after)
        {
            EXPECT_THROW(run.run(10, input), std::runtime_error);
            continue;
        }
        int value = 0;
        EXPECT_TRUE(run.run(10, input).subProperties("project")->param("dataType", value));
        EXPECT_EQ(value, *c.after);
    }
}

// Follows the project type, the data type and the export settings through steps 9 to 12. Type k
// becomes the bit 1 << k, so 3 becomes 8, and the resulting type decides which child of
// labelEncoding is expected.
TEST_F(ProjectUpgradeSteps, KindsEncodingsAndSplitModeOfSteps9To12)
{
    struct Case
    {
        int projectType;    // before step 9
        int expectedType;
        char const* encodingChild;
    };
    for (Case c : {Case{0, 1, "pixelwiseSegmentations"}, Case{1, 2, "imagewiseClassification"}, Case{2, 4, "landmarks"}, Case{3, 8, nullptr}})
    {
        SCOPED_TRACE(c.projectType);
        StepRun run;
        Properties root = rootWith(9, [&](Properties& p, Properties& ui) {
            p.setParam("projectType", c.projectType);
            p.setParam("dataType", 0);
            Properties& exportSettings = *ui.addSubProperties("export");
            exportSettings.setParam("labelEncoding_0", 3);
            exportSettings.setParam("labelEncoding_1", 7);
            // Number 2 is missing, so reading stops after labelEncoding_1. The expected list is
            // therefore 3 and 7, and the 9 stored here is dropped.
            exportSettings.setParam("labelEncoding_3", 9);
            exportSettings.addSubProperties("labelFromTags_0");
            exportSettings.setParam("splitMode", 2);
        });
        for (int step = 9; step <= 12; ++step)
            root = run.run(step, root);
        Properties const& project = *root.subProperties("project");
        int value = 0;
        EXPECT_TRUE(project.param("projectType", value));
        EXPECT_EQ(value, c.expectedType);
        EXPECT_TRUE(project.param("dataType", value));
        EXPECT_EQ(value, 15);
        Properties const& exportSettings = *root.subProperties("uiSettings")->subProperties("export");
        EXPECT_EQ(text(exportSettings, "splitMode"), "Tags");
        Properties const& encoding = *exportSettings.subProperties("labelEncoding");
        // Project type 3 has no encoding child, yet the labelEncoding group itself must still
        // exist, because it has been dereferenced above.
        if (!c.encodingChild)
        {
            EXPECT_TRUE(encoding.empty());
            continue;
        }
        Properties const& child = *encoding.subProperties(c.encodingChild);
        if (c.expectedType == 2)
        {
            // The filter starts with one element, so finding it empty shows that an empty list was
            // stored and read, not that the variable was left alone.
            std::vector<int> filter{1};
            EXPECT_TRUE(child.subProperties("0")->param("value", value) && child.subProperties("0")->param("tagFilter", filter));
            EXPECT_EQ(value, 1);
            EXPECT_TRUE(filter.empty());
        }
        else
        {
            std::vector<std::uint8_t> values;
            EXPECT_TRUE(child.param("values", values));
            EXPECT_EQ(values, (std::vector<std::uint8_t>{3, 7}));
        }
    }
}

// Step 13 wraps the old label list into a layer, step 14 builds the tag types, and step 17 gives
// them identifiers. The tree is changed by hand between steps 14 and 15, so the steps run in two
// stages.
TEST_F(ProjectUpgradeSteps, LayersAndTagsOfSteps13To17)
{
    StepRun run;
    Properties root = rootWith(13, [](Properties& p, Properties&) {
        p.addSubProperties("availableDadoru")->addSubProperties("0")->setParam("name", "Liver");
        p.addSubProperties("experiments")->addSubProperties("0");
        Properties& tags = *p.addSubProperties("availableTags");
        tags.addSubProperties("0")->setParam("name", "reviewed");
        Properties& kindTag = *tags.addSubProperties("1");
        kindTag.setParam("name", "organ");
        p.addSubProperties("descriptors")->addSubProperties("d")->setParam("tags", std::vector<bool>{true, false});
    });
    root = run.run(13, root);
    Properties& project = *root.subProperties("project");
    Properties const& layer = *project.subProperties("pixelwiseLayers")->subProperties("0");
    // This id is created by the step and cannot be known beforehand. It is kept so that the
    // experiment can be shown to refer to this very layer.
    std::string const layerId = text(layer, "id");
    EXPECT_EQ(text(layer, "name"), "Pixelwise segmentation");
    EXPECT_EQ(text(*layer.subProperties("0"), "name"), "Liver");
    EXPECT_EQ(project.subProperties("availableDadoru"), nullptr);
    EXPECT_EQ(text(*project.subProperties("experiments")->subProperties("0"), "layerId"), layerId);
    std::vector<std::uint64_t> timestamps;
    EXPECT_TRUE(project.subProperties("descriptors")->subProperties("d")->param("dataFileTimestamps", timestamps));
    EXPECT_EQ(timestamps, std::vector<std::uint64_t>{0});
    ASSERT_EQ(run.journal.planned().size(), 2u);
    // Two folders are planned for moving, the label files and their thumbnails. Only the sources
    // are compared, since neither folder exists in this test.
    EXPECT_EQ(run.journal.planned()[0].source, run.dir.path() + "/dadoru");
    EXPECT_EQ(run.journal.planned()[1].source, run.dir.path() + "/thumbnails/dadoru");

    root = run.run(14, root);
    // The second tag becomes an enum before step 17 gives the types identifiers.
    Properties& organ = *root.subProperties("project")->subProperties("tagTypes")->subProperties("1");
    organ.setParam("kind", "enum");
    // Step 17 has to turn this plain list into one child group per value, each with its own id and
    // in the same order.
    organ.setParam("values", std::vector<std::string>{"liver", "kidney"});
    for (int step = 15; step <= 17; ++step)
        root = run.run(step, root);

    Properties const& tagTypes = *root.subProperties("project")->subProperties("tagTypes");
    EXPECT_EQ(text(*tagTypes.subProperties("0"), "kind"), "bool");
    std::vector<Properties const*> enumValues;
    // The children share the name "enumValue", so a lookup by name cannot tell them apart. Walking
    // through them also keeps their order, which the checks for liver and kidney rely on.
    for (Properties const* child : tagTypes.subProperties("1")->subProperties())
        if (child->name() == "enumValue")
            enumValues.push_back(child);
    ASSERT_EQ(enumValues.size(), 2u);
    EXPECT_EQ(text(*enumValues[0], "name"), "liver");
    EXPECT_EQ(text(*enumValues[1], "name"), "kidney");
    EXPECT_NE(text(*enumValues[0], "id"), text(*enumValues[1], "id"));
    Properties const& datasetTags = *root.subProperties("project")->subProperties("descriptors")->subProperties("d")->subProperties("tags");
    bool reviewed = false;
    // Dataset tags were stored by position and are now stored under the id of their tag type. The
    // first flag was true, so it must be found under the id of type 0, and the old key "0" must be
    // gone.
    EXPECT_TRUE(datasetTags.param(text(*tagTypes.subProperties("0"), "id"), reviewed));
    EXPECT_TRUE(reviewed);
    EXPECT_FALSE(datasetTags.hasParam("0"));
    EXPECT_NE(root.subProperties("project")->subProperties("datasetLicenses"), nullptr);
}

// A series number already held in subFileId is used as it stands; otherwise the image has to be
// opened to find it. If that fails as well, the number is stored as an empty string and an error
// is logged.
TEST_F(ProjectUpgradeSteps, Step18TakesTheSeriesFromTheRecordOrFromTheImage)
{
    StepRun run;
    std::string const series = Fixtures::writeDicomSeries(run.dir.filePath("scans/series"));
    ASSERT_FALSE(series.empty());
    struct Case
    {
        char const* path;
        std::string subFileId;
        std::string uid;
    };
    // The first path does not exist, but its record already has the number. The second has no
    // record and points at a series written to disk. The third has neither a series record nor a
    // file.
    std::vector<Case> const cases = {{"nowhere", "DICOM_SERIES_UID=1.2.840.1", "1.2.840.1"},
                                     {"scans/series", "", series},
                                     {"missing.nii", "INDEX=0", ""}};
    Properties root = rootWith(18, [&](Properties& p, Properties&) {
        Properties& descriptors = *p.addSubProperties("descriptors");
        for (Case const& c : cases)
        {
            // The size is read before the new group is added, so the datasets are named 0, 1 and 2
            // in the order of the cases. The checks below look them up by those numbers.
            Properties& dataset = *descriptors.addSubProperties(std::to_string(descriptors.subProperties().size()));
            dataset.setParam("identifier", "id");
            dataset.setParam("originalDataPath", c.path);
            dataset.setParam("subFileId", c.subFileId);
            dataset.setParam("ownCopy", false);
        }
    });
    TestSupport::CapturedLog log;
    root = run.run(18, root);
    for (std::size_t k = 0; k < cases.size(); ++k)
        EXPECT_EQ(text(*root.subProperties("project")->subProperties("descriptors")->subProperties(std::to_string(k)), "seriesInstanceUID"),
                  cases[k].uid) << cases[k].path;
    EXPECT_TRUE(log.contains(Log::Error, "", "Couldn't open dataset " + run.dir.filePath("missing.nii").toStdString() + ", migration might be incomplete"));
    // No error for the first path, although it does not exist, shows that the step did not try to
    // open it when the record already had the number.
    EXPECT_FALSE(log.contains(Log::Error, "", "Couldn't open dataset " + run.dir.filePath("nowhere").toStdString() + ", migration might be incomplete"));
}

// Landmark and bounding box layers become one list, with landmarks first. With layers, project
// type 5 becomes 17: bit 4 is cleared and bit 16 is set, while bit 1 stays. Without layers it
// remains 5.
TEST_F(ProjectUpgradeSteps, Step20MergesGeometricLayersAndUpdatesToolLists)
{
    struct Case
    {
        bool withLayers;
        char const* enabledActions;
        int projectType;
    };
    for (Case c : {Case{true, "Brush;Eraser;Geometric Annotations", 17}, Case{false, "Brush;Eraser", 5}})
    {
        StepRun run;
        Properties root = rootWith(20, [&](Properties& p, Properties& ui) {
            p.setParam("projectType", 5);
            // Both old tools are removed from the list. If there are layers, a single "Geometric
            // Annotations" entry is added at the end, however many old tools were listed;
            // otherwise nothing replaces them.
            p.setParam("enabledActions", "Brush;Landmarks;Bounding Boxes;Eraser");
            ui.addSubProperties("annotation")->setParam("allowedActions", "Landmarks;Brush");
            if (!c.withLayers)
                return;
            for (auto [block, id] : {std::pair{"landmarkLayers", "a"}, std::pair{"landmarkLayers", "b"}, std::pair{"boundingBoxLayers", "c"}})
            {
                // The second argument creates the block on first use, so the second landmark layer
                // joins the first one instead of starting another block.
                Properties* layers = p.subProperties(block, true);
                Properties& layer = *layers->addSubProperties(std::to_string(layers->subProperties().size()));
                layer.setParam("id", id);
                layer.addSubProperties("0")->setParam("name", "type");
            }
        });
        root = run.run(20, root);
        Properties const& project = *root.subProperties("project");
        EXPECT_EQ(text(project, "enabledActions"), c.enabledActions);
        int projectType = 0;
        EXPECT_TRUE(project.param("projectType", projectType));
        EXPECT_EQ(projectType, c.projectType);
        EXPECT_EQ(project.subProperties("landmarkLayers"), nullptr);
        Properties const& layers = *project.subProperties("geometricAnnotationLayers");
        if (!c.withLayers)
        {
            EXPECT_TRUE(layers.empty());
            continue;
        }
        EXPECT_EQ(text(*root.subProperties("uiSettings")->subProperties("annotation"), "allowedActions"), "Brush;Geometric Annotations");
        // Layers are renumbered across both blocks: c was number 0 among the bounding box layers
        // and becomes number 2. The origin is kept in the kind of each type, 0 for landmarks and 1
        // for bounding boxes.
        for (auto [name, id, kind] : {std::tuple{"0", "a", 0}, std::tuple{"1", "b", 0}, std::tuple{"2", "c", 1}})
        {
            Properties const& layer = *layers.subProperties(name);
            EXPECT_EQ(text(layer, "id"), id);
            int typeKind = -1;
            EXPECT_TRUE(layer.subProperties("0")->param("kind", typeKind));
            EXPECT_EQ(typeKind, kind);
        }
    }
}

// The two ids are each unique within their own block and clash only once the blocks are merged.
// The step must notice this before it plans an operation or creates the new folder.
TEST_F(ProjectUpgradeSteps, Step20RefusesDuplicateLayerIdsBeforePlanningAnything)
{
    StepRun run;
    Properties const root = rootWith(20, [](Properties& p, Properties&) {
        p.addSubProperties("landmarkLayers")->addSubProperties("0")->setParam("id", "same");
        p.addSubProperties("boundingBoxLayers")->addSubProperties("0")->setParam("id", "same");
    });
    try
    {
        run.run(20, root);
        FAIL() << "no failure";
    }
    catch (std::runtime_error const& e)
    {
        // rfind with position 0 can match only at the very start, so this tests for a prefix. The
        // rest of the message is left open.
        EXPECT_EQ(std::string(e.what()).rfind("There are two layers with the same id of same. ", 0), 0u);
    }
    EXPECT_TRUE(run.journal.planned().empty());
    EXPECT_FALSE(QFileInfo::exists(run.dir.filePath("geometricAnnotations")));
}

// Step 21 replaces ownCopy and subFileId with a dataSource group that holds the loader, path and
// image index. The original path stays on the dataset unchanged.
TEST_F(ProjectUpgradeSteps, Step21DescribesEachDataSource)
{
    StepRun run;
    ASSERT_TRUE(Fixtures::writeNifti(run.dir.filePath("images/head.nii.gz")));
    // The folder is left empty, so the expected folder loader cannot depend on a DICOM file being
    // found inside it.
    QDir().mkpath(run.dir.filePath("scans/series"));
    struct Case
    {
        char const* path;
        char const* subFileId;
        bool ownCopy;
        char const* loader;
        std::uint64_t imageIndex;
        char const* seriesUid;
    };
    // An index that is not a number falls back to 0 and logs an error. The own copy gives up its
    // index 2 for 0 and its path for an empty one. A web address gets the DICOM file loader, and
    // an unknown file ending gets an empty loader name instead of a failure.
    std::vector<Case> const cases = {
        {"images/head.nii.gz", "INDEX=3", false, "IO.NiftiIo", 3, nullptr},
        {"images/head.nii.gz", "INDEX=x", false, "IO.NiftiIo", 0, nullptr},
        {"x.oxf", "INDEX=2", true, "IO.OmbrelixFileIo", 0, nullptr},
        {"scans/series", "DICOM_SERIES_UID=1.2.3", false, "DICOM.DicomIOAlgorithmFolder", 0, "1.2.3"},
        {"https://pacs.example/study", "", false, "DICOM.DicomIOAlgorithmFile", 0, nullptr},
        {"notes.unknownformat", "", false, "", 0, nullptr},
    };
    Properties root = rootWith(21, [&](Properties& p, Properties&) {
        Properties& descriptors = *p.addSubProperties("descriptors");
        for (Case const& c : cases)
        {
            Properties& dataset = *descriptors.addSubProperties(std::to_string(descriptors.subProperties().size()));
            dataset.setParam("originalDataPath", c.path);
            dataset.setParam("subFileId", c.subFileId);
            dataset.setParam("ownCopy", c.ownCopy);
        }
    });
    TestSupport::CapturedLog log;
    root = run.run(21, root);
    EXPECT_TRUE(log.contains(Log::Error, "", "Could not extract index from INDEX=x. Assuming 0"));
    for (std::size_t k = 0; k < cases.size(); ++k)
    {
        SCOPED_TRACE(cases[k].path);
        Properties const& dataset = *root.subProperties("project")->subProperties("descriptors")->subProperties(std::to_string(k));
        EXPECT_FALSE(dataset.hasParam("ownCopy") || dataset.hasParam("subFileId"));
        EXPECT_EQ(text(dataset, "originalDataPath"), cases[k].path);
        Properties const& source = *dataset.subProperties("dataSource");
        EXPECT_EQ(text(source, "loader"), cases[k].loader);
        EXPECT_EQ(text(source, "path"), cases[k].ownCopy ? "" : cases[k].path);
        // No case expects 99, so an index that was never read cannot pass for a correct one, least
        // of all for the common value 0.
        std::uint64_t index = 99;
        EXPECT_TRUE(source.param("imageIndex", index));
        EXPECT_EQ(index, cases[k].imageIndex);
        // Only the DICOM series has a number to look for. The other cases hold a null pointer
        // here, which must not reach the comparison.
        if (cases[k].seriesUid)
        {
            EXPECT_EQ(text(*source.subProperties("loaderOptions"), "seriesInstanceUID"), cases[k].seriesUid);
        }
    }
}

}    // namespace
}    // namespace Ombrelix::IO::ProjectUpgrade
