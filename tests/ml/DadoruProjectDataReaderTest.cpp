// The project training-data reader over the demo project: configuration, filter, mappings, selection, summary and
// items.
#include "ml/DadoruProjectDataReader.h"
#include "model/ProjectLock.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/DataReaderFactory.h"
#include "tests/ml/ReaderFixtures.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ScopedLogLevel.h"
#include "tests/support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::ML;
using namespace Ombrelix::Testing;

namespace {

using Mapping = std::map<std::uint16_t, std::uint16_t>;
using Selection = std::vector<std::size_t>;

/// The message of the exception `make` throws, prefixed with its kind ("param: ", "loader: ", "other: "); "" when none.
std::string failureOf(std::function<void()> const& make)
{
    // The specific kinds are caught first, because the std::exception handler would otherwise take
    // those that derive from it and the prefix would be lost.
    try
    {
        make();
    }
    catch (ParamException const& e)
    {
        return std::string("param: ") + e.what();
    }
    catch (DataLoaderException const& e)
    {
        return std::string("loader: ") + e.what();
    }
    catch (std::exception const& e)
    {
        return std::string("other: ") + e.what();
    }
    // Only a call that threw nothing gives an empty string; an exception with an empty message
    // still leaves its prefix.
    return "";
}

// The full text failureOf() gives for an error of the reader: the kind, the reader's name, then
// `text`.
std::string loaderError(std::string const& text)
{
    return "loader: DadoruProjectDataReader: " + text;
}

// The single value of a tag element. T must be the exact stored type, for example std::uint8_t for
// a bool or an enumeration and float for a number; a wrong type fails the test and gives T{}.
template <class T>
T scalarOf(DataItem const& item, std::string const& name)
{
    auto const element = std::dynamic_pointer_cast<VectorElement>(item.get(name));
    EXPECT_TRUE(element) << name;
    // The EXPECT above records the failure but does not stop, so the null element must be kept
    // from the dereference below.
    if (!element)
        return T{};
    MemImage const& image = *element->sis()->mem(0);
    EXPECT_EQ(image.dimensions(), Eigen::Vector3i(1, 1, 1));
    EXPECT_TRUE(image.typed<T>()) << name;
    // The typed view is null when the image holds another type, so it is tested again before its
    // first value is read.
    return image.typed<T>() ? (*image.typed<T>())[0] : T{};
}

// The field names in the order in which the item holds them, so a test can check the order as well
// as the names.
std::vector<std::string> elementNames(DataItem const& item)
{
    std::vector<std::string> names;
    for (auto const& element : item.elements())
        names.push_back(element.first);
    return names;
}

// Adds to the demo project fixture a short way to build readers, to find a dataset's identifier
// and to damage a file.
class DadoruProjectDataReaderTest : public DemoProjectTest
{
protected:
    // The constructor configures the reader at once, so configuration errors are thrown from here
    // and not from the first next().
    std::unique_ptr<DadoruProjectDataReader> read(ReaderConfig const& config) const { return std::make_unique<DadoruProjectDataReader>(config.record()); }

    // The index counts the datasets in project order, as selection() does. The project file is
    // read again on each call, so the identifier fits the project that m_path names at that
    // moment.
    std::string datasetId(std::size_t index) const
    {
        ProjectHelpers::ProjectDB const db = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_path));
        return db.project.subProperties("descriptors")->subProperties()[index]->findParam("identifier")->value;
    }
    /// Overwrites a file of the project with bytes that no reader accepts.
    void spoil(std::string const& relativePath) const
    {
        QFile file(m_path + "/" + QString::fromStdString(relativePath));
        // Opening for writing would create a missing file, and a mistyped path would then damage
        // nothing without being noticed.
        ASSERT_TRUE(file.exists()) << relativePath;
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("not an image");
    }
};

