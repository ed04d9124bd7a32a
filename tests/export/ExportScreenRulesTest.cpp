/*
 * Checks the rules behind an export screen, a server address check and a project summary as plain
 * functions that take values and return texts, codes or rows. Most tests walk a small table of
 * cases and compare the result exactly, so a change of wording or order in those functions has to
 * be made here as well. Tests that need datasets add descriptors to a dummy project and hand
 * pointers to them to the function under test; the summary tests share a fixture for this.
 */
#include "export/ExportRun.h"
#include "export/gui/CopyProjectPanel.h"
#include "export/gui/EncodingRules.h"
#include "export/gui/ExportScreenRules.h"
#include "export/gui/ProjectSummary.h"
#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "sdk/image/PixelType.h"
#include "sdk/net/TransferPolicy.h"
#include "tests/model/ProjectFixtures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Ombrelix::Export {
namespace {

using namespace TestSupport;

// Zero takes the singular here: the plural starts at two, so "0 dataset" is the expected text.
TEST(ExportScreenRules, CounterTextsUseThePluralOnlyAboveOne)
{
    struct Case
    {
        std::size_t exported;
        char const* counter;
        char const* button;
    };
    for (Case const& c : {Case{0, "<b>0/12</b> dataset selected for export", "Export 0 dataset"},
                          Case{1, "<b>1/12</b> dataset selected for export", "Export 1 dataset"},
                          Case{2, "<b>2/12</b> datasets selected for export", "Export 2 datasets"}})
    {
        EXPECT_EQ(datasetCounterText(c.exported, 12), c.counter);
        EXPECT_EQ(exportButtonText(c.exported), c.button);
    }
    // Unlike the counter above, the split text does not vary with the number: one dataset still
    // reads "1 datasets".
    EXPECT_EQ(splitCounterText(3, 1), "<b>3</b> datasets for training / <b>1</b> datasets for validation");
}

TEST(ExportScreenRules, ChoiceTextsMapToTheirCodesAndTagEntriesNeedTags)
{
    EXPECT_EQ(selectionTexts(false).size(), 3);
    EXPECT_EQ(splitModeTexts(false), (QStringList{"Random", "Cross validation"}));
    QStringList const selections = selectionTexts(true);
    // The position of a text in its list is its code, so inserting an entry before others shifts
    // their codes. The loop checks that the text-to-code function follows the same order as the
    // list.
    for (int code = 0; code < selections.size(); ++code)
        EXPECT_EQ(selectionCode(selections[code]), code) << selections[code].toStdString();
    QStringList const modes = splitModeTexts(true);
    for (int code = 0; code < modes.size(); ++code)
        EXPECT_EQ(splitModeCode(modes[code]), code);
    // An unknown or empty text is no error: it falls back to code 0, the code of the first entry.
    EXPECT_EQ(selectionCode("something else"), 0);
    EXPECT_EQ(splitModeCode(""), 0);
}

TEST(ExportScreenRules, FormatFlagsDecideTheDependentCheckBoxes)
{
    auto const formatWith = [](bool singleFile, bool multiImage, bool shiftScale) {
        IO::OutputFormat format;
        format.multipleImageSetsPerFile = singleFile;
        format.multipleImagesPerFile = multiImage;
        format.keepsShiftScale = shiftScale;
        return format;
    };
    // A missing second value is not the same as false: "free" and "off" expect none, while the
    // rows without flags expect a definite false or true.
    ControlRule const free{true, std::nullopt};
    ControlRule const off{false, std::nullopt};
    struct Case
    {
        char const* what;
        IO::OutputFormat format;
        bool labelsOnly;
        FormatControls expected;
    };
    // Labels only matters just where the format has the flags: it turns the first and third rule
    // from "free" to "off" and leaves the second alone. Without flags both settings give the same
    // three rules.
    for (Case const& c : {Case{"PNG: no flag", formatWith(false, false, false), false, {{false, false}, {false, true}, {false, true}}},
                          Case{"every flag", formatWith(true, true, true), false, {free, free, free}},
                          Case{"every flag, labels only", formatWith(true, true, true), true, {off, free, off}},
                          Case{"no flag, labels only", formatWith(false, false, false), true, {{false, false}, {false, true}, {false, true}}}})
    {
        // The expectations below do not print the row they belong to, so the trace adds its name
        // to a failure.
        SCOPED_TRACE(c.what);
        FormatControls const controls = formatControls(c.format, c.labelsOnly);
        EXPECT_EQ(controls.singleFile, c.expected.singleFile);
        EXPECT_EQ(controls.splitMultiImages, c.expected.splitMultiImages);
        EXPECT_EQ(controls.shiftScale, c.expected.shiftScale);
    }
}

TEST(ExportScreenRules, WarningsNiftiBoxesAndExportButton)
{
    // Both conditions are needed: the DICOM text with true and the NIfTI text with false each hide
    // the warning.
    EXPECT_TRUE(patientInfoWarningShown("DICOM File (.dcm)", false));
    EXPECT_FALSE(patientInfoWarningShown("DICOM File (.dcm)", true));
    EXPECT_FALSE(patientInfoWarningShown("NIFTI (.nii)", false));

    // Only the algorithm id is set, so the NIfTI options must be decided by it and not by the
    // format's name. A null format hides them too.
    IO::OutputFormat nifti;
    nifti.ioAlgorithmId = "IO.NiftiIo";
    IO::OutputFormat nrrd;
    nrrd.ioAlgorithmId = "IO.NrrdIo";
    EXPECT_TRUE(niftiOptionsShown(&nifti));
    EXPECT_FALSE(niftiOptionsShown(&nrrd));
    EXPECT_FALSE(niftiOptionsShown(nullptr));

    EXPECT_TRUE(exportButtonEnabled("/out", {1, 1, 1}));
    EXPECT_FALSE(exportButtonEnabled("", {1, 1, 1}));
    // A zero in the last of the three numbers is enough to disable the button, even with a folder
    // given.
    EXPECT_FALSE(exportButtonEnabled("/out", {1, 1, 0}));
}

TEST(ExportScreenRules, OfferedFormatsAreThoseThatWriteEveryDataset)
{
    auto project = Project::dummyProject(Project::Pixelwise, organAndVesselLayers(), {});
    // The project owns the descriptors. The references are used after further descriptors are
    // added, so adding one must not move those already there.
    DataDescriptor& flat = addDescriptor(*project, "Flat", imageMetadata(1, 1));
    DataDescriptor& deep = addDescriptor(*project, "Deep", imageMetadata(30, 1));
    std::vector<IO::OutputFormat> table(3);
    table[0].name = "Any";
    table[0].canExport = [](ImageMetadata const&) { return true; };
    table[1].name = "2D only";
    table[1].canExport = [](ImageMetadata const& metadata) { return metadata.slices == 1; };
    table[2].name = "Broken";    // no predicate: refuses

    auto const names = [](std::vector<IO::OutputFormat const*> const& formats) {
        QStringList list;
        for (IO::OutputFormat const* format : formats)
            list << format->name;
        return list;
    };
    // With no dataset there is nothing to refuse, so even "Broken" is offered. "Flat" with its one
    // slice drops only "Broken"; adding "Deep" with 30 slices drops "2D only" as well, since a
    // format must accept each dataset given. The table order is kept.
    EXPECT_EQ(names(offeredFormats(table, {})), (QStringList{"Any", "2D only", "Broken"}));
    EXPECT_EQ(names(offeredFormats(table, {&flat})), (QStringList{"Any", "2D only"}));
    EXPECT_EQ(names(offeredFormats(table, {&flat, &deep})), QStringList{"Any"});
}

// Each format not offered names the datasets it cannot write with what it cannot hold, one line for each reason, and
// datasets of one name (every series of one patient) are told apart by their series, or else by their size.
TEST(ExportScreenRules, AFormatNotOfferedGivesItsReasonAndNamesDatasetsApart)
{
    auto project = Project::dummyProject(Project::Pixelwise, organAndVesselLayers(), {});
    ImageMetadata deep = imageMetadata(30, 1);
    ImageMetadata deeper = imageMetadata(40, 1);
    // The part after "|||" in the last entry is what tells the series apart in the expected text,
    // here "Arterial".
    deep.grouping = {"p|||Anonymous", "s1|||Arterial"};
    deeper.grouping = {"p|||Anonymous", "s2|||Venous"};
    DataDescriptor& arterial = addDescriptor(*project, "Anonymous (O, 1970-01-01)", deep);
    DataDescriptor& venous = addDescriptor(*project, "Anonymous (O, 1970-01-01)", deeper);
    // Has to come after "venous" is added, which needs its own series. The third dataset then
    // shares name and series with "arterial" and differs only in its 40 slices against 30, which
    // forces the fallback to the size.
    deeper.grouping = deep.grouping;
    DataDescriptor& sameSeries = addDescriptor(*project, "Anonymous (O, 1970-01-01)", deeper);
    ImageMetadata floats = imageMetadata(1, 1);
    floats.type = std::int32_t(PixelType::Float);
    DataDescriptor& flat = addDescriptor(*project, "Flat", floats);
    std::vector<IO::OutputFormat> table(1);
    table[0].name = "PNG";
    // An empty string means the image can be written. Slices are tested before the pixel type, so
    // an image that is both deep and of floats would give only the 2D reason.
    table[0].refusal = [](ImageMetadata const& metadata) {
        return metadata.slices > 1 ? QString("a PNG image is 2D") : metadata.type == std::int32_t(PixelType::Float) ? QString("no floats") : QString();
    };
    // Derived from the refusal so that the two cannot disagree. The table is captured by reference
    // and has to outlive the call.
    table[0].canExport = [&table](ImageMetadata const& metadata) { return table[0].refusal(metadata).isEmpty(); };

    // The two deep datasets share a reason and so share a line, while "Flat" gets its own. Its
    // name occurs once, so nothing is added to it.
    EXPECT_EQ(withheldFormatsText(table, {&arterial, &venous, &flat}).toStdString(),
              "\"PNG\" is not offered: it cannot write Anonymous (O, 1970-01-01) (Arterial), Anonymous (O, 1970-01-01) (Venous): a PNG image is 2D.\n"
              "\"PNG\" is not offered: it cannot write Flat: no floats.");
    EXPECT_EQ(withheldFormatsText(table, {&arterial, &sameSeries}).toStdString(),
              "\"PNG\" is not offered: it cannot write Anonymous (O, 1970-01-01) (64 x 48 x 30), Anonymous (O, 1970-01-01) (64 x 48 x 40): a PNG image is 2D.");
}

// The way out of a refused image names only what the screen offers as it stands.
TEST(ExportScreenRules, ImageRefusalRemedyNamesOnlyTheChoicesOnOffer)
{
    struct Case
    {
        bool mapping, labelledOnly, otherFormat;
        char const* text;
    };
    // Each flag shapes one part of the sentence: the first adds the untick step, the second
    // decides whether the labelled-only box must be ticked first, the third adds the other format.
    // The first part present takes the capital letter.
    for (Case const& c : {Case{true, true, true, "Untick \"Apply intensity mapping (shift/scale)\", choose \"Export labels only\" or choose another format."},
                          Case{false, false, true, "Tick \"Export only labelled datasets\", then choose \"Export labels only\" or choose another format."},
                          Case{false, true, false, "Choose \"Export labels only\"."}})
        EXPECT_EQ(imageRefusalRemedy(c.mapping, c.labelledOnly, c.otherFormat).toStdString(), c.text);
}

TEST(ExportScreenRules, ReportJoinsItsPartsWithLineBreaksAndARefusedRunSaysWhy)
{
    // The file count defaults to 11, unlike any row count used below, so a report that took the
    // wrong number would fail.
    auto const result = [](int rows, int unlabelled, int failed, bool interrupted, int files = 11) {
        ExportDataResult r;
        r.success = true;
        r.exportedDatasetCount = rows;
        r.exportedCount = rows;
        r.writtenFileCount = files;
        r.unlabelledSkippedCount = unlabelled;
        r.failedCount = failed;
        r.interrupted = interrupted;
        return r;
    };
    // Three data-list rows, two unlabelled images skipped and one failure; the files count is not what is reported.
    EXPECT_EQ(reportText(result(3, 2, 1, false)), "3 files have been saved.<br>2 image(s) were not exported due to being unlabelled.<br>"
                                                  "1 dataset(s) could not be exported due to unexpected errors.");
    // Counts of zero leave out their sentences, so only the saved files remain.
    EXPECT_EQ(reportText(result(1, 0, 0, false)), "1 file has been saved.");
    // Zero takes the plural here, unlike in the dataset counter: only one file is singular.
    EXPECT_EQ(reportText(result(0, 0, 0, true, 0)), "<b>Export process interrupted.</b><br>0 files have been saved.");
    // What the run noted follows, its names and the readers' texts shown as they are written, lines kept.
    ExportDataResult noted = result(2, 0, 0, false);
    // The report is HTML, so markup characters in the notes must be escaped and a line break
    // becomes a "<br>". Conversion notes come first and stand alone; reading notes follow with
    // "Note on" in front.
    noted.conversionNotes = QStringList{"\"CT & MR\": values < 0 written as Int16"};
    noted.readingNotes = QStringList{"Walk^Tilt: 'uneven gaps': the slices are not evenly spaced\n(gaps from 2.000 to 3.100 mm)"};
    EXPECT_EQ(reportText(noted), "2 files have been saved.<br>&quot;CT &amp; MR&quot;: values &lt; 0 written as Int16<br>"
                                 "Note on Walk^Tilt: 'uneven gaps': the slices are not evenly spaced<br>(gaps from 2.000 to 3.100 mm)");
    // A refusal replaces the whole report, counts included, and is escaped too, so the "<b>" in
    // the folder text shows as typed.
    ExportDataResult refused;
    refused.refusal = "The output folder <b> is not writable.";
    EXPECT_EQ(reportText(refused), "Nothing was exported: The output folder &lt;b&gt; is not writable.");
}

TEST(EncodingRules, ModesFollowTheKindsOfTheLayer)
{
    using K = GeometricAnnotationKind;
    struct Case
    {
        std::vector<K> kinds;
        std::vector<std::int32_t> modes;
    };
    // Landmarks bring modes 0 to 2, bounding boxes 3 and 4, line measurements 5. The result is
    // ascending whatever the order of the kinds, and a repeated kind adds nothing: the last case
    // lists landmarks twice.
    for (Case const& c : {Case{{}, {}}, Case{{K::BoundingBox}, {3, 4}}, Case{{K::LineMeasurement, K::Landmark}, {0, 1, 2, 5}},
                          Case{{K::BoundingBox, K::Landmark, K::LineMeasurement, K::Landmark}, {0, 1, 2, 3, 4, 5}}})
        EXPECT_EQ(offeredEncodingModes(c.kinds), c.modes);
    // Mode 9 belongs to no kind and falls back to landmark.
    for (auto const& [mode, kind] : {std::pair{0, K::Landmark}, std::pair{2, K::Landmark}, std::pair{3, K::BoundingBox},
                                     std::pair{4, K::BoundingBox}, std::pair{5, K::LineMeasurement}, std::pair{9, K::Landmark}})
        EXPECT_EQ(kindOfEncodingMode(mode), kind) << mode;
    // The value is the row index plus one, capped at 255: row 254 just reaches the cap and row 400
    // is held there.
    EXPECT_EQ(defaultRowValue(0), 1);
    EXPECT_EQ(defaultRowValue(254), 255);
    EXPECT_EQ(defaultRowValue(400), 255);
}

TEST(CopyProjectRules, ServerAddressesThatAreRefused)
{
    // The last expectation holds only while the transfer policy refuses plain http to this host,
    // so the test stops here if it does not.
    ASSERT_FALSE(Network::plainHttpCredentialsAllowed(Filesystem::Url("http://labels.example.org")));
    // An empty result means accepted. Plain http passes for the local machine only, while a port
    // or a trailing slash does no harm.
    for (char const* accepted : {"https://labels.example.org", "https://labels.example.org:8443/", "http://127.0.0.1:5000", "http://localhost:8080"})
        EXPECT_EQ(remoteCopyRefusal(accepted), "") << accepted;
    for (char const* malformed : {"", "labels.example.org", "ftp://labels.example.org", "https://", "https://bad host"})
        EXPECT_TRUE(remoteCopyRefusal(malformed).contains("is not the address of a server")) << malformed;
    // This address is well formed, so it must get a different message from the malformed ones.
    EXPECT_TRUE(remoteCopyRefusal("http://labels.example.org").contains("plain http"));
}

// GoogleTest builds a new fixture object for each test, so each starts with its own project, and
// datasets are found in the order they were added.
class ProjectSummaryTest : public ::testing::Test
{
protected:
    DataDescriptor& add(int width, int height, int slices, Eigen::Vector3d spacing)
    {
        ImageMetadata metadata = imageMetadata(slices, 1);
        metadata.width = width;
        metadata.height = height;
        metadata.spacing = spacing;
        return addDescriptor(*project, "Scan", metadata);
    }
    // The pointers are borrowed from the project and must not outlive it.
    std::vector<DataDescriptor*> all() const
    {
        std::vector<DataDescriptor*> list;
        for (auto const& descriptor : project->descriptors)
            list.push_back(descriptor.get());
        return list;
    }
    // Returns the three values of a statistics block. Only its first row carries the key, so the
    // other two are read by position, and the key must belong to such a block. An unknown key
    // gives an empty list.
    static std::vector<QString> values(std::vector<SummaryRow> const& rows, QString const& key)
    {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].key == key)
                return {rows[i].value, rows[i + 1].value, rows[i + 2].value};
        return {};
    }

    std::unique_ptr<Project> project = Project::dummyProject(Project::Pixelwise, organAndVesselLayers(), {});
};

