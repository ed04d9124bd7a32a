/*
 * Checks how ExportOptions is written to a Properties tree, read back from one, and judged against
 * a project. everythingChanged() supplies a record with non-default fields and treeOf() turns a
 * record into a tree, which the tests store as XML or edit key by key before configure() reads it
 * into another record. Messages logged during that read are compared with the texts built by
 * missing() and invalid(). The last test leaves the tree aside and runs the validators on variants
 * of a record that fits a small project. The fixture registers the image algorithms once, before
 * the first of these tests.
 */
#include "export/ExportOptions.h"
#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/TestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace Ombrelix {
namespace {

using Export::ExportOptions;
using TestSupport::CapturedLog;

// The result points into the list that IO::outputFormats() returns, and the tests compare formats
// by this address. An unknown name gives null, which compares equal to the format of a record that
// has none.
IO::OutputFormat const* formatNamed(QString const& name)
{
    for (IO::OutputFormat const& format : IO::outputFormats())
        if (format.name == name)
            return &format;
    return nullptr;
}

// The order of the tags fixes the position of each text in a filter: 0 for the flag, 1 for the
// choice, 2 for the number. With a fourth tag, the three-entry list {"", "3", ""} in the validator
// test would be refused for its length instead of its bad choice.
std::vector<TagType> tagTypes()
{
    TagSystem tags;
    tags.appendNewBoolTag("Reviewed", Qt::red);
    tags.appendNewEnumTag("Site", Qt::green, {"Left", "Right", "Both"});
    tags.appendNewFloatTag("Age", Qt::blue);
    return tags.tagTypes();
}

// Takes one text per tag, in the order of tagTypes(). An enum tag is filtered by choice indices
// joined with '|', so "0|2" names Left and Both, and a float tag by a condition on x such as "0 <=
// x < 10".
TagFilterState filter(std::vector<QString> filters, bool matchAll = true, bool invert = false)
{
    TagFilterState state;
    state.filters = std::move(filters);
    state.mustMatchAll = matchAll;
    state.invert = invert;
    return state;
}

/// A record in which every field differs from its default.
ExportOptions everythingChanged()
{
    ExportOptions options;
    // The escaped bytes are "été" in UTF-8. Together with the space they make the round trip cover
    // a path that is not plain ASCII.
    options.outputFolder = QString::fromUtf8("/tmp/export \xc3\xa9t\xc3\xa9");
    // The enumerator has the value 3, but the tree holds the code 2 for it; the codes 2 and 3 are
    // swapped between enum and file. A test that edits the tree has to use the file's code.
    options.filtering.selection = ExportOptions::FilteringOptions::MatchingTags;
    options.filtering.customDataFilter = filter({"0", "", ""});
    options.filtering.exportOnlyLabeled = true;
    options.filtering.exportOnlyLabeledFrames = true;
    options.filtering.licenseFilter.selectedLicenses = {"", "Licence00001"};
    options.exportOnlyROI = true;
    options.exportSingleFile = true;
    options.exportLabelmapOnly = true;
    options.splitMultiImages = true;
    options.applyShiftScale = true;
    options.preservePatientInformation = true;
    options.useDatasetNameAsFilename = true;
    options.keepOrientationY = false;
    options.exportLeftHandedNifti = true;
    options.exportOriginalPixelValueNifti = true;
    // This format shares its writer with plain NIFTI, so the writer alone does not identify it. It
    // survives the round trip because its name is stored as well, under imageFormatName.
    options.imageFormat = formatNamed("NIFTI Compressed");

    auto& encoding = options.labelEncoding;
    // One entry per pixelwise layer, each with one output value per label of that layer.
    encoding.pixelwiseEncoding = {{{0, 1, 2}}, {{0, 9}}};
    ExportOptions::GeometricAnnotationsEncodingOptions geometric;
    geometric.mode = ExportOptions::GeometricAnnotationsEncodingOptions::LandmarksAsMultiChannelBlobs;
    geometric.radius = 2.25;
    geometric.sharp = true;
    geometric.values = {4, 5};
    // The second entry keeps its defaults. It is there so that activeIndex 1 below refers to an
    // existing page.
    encoding.geometricAnnotationsEncoding = {geometric, {}};
    ExportOptions::TagsEncodingOptions page;
    page.encodings.push_back({filter({"0", "", ""}), 3});
    page.encodings.push_back({filter({"", "0|2", "x > 1.5"}, false, true), 250});
    encoding.tagsEncoding = {page, {}};
    // In the tree, type and index become one page number that runs through the three lists. The
    // two pixelwise pages are 0 and 1, the geometric ones 2 and 3, the tags ones 4 and 5, so the
    // second geometric page is stored as activePage 3.
    encoding.activeType = Project::GeometricAnnotations;
    encoding.activeIndex = 1;

    options.splitDatasets = true;
    options.splitting.splitMode = ExportOptions::SplittingOptions::Tags;
    options.splitting.splitProportion = 80;
    options.splitting.splitRandomSeed = -7;
    options.splitting.splitNumber = 3;
    options.splitting.balanceDataFilter = filter({"1", "", ""});
    options.splitting.splitRandomSeedCV = 1234;
    options.splitting.foldsNumber = 4;
    options.splitting.trainingSetFilter = filter({"", "1", ""});
    options.splitting.validationSetFilter = filter({"", "", "0 <= x < 10"});
    options.runScript = true;
    options.scriptPath = "/scripts/prepare.py";
    options.resampling = true;
    options.resamplingTarget = ExportOptions::TargetSize;
    // These values are exact in binary, so comparing them with == after a trip through text does
    // not depend on rounding.
    options.resamplingResolution = {0.5, 0.75, 2.5};
    options.resamplingSize = {64, 32, 16};
    options.applyTransformation = true;
    options.resamplingImagePaddingMode = ExportOptions::MirrorPadding;
    options.resamplingLabelPaddingMode = ExportOptions::RepeatBorder;
    return options;
}

// Returns the tree by value, so that a test can edit its own copy without touching the record.
Properties treeOf(ExportOptions const& options)
{
    Properties tree;
    options.configuration(&tree);
    return tree;
}

// Absent filter groups are reported with this text as well. An absent labelEncoding group has a
// message of its own, spelled out where it is tested.
std::string missing(std::string const& key)
{
    return "Missing export parameter '" + key + "'";
}

// Expected when a key is present but its value is refused. Some unusable values are passed over
// silently, and their cases leave the warning empty instead.
std::string invalid(std::string const& key)
{
    return "Invalid value of export parameter '" + key + "'";
}

class ExportOptionsTest : public ::testing::Test
{
protected:
    // GoogleTest finds this hook by its exact name and runs it once for the whole suite, so the
    // registrations are shared by the tests and not repeated for each.
    static void SetUpTestSuite()
    {
        IO::registerIoAlgorithms();
        Dicom::registerDicomIoAlgorithms();
    }
};

TEST_F(ExportOptionsTest, FileRoundTripReproducesTheRecord)
{
    ExportOptions const written = everythingChanged();
    // Stops the test if the format name is unknown. Otherwise null would be compared with null
    // further down and the format checks would pass without testing anything.
    ASSERT_NE(written.imageFormat, nullptr);
    QTemporaryDir folder;
    std::string const path = folder.filePath("export_options.xml").toStdString();
    ASSERT_TRUE(PropertiesIO::saveToXML(treeOf(written), path));

    // A separate parser checks that the file is well-formed, which loadFromXML() alone would not
    // show, as it could accept its own writer's mistakes. The tool xmllint has to be installed;
    // with --noout it prints just its complaints.
    auto const lint = TestSupport::runProcess("xmllint", {"--noout", QString::fromStdString(path)});
    EXPECT_EQ(lint.exitCode, 0) << lint.output;

    auto const tree = PropertiesIO::loadFromXML(path);
    ASSERT_TRUE(tree);
    CapturedLog log;
    // Starts from the defaults, from which the written record differs throughout, so a field that
    // configure() skipped would break the equality below.
    ExportOptions read;
    read.configure(tree.get());
    EXPECT_TRUE(read == written);
    EXPECT_EQ(read.imageFormat, formatNamed("NIFTI Compressed"));
    EXPECT_TRUE(log.empty());

    // The keys in writing order, parameters and groups each.
    std::vector<std::string> params;
    for (Properties::Param const& param : tree->params())
        params.push_back(param.name);
    // Names and order are compared literally, so renaming, moving or adding a key fails here even
    // if reading and writing still agree with each other. The single resamplingTarget appears as
    // two flags, resampleSpacing and resampleSize.
    std::vector<std::string> const expectedParams{
        "outputFolder", "selection", "exportOnlyLabeled", "exportOnlyLabeledFrames", "exportOnlyROI", "exportSingleFile",
        "exportLabelmapOnly", "splitMultiImages", "applyShiftScale", "preservePatientInformation",
        "useDatasetNameAsFilename", "keepOrientationY", "imageFormat", "imageFormatName", "splitDatasets", "splitMode",
        "splitProportion", "splitRandomSeed", "splitNumber", "splitRandomSeedCV", "foldsNumber", "runScript",
        "scriptPath", "resampling", "resampleSpacing", "resampleSize", "resamplingResolution", "resamplingSize",
        "applyTransformation", "resamplingImagePaddingMode", "resamplingDadoruPaddingMode", "exportLeftHandedNifti",
        "exportOriginalPixelValueNifti"};
    EXPECT_EQ(params, expectedParams);
    std::vector<std::string> groups;
    // Lists the top level of the tree. The encoding pages lie inside labelEncoding and do not show
    // up here.
    for (Properties const* group : tree->subProperties())
        groups.push_back(group->name());
    EXPECT_EQ(groups, (std::vector<std::string>{"customDataFilter", "licenseFilter", "labelEncoding", "balanceDataFilter",
                                                "trainingSetFilter", "validationSetFilter"}));

    // Independent reading of the file: the codes and texts the layout fixes.
    auto const check = TestSupport::runPython(R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
params = {p.get('name'): p.text or '' for p in root.findall('param')}
encoding = root.find("property[@name='labelEncoding']")
print(params['selection'], params['splitMode'], params['imageFormat'], params['resampleSize'],
      encoding.find("param[@name='activePage']").text,
      len(encoding.findall("property[@name='tagsEncoding']")))
)",
                                              {QString::fromStdString(path)});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // In order: MatchingTags as code 2, the split mode as text, the writer of the format, the flag
    // for a target size, page 3 for the second geometric page, and two tagsEncoding groups, which
    // share one name and are told apart by position.
    EXPECT_EQ(check.output, "2 Tags IO.NiftiIo true 3 2\n");
}