// Each configuration breaks one rule, and the whole message is compared, so it must name the entry
// at fault. The prefix also tells a parameter that could not be parsed from a configuration that
// does not fit the project.
TEST_F(DadoruProjectDataReaderTest, ConfigurationErrorsNameTheirEntry)
{
    struct Case
    {
        char const* what;
        ReaderConfig config;
        std::string error;
    };
    // The path only has to look remote: the expected error is the missing token, so no server
    // needs to answer there.
    std::string const missingRemoteProject = "http://127.0.0.1:1/api/v1/projects/1";
    // Two limits apply to target values. 65536 is one above the 16-bit range and is refused for
    // any entry, while 256 and 300 pass that check and fail only because label maps and
    // enumerations are delivered in 8 bits. Field names are compared in both directions, explicit
    // against an earlier default and default against an earlier explicit name, so the result does
    // not depend on which entry comes first.
    std::vector<Case> const cases = {
        {"no path", ReaderConfig().entry("Organs"), "param: Missing required configure parameter 'path'"},
        {"unreadable bool", config().param("shuffle", "maybe").entry("Organs"), "param: Parameter 'shuffle' could not be parsed, please check the syntax"},
        {"no section", config(), loaderError("No 'layers' nor 'tags' section found in configuration. At least one layer must be configured.")},
        {"empty sections", config().emptySection("layers").emptySection("tags"),
         loaderError("No 'layers' nor 'tags' section found in configuration. At least one layer must be configured.")},
        {"explicit field is the data name", config().entry("Organs", {{"field_name", "images"}}),
         loaderError("Field name 'images' conflicts with the data field name 'images'. Choose a different field name to avoid overwriting the main image data.")},
        {"default field is the data name", config().param("data_name", "Organs").entry("Organs"),
         loaderError("Field name 'Organs' conflicts with the data field name 'Organs'. Choose a different field name to avoid overwriting the main image data.")},
        {"two explicit fields", config().entry("Organs", {{"field_name", "seg"}}).entry("Quality", {{"field_name", "seg"}}, "tags"),
         loaderError("Field name 'seg' is used by multiple layers. Field names must be unique.")},
        {"explicit field is an earlier default", config().entry("Organs").entry("Lesions", {{"field_name", "Organs"}}),
         loaderError("Field name 'Organs' is used by multiple layers. Field names must be unique.")},
        {"default field is an earlier explicit one", config().entry("Organs", {{"field_name", "Lesions"}}).entry("Lesions"),
         loaderError("Field name 'Lesions' is used by multiple layers. Field names must be unique.")},
        {"target not a number", config().entry("Organs", {{"Liver", "one"}}),
         loaderError("Target value 'one' of 'Liver' in 'Organs' is not a number from 0 to 65535")},
        {"target beyond 16 bits", config().entry("Findings", {{"Lesion box", "65536"}}),
         loaderError("Target value '65536' of 'Lesion box' in 'Findings' is not a number from 0 to 65535")},
        {"label target beyond 8 bits", config().entry("Organs", {{"Liver", "256"}}),
         loaderError("Pixelwise name 'Liver' specified in 'Organs' has the target value 256, but its values are delivered as 8-bit values (0 to 255)")},
        {"enumeration target beyond 8 bits", config().entry("Quality", {{"Fair", "300"}}, "tags"),
         loaderError("Tag name 'Fair' specified in 'Quality' has the target value 300, but its values are delivered as 8-bit values (0 to 255)")},
        {"unknown layer", config().entry("Spleen"), loaderError("Layer 'Spleen' specified in configuration does not exist in the project")},
        {"unknown label", config().entry("Organs", {{"Spleen", "1"}}),
         loaderError("Pixelwise name 'Spleen' specified in 'Organs' does not exist in the project")},
        {"unknown annotation type", config().entry("Findings", {{"Lesion rim", "1"}}),
         loaderError("GeometricAnnotation name 'Lesion rim' specified in 'Findings' does not exist in the project")},
        {"value under a bool tag", config().entry("Reviewed", {{"yes", "1"}}, "tags"),
         loaderError("Tag name 'yes' specified in 'Reviewed' does not exist in the project")},
        {"filter tag in other case", config().entry("Organs").filter("reviewed", "true"), loaderError("Cannot find tag defined in filter: reviewed")},
        {"filter enumeration value unknown", config().entry("Organs").filter("Quality", "Excellent"),
         loaderError("Filter value 'Excellent' names no value of the enumeration tag 'Quality'")},
        {"filter number not a comparison", config().entry("Organs").filter("Score", "high"),
         loaderError("Filter 'high' of the number tag 'Score' is no comparison such as '>= 0.5' or '0 < x <= 1'")},
        {"nothing selected", config().entry("Organs").filter("Reviewed", "true").filter("Quality", "Fair"),
         loaderError("No datasets match the specified filter criteria or have required data files. Check your filter configuration and ensure data files exist.")},
        {"remote without token", ReaderConfig(missingRemoteProject).entry("Organs"), loaderError("Access token is required for remote projects")},
    };
    for (Case const& c : cases)
    {
        // Names the failing row, since all rows share the one check below.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failureOf([&] { read(c.config); }), c.error);
    }
}