TEST_F(ProjectSummaryTest, StatisticsShowWholeDatasetsOrderedByArea)
{
    // The 3D flag is what brings in the out-of-plane rows.
    project->settings.dataType = Project::Data2DSingleChannel | Project::Data3DSingleChannel;
    // The sizes are chosen so that area and width order them differently: the areas are 262144,
    // 65536 and 131072 pixels, which makes 1024 x 128 the median although it is the widest.
    add(512, 512, 10, {0.5, 0.5, 2});
    add(256, 256, 30, {1.0 / 3, 1.0 / 3, 1});
    add(1024, 128, 20, {1, 1, 3});
    add(4000, 4000, 1, {0, 0, 0});    // no spacing: counted, but not in the statistics
    // The same datasets are passed as total and as filtered, so a single block is expected, and
    // its keys end in a space instead of "(Total)" or "(Filtered)".
    std::vector<SummaryRow> const rows = projectSummaryRows(*project, all(), all());

    EXPECT_EQ(rows[0], (SummaryRow{"Number of Datasets ", "4"}));
    EXPECT_EQ(rows[1], (SummaryRow{"Number of Images ", "4"}));
    EXPECT_EQ(rows[2], (SummaryRow{"Number of Annotated Datasets ", "0"}));
    EXPECT_EQ(values(rows, "In-Plane Size "), (std::vector<QString>{"Minimum: 256 x 256", "Median: 1024 x 128", "Maximum: 512 x 512"}));
    EXPECT_EQ(values(rows, "In-Plane Spacing "),
              (std::vector<QString>{"Minimum: 0.333333 x 0.333333 mm", "Median: 0.5 x 0.5 mm", "Maximum: 1 x 1 mm"}));
    EXPECT_EQ(values(rows, "Out-of-Plane Size "), (std::vector<QString>{"Minimum: 10", "Median: 20", "Maximum: 30"}));
    EXPECT_EQ(values(rows, "Out-of-Plane Spacing "), (std::vector<QString>{"Minimum: 1 mm", "Median: 2 mm", "Maximum: 3 mm"}));
    // Three counts plus four blocks of three rows.
    EXPECT_EQ(rows.size(), 15u);
}

