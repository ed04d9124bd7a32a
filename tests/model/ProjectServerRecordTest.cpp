/*
 * Checks how a remote project's settings, layers and tags become the server's JSON record and how
 * that record is read back. RemoteConfiguration provides a full example, which the tests compare
 * with literal JSON or pass to Project::fromJson together with an empty remote project. Reading
 * ends in one of three ways: no message for success, a returned message, or a thrown runtime
 * error. The table at the end tells these apart by changing one piece of a valid record at a time.
 */
#include "model/Project.h"

#include "ProjectFixtures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Ombrelix;
using Ombrelix::TestSupport::runtimeErrorOf;

namespace {

std::unique_ptr<Project> newRemoteProject()
{
    return std::make_unique<Project>(false, Project::Remote, nullptr);
}

// The choices are appended in the order given, which is the order the record lists them in; Bool
// and Float tags leave them out.
TagType tag(QString id, TagType::Kind kind, QString name, std::vector<QString> choices = {})
{
    TagType result;
    result.id = std::move(id);
    result.kind = kind;
    result.name = std::move(name);
    result.color = QColor("#336699");
    for (QString const& choice : choices)
        result.appendNewEnumValue(choice);
    return result;
}

// Scales channels from 0..255 to 0..1 with full opacity. For example, 128 becomes 128/255, about
// 0.502, which the record shows as hex 80.
Eigen::Vector4d rgb(int r, int g, int b)
{
    return {r / 255.0, g / 255.0, b / 255.0, 1.0};
}

/// A remote project's settings, layers with the server's decimal identifiers and one tag of every kind.
struct RemoteConfiguration
{
    RemoteConfiguration()
    {
        settings.name = "Liver study";
        // The number that ends this path is what the record carries as the project's id, 42.
        settings.path = "https://labels.example:8443/api/v1/projects/42";
        settings.revision = 5;
        settings.internalDataStorage = false;
        settings.externalDataStorages = {{3, ExternalDataStorageType::DicomWeb, Filesystem::Url("https://pacs.example/dicom-web")}};
        settings.groupingHierarchy = {"Patient", "Visit"};
        pixelwise.push_back(std::make_unique<PixelwiseLayer>(
            "Organs", "7", std::vector{TestSupport::label(11, "Liver", 1, rgb(255, 0, 0)), TestSupport::label(12, "Spleen", 200, rgb(0, 128, 64))}));
        pixelwise.push_back(std::make_unique<PixelwiseLayer>("Vessels", "8", std::vector{TestSupport::label(13, "Artery", 7, rgb(17, 34, 51))}));
        GeometricAnnotationType box = TestSupport::annotationType("Lesion", rgb(255, 255, 0), GeometricAnnotationKind::BoundingBox);
        // The helper takes no identifier, so the server's number is set afterwards.
        box.id = 21;
        GeometricAnnotationType line = TestSupport::annotationType("Length", rgb(0, 0, 255), GeometricAnnotationKind::LineMeasurement);
        line.id = 22;
        geometric.push_back(std::make_unique<GeometricAnnotationLayer>("Findings", "9", std::vector{box, line}));
        tags = {tag("4", TagType::Bool, "Reviewed"), tag("5", TagType::Float, "Score"), tag("6", TagType::Enum, "Quality", {"good", "poor"})};
        // Appears in the record as "readonly": true; the other two tags stay unlocked so that both
        // values are covered.
        tags[0].locked = true;
    }

    // Reads the members at the time of the call, so a test can alter the configuration first and
    // see the change in the record.
    QJsonObject toJson() const { return Project::toJson(settings, tags, pixelwise, geometric); }