// Errors met while opening the folder keep their own type and text, so they carry neither the
// "loader: " prefix nor the reader's name.
TEST_F(DadoruProjectDataReaderTest, ProjectFolderErrorsPassThrough)
{
    std::string const absent = m_folder.path().toStdString() + "/absent";
    // The path given is that of a project file, yet the message names its folder: the file name is
    // taken off before the folder is looked for.
    EXPECT_EQ(failureOf([&] { read(ReaderConfig(absent + "/project.xml").entry("Organs")); }), "other: The folder " + absent + " does not exist");
    // An empty path gives an empty folder name, which is why the expected text has two spaces in a
    // row.
    EXPECT_EQ(failureOf([&] { read(ReaderConfig("").entry("Organs")); }), "other: The folder  does not exist");
    // The folder and its project file name the same project.
    EXPECT_EQ(read(config().entry("Organs"))->size(), read(ReaderConfig(path() + "/project.xml").entry("Organs"))->size());
}

// A reader is a guest in a project that another process may hold, so it must neither commit nor
// clear away a staged file it finds.
TEST_F(DadoruProjectDataReaderTest, ReadingLeavesTheLayerRewriteOfTheProjectsHolderAlone)
{
    // The application holding the project has staged a rewritten label map and not yet committed it.
    QString const staged = m_path + "/dadoru/DemoOrgans01/." + QString::fromStdString(datasetId(0)) + ".oxf.staged";
    QFile file(staged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("rewritten label map");
    file.close();
    // All four datasets are still counted, so the staged file does not get in the way of the label
    // map beside it.
    EXPECT_EQ(read(config().entry("Organs"))->size(), 4u);
    EXPECT_TRUE(QFile::exists(staged));
}

TEST_F(DadoruProjectDataReaderTest, NameOfBothALayerAndATagIsRefused)
{
    // The project already has a layer called "Lesions". With a tag of the same name an entry could
    // mean either, and the reader refuses it instead of picking one.
    editProject([](Project& project) { ASSERT_TRUE(project.tagSystem().appendNewBoolTag("Lesions", Qt::red)); });
    EXPECT_EQ(failureOf([&] { read(config().entry("Lesions")); }),
              loaderError("'Lesions' specified in configuration names 2 layers and tags of the project; rename them so that it names one"));
}

// Names that the configuration leaves out are treated by kind: a label goes to 0, while an
// annotation type or an enumeration value is dropped from the mapping.
TEST_F(DadoruProjectDataReaderTest, MappingsFollowTheKindOfWhatIsNamed)
{
    struct Case
    {
        char const* entry;
        ReaderConfig::Values values;
        // Dereferenced without a test below, so every row has to give a mapping, if only an empty
        // one.
        std::optional<Mapping> mapping;
    };
    // Keys are stored values and results are targets. Organs stores Background 0, Liver 1 and
    // Kidney 2, so {"Liver", "7"} gives 1 to 7 and the other two to 0. Quality stores Good 0, Fair
    // 1 and Poor 2, so naming Poor and Good leaves no entry for 1. Without any values a label map
    // gets an empty mapping, whereas annotations and enumerations map each index to itself.
    std::vector<Case> const cases = {
        {"Organs", {{"Liver", "7"}}, Mapping{{0, 0}, {1, 7}, {2, 0}}},
        {"Organs", {}, Mapping{}},
        {"Findings", {{"Lesion box", "3"}}, Mapping{{1, 3}}},
        {"Findings", {}, Mapping{{0, 0}, {1, 1}}},
        {"Quality", {{"Poor", "1"}, {"Good", "3"}}, Mapping{{0, 3}, {2, 1}}},
        {"Quality", {}, Mapping{{0, 0}, {1, 1}, {2, 2}}},
        {"Reviewed", {}, Mapping{}},
        {"Score", {{"field_name", "score"}}, Mapping{}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.entry);
        auto const reader = read(config().entry(c.entry, c.values));
        // The whole table is compared, so the configured name must be its only key, even when its
        // mapping is empty. For Score it also shows that "field_name" is not taken for a value.
        EXPECT_EQ(reader->valueMappings(), (std::map<std::string, Mapping>{{c.entry, *c.mapping}}));
    }
    // A layer is configured under "tags" as well as under "layers".
    auto const reader = read(config().entry("Lesions", {{"field_name", "lesion"}}, "tags"));
    // The key is the name in the project and the value is the field in the item.
    EXPECT_EQ(reader->fieldNames(), (std::map<std::string, std::string>{{"Lesions", "lesion"}}));
}

// The attributes "match" and "invert" share one map with the tag names, so the translation has to
// separate them from the conditions on tags.
TEST_F(DadoruProjectDataReaderTest, FilterEntriesTranslateToATagFilter)
{
    // This reader only supplies the project whose tags are looked up; its own configuration has no
    // filter.
    auto const reader = read(config().entry("Organs"));
    struct Case
    {
        std::map<std::string, std::string> entries;
        bool matchAll;
        bool invert;
        std::vector<QString> filters;    // Reviewed, Quality, Score
    };
    // Attribute names and their values are read without regard to case. An unknown "match" keeps
    // the default of matching all, and "yes" does not count as true for "invert". A bool becomes
    // the index of its choice, "0" for true and "1" for an empty value; Fair becomes its index
    // "1"; the comparison on Score stays as written.
    std::vector<Case> const cases = {
        {{{"MATCH", "ANY"}}, false, false, {"", "", ""}},
        {{{"match", "some"}}, true, false, {"", "", ""}},
        {{{"Invert", "TRUE"}}, true, true, {"", "", ""}},
        {{{"invert", "1"}}, true, true, {"", "", ""}},
        {{{"invert", "yes"}}, true, false, {"", "", ""}},
        {{{"Reviewed", "True"}, {"Quality", "Fair"}, {"Score", ">= 0.5"}}, true, false, {"0", "1", ">= 0.5"}},
        {{{"Reviewed", ""}}, true, false, {"1", "", ""}},
    };
    for (Case const& c : cases)
    {
        // The label needs at least one entry in each row. The map is sorted by key, so the row
        // with three entries is labelled "Quality=Fair".
        SCOPED_TRACE(c.entries.begin()->first + "=" + c.entries.begin()->second);
        TagFilterState const state = DadoruProjectDataReader::tagFilterFromConfiguration(c.entries, *reader->project());
        EXPECT_EQ(state.mustMatchAll, c.matchAll);
        EXPECT_EQ(state.invert, c.invert);
        EXPECT_EQ(state.filters, c.filters);
    }
    // The capture begins after the loop, whose second row uses the same bad value, so the warning
    // must come from the single call below.
    TestSupport::CapturedLog log;
    DadoruProjectDataReader::tagFilterFromConfiguration({{"match", "some"}}, *reader->project());
    EXPECT_TRUE(log.contains(Log::Warning, "ML.DadoruProjectDataReader", "The 'match' attribute must be either 'any' or 'all'"));
}

// A dataset is selected when it passes the tag filter and has data in each configured layer.
// Configured tags do not narrow the selection.
TEST_F(DadoruProjectDataReaderTest, SelectionNeedsTheFilterAndDataInEveryMappedLayer)
{
    struct Case
    {
        char const* what;
        ReaderConfig config;
        Selection selection;
    };
    // The datasets are numbered 0 to 3. Reviewed is true for 0 and 2, and Quality is Good for 0
    // and 3, so matching all gives 0 and matching any gives 0, 2 and 3. Score is above 0.5 for 0
    // and 2, so inverting that gives 1 and 3. In the last row no tag has a condition, and "invert"
    // must then not turn "everything passes" into "nothing passes".
    std::vector<Case> const cases = {
        {"every dataset has organs", config().entry("Organs"), {0, 1, 2, 3}},
        {"only lesion datasets have lesion maps", config().entry("Organs").entry("Lesions"), {0, 2}},
        {"only lesion datasets have annotations", config().entry("Findings"), {0, 2}},
        {"a layer without values still needs data", config().entry("Lesions", {}), {0, 2}},
        {"tags exclude nothing", config().entry("Reviewed", {}, "tags"), {0, 1, 2, 3}},
        {"filter all", config().entry("Organs").filter("Reviewed", "1").filter("Quality", "Good"), {0}},
        {"filter any", config().entry("Organs").filter("Reviewed", "true").filter("Quality", "Good").filter("match", "Any"), {0, 2, 3}},
        {"filter inverted", config().entry("Organs").filter("Score", "> 0.5").filter("invert", "true"), {1, 3}},
        {"only attributes", config().entry("Organs").filter("invert", "true").filter("match", "any"), {0, 1, 2, 3}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read(c.config)->selection(), c.selection);
    }
}

// A seed has to give the same order here as in a Python program, so the expected orders come from
// numpy itself and not from a stored list.
TEST_F(DadoruProjectDataReaderTest, ShuffleDrawsTheOrdersOfNumpysPcg64)
{
    // The forward Fisher-Yates pass over raw PCG64 draws, as numpy gives them from the same seed.
    auto const numpyOrders = [](std::uint64_t seed, std::size_t count, int rounds) {
        // The generator and the list are both set up once, before the rounds, so each round
        // shuffles the result of the one before with the draws that follow. With k = 3 a raw draw
        // of 10 gives j = 10 % 4 = 2, and places 3 and 2 are swapped. Four datasets take three
        // draws a round.
        TestSupport::ProcessResult const run = TestSupport::runPython(
            "import numpy, sys\n"
            "g = numpy.random.PCG64(int(sys.argv[1]))\n"
            "order = list(range(int(sys.argv[2])))\n"
            "for _ in range(int(sys.argv[3])):\n"
            "    for k in range(1, len(order)):\n"
            "        j = int(g.random_raw()) % (k + 1)\n"
            "        order[k], order[j] = order[j], order[k]\n"
            "    print(' '.join(map(str, order)))\n",
            {QString::number(seed), QString::number(count), QString::number(rounds)});
        // A failed script leaves the list of orders empty; its output is added here so that the
        // cause can be seen.
        EXPECT_EQ(run.exitCode, 0) << run.output;
        std::vector<Selection> orders;
        // The output ends with a line break, and the empty piece after it would otherwise count as
        // one more order.
        for (QString const& line : QString::fromStdString(run.output).split('\n', Qt::SkipEmptyParts))
        {
            orders.emplace_back();
            for (QString const& index : line.split(' '))
                orders.back().push_back(index.toULongLong());
        }
        return orders;
    };

    auto const reader = read(config().param("shuffle", "true").entry("Organs"));
    // No seed was set on this reader, so it has to behave as one seeded with 0.
    std::vector<Selection> const unseeded = numpyOrders(0, 4, 3);
    // Fatal, because the orders are indexed below and a failed script would leave none.
    ASSERT_EQ(unseeded.size(), 3u);
    // The first shuffle belongs to the configuration, so the order is there before any reset().
    EXPECT_EQ(reader->selection(), unseeded[0]);
    // Each reset() shuffles once more, from the present order and with the generator where it
    // stopped. Starting again from the project order would give other results than the script's
    // second and third rounds.
    reader->reset();
    EXPECT_EQ(reader->selection(), unseeded[1]);
    reader->reset();
    EXPECT_EQ(reader->selection(), unseeded[2]);

    // Seeding and configuring again shuffles the project order afresh.
    reader->setRandomSeed(7);
    // The seed alone does not reorder anything that is checked here; configuring rebuilds the
    // selection as 0, 1, 2, 3 and shuffles it with the new seed. If the previous order were kept,
    // it would not match the script's first round.
    reader->configure(&config().param("shuffle", "true").entry("Organs").record());
    std::vector<Selection> const seeded = numpyOrders(7, 4, 2);
    EXPECT_EQ(reader->selection(), seeded[0]);
    reader->reset();
    EXPECT_EQ(reader->selection(), seeded[1]);

    // Only dataset 1 has the quality Fair. With a single element the pass makes no swap, so
    // reset() has to leave the selection as it is.
    auto const single = read(config().param("shuffle", "true").entry("Organs").filter("Quality", "Fair"));
    single->reset();
    EXPECT_EQ(single->selection(), Selection{1});
    auto const unshuffled = read(config().entry("Organs"));
    // Without "shuffle" a reset only rewinds, and the project order stays.
    unshuffled->reset();
    EXPECT_EQ(unshuffled->selection(), (Selection{0, 1, 2, 3}));
}

TEST_F(DadoruProjectDataReaderTest, VerboseReaderLogsTheMappingSummary)
{
    // The summary is logged at the Info level, so that level has to be let through for both the
    // absent and the present lines to mean something.
    TestSupport::ScopedLogLevel const level(Log::Info);
    TestSupport::CapturedLog log;
    ReaderConfig const configuration = config()
                                           .entry("Organs", {{"Liver", "1"}})
                                           .entry("Findings")
                                           .entry("Reviewed", {}, "tags")
                                           .entry("Quality", {{"field_name", "quality"}, {"Fair", "2"}}, "tags")
                                           .entry("Score", {}, "tags");
    read(configuration);
    // The same configuration through the usual constructor logs no summary, so what is found below
    // is due to the verbose flag.
    EXPECT_FALSE(log.contains(Log::Info, "DadoruProjectDataReader", "Layer mapping summary:"));

    // The last argument makes this reader verbose. It is built from the path alone and gets its
    // layers and tags from the configure() call that follows.
    DadoruProjectDataReader verbose(path(), false, true);
    verbose.configure(&configuration.record());
    // The lines show the two rules for names left out: the label Kidney is mapped to 0, whereas
    // Good and Poor are omitted. The last line counts two pixelwise layers although only Organs is
    // configured, so its numbers are those of the project.
    for (char const* line : {"Layer mapping summary:",
                             "  Pixelwise layer 'Organs' -> field 'Organs' with 3 label types:",
                             "    'Background' -> 0 (background, not specified)",
                             "    'Liver' -> 1",
                             "    'Kidney' -> 0 (background, not specified)",
                             "  Geometric Annotation layer 'Findings' -> field 'Findings' with 2 annotation types:",
                             "    Using default mapping (all geometric annotations included with original indices)",
                             "  Tag 'Reviewed' -> field 'Reviewed' with 0 enum values:",
                             "    Boolean value",
                             "  Tag 'Quality' -> field 'quality' with 3 enum values:",
                             "    'Good' -> omitted (not specified)",
                             "    'Fair' -> 2",
                             "    'Poor' -> omitted (not specified)",
                             "  Tag 'Score' -> field 'Score' with 0 enum values:",
                             "    Floating-point value",
                             "Main image data will be stored as field 'images'",
                             "Project compatibility validated. Using 2 pixelwise layers, 1 geometric annotation layers"})
        EXPECT_TRUE(log.contains(Log::Info, "DadoruProjectDataReader", line)) << line;
}

// One item with every kind of element, followed through to the end of the data and back to the
// start.
TEST_F(DadoruProjectDataReaderTest, ItemsHoldLabelMapsAnnotationsTagsAndTheImageLast)
{
    auto const reader = read(config()
                                 .entry("Organs", {{"field_name", "organs"}, {"Liver", "1"}, {"Kidney", "2"}})
                                 .entry("Findings", {{"Lesion centre", "1"}})
                                 .entry("Score", {}, "tags")
                                 .entry("Reviewed", {}, "tags")
                                 .entry("Quality", {{"Good", "3"}, {"Poor", "1"}}, "tags"));
    // Findings has annotations for datasets 0 and 2 only, which leaves two items although all four
    // have organs.
    ASSERT_EQ(reader->size(), 2u);
    std::optional<DataItem> const item = reader->next();
    ASSERT_TRUE(item);
    // The tags appear in the project's order, Reviewed, Quality and Score, although Score was
    // configured first. The renamed field "organs" replaces the layer name.
    EXPECT_EQ(elementNames(*item), (std::vector<std::string>{"organs", "Findings", "Reviewed", "Quality", "Score", "images"}));
    auto const organs = std::dynamic_pointer_cast<ImageElement>(item->get("organs"));
    ASSERT_TRUE(organs);
    // The tag marks an image as a training target. The label map has to carry it and the input
    // image, checked below, must not.
    EXPECT_TRUE(organs->sis()->components().get<TargetTag>());
    auto const image = std::dynamic_pointer_cast<ImageElement>(item->get("images"));
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->sis()->components().get<TargetTag>());
    EXPECT_EQ(image->sis()->mem(0)->dimensions(), organs->sis()->mem(0)->dimensions());

    auto const findings = std::dynamic_pointer_cast<KeypointSet>(item->get("Findings"));
    ASSERT_TRUE(findings);
    ASSERT_EQ(findings->points.size(), 1u);        // one frame
    ASSERT_EQ(findings->points[0].size(), 2u);     // classes 0 and 1
    // Lesion centre was mapped to 1, so its points are in list 1. List 0 exists only because the
    // lists are indexed by class.
    EXPECT_TRUE(findings->points[0][0].empty());
    EXPECT_EQ(findings->points[0][1].size(), 1u);  // the box type is not configured

    EXPECT_EQ(scalarOf<std::uint8_t>(*item, "Reviewed"), 1);
    EXPECT_EQ(scalarOf<std::uint8_t>(*item, "Quality"), 3);
    // A number tag is delivered as a float, so it is compared with a float tolerance, unlike the
    // two 8-bit values above.
    EXPECT_FLOAT_EQ(scalarOf<float>(*item, "Score"), 0.9f);

    std::optional<DataItem> const second = reader->next();
    ASSERT_TRUE(second);
    // This is dataset 2, whose quality is Poor, mapped to 1.
    EXPECT_EQ(scalarOf<std::uint8_t>(*second, "Quality"), 1);
    // Asked twice, since the end has to stay the end until reset() is called.
    EXPECT_FALSE(reader->next());
    EXPECT_FALSE(reader->next());
    reader->reset();
    std::optional<DataItem> const again = reader->next();
    ASSERT_TRUE(again);
    // Good, mapped to 3, is the value of the first dataset, so the reader is back at its
    // beginning.
    EXPECT_EQ(scalarOf<std::uint8_t>(*again, "Quality"), 3);
}