// A default record has no image format and no active page, and writing it leaves both keys out.
// Reading therefore warns about them yet still yields an equal record. The key outputFolder is
// written even at its default, so no warning names it.
TEST_F(ExportOptionsTest, DefaultRecordRoundTripWarnsOnlyAboutUnwrittenKeys)
{
    ExportOptions const defaults;
    CapturedLog log;
    Properties const tree = treeOf(defaults);
    ExportOptions read;
    read.configure(&tree);
    EXPECT_TRUE(read == defaults);
    EXPECT_TRUE(log.contains(Log::Warning, "", missing("imageFormat")));
    EXPECT_TRUE(log.contains(Log::Warning, "", missing("activePage")));
    EXPECT_FALSE(log.contains(Log::Warning, "", missing("outputFolder")));
}

TEST_F(ExportOptionsTest, MissingKeyKeepsThePresentValueAndNamesTheKey)
{
    struct Case
    {
        std::string key;
        // Groups are taken out of the tree by withoutGroup() and plain parameters by
        // removeParam(), so the case has to say which kind its key is.
        bool isGroup;
        /// Puts the field of the key back to its default in the expected record.
        std::function<void(ExportOptions&)> keepDefault;
    };
    // The lambdas in the cases hold this record by reference, so it has to be declared before them
    // and live as long as they do.
    ExportOptions const defaults;
    std::vector<Case> const cases{
        {"outputFolder", false, [&](ExportOptions& o) { o.outputFolder = defaults.outputFolder; }},
        {"selection", false, [&](ExportOptions& o) { o.filtering.selection = defaults.filtering.selection; }},
        {"customDataFilter", true, [&](ExportOptions& o) { o.filtering.customDataFilter = defaults.filtering.customDataFilter; }},
        {"licenseFilter", true, [&](ExportOptions& o) { o.filtering.licenseFilter = defaults.filtering.licenseFilter; }},
        {"exportSingleFile", false, [&](ExportOptions& o) { o.exportSingleFile = defaults.exportSingleFile; }},
        {"imageFormat", false, [&](ExportOptions& o) { o.imageFormat = defaults.imageFormat; }},
        {"splitMode", false, [&](ExportOptions& o) { o.splitting.splitMode = defaults.splitting.splitMode; }},
        {"foldsNumber", false, [&](ExportOptions& o) { o.splitting.foldsNumber = defaults.splitting.foldsNumber; }},
        {"balanceDataFilter", true, [&](ExportOptions& o) { o.splitting.balanceDataFilter = defaults.splitting.balanceDataFilter; }},
        {"scriptPath", false, [&](ExportOptions& o) { o.scriptPath = defaults.scriptPath; }},
        {"resamplingSize", false, [&](ExportOptions& o) { o.resamplingSize = defaults.resamplingSize; }},
        {"resamplingImagePaddingMode", false, [&](ExportOptions& o) { o.resamplingImagePaddingMode = defaults.resamplingImagePaddingMode; }},
        {"exportOriginalPixelValueNifti", false, [&](ExportOptions& o) { o.exportOriginalPixelValueNifti = defaults.exportOriginalPixelValueNifti; }},
        {"keepOrientationY", false, [&](ExportOptions& o) { o.keepOrientationY = defaults.keepOrientationY; }},
    };
    Properties const full = treeOf(everythingChanged());
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.key);
        Properties tree = c.isGroup ? TestSupport::withoutGroup(full, c.key) : full;
        // Runs for the group cases too, where no parameter carries the key.
        tree.removeParam(c.key);
        // The expected record has the one field at its default and the others changed. Equality
        // thus proves two things: the missing key left its field alone, and it did not stop the
        // keys after it from being read.
        ExportOptions expected = everythingChanged();
        c.keepDefault(expected);
        CapturedLog log;
        ExportOptions read;
        read.configure(&tree);
        EXPECT_TRUE(read == expected);
        EXPECT_TRUE(log.contains(Log::Warning, "", missing(c.key)));
    }

    // Without the encoding group the lists are emptied, whatever they held.
    CapturedLog log;
    Properties const withoutEncoding = TestSupport::withoutGroup(treeOf(defaults), "labelEncoding");
    // Starts with two pixelwise and two tags pages. Unlike a missing parameter, which keeps the
    // present value, a missing encoding group must clear them.
    ExportOptions read = everythingChanged();
    read.configure(&withoutEncoding);
    EXPECT_TRUE(read.labelEncoding.pixelwiseEncoding.empty() && read.labelEncoding.tagsEncoding.empty());
    EXPECT_TRUE(log.contains(Log::Warning, "", "Missing export subproperties 'labelEncoding'"));
}

