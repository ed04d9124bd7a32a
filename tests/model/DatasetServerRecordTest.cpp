/*
 * Checks how a dataset descriptor takes over a JSON record sent by the server. The fixture builds
 * a remote project with layers and tags and a descriptor for dataset 15; each test parses a record
 * and passes it to configureFromRemote. A complete record shows the mapping of the fields, and a
 * sparse one applied on top of it shows which fields are kept and which are reset. Malformed
 * records must throw a specific message, and the last test also pins down how much of the
 * descriptor has changed by then.
 */
#include "model/DataDescriptor.h"
#include "model/Project.h"

#include "ProjectFixtures.h"
#include "sdk/image/Data.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Ombrelix;
using Ombrelix::TestSupport::runtimeErrorOf;

namespace {

// Goes through the JSON text parser, as a server's answer would, so numbers and strings get the
// types they have in received data. The expectation prints the text, which exposes a typing
// mistake in a test record.
QJsonObject parse(std::string const& text)
{
    QJsonDocument const document = QJsonDocument::fromJson(QByteArray::fromStdString(text));
    EXPECT_TRUE(document.isObject()) << text;
    return document.object();
}

/// A remote project with pixelwise layers "3" and "5", geometric layer "7", a bool and an enum tag, and the
/// descriptor of its dataset 15.
class DatasetServerRecordTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The project holds layer and tag identifiers as text, while the records give them as
        // numbers: layer "5" is matched by 5 in annotated_layers.
        project.pixelwiseLayers.push_back(std::make_unique<PixelwiseLayer>("Organs", "3", std::vector<PixelwiseLabelType>{}));
        project.pixelwiseLayers.push_back(std::make_unique<PixelwiseLayer>("Vessels", "5", std::vector<PixelwiseLabelType>{}));
        project.geometricAnnotationLayers.push_back(std::make_unique<GeometricAnnotationLayer>("Points", "7", std::vector<GeometricAnnotationType>{}));
        TagType reviewed;
        reviewed.id = "1";
        reviewed.name = "Reviewed";
        TagType quality;
        quality.id = "2";
        quality.name = "Quality";
        quality.kind = TagType::Enum;
        // Appended in this order, "good" is choice 0 and "poor" choice 1.
        quality.appendNewEnumValue("good");
        quality.appendNewEnumValue("poor");
        // The order sets the indices used on tagValues: 0 is Reviewed (id 1) and 1 is Quality (id
        // 2).
        ASSERT_TRUE(project.tags.defineNewTags({reviewed, quality}));
        // Created last, once the layers and tags that the records refer to are defined.
        descriptor = DataDescriptor::fromRemoteDesc(project, "15");
    }

    // Declared before the descriptor and so destroyed after it, because the descriptor is made
    // from this project.
    Project project{false, Project::Remote, nullptr};
    std::unique_ptr<DataDescriptor> descriptor;
};

// Besides ordinary values it holds some special ones: loader options of which two must be dropped,
// a time with milliseconds and a windowing preset without any fields.
std::string const fullRecord = R"({"id": 15, "name": "case 1", "comments": "check the apex", "readonly": true,
    "import_time": "2024-03-01T10:20:30.456Z", "last_modified": "2024-03-02T08:00:00.000Z",
    "data_source": {"path": "studies/1", "loader": "IO.NiftiIo", "external_storage_id": 2, "image_index": 1,
                    "loader_options": {"location": "/tmp/x", "filename": "x.nii", "channel": 2}},
    "meta_data": {"dimensions": {"width": 64, "height": 48, "slices": 20, "channels": 1}, "spacing": {"x": 0.5, "y": 0.75, "z": 2.5},
                  "modality": "CT", "image_number": 2, "byte_size": 122880, "pixel_type": 5123, "shift": -1024, "scale": 0.5,
                  "patient_name": "Doe^Jane", "series_instance_uid": "1.2.3", "grouping": ["p1|||Jane", "s1|||Study"],
                  "viewer": {"window_2d": 400, "level_2d": 40, "window_3d": 1000, "level_3d": 300,
                             "windowing_presets": [{"name": "Lung", "window": 1500, "level": -600}, {}]}},
    "annotated_layers": [5, 7], "tags": [{"id": 1, "value": true}, {"id": 2, "value": "poor"}]})";