    Project::Settings settings;
    Project::PixelwiseLayers pixelwise;
    Project::GeometricAnnotationLayers geometric;
    std::vector<TagType> tags;
};

// Text that is not a JSON object yields an empty object instead of an error, so a slip in a
// literal surfaces as a failed comparison.
QJsonObject parseRecord(std::string const& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// Joins the names as "good;poor;", so one comparison covers their number, spelling and order.
std::string choiceNames(TagType const& tag)
{
    std::string names;
    for (TagType::EnumValue const& value : tag.enumValues)
        names += value.name.toStdString() + ";";
    return names;
}

}    // namespace

TEST(ProjectServerRecordTest, RecordCarriesTheServersNumberingAndLeavesBackgroundOut)
{
    QJsonObject const json = RemoteConfiguration().toJson();
    EXPECT_EQ(json.value("id").toInt(), 42);
    EXPECT_EQ(json.value("revision").toInt(), 5);
    EXPECT_EQ(json.value("meta_data").toObject(), parseRecord(R"({"groupingHierachy": ["Patient", "Visit"]})"));
    EXPECT_EQ(json.value("external_data_storage").toArray(), QJsonArray{parseRecord(R"({"id": 3, "type": "DICOMWEB", "url": "https://pacs.example/dicom-web"})")});

    QJsonArray const layers = json.value("layers").toArray();
    // Both kinds share one array, the two pixelwise layers first and the annotation layer after
    // them.
    ASSERT_EQ(layers.size(), 3);
    // In memory a pixelwise layer has a background entry before its labels, which is why Liver is
    // types()[1] elsewhere. The record lists only the two real labels. Comparing objects also
    // fails on an extra key.
    EXPECT_EQ(layers[0].toObject(), parseRecord(R"({"id": 7, "name": "Organs", "type": 0, "dadoru": [
        {"id": 11, "type": 0, "name": "Liver", "color": "#ff0000", "value": 1},
        {"id": 12, "type": 0, "name": "Spleen", "color": "#008040", "value": 200}]})"));
    // Annotation types carry a geometry number where labels carry a value: 1 for the bounding box,
    // 2 for the line measurement.
    EXPECT_EQ(layers[2].toObject(), parseRecord(R"({"id": 9, "name": "Findings", "type": 3, "dadoru": [
        {"id": 21, "type": 3, "name": "Lesion", "color": "#ffff00", "geometry": 1},
        {"id": 22, "type": 3, "name": "Length", "color": "#0000ff", "geometry": 2}]})"));

    // Tag identifiers are strings in memory and numbers here. The kinds Bool, Float and Enum are
    // written as 0, 1 and 2. The array is wrapped in an object because parseRecord returns only
    // objects.
    EXPECT_EQ(json.value("tags").toArray(), parseRecord(R"({"tags": [
        {"id": 4, "type_": 0, "name": "Reviewed", "color": "#336699", "readonly": true, "values": []},
        {"id": 5, "type_": 1, "name": "Score", "color": "#336699", "readonly": false, "values": []},
        {"id": 6, "type_": 2, "name": "Quality", "color": "#336699", "readonly": false, "values": ["good", "poor"]}]})")
                                             .value("tags")
                                             .toArray());
}