// An element holds either points or boxes. When the mapping lets both types of a layer through,
// the layer is dropped with a warning and the item still arrives with the rest.
TEST_F(DadoruProjectDataReaderTest, LayerWithLandmarksAndBoxesIsLeftOut)
{
    TestSupport::CapturedLog log;
    // Without values the default mapping takes in both annotation types, which brings about the
    // mixture.
    auto const reader = read(config().entry("Findings"));
    std::optional<DataItem> const item = reader->next();
    ASSERT_TRUE(item);
    EXPECT_EQ(elementNames(*item), std::vector<std::string>{"images"});
    EXPECT_TRUE(log.contains(Log::Warning, "ML.DadoruProjectDataReader",
                             "Annotation layer Findings contains both landmarks and bounding boxes. This is not supported at the moment."));

    // Naming one type leaves out the other, so the same layer can be delivered as boxes.
    auto const boxes = read(config().entry("Findings", {{"Lesion box", "2"}}));
    auto const boxItem = boxes->next();
    ASSERT_TRUE(boxItem);
    auto const set = std::dynamic_pointer_cast<BoundingBoxSet>(boxItem->get("Findings"));
    ASSERT_TRUE(set);
    // The target is 2, so the frame holds three lists, for the classes 0, 1 and 2, and the one box
    // is in the last.
    ASSERT_EQ(set->boxes.at(0).size(), 3u);
    EXPECT_EQ(set->boxes[0][2].size(), 1u);
}