TEST_F(ProjectSummaryTest, BlocksFollowFilterProjectKindAndDimensions)
{
    project->settings.dataType = Project::Data2DSingleChannel;
    add(64, 64, 1, {1, 1, 1});
    add(64, 64, 1, {0, 0, 0});
    // Picks the second dataset added, the one with zero spacing, so that the filtered block has
    // nothing to build statistics from.
    std::vector<DataDescriptor*> const filtered{project->descriptors[1].get()};

    std::vector<SummaryRow> const rows = projectSummaryRows(*project, all(), filtered);
    std::vector<QString> keys;
    for (SummaryRow const& row : rows)
        keys.push_back(row.key);
    // 2D only: no out-of-plane rows; the filtered block has no dataset of known spacing and ends after its counts.
    EXPECT_EQ(keys, (std::vector<QString>{"Number of Datasets (Total)", "Number of Images (Total)", "Number of Annotated Datasets (Total)",
                                          "In-Plane Size (Total)", "", "", "In-Plane Spacing (Total)", "", "", "Number of Datasets (Filtered)",
                                          "Number of Images (Filtered)", "Number of Annotated Datasets (Filtered)"}));

    auto classification = Project::dummyProject(Project::Classification, {}, {});
    // A classification project has no row for annotated datasets, and without datasets there are
    // no statistics either.
    EXPECT_EQ(projectSummaryRows(*classification, {}, {}), (std::vector<SummaryRow>{{"Number of Datasets ", "0"}, {"Number of Images ", "0"}}));
}

}    // namespace
}    // namespace Ombrelix::Export