TEST(ProjectServerRecordTest, RecordReadsBackIntoAnEqualProject)
{
    RemoteConfiguration const original;
    auto project = newRemoteProject();
    // The record keeps just the number out of this path, so the test supplies the path itself.
    project->settings.path = original.settings.path;
    project->settings.disabledActions = "Brush;Eraser";
    ASSERT_EQ(Project::fromJson(original.toJson(), *project), std::nullopt);

    Project::Settings const& settings = project->settings;
    EXPECT_EQ(settings.name, "Liver study");
    EXPECT_EQ(settings.revision, 5);
    EXPECT_FALSE(settings.internalDataStorage);
    ASSERT_EQ(settings.externalDataStorages.size(), 1u);
    EXPECT_EQ(settings.externalDataStorages[0].id, 3);
    EXPECT_EQ(settings.externalDataStorages[0].url.string(), "https://pacs.example/dicom-web");
    EXPECT_EQ(settings.groupingHierarchy, (std::vector<std::string>{"Patient", "Visit"}));
    // Follows from the layers that were read: this record has both kinds, while one without layers
    // gives an empty set.
    EXPECT_EQ(settings.projectType, Flags<Project::ProjectType>({Project::Pixelwise, Project::GeometricAnnotations}));
    EXPECT_EQ(settings.dataType, Flags<Project::DataType>(15));
    EXPECT_EQ(settings.disabledActions, "Brush;Eraser");    // not part of the record

    ASSERT_EQ(project->pixelwiseLayers.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(*project->pixelwiseLayers[i], *original.pixelwise[i]);
        // Identifiers are compared on their own, so the check holds whether or not layer equality
        // takes them into account.
        EXPECT_EQ(project->pixelwiseLayers[i]->id(), original.pixelwise[i]->id());
    }
    // Index 0 is the background, which reading puts back in front although the record does not
    // list it.
    EXPECT_EQ(project->pixelwiseLayers[0]->types()[1].id, 11);
    ASSERT_EQ(project->geometricAnnotationLayers.size(), 1u);
    EXPECT_EQ(*project->geometricAnnotationLayers[0], *original.geometric[0]);
    // Annotation layers have no background entry, so index 1 is the second type, the length
    // measurement with id 22.
    EXPECT_EQ(project->geometricAnnotationLayers[0]->types()[1].id, 22);
    // Reading makes the first layer of each kind the active one.
    EXPECT_EQ(project->activePixelwise, 0u);
    EXPECT_EQ(project->activeGeometricAnnotations, 0u);

    std::vector<TagType> const& tags = project->tagSystem().tagTypes();
    // Stops the test on a wrong count, since the loop below indexes three tags.
    ASSERT_EQ(tags.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(tags[i].id, original.tags[i].id);
        EXPECT_EQ(tags[i].kind, original.tags[i].kind);
        EXPECT_EQ(tags[i].name, original.tags[i].name);
        EXPECT_EQ(tags[i].color, original.tags[i].color);
        EXPECT_EQ(tags[i].locked, original.tags[i].locked);
        EXPECT_EQ(choiceNames(tags[i]), choiceNames(original.tags[i]));
    }
}

TEST(ProjectServerRecordTest, WriterEdgeCases)
{
    // One change to a fresh configuration, and what must then hold for the record written from it.
    struct Case
    {
        char const* what;
        std::function<void(RemoteConfiguration&)> change;
        std::function<void(QJsonObject const&)> check;
    };
    Case const cases[] = {
        {"local folder has no project number", [](RemoteConfiguration& c) { c.settings.path = "/data/projects/liver"; },
         [](QJsonObject const& json) { EXPECT_FALSE(json.contains("id")); }},
        {"server URL without a number", [](RemoteConfiguration& c) { c.settings.path = "https://labels.example/api/v1/projects/"; },
         [](QJsonObject const& json) { EXPECT_FALSE(json.contains("id")); }},
        {"generated tag and layer identifiers travel as 0",
         [](RemoteConfiguration& c) {
             // Neither this nor "xYz123" is a decimal number like the "4" and "7" they replace, so
             // there is no server number to send.
             c.tags[0].id = "aB3dE5fG";
             c.pixelwise[0] = std::make_unique<PixelwiseLayer>("New", "xYz123", std::vector<PixelwiseLabelType>{});
         },
         [](QJsonObject const& json) {
             // Compared as a JSON value because toInt() would also give 0 for an absent id.
             EXPECT_EQ(json["tags"].toArray()[0].toObject().value("id"), QJsonValue(0));
             EXPECT_EQ(json["layers"].toArray()[0].toObject().value("id"), QJsonValue(0));
         }},
        {"labels new on this side have no id",
         [](RemoteConfiguration& c) { c.pixelwise[1]->types()[1].id = -1; },
         [](QJsonObject const& json) { EXPECT_FALSE(json["layers"].toArray()[1].toObject()["dadoru"].toArray()[0].toObject().contains("id")); }},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        RemoteConfiguration configuration;
        c.change(configuration);
        c.check(configuration.toJson());
    }

    RemoteConfiguration unnamed;
    unnamed.settings.name.clear();
    // Writing refuses an empty name by throwing, whereas reading a record without a name returns a
    // message.
    EXPECT_EQ(runtimeErrorOf([&] { unnamed.toJson(); }), "Invalid project name");
}