// Collects the flags with pixelwise layers first and geometric ones after them, so in this fixture
// the three entries stand for layers "3", "5" and "7".
std::vector<bool> dataFlags(DataDescriptor const& descriptor)
{
    std::vector<bool> flags;
    for (auto const& record : descriptor.pixelwiseRecords)
        flags.push_back(record->hasData());
    for (auto const& record : descriptor.geometricRecords)
        flags.push_back(record->hasData());
    return flags;
}

}    // namespace

TEST_F(DatasetServerRecordTest, RecordFillsTheDescriptor)
{
    descriptor->configureFromRemote(parse(fullRecord));
    DataDescriptor const& d = *descriptor;
    EXPECT_EQ(d.name, "case 1");
    EXPECT_EQ(d.comments, "check the apex");
    EXPECT_TRUE(d.readOnly);
    EXPECT_EQ(d.importTime, static_cast<std::uint64_t>(QDateTime::fromString("2024-03-01T10:20:30.456Z", Qt::ISODateWithMs).toMSecsSinceEpoch()));
    // Compares the milliseconds with a plain number. The line above would not notice if both sides
    // had lost them in the same way.
    EXPECT_EQ(d.importTime % 1000, 456u);
    EXPECT_EQ(d.latestEditTime, static_cast<std::uint64_t>(QDateTime::fromString("2024-03-02T08:00:00.000Z", Qt::ISODateWithMs).toMSecsSinceEpoch()));

    EXPECT_EQ(d.dataSource.path, "studies/1");
    EXPECT_EQ(d.dataSource.externalId, 2);
    EXPECT_EQ(d.dataSource.loader, "IO.NiftiIo");
    // The location and the file name are removed from the loader options, while the unrelated
    // channel option stays.
    EXPECT_FALSE(d.dataSource.loaderOptions.hasParam("location"));
    EXPECT_FALSE(d.dataSource.loaderOptions.hasParam("filename"));
    EXPECT_TRUE(d.dataSource.loaderOptions.hasParam("channel"));

    ImageMetadata const& m = d.imageMetadata;
    // Here image_number ends up in `images` and pixel_type in `type`.
    EXPECT_EQ(std::vector<int>({m.width, m.height, m.slices, m.channels, m.images, m.type}), std::vector<int>({64, 48, 20, 1, 2, 5123}));
    EXPECT_EQ(m.spacing, Eigen::Vector3d(0.5, 0.75, 2.5));
    EXPECT_EQ(m.modality, static_cast<int>(Data::stringToModality("CT")));
    // Makes sure the comparison above is not satisfied by two zeros.
    EXPECT_NE(m.modality, 0);
    EXPECT_EQ(m.byteSize, 122880u);
    EXPECT_EQ(m.shift, -1024.0);
    EXPECT_EQ(m.scale, 0.5);
    EXPECT_EQ(m.patientName, "Doe^Jane");
    EXPECT_EQ(m.seriesInstanceUID, "1.2.3");
    EXPECT_EQ(m.grouping, (std::vector<std::string>{"p1|||Jane", "s1|||Study"}));

    ViewerMetadata const& v = d.viewerMetadata;
    EXPECT_EQ(std::vector<double>({v.window2d, v.level2d, v.window3d, v.level3d}), std::vector<double>({400, 40, 1000, 300}));
    ASSERT_EQ(v.windowingPresets.size(), 2u);
    EXPECT_EQ(v.windowingPresets[0], (DisplayOptions2d::WindowLevelPreset{"Lung", 1500, -600}));
    // An empty preset object is not skipped; it becomes an entry with an empty name and zeros.
    EXPECT_EQ(v.windowingPresets[1], (DisplayOptions2d::WindowLevelPreset{"", 0, 0}));

    // annotated_layers is [5, 7], so layer "3" has no data while "5" and "7" do.
    EXPECT_EQ(dataFlags(d), (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(d.tagValues.getBool(0));
    EXPECT_EQ(d.tagValues.getEnumName(1), "poor");
}

TEST_F(DatasetServerRecordTest, MissingOptionalPartsKeepOrResetAsTheRecordSays)
{
    descriptor->configureFromRemote(parse(fullRecord));
    // Applied to the descriptor already filled by the full record, so the old values show whether
    // an absent or unusable field is kept or reset. A missing readonly becomes false, an empty
    // data_source becomes the project's own copy, and missing dimensions become 1.
    descriptor->configureFromRemote(parse(R"({"id": 15, "name": "case 1", "comments": "", "data_source": {},
        "meta_data": {"dimensions": {"width": 32}, "byte_size": 2147483648, "image_number": 1.5, "modality": 7,
                      "viewer": {"window_2d": "wide", "level_2d": 10}},
        "annotated_layers": [], "tags": [{"id": 1, "value": false}, {"id": 2, "value": "good"}]})"));
    DataDescriptor const& d = *descriptor;
    EXPECT_FALSE(d.readOnly);
    EXPECT_EQ(d.dataSource, DataSource::ownCopy());
    EXPECT_TRUE(d.dataSource.path.empty());
    EXPECT_EQ(d.dataSource.loader, "IO.OmbrelixFileIo");
    ImageMetadata const& m = d.imageMetadata;
    EXPECT_EQ(std::vector<int>({m.width, m.height, m.slices, m.channels}), std::vector<int>({32, 1, 1, 1}));
    // The record says 2147483648, which is 2^31 and one more than the largest signed 32-bit value;
    // the result is 0 and not the earlier 122880.
    EXPECT_EQ(m.byteSize, 0u);                                           // beyond the signed 32-bit range
    EXPECT_EQ(m.images, 0);                                              // not a whole number
    EXPECT_EQ(m.modality, static_cast<int>(Data::stringToModality("CT")));    // a number is not a modality text
    EXPECT_EQ(m.grouping.size(), 2u);                                    // absent: unchanged
    // The viewer values are read one by one: the text "wide" leaves the 400 in place, while the
    // level beside it is still updated to 10.
    EXPECT_EQ(d.viewerMetadata.window2d, 400);
    EXPECT_EQ(d.viewerMetadata.level2d, 10);
    EXPECT_EQ(d.viewerMetadata.window3d, 1000);
    // Unlike the other viewer values, an absent preset list empties the stored one.
    EXPECT_TRUE(d.viewerMetadata.windowingPresets.empty());
    // An empty annotated_layers clears the flags that the first record had set for "5" and "7".
    EXPECT_EQ(dataFlags(d), (std::vector<bool>{false, false, false}));
    EXPECT_FALSE(d.tagValues.getBool(0));
}

TEST_F(DatasetServerRecordTest, TimesReadAsQtReadsThemOrStayUnchanged)
{
    // The server's own form and its neighbours: leap days, the last millisecond, impossible dates and times, other
    // zones and precisions.
    for (char const* time : {"2024-03-01T10:20:30.456Z", "2024-02-29T23:59:59.999Z", "1970-01-01T00:00:00.000Z", "1969-12-31T23:59:59.999Z",
                             "2023-02-29T10:00:00.000Z", "2024-13-01T10:00:00.000Z", "2024-04-31T10:00:00.000Z", "2024-03-01T24:00:00.000Z",
                             "2024-03-01T10:60:00.000Z", "2024-03-01T10:20:61.000Z", "0000-01-01T00:00:00.000Z", "2024-03-01T10:20:30.456+02:00",
                             "2024-03-01T10:20:30Z", "2024-03-01T10:20:30.45Z", "2024-03-01T10:20:30.4567Z", "2024-03-01 10:20:30.456Z",
                             "2024-03-01T1a:20:30.456Z", "+024-03-01T10:20:30.456Z", "not a time"})
    {
        SCOPED_TRACE(time);
        // Set again in every round, so that a 7 afterwards means the time was refused and the
        // field left alone.
        descriptor->importTime = 7;
        descriptor->configureFromRemote(parse(std::string(R"({"id": 15, "name": "a", "comments": "", "annotated_layers": [],
            "tags": [{"id": 1, "value": true}, {"id": 2, "value": "good"}], "import_time": ")") + time + "\"}"));
        // Qt's own parser supplies the expected value, so the list needs no hand-written verdict
        // on odd forms such as 24:00.
        QDateTime const expected = QDateTime::fromString(time, Qt::ISODateWithMs);
        // Times before 1970 wrap around in the unsigned field: 1969-12-31T23:59:59.999Z is -1 ms
        // and is stored as 18446744073709551615.
        EXPECT_EQ(descriptor->importTime, expected.isValid() ? static_cast<std::uint64_t>(expected.toMSecsSinceEpoch()) : 7u);
    }
}

TEST_F(DatasetServerRecordTest, MalformedRecordsAreRefused)
{
    // A record, the message it must cause, and whether the data source is still the original one
    // after the refusal.
    struct Case
    {
        char const* what;
        std::string record;
        std::string message;
        bool untouched;
    };
    // Builds an otherwise valid record with extra fields at its end. The added text has to start
    // with a comma, as in `, "readonly": "yes"`, or the result is not valid JSON.
    auto const record = [](std::string const& changes) {
        return R"({"id": 15, "name": "new name", "comments": "", "annotated_layers": [], "tags": [])" + changes + "}";
    };
    // The field types, the readonly flag and the identifier are checked before anything is
    // assigned, so those cases leave the data source untouched. A bad grouping or layer id is
    // found later, when the source has already been replaced. The type check comes before the
    // comparison of identifiers: "15" as text is an unexpected field, while -15 is a number and an
    // unexpected identifier.
    Case const cases[] = {
        {"id as a string", R"({"id": "15", "name": "n", "comments": "", "annotated_layers": [], "tags": []})", "Unexpected descriptor fields", true},
        {"no id", R"({"name": "n", "comments": "", "annotated_layers": [], "tags": []})", "Unexpected descriptor fields", true},
        {"no name", R"({"id": 15, "comments": "", "annotated_layers": [], "tags": []})", "Unexpected descriptor fields", true},
        {"no comments", R"({"id": 15, "name": "n", "annotated_layers": [], "tags": []})", "Unexpected descriptor fields", true},
        {"tags not an array", R"({"id": 15, "name": "n", "comments": "", "annotated_layers": [], "tags": {}})", "Unexpected descriptor fields", true},
        {"no annotated layers", R"({"id": 15, "name": "n", "comments": "", "tags": []})", "Unexpected descriptor fields", true},
        {"readonly as a string", record(R"(, "readonly": "yes")"), "Invalid readOnly descriptor field", true},
        {"record of another dataset", R"({"id": 16, "name": "n", "comments": "", "annotated_layers": [], "tags": []})",
         "Unexpected descriptor identifier", true},
        {"negative id", R"({"id": -15, "name": "n", "comments": "", "annotated_layers": [], "tags": []})", "Unexpected descriptor identifier", true},
        {"grouping with a number", record(R"(, "meta_data": {"grouping": ["a", 3]})"), "The grouping meta-data must be an array of strings", false},
        {"annotated layer as a string", R"({"id": 15, "name": "n", "comments": "", "annotated_layers": ["3"], "tags": []})",
         "Invalid annotated layer id", false},
        {"annotated layer -1", R"({"id": 15, "name": "n", "comments": "", "annotated_layers": [3, -1], "tags": []})", "Invalid annotated layer id",
         false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A refused record may have changed part of the descriptor, so each case starts with a new
        // one.
        descriptor = DataDescriptor::fromRemoteDesc(project, "15");
        descriptor->name = "old name";
        descriptor->dataSource = TestSupport::fileSource("/data/scan.nii");
        EXPECT_EQ(runtimeErrorOf([&] { descriptor->configureFromRemote(parse(c.record)); }), c.message);
        // The name is still the old one even where the data source has changed, so it is assigned
        // after the checks that fail here.
        EXPECT_EQ(descriptor->name, "old name");
        // Compares two truth values: for the late failures the source must really differ from the
        // original, not merely be allowed to.
        EXPECT_EQ(descriptor->dataSource == TestSupport::fileSource("/data/scan.nii"), c.untouched);
    }
}