TEST_F(ExportOptionsTest, ValuesAreMappedAndOutOfRangeValuesRefused)
{
    struct Case
    {
        std::string name;
        // Changes a copy of the full tree before it is read.
        std::function<void(Properties&)> edit;
        // Tells whether the record has the expected content after the read.
        std::function<bool(ExportOptions const&)> holds;
        // The expected warning. Empty means that nothing at all may be logged, which is stricter
        // than not looking at the log.
        std::string warning;
    };
    // Serves both as the source of the tree and as the record that is read into, so a refused
    // value shows up as the one set in everythingChanged(). A splitProportion of 101, for example,
    // leaves 80.
    ExportOptions const base = everythingChanged();
    // Key and value are captured by copy because the returned function runs long after the
    // arguments of set() are gone.
    auto const set = [](std::string key, auto value) { return [=](Properties& tree) { tree.setParam(key, value); }; };
    // Applies the edit inside the labelEncoding group, where the encoding pages and activePage are
    // stored.
    auto const encodingEdit = [](std::function<void(Properties&)> edit) {
        return [=](Properties& tree) { edit(*tree.subProperties("labelEncoding")); };
    };
    // Encoding pages are rebuilt on reading, so a refused value inside one falls back to the
    // page's default and not to the base record: a radius of -1 gives 5.0, although base has 2.25.
    // One label value above 255 empties the value list of its page. The limits go beyond the sign
    // and the type: 2000000000 fits an int and 1e-9 is positive, yet both are refused.
    std::vector<Case> const cases{
        {"selection 2 is by tags", set("selection", 2u), [](auto& o) { return o.filtering.selection == 3; }, ""},
        {"selection 3 is the database selection", set("selection", 3u), [](auto& o) { return o.filtering.selection == 2; }, ""},
        {"selection 4 keeps the field", set("selection", 4u), [&](auto& o) { return o.filtering.selection == base.filtering.selection; }, invalid("selection")},
        {"older flag yIsDownwards",
         [](Properties& tree) {
             // The older key is tried with the newer one removed. Since base has keepOrientationY
             // false, the expected true can come from yIsDownwards alone.
             tree.removeParam("keepOrientationY");
             tree.setParam("yIsDownwards", true);
         },
         [](auto& o) { return o.keepOrientationY; }, ""},
        {"size wins over spacing",
         [](Properties& tree) {
             // Two flags describe one target, so both can be on at once; size is then taken,
             // without a warning.
             tree.setParam("resampleSpacing", true);
             tree.setParam("resampleSize", true);
         },
         [](auto& o) { return o.resamplingTarget == ExportOptions::TargetSize; }, ""},
        {"both targets off keep the field",
         [](Properties& tree) {
             // With neither flag set, the tree names no target and the record keeps the one it
             // had.
             tree.setParam("resampleSpacing", false);
             tree.setParam("resampleSize", false);
         },
         [](auto& o) { return o.resamplingTarget == ExportOptions::TargetSize; }, ""},
        {"shared writer without a name is plain NIFTI", [](Properties& tree) { tree.removeParam("imageFormatName"); },
         [](auto& o) { return o.imageFormat == formatNamed("NIFTI"); }, ""},
        {"unknown format keeps the format", set("imageFormat", std::string("IO.Nothing")),
         [&](auto& o) { return o.imageFormat == base.imageFormat; }, ""},
        {"unknown split mode", set("splitMode", std::string("random")),
         [](auto& o) { return o.splitting.splitMode == ExportOptions::SplittingOptions::Tags; }, invalid("splitMode")},
        {"cross validation", set("splitMode", std::string("Cross validation")),
         [](auto& o) { return o.splitting.splitMode == ExportOptions::SplittingOptions::CrossValidation; }, ""},
        {"proportion above 100", set("splitProportion", 101), [](auto& o) { return o.splitting.splitProportion == 80; }, invalid("splitProportion")},
        {"negative proportion", set("splitProportion", -1), [](auto& o) { return o.splitting.splitProportion == 80; }, invalid("splitProportion")},
        {"no split", set("splitNumber", 0), [](auto& o) { return o.splitting.splitNumber == 3; }, invalid("splitNumber")},
        {"huge split number", set("splitNumber", 2000000000), [](auto& o) { return o.splitting.splitNumber == 3; }, invalid("splitNumber")},
        {"split number beyond int", set("splitNumber", std::string("99999999999")), [](auto& o) { return o.splitting.splitNumber == 3; }, invalid("splitNumber")},
        {"no fold", set("foldsNumber", 0), [](auto& o) { return o.splitting.foldsNumber == 4; }, invalid("foldsNumber")},
        {"zero spacing", set("resamplingResolution", std::vector<double>{0, 1, 1}),
         [](auto& o) { return o.resamplingResolution == Eigen::Vector3d(0.5, 0.75, 2.5); }, invalid("resamplingResolution")},
        {"tiny spacing", set("resamplingResolution", std::vector<double>{1e-9, 1, 1}),
         [](auto& o) { return o.resamplingResolution == Eigen::Vector3d(0.5, 0.75, 2.5); }, invalid("resamplingResolution")},
        {"spacing not a number", set("resamplingResolution", std::string("nan 1 1")),
         [](auto& o) { return o.resamplingResolution == Eigen::Vector3d(0.5, 0.75, 2.5); }, invalid("resamplingResolution")},
        {"two spacings", set("resamplingResolution", std::vector<double>{1, 1}),
         [](auto& o) { return o.resamplingResolution == Eigen::Vector3d(0.5, 0.75, 2.5); }, invalid("resamplingResolution")},
        {"empty size", set("resamplingSize", std::vector<int>{0, 10, 10}),
         [](auto& o) { return o.resamplingSize == Eigen::Vector3i(64, 32, 16); }, invalid("resamplingSize")},
        {"huge size", set("resamplingSize", std::vector<int>{100000, 100000, 100000}),
         [](auto& o) { return o.resamplingSize == Eigen::Vector3i(64, 32, 16); }, invalid("resamplingSize")},
        {"negative radius",
         encodingEdit([](Properties& group) { group.subProperties("geometricAnnotationsEncoding")->setParam("radius", -1.0); }),
         [](auto& o) { return o.labelEncoding.geometricAnnotationsEncoding[0].radius == 5.0; }, invalid("radius")},
        {"unknown geometric mode",
         encodingEdit([](Properties& group) { group.subProperties("geometricAnnotationsEncoding")->setParam("mode", 6); }),
         [](auto& o) { return o.labelEncoding.geometricAnnotationsEncoding[0].mode == 0; }, invalid("mode")},
        {"label value beyond a byte",
         encodingEdit([](Properties& group) { group.subProperties("pixelwiseEncoding")->setParam("values", std::vector<int>{0, 256}); }),
         [](auto& o) { return o.labelEncoding.pixelwiseEncoding[0].values.empty(); }, ""},
        {"active page past the last page", encodingEdit([](Properties& group) { group.setParam("activePage", 6u); }),
         [](auto& o) { return o.labelEncoding.activeType == Project::GeometricAnnotations && o.labelEncoding.activeIndex == 1; }, ""},
        {"active page of the tags", encodingEdit([](Properties& group) { group.setParam("activePage", 5u); }),
         [](auto& o) { return o.labelEncoding.activeType == Project::Classification && o.labelEncoding.activeIndex == 1; }, ""},
        {"tags page with a gap",
         encodingEdit([](Properties& group) {
             Properties* page = group.subProperties("tagsEncoding");
             // Copied before the page is changed, so the source does not depend on how the page
             // stores its groups while one is added.
             Properties third = *page->subProperties("1");
             // The page holds the groups "0" and "1". Reading counts upwards and stops at the
             // absent "2", so "3" is never reached and the size stays 2.
             page->addSubProperties("3")->copyFrom(third);
         }),
         [](auto& o) { return o.labelEncoding.tagsEncoding[0].encodings.size() == 2; }, ""},
    };
    Properties const full = treeOf(base);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Properties tree = full;
        c.edit(tree);
        CapturedLog log;
        ExportOptions read = base;
        read.configure(&tree);
        EXPECT_TRUE(c.holds(read));
        // Mappings and fallbacks without an expected message have to be silent, so a new warning
        // in configure() fails these cases.
        if (!c.warning.empty())
            EXPECT_TRUE(log.contains(Log::Warning, "", c.warning));
        else
            EXPECT_TRUE(log.empty());
    }

    // A name the factory registry knows stands for its writer, but only for a record without format.
    for (auto const& [alias, present, expected] :
         {std::tuple{"NRRD", (IO::OutputFormat const*)nullptr, formatNamed("NRRD")},
          std::tuple{"IO;NRRD", formatNamed("PNG"), formatNamed("PNG")},
          std::tuple{"Unknown writer", (IO::OutputFormat const*)nullptr, (IO::OutputFormat const*)nullptr}})
    {
        SCOPED_TRACE(alias);
        Properties tree = full;
        tree.setParam("imageFormat", std::string(alias));
        // The tree still names "NIFTI Compressed" from the full record. With that name left in,
        // the case would not test the writer name alone.
        tree.removeParam("imageFormatName");
        ExportOptions read;
        // Sets the format that the record holds before reading, since the alias is looked up just
        // for a record without one: "NRRD" fills an empty record, while "IO;NRRD" leaves PNG in
        // place.
        read.imageFormat = present;
        read.configure(&tree);
        EXPECT_EQ(read.imageFormat, expected);
    }
}