TEST(ProjectServerRecordTest, MinimalRecordTakesDefaults)
{
    auto project = newRemoteProject();
    // Filled beforehand to show that a record without grouping data empties the list instead of
    // leaving the earlier one in place.
    project->settings.groupingHierarchy = {"Patient"};
    ASSERT_EQ(Project::fromJson(parseRecord(R"({"name": "Bare", "layers": [], "tags": [
        {"id": 1, "type_": 1, "name": "Score", "color": "#000000", "values": []},
        {"id": 2, "type_": 2, "name": "Grade", "color": "not a colour", "values": ["low", "high"]}]})"),
                                *project),
              std::nullopt);
    EXPECT_EQ(project->settings.revision, 0);
    // True for this record, which lists no external storage; the full record, which lists one,
    // reads back as false.
    EXPECT_TRUE(project->settings.internalDataStorage);
    EXPECT_TRUE(project->settings.groupingHierarchy.empty());
    EXPECT_EQ(project->settings.projectType, Flags<Project::ProjectType>());
    // This record says nothing about data types, and the result is the same 15 as for the full
    // record.
    EXPECT_EQ(project->settings.dataType, Flags<Project::DataType>(15));
    EXPECT_FALSE(project->activePixelwise.has_value());
    ASSERT_EQ(project->tagSystem().tagTypes().size(), 2u);
    EXPECT_EQ(project->tagSystem().tagTypes()[0].kind, TagType::Float);
    EXPECT_EQ(project->tagSystem().tagTypes()[1].kind, TagType::Enum);
    // An unreadable tag colour is let through as an invalid QColor, while an unreadable label
    // colour makes reading fail.
    EXPECT_FALSE(project->tagSystem().tagTypes()[1].color.isValid());
}

TEST(ProjectServerRecordTest, LabelValueKeepsItsLowEightBits)
{
    auto project = newRemoteProject();
    ASSERT_EQ(Project::fromJson(parseRecord(R"({"name": "P", "tags": [], "layers": [{"id": 1, "name": "L", "type": 0,
        "dadoru": [{"id": 5, "name": "A", "color": "#80ff0000", "value": 257}]}]})"),
                                *project),
              std::nullopt);
    PixelwiseLabelType const& label = project->pixelwiseLayers[0]->types()[1];
    // 257 is 0x101, and its low eight bits are 1.
    EXPECT_EQ(label.value, 1);
    // Eight hex digits are read as alpha, red, green, blue, so the leading 80 is an alpha of 128
    // out of 255.
    EXPECT_NEAR(label.color[3], 128 / 255.0, 1e-9);
    EXPECT_EQ(project->settings.projectType, Flags<Project::ProjectType>(Project::Pixelwise));
}

namespace {

// One layer of each type and one enum tag; the cases below change one piece of it.
constexpr char validRecord[] = R"({"name": "Liver", "revision": 3, "meta_data": {"groupingHierachy": ["Patient"]},
    "external_data_storage": [{"id": 0, "type": "DICOMWEB", "url": "https://pacs.example/dicom-web"}],
    "layers": [{"id": 7, "name": "Organs", "type": 0, "dadoru": [{"id": 11, "name": "Liver", "color": "#ff0000", "value": 1}]},
               {"id": 9, "name": "Points", "type": 3, "dadoru": [{"id": 21, "name": "Tip", "color": "#0000ff", "geometry": 0}]}],
    "tags": [{"id": 3, "type_": 2, "name": "Quality", "color": "#00ff00", "values": ["good", "bad"]}]})";

// `from` must occur literally in validRecord. `expected` is the exact text from readWithChange,
// with "throws " in front when the message came from an exception.
struct RecordCase
{
    char const* from;
    char const* to;
    std::string expected;
};

/// What reading the valid record with `from` replaced by `to` gives: the returned message, a thrown one, or "(ok)".
std::string readWithChange(RecordCase const& c)
{
    std::string text = validRecord;
    // Only the first match is replaced, so `from` has to be long enough to pick its place. The
    // name "Liver" occurs twice, and the first is the project's, not the label's. An empty `from`
    // matches at 0 and leaves the record unchanged.
    std::size_t const at = text.find(c.from);
    // Without this, a mistyped `from` would test the unchanged record. The bracketed text equals
    // no expected result, so such a case fails.
    if (at == std::string::npos)
        return std::string("(no ") + c.from + " in the record)";
    text.replace(at, std::string(c.from).size(), c.to);
    QJsonParseError parseError;
    QJsonDocument const document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &parseError);
    // A replacement that breaks the syntax would otherwise be read as an empty object and could
    // pass for a record that lacks its name.
    if (document.isNull())
        return "(bad test JSON: " + parseError.errorString().toStdString() + ")";
    auto project = newRemoteProject();
    std::optional<std::string> returned;
    // The returned message is stored from inside the lambda, while an exception comes back as
    // text; "(no error)" means that nothing was thrown.
    std::string const thrown = runtimeErrorOf([&] { returned = Project::fromJson(document.object(), *project); });
    if (thrown != "(no error)")
        return "throws " + thrown;
    return returned.value_or("(ok)");
}

}    // namespace