// A damaged file is found when its item is read, not when the reader is built, and it costs only
// that one item.
TEST_F(DadoruProjectDataReaderTest, UnreadableFilesFailTheirItemAndTheNextDatasetFollows)
{
    struct Case
    {
        char const* what;
        std::string folder;    // the file is "<folder>/<identifier of the first dataset><suffix>"
        std::string suffix;
        ReaderConfig::Values findings;
        std::string error;
    };
    // Each row damages one kind of file of the first dataset. An empty `findings` stands for a
    // configuration with Organs, so the image and label map rows can use the same one.
    std::vector<Case> const cases = {
        {"image", "data", ".oxf", {}, "DadoruProjectDataReader: Could not load file from "},
        {"label map", "dadoru/DemoOrgans01", ".oxf", {}, "DadoruProjectDataReader: Could not load the label map of layer 'Organs' for dataset 'Chest 2D A'"},
        {"annotations", "geometricAnnotations/DemoFinding1", ".txt", {{"Lesion box", "1"}},
         "DadoruProjectDataReader: Could not load the annotations of layer 'Findings' for dataset 'Chest 2D A'"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        makeDemoProject(c.what);    // a fresh project for each spoiled file
        // The identifier is looked up after the new project has been made, since it is read from
        // the current folder. The file is damaged but still present, which is why the dataset
        // remains selected.
        spoil(c.folder + "/" + datasetId(0) + c.suffix);
        auto const reader = read(c.findings.empty() ? config().entry("Organs") : config().entry("Findings", c.findings));
        std::string const error = failureOf([&] { reader->next(); });
        // Only the beginning is compared: finding the text at position 0 means that the message
        // starts with it, and what follows, such as a path, may differ.
        EXPECT_EQ(error.rfind("loader: " + c.error, 0), 0u) << error;
        // The failed call has already moved past its dataset, so a caller may catch the error and
        // go on; otherwise each further call would fail on the same file.
        EXPECT_TRUE(reader->next());
    }
}

// configure() replaces the earlier configuration and adds nothing to it: fields, mappings, filter
// and selection are all built anew.
TEST_F(DadoruProjectDataReaderTest, ConfiguringAgainStartsFromEmptyTables)
{
    auto const reader = read(config().entry("Organs").entry("Quality", {}, "tags").filter("Quality", "Good"));
    EXPECT_EQ(reader->selection(), (Selection{0, 3}));
    reader->configure(&config().entry("Lesions").record());
    EXPECT_EQ(reader->fieldNames(), (std::map<std::string, std::string>{{"Lesions", "Lesions"}}));
    EXPECT_EQ(reader->valueMappings(), (std::map<std::string, Mapping>{{"Lesions", {}}}));
    // Had the old filter remained, only dataset 0 would be left, the one that is in 0 and 3 as
    // well as in 0 and 2.
    EXPECT_EQ(reader->selection(), (Selection{0, 2}));
}

// The token must stay out of the written configuration even for a local project, which makes no
// use of it.
TEST_F(DadoruProjectDataReaderTest, ConfigurationNeverHoldsTheAccessToken)
{
    auto const reader = read(config().param("access_token", "secret-token").entry("Organs"));
    Properties written;
    reader->configuration(&written);
    EXPECT_FALSE(written.hasParam("access_token"));
    // The rest of the configuration is still written, so the test does not pass on an empty
    // record.
    EXPECT_EQ(written.findParam("path")->value, path());
}

// A reader built from a path alone needs no layer or tag, whereas a configuration without them is
// an error. With nothing to require, all four datasets are selected.
TEST_F(DadoruProjectDataReaderTest, ReaderFromAPathDeliversImagesOnly)
{
    DadoruProjectDataReader reader(path(), false, false);
    EXPECT_EQ(reader.size(), 4u);
    auto const item = reader.next();
    ASSERT_TRUE(item);
    EXPECT_EQ(elementNames(*item), std::vector<std::string>{"images"});
}

// The factory has to build the reader by name from a record and let its configuration errors
// through unchanged.
TEST_F(DadoruProjectDataReaderTest, FactoryCreatesTheReaderFromARecord)
{
    DataReaderFactory& factory = DataReaderFactory::instance();
    factory.registerType<DadoruProjectDataReader>("dadoru_project");
    std::unique_ptr<DataLoader> const reader = factory.create("dadoru_project", config().entry("Lesions"));
    EXPECT_EQ(reader->size(), 2u);
    EXPECT_THROW(factory.create("dadoru_project", config()), DataLoaderException);
    // The factory is shared by the whole process, so the type is taken out again to leave other
    // tests the factory they expect.
    factory.unregisterType("dadoru_project");
}

// Image and label map must be cut by the same region, or the labels would no longer lie on the
// pixels they describe.
TEST_F(DadoruProjectDataReaderTest, CropCutsImageAndLabelMapsAlike)
{
    setRegionsOfInterest();
    auto const cropped = read(config().param("crop_to_roi", "true").entry("Organs"));
    auto const whole = read(config().entry("Organs"));
    // The sizes of the first three items are written as whole size minus what the region cuts off:
    // 96 - 12 by 80 - 5 is 84 by 75, and the volume becomes 57 by 45 by 18. The third axis counts
    // too, since a region can leave out slices.
    for (Eigen::Vector3i const& expected : {Eigen::Vector3i(96 - 12, 80 - 5, 1), Eigen::Vector3i(80, 80, 1), Eigen::Vector3i(64 - 7, 56 - 11, 24 - 6)})
    {
        // Both readers use the project order, so calling next() on them in turn gives the same
        // dataset twice, once cut and once whole.
        auto const item = cropped->next();
        auto const uncut = whole->next();
        ASSERT_TRUE(item && uncut);
        auto const image = std::dynamic_pointer_cast<ImageElement>(item->get("images"));
        auto const organs = std::dynamic_pointer_cast<ImageElement>(item->get("Organs"));
        EXPECT_EQ(image->sis()->mem(0)->dimensions(), expected);
        EXPECT_EQ(organs->sis()->mem(0)->dimensions(), expected);
    }
}

// Upgrading rewrites the user's project, so the reader does it only on request and only while no
// other holder has the lock. The three steps use one folder: a refusal by default, a refusal
// because of the lock, then the upgrade.
TEST_F(DadoruProjectDataReaderTest, OutdatedProjectIsUpgradedOnlyWhenAllowedAndUnlocked)
{
    // The demo project written as version 22: the last step to 23 then runs.
    QFile file(m_path + "/project.xml");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    // If the text were written in another way, the replacement below would do nothing and the test
    // would run on an up-to-date project.
    ASSERT_TRUE(text.contains("<param name=\"version\" kind=\"uint\">23</param>"));
    text.replace("<param name=\"version\" kind=\"uint\">23</param>", "<param name=\"version\" kind=\"uint\">22</param>");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();

    // Without the parameter the project is left as it is and the message says how to allow the
    // upgrade. The steps below need that, as they start from the same old version.
    EXPECT_EQ(failureOf([&] { read(config().entry("Organs")); }),
              loaderError("Could not load project from " + path() +
                          " due to outdated project version. Consider setting internally_update_project=true to upgrade the project."
                          " Note: For some versions, this may result in orphaned changes to the project that persist in the project location."));

    ProjectLock::Outcome outcome = ProjectLock::Outcome::Held;
    {
        // Held only to the end of this block, so the lock is free again when the upgrade is tried
        // below.
        auto const lock = ProjectLock::acquire(m_path, outcome);
        ASSERT_TRUE(lock);
        std::string const error = failureOf([&] { read(config().param("internally_update_project", "true").entry("Organs")); });
        // The message goes on with the number of the holding process, which differs from run to
        // run, so only its beginning is compared.
        EXPECT_EQ(error.rfind(loaderError("Could not upgrade the project in " + path() + ": it is locked by process "), 0), 0u) << error;
        // The absent backup shows that the lock was checked before the upgrade began to write.
        EXPECT_FALSE(QFile::exists(m_path + "/project_ver_23_backup.xml"));
    }

    auto const reader = read(config().param("internally_update_project", "true").entry("Organs"));
    EXPECT_EQ(reader->size(), 4u);
    // The backup's name carries 23, the version the project is brought to, not the 22 it was read
    // as.
    EXPECT_TRUE(QFile::exists(m_path + "/project_ver_23_backup.xml"));
    // The reader is still alive here, so it must release the lock once the upgrade is done and not
    // hold it for its own lifetime.
    EXPECT_FALSE(QFile::exists(ProjectLock::lockPath(m_path)));
    // Read from the folder again, which shows that the new version was saved and not just used in
    // memory.
    EXPECT_EQ(ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(m_path)).version, 23u);
}

}    // namespace