// Runs each validator on the same set of records to show that they are independent. A wrong filter
// or a missing label value leaves isValid() true, so a caller has to ask every check it relies on.
TEST_F(ExportOptionsTest, Validators)
{
    auto project = Project::dummyProject(Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations},
                                         TestSupport::organAndVesselLayers(), TestSupport::pointLayer());
    // The tags have to exist before fitting() runs, because it sizes its filters by the project's
    // tag types.
    ASSERT_TRUE(project->tagSystem().defineNewTags(tagTypes()));
    ImageMetadata const volume = TestSupport::imageMetadata(20, 1);
    ImageMetadata const picture = TestSupport::imageMetadata(1, 1);
    std::vector<DataDescriptor*> const volumeAndPicture{&TestSupport::addDescriptor(*project, "volume", volume),
                                                        &TestSupport::addDescriptor(*project, "picture", picture)};
    std::vector<DataDescriptor*> const pictureOnly{volumeAndPicture[1]};

    // Builds a new record on each call, so an edit in one case cannot reach the next. The value
    // lists match the project: three and two labels in the pixelwise layers, two in the point
    // layer. The four filters need setEmptyFilters(), as a default filter has no entry per tag and
    // counts as invalid.
    auto const fitting = [&] {
        ExportOptions options;
        options.imageFormat = formatNamed("PNG");
        options.labelEncoding.pixelwiseEncoding = {{{0, 1, 2}}, {{0, 7}}};
        options.labelEncoding.geometricAnnotationsEncoding.resize(1);
        options.labelEncoding.geometricAnnotationsEncoding[0].values = {1, 2};
        for (TagFilterState* f : {&options.filtering.customDataFilter, &options.splitting.balanceDataFilter,
                                  &options.splitting.trainingSetFilter, &options.splitting.validationSetFilter})
            f->setEmptyFilters(project->tagSystem().tagTypes());
        return options;
    };
    ASSERT_NE(fitting().imageFormat, nullptr);

    struct Case
    {
        std::string name;
        std::function<void(ExportOptions&)> edit;
        // The last three are the results of isImageFormatCompatible() for the volume with the
        // picture, for the picture alone, and for an empty list.
        bool valid, tagFiltersValid, layersValid, volumeAndPictureFit, pictureFits, noneFit;
    };
    // PNG is refused as soon as the list contains the volume, while NIFTI takes both. An empty
    // list fits any of the formats tried here, but not a record without format. The choice "3" is
    // invalid because Site has just the indices 0 to 2.
    std::vector<Case> const cases{
        {"fitting record", [](ExportOptions&) {}, true, true, true, false, true, true},
        {"no format", [](ExportOptions& o) { o.imageFormat = nullptr; }, false, true, true, false, false, false},
        {"format for volumes", [](ExportOptions& o) { o.imageFormat = formatNamed("NIFTI"); }, true, true, true, true, true, true},
        {"custom filter too short", [](ExportOptions& o) { o.filtering.customDataFilter.filters.pop_back(); }, true, false, true, false, true, true},
        {"bad choice in a tags encoding",
         [](ExportOptions& o) { o.labelEncoding.tagsEncoding = {{{{filter({"", "3", ""}), 1}}}}; }, true, false, true, false, true, true},
        {"validation filter of an old tag list", [](ExportOptions& o) { o.splitting.validationSetFilter = TagFilterState(); }, true, false, true, false, true, true},
        {"licence filter is not examined", [](ExportOptions& o) { o.filtering.licenseFilter.selectedLicenses = {"Unknown00001"}; }, true, true, true, false, true, true},
        {"missing pixelwise encoding", [](ExportOptions& o) { o.labelEncoding.pixelwiseEncoding.pop_back(); }, true, true, false, false, true, true},
        {"one value too many", [](ExportOptions& o) { o.labelEncoding.pixelwiseEncoding[1].values.push_back(9); }, true, true, false, false, true, true},
        {"annotation value missing", [](ExportOptions& o) { o.labelEncoding.geometricAnnotationsEncoding[0].values.pop_back(); }, true, true, false, false, true, true},
        {"tags pages are not examined by the layer check", [](ExportOptions& o) { o.labelEncoding.tagsEncoding.resize(4); }, true, true, true, false, true, true},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExportOptions options = fitting();
        c.edit(options);
        EXPECT_EQ(options.isValid(), c.valid);
        EXPECT_EQ(options.areTagFiltersValid(*project), c.tagFiltersValid);
        EXPECT_EQ(options.areLayersValid(*project), c.layersValid);
        EXPECT_EQ(options.isImageFormatCompatible(volumeAndPicture), c.volumeAndPictureFit);
        EXPECT_EQ(options.isImageFormatCompatible(pictureOnly), c.pictureFits);
        EXPECT_EQ(options.isImageFormatCompatible({}), c.noneFit);
    }

    // A label added to a layer after the encoding was made.
    ExportOptions options = fitting();
    project->pixelwiseLayers[1]->types().push_back(TestSupport::label(-1, "Vein", 8, {0, 0, 1, 1}));
    // The encoding {0, 7} now has two values for three labels. The check reads the project's
    // layers at the time of the call, so a record that was valid before can stop being so.
    EXPECT_FALSE(options.areLayersValid(*project));
    options.labelEncoding.pixelwiseEncoding[1].values.push_back(8);
    EXPECT_TRUE(options.areLayersValid(*project));
}

}    // namespace
}    // namespace Ombrelix