TEST(ProjectServerRecordTest, FaultsInTheRecordAreReportedByMessage)
{
    // An absent id, the string "7" and -1 all give "Missing layer id", while -7 and 7.5 are
    // "Invalid". An absent geometry is likewise reported as -1. Giving the annotation layer id 7
    // is a duplicate, so both kinds of layer share one set of ids. A lone label of value 0 counts
    // as a duplicate because the background already uses 0.
    RecordCase const cases[] = {
        {"", "", "(ok)"},
        {R"("name": "Liver", )", "", "Missing project name"},
        {R"(["Patient"])", "[1]", "The grouping meta-data must be an array of strings"},
        {R"(["Patient"])", R"("Patient")", "The grouping meta-data must be an array of strings"},
        {R"("layers": [)", R"("layerz": [)", "Missing segmentation layers"},
        {R"([{"id": 7,)", R"([3, {"id": 7,)", "Invalid layer"},
        {R"("name": "Organs", )", "", "Missing layer name"},
        {R"("id": 7, )", "", "Missing layer id"},
        {R"("id": 7, )", R"("id": "7", )", "Missing layer id"},
        {R"("id": 7, )", R"("id": -1, )", "Missing layer id"},
        {R"("id": 7, )", R"("id": -7, )", "Invalid layer id"},
        {R"("id": 7, )", R"("id": 7.5, )", "Invalid layer id"},
        {R"("id": 9, )", R"("id": 7, )", "Duplicate layer id"},
        {R"("type": 0, )", "", "Missing layer type"},
        {R"("type": 0, )", R"("type": 1, )", "Unsupported layer type"},
        {R"("dadoru": [{"id": 11)", R"("labels": [{"id": 11)", "Missing layer labels"},
        {R"([{"id": 11,)", R"([null, {"id": 11,)", "Invalid layer label"},
        {R"("id": 11, )", "", "Missing label id"},
        {R"(, "value": 1)", "", "Missing label value"},
        {R"("name": "Tip", )", "", "Missing label value"},
        {R"("#ff0000")", R"("reddish")", "Invalid color value for label"},
        {R"("geometry": 0)", R"("geometry": 3)", "Invalid unsupported geometry 3"},
        {R"(, "geometry": 0)", "", "Invalid unsupported geometry -1"},
        {R"("tags": [)", R"("tagz": [)", "Missing tag types"},
        {R"("value": 1)", R"("value": 0)", "throws Duplicate label value"},
        {R"([{"id": 0, "type")", R"([7, {"id": 0, "type")", "throws external_data_storage is supposed to be an array of objects."},
        {R"("DICOMWEB")", R"("dicomweb")", "throws external_data_storage contains invalid data."},
        {R"({"id": 0, "type")", R"({"id": -2, "type")", "throws external_data_storage contains invalid data."},
        {R"("https://pacs.example/dicom-web")", R"("")", "throws external_data_storage contains invalid data."},
        {R"(, "values": ["good", "bad"])", "", "throws Missing tag type details"},
        {R"(["good", "bad"])", R"(["good", ""])", "throws Invalid empty tag value"},
        {R"(["good", "bad"])", "[]", "throws Missing possible values in enum tag"},
        {R"("type_": 2)", R"("type_": 5)", "throws Invalid tag type"},
    };
    for (RecordCase const& c : cases)
    {
        // Names the replacement in a failure message, since many cases share the same `from` or
        // the same expected text.
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(readWithChange(c), c.expected);
    }
}
