/*
 * Checks how layer definitions are built from property groups or from parts, written back and
 * compared, along with the small helpers around them. The group functions supply a valid layer,
 * which a test changes in one place before handing it to a constructor. Constructors refuse bad
 * input by throwing, and definitionErrorOf turns that into text to compare; layerThroughXml adds
 * the trip through the project file format. The value 0 of Background runs through many tests,
 * since that label is put in front on construction and is not written out. The last tests cover
 * text forms, filtering by geometry and identifiers.
 */
#include "model/Identifiers.h"
#include "model/LayerDefinitions.h"

#include "CapturedLog.h"
#include "sdk/core/Properties.h"
#include "sdk/core/PropertiesIO.h"
#include "sdk/image/Geometry.h"

#include <QIcon>
#include <QJsonValue>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <variant>

using namespace Ombrelix;

namespace {

// A label has two numbers: "index" is the value stored in the voxels, "id" is a separate
// identifier. Liver in pixelwiseGroup has the value 1 and the id 11.
Properties labelGroup(std::uint8_t value, std::string const& name, Eigen::Vector4d const& color, int id)
{
    Properties group;
    group.setParam("name", name);
    group.setParam("index", value);
    group.setParam("color", color);
    group.setParam("id", id);
    return group;
}

/// A pixelwise layer group with the labels 1 "Liver" and 2 "Spleen".
Properties pixelwiseGroup()
{
    Properties group;
    group.setParam("name", "Organs");
    group.setParam("id", "Ab3dE5gH9jK1");
    // The group's number is the label's position, not its value: "0" holds the label with value 1.
    group.addSubProperties("0")->copyFrom(labelGroup(1, "Liver", {1, 0, 0, 1}, 11));
    group.addSubProperties("1")->copyFrom(labelGroup(2, "Spleen", {0, 1, 0, 1}, 12));
    return group;
}

// A geometric layer with one type. It has no "id", which is no error: reading such a type gives
// the id -1.
Properties geometricGroup()
{
    Properties group;
    group.setParam("name", "Points");
    group.setParam("id", "Zy8xW7vU6tS5");
    Properties* type = group.addSubProperties("0");
    type->setParam("name", "Tip");
    type->setParam("color", Eigen::Vector4d(0, 0, 1, 1));
    type->setParam("kind", 1);
    return group;
}

// A constructor that does not throw gives "(no error)", so a missing refusal shows up as a plain
// text mismatch. Only runtime_error is caught; another exception leaves the function and fails the
// test.
std::string definitionErrorOf(std::function<void()> const& action)
{
    try
    {
        action();
    }
    catch (std::runtime_error const& error)
    {
        return error.what();
    }
    return "(no error)";
}

/// Writes the group as project-file XML and reads it back, as a saved and reopened project does.
Properties layerThroughXml(Properties const& group)
{
    Properties root;
    root.addSubProperties("layer")->copyFrom(group);
    auto text = PropertiesIO::write(root);
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(text.hasValue());
    auto read = PropertiesIO::readXML(*text);
    EXPECT_TRUE(read.hasValue());
    // Returned as a copy, since the tree that was read ends with this function.
    return *(*read)->subProperties("layer");
}

TEST(LayerDefinitions, MalformedGroupsAreRefusedWithTheirMessages)
{
    struct Case
    {
        char const* what;
        bool pixelwise;
        // Breaks one thing in an otherwise valid group, so the message can only come from that.
        std::function<void(Properties&)> spoil;
        std::string message;
    };
    // A value of the wrong form counts as missing: 256 does not fit into 8 bits and gives "Missing
    // label value", and a colour of three numbers gives "Missing label color".
    std::vector<Case> const cases = {
        {"no name", true, [](Properties& g) { g.removeParam("name"); }, "Missing layer name"},
        {"no id", true, [](Properties& g) { g.removeParam("id"); }, "Missing layer ID"},
        {"id leaving the folder", true, [](Properties& g) { g.setParam("id", "../../etc"); }, "Invalid layer ID"},
        {"empty id", true, [](Properties& g) { g.setParam("id", ""); }, "Invalid layer ID"},
        {"id with a slash", false, [](Properties& g) { g.setParam("id", "a/b"); }, "Invalid layer ID"},
        {"label without value", true, [](Properties& g) { g.subProperties("1")->removeParam("index"); }, "Missing label value"},
        {"label value beyond 8 bits", true, [](Properties& g) { g.subProperties("1")->setParam("index", 256); }, "Missing label value"},
        {"label without name", true, [](Properties& g) { g.subProperties("0")->removeParam("name"); }, "Missing label name"},
        {"label without colour", true, [](Properties& g) { g.subProperties("0")->removeParam("color"); }, "Missing label color"},
        {"label colour of three values", true, [](Properties& g) { g.subProperties("0")->setParam("color", Eigen::Vector3d(1, 0, 0)); },
         "Missing label color"},
        {"repeated value", true, [](Properties& g) { g.subProperties("1")->setParam("index", 1); }, "Duplicate label value"},
        {"two labels of Background's value", true,
         [](Properties& g) {
             // One stored label with the value 0 is accepted, as a later test shows; two of them
             // are duplicates of each other.
             g.subProperties("0")->setParam("index", 0);
             g.subProperties("1")->setParam("index", 0);
         },
         "Duplicate label value"},
        {"type without name", false, [](Properties& g) { g.subProperties("0")->removeParam("name"); }, "Missing annotation name"},
        {"type without colour", false, [](Properties& g) { g.subProperties("0")->removeParam("color"); }, "Missing annotation color"},
        {"type without kind", false, [](Properties& g) { g.subProperties("0")->removeParam("kind"); }, "Missing annotation kind"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so the damage of one case does not carry over to the next.
        Properties group = c.pixelwise ? pixelwiseGroup() : geometricGroup();
        c.spoil(group);
        if (c.pixelwise)
            EXPECT_EQ(definitionErrorOf([&] { PixelwiseLayer layer(group); }), c.message);
        else
            EXPECT_EQ(definitionErrorOf([&] { GeometricAnnotationLayer layer(group); }), c.message);
    }
}

TEST(LayerDefinitions, ReadingStopsAtTheFirstMissingNumber)
{
    Properties group = pixelwiseGroup();
    // The groups are now "0", "1" and "3". Reading counts up from 0 and ends at the missing "2",
    // so "3" is not reached and the layer has Background and two labels.
    group.addSubProperties("3")->copyFrom(labelGroup(3, "Ignored", {1, 1, 0, 1}, 13));
    PixelwiseLayer const layer(group);
    ASSERT_EQ(layer.types().size(), 3u);
    EXPECT_EQ(layer.types()[0], (PixelwiseLabelType{0, "Background", 0, Eigen::Vector4d::Zero()}));
    EXPECT_EQ(layer.types()[1], (PixelwiseLabelType{11, "Liver", 1, {1, 0, 0, 1}}));
    EXPECT_EQ(layer.types()[2].name, "Spleen");
}

// Takes a stored label whose value collides with Background through reading, warning, choice of
// the painting label and writing. Such a project must still open, and the label must keep its name
// and value until the user saves the settings.
TEST(LayerDefinitions, AStoredLabelOfBackgroundsValueIsKeptNamedAndNeverPaintsByDefault)
{
    Properties group = pixelwiseGroup();
    group.subProperties("0")->setParam("index", 0);    // Liver
    // Has to exist before the layer is constructed, because the warning is logged during
    // construction.
    TestSupport::CapturedLog log;
    auto layers = std::vector<std::unique_ptr<PixelwiseLayer>>();
    layers.push_back(std::make_unique<PixelwiseLayer>(layerThroughXml(group)));
    PixelwiseLayer const& layer = *layers.front();
    ASSERT_EQ(layer.types().size(), 3u);
    EXPECT_EQ(layer.types()[1].name, "Liver");
    EXPECT_EQ(layer.types()[1].value, 0);
    // The same text is expected twice: in the log when the layer is read, and from
    // backgroundValueWarnings for layers that already exist.
    std::string const warning = "The label \"Liver\" of layer \"" + layer.name().toStdString() +
                                "\" has the value 0, which belongs to Background. It cannot be used for painting until it gets a value of its own: "
                                "open the project settings and save them.";
    EXPECT_TRUE(log.contains(Log::Warning, "Project", warning));
    EXPECT_EQ(backgroundValueWarnings(layers), std::vector<std::string>{warning});

    // The number is the position in types(), not the label value. Position 0 also has the value 0,
    // but that is Background's own; position 1 is Liver with the borrowed 0; position 2 is Spleen
    // with the value 2.
    EXPECT_FALSE(holdsBackgroundValue(layer, 0)) << "Background itself";
    EXPECT_TRUE(holdsBackgroundValue(layer, 1));
    EXPECT_FALSE(holdsBackgroundValue(layer, 2));
    EXPECT_EQ(defaultPaintingLabel(layer), 2u) << "Spleen, not Liver";

    // Writing must not drop or renumber the label, or the layer read back would differ.
    Properties written;
    layer.configuration(&written);
    EXPECT_EQ(PixelwiseLayer(written), layer) << "kept as stored";
}

TEST(LayerDefinitions, ALabelWithoutIdIsKeptWithAWarning)
{
    Properties group = pixelwiseGroup();
    group.subProperties("0")->removeParam("id");
    TestSupport::CapturedLog log;
    PixelwiseLayer const layer(group);
    // An absent id is replaced by -1, unlike an absent name, value or colour, which refuses the
    // layer.
    EXPECT_EQ(layer.types()[1].id, -1);
    EXPECT_TRUE(log.contains(Log::Warning, "Project", "Failed to restore label id"));
}

TEST(LayerDefinitions, AnUnknownAnnotationKindIsReadAsStored)
{
    Properties group = geometricGroup();
    // No enumerator has the value 7. The number is kept, and the helpers answer with an empty name
    // and a null icon. Only an absent kind is refused.
    group.subProperties("0")->setParam("kind", 7);
    GeometricAnnotationLayer const layer(group);
    ASSERT_EQ(layer.types().size(), 1u);
    GeometricAnnotationKind const kind = layer.types()[0].kind;
    EXPECT_EQ(int(kind), 7);
    EXPECT_TRUE(geometricAnnotationKindName(kind).isEmpty());
    EXPECT_TRUE(geometricAnnotationKindIcon(kind).isNull());
    EXPECT_EQ(layer.types()[0].id, -1);
}

TEST(LayerDefinitions, BuildingFromPartsPutsBackgroundFirstAndRefusesRepeatedValues)
{
    // One label goes in and two types come out, since Background is added in front. The empty id
    // makes the layer generate one of 12 characters.
    PixelwiseLayer const layer("Organs", "", {{5, "Liver", 1, {1, 0, 0, 1}}});
    ASSERT_EQ(layer.types().size(), 2u);
    EXPECT_EQ(layer.types()[0].name, "Background");
    EXPECT_EQ(layer.types()[1].value, 1);
    EXPECT_EQ(layer.id().size(), 12);
    EXPECT_TRUE(isFileSafeIdentifier(layer.id()));
    EXPECT_EQ(layer.identifier(), layer.id());

    // Stricter than reading a stored group: here a single label with the value 0 already clashes
    // with the added Background. The second case repeats the value 3 within the list.
    EXPECT_EQ(definitionErrorOf([] { PixelwiseLayer("x", "a", {{-1, "Zero", 0}}); }), "Duplicate label value");
    EXPECT_EQ(definitionErrorOf([] { PixelwiseLayer("x", "a", {{-1, "A", 3}, {-1, "B", 3}}); }), "Duplicate label value");

    // The server's placeholder identifier of a layer not created yet is taken as given.
    GeometricAnnotationLayer const geometric("Points", "-1", {{4, "Tip", {0, 0, 1, 1}, GeometricAnnotationKind::LineMeasurement}});
    EXPECT_EQ(geometric.id(), "-1");
    ASSERT_EQ(geometric.types().size(), 1u);
    EXPECT_EQ(geometric.types()[0].id, 4);
    EXPECT_EQ(GeometricAnnotationLayer("Points", "", {}).id().size(), 12);
}

TEST(LayerDefinitions, WritingAndReadingBackGivesAnEqualLayer)
{
    // The label values 1 and 200 leave a gap, and Vessel has no id, so both must come through the
    // file unchanged.
    PixelwiseLayer const pixelwise("Organs", "Ab3dE5gH9jK1", {{7, "Liver", 1, {0.25, 0.5, 0.75, 1}}, {-1, "Vessel", 200, {1, 0, 0, 0.5}}});
    Properties written;
    pixelwise.configuration(&written);
    PixelwiseLayer const reread(layerThroughXml(written));
    EXPECT_EQ(reread, pixelwise);
    // Position 2 is Vessel, because Background takes position 0.
    EXPECT_EQ(reread.types()[2].id, -1);

    GeometricAnnotationLayer const geometric("Points", "Zy8xW7vU6tS5",
                                             {{3, "Tip", {0, 0, 1, 1}, GeometricAnnotationKind::Landmark},
                                              {4, "Ruler", {1, 1, 0, 1}, GeometricAnnotationKind::LineMeasurement}});
    Properties geometricWritten;
    geometric.configuration(&geometricWritten);
    GeometricAnnotationLayer const geometricReread(layerThroughXml(geometricWritten));
    // Equal although the ids 3 and 4 are lost on the way: comparing annotation types leaves out
    // the id.
    EXPECT_EQ(geometricReread, geometric);
    EXPECT_EQ(geometricReread.types()[0].id, -1);    // server identifiers of annotation types are not stored
    EXPECT_EQ(geometricReread.types()[1].kind, GeometricAnnotationKind::LineMeasurement);
}

// Background is not stored because construction adds it. If it were written, reading would find a
// second label with the value 0.
TEST(LayerDefinitions, ALayerWithOnlyBackgroundWritesNoLabelGroup)
{
    Properties written;
    PixelwiseLayer("Empty", "Ab3dE5gH9jK1", {}).configuration(&written);
    EXPECT_EQ(written.params().size(), 2u);
    EXPECT_TRUE(written.hasParam("name"));
    EXPECT_TRUE(written.hasParam("id"));
    EXPECT_TRUE(written.subProperties().empty());
}

TEST(LayerDefinitions, LayersAreReadOnlyThroughTheirConstructor)
{
    PixelwiseLayer pixelwise("Organs", "Ab3dE5gH9jK1", {});
    GeometricAnnotationLayer geometric("Points", "Zy8xW7vU6tS5", {});
    Properties group = pixelwiseGroup();
    // The constructor is the only way to fill a layer; a later configure throws even when the
    // group is valid.
    EXPECT_EQ(definitionErrorOf([&] { pixelwise.configure(&group); }), "Cannot configure layer data");
    EXPECT_EQ(definitionErrorOf([&] { geometric.configure(&group); }), "Cannot configure layer data");

    // The folder is made of a fixed part for the sort of layer and the layer's id, so the name
    // plays no role in it.
    EXPECT_EQ(pixelwise.directoryName(), "dadoru/Ab3dE5gH9jK1");
    EXPECT_EQ(geometric.directoryName(), "geometricAnnotations/Zy8xW7vU6tS5");
    EXPECT_TRUE(pixelwise.hasThumbnail());
    EXPECT_FALSE(geometric.hasThumbnail());
}

// Equality of label types, annotation types and whole layers rests on the colour comparison, so
// its tolerance and the fields that count are pinned down here.
TEST(LayerDefinitions, ColoursCompareWithRelativeTolerance)
{
    PixelwiseLabelType const red{1, "Red", 1, {1, 0, 0, 1}};
    PixelwiseLabelType nearlyRed = red;
    // A deviation of 0.0001 from 1 is still equal, while the 0.01 of the darker colour below is
    // not.
    nearlyRed.color[0] = 0.9999;
    EXPECT_EQ(red, nearlyRed);
    PixelwiseLabelType darker = red;
    darker.color[0] = 0.99;
    EXPECT_NE(red, darker);
    PixelwiseLabelType otherId = red;
    otherId.id = 2;
    EXPECT_NE(red, otherId);

    EXPECT_TRUE(colorsEqual(Eigen::Vector4d::Zero(), Eigen::Vector4d::Zero()));
    // The tolerance is relative to the colours' size, so at zero there is none left: even 1e-9
    // differs from an all-zero colour.
    EXPECT_FALSE(colorsEqual(Eigen::Vector4d::Zero(), Eigen::Vector4d(1e-9, 0, 0, 0)));

    GeometricAnnotationType const tip{3, "Tip", {0, 0, 1, 1}, GeometricAnnotationKind::Landmark};
    GeometricAnnotationType otherTypeId = tip;
    otherTypeId.id = 9;
    // The id counts for labels, as otherId shows, but not for annotation types; their kind does
    // count.
    EXPECT_EQ(tip, otherTypeId);
    GeometricAnnotationType otherKind = tip;
    otherKind.kind = GeometricAnnotationKind::BoundingBox;
    EXPECT_NE(tip, otherKind);

    // Layers inherit the tolerance of their labels. A different layer id or an additional label
    // makes them unequal.
    PixelwiseLayer const layer("Organs", "Ab3dE5gH9jK1", {red});
    EXPECT_EQ(layer, PixelwiseLayer("Organs", "Ab3dE5gH9jK1", {nearlyRed}));
    EXPECT_NE(layer, PixelwiseLayer("Organs", "Ab3dE5gH9jK2", {red}));
    EXPECT_NE(layer, PixelwiseLayer("Organs", "Ab3dE5gH9jK1", {red, {2, "Blue", 2, {0, 0, 1, 1}}}));
}

TEST(LayerDefinitions, KindAndStorageTextForms)
{
    EXPECT_EQ(geometricAnnotationKindName(GeometricAnnotationKind::Landmark), "Landmark");
    EXPECT_EQ(geometricAnnotationKindName(GeometricAnnotationKind::BoundingBox), "Bounding Box");
    EXPECT_EQ(geometricAnnotationKindName(GeometricAnnotationKind::LineMeasurement), "Line Measurement");
    for (auto kind : {GeometricAnnotationKind::Landmark, GeometricAnnotationKind::BoundingBox, GeometricAnnotationKind::LineMeasurement})
    {
        QIcon const icon = geometricAnnotationKindIcon(kind);
        EXPECT_FALSE(icon.isNull());
        // Rendering proves that the icon yields pixels, which a non-null icon alone does not.
        EXPECT_FALSE(icon.pixmap(24, 24).isNull());
    }

    EXPECT_STREQ(externalDataSourceTypeToString(ExternalDataStorageType::DicomWeb), "DICOMWEB");
    // A number without an enumerator gives an empty text, not a null pointer, so the result can be
    // compared as a string.
    EXPECT_STREQ(externalDataSourceTypeToString(ExternalDataStorageType(0)), "");
    EXPECT_EQ(externalDataSourceTypeFromString("DICOMWEB"), ExternalDataStorageType::DicomWeb);
    // The text must match exactly: neither other letter case nor a trailing space is accepted.
    EXPECT_EQ(externalDataSourceTypeFromString("dicomweb"), std::nullopt);
    EXPECT_EQ(externalDataSourceTypeFromString("DICOMWEB "), std::nullopt);
}

// A stand-alone type with a geometry variant, which is what the filter template looks at. A point
// and a box below share the type 0, so selecting by type instead of geometry would give wrong
// lists.
struct TestAnnotation
{
    unsigned long type = 0;
    std::variant<Eigen::Vector3d, Geometry::AlignedBox, Geometry::LineSegment> geometry;
};

TEST(LayerDefinitions, FilteringAnnotationsByGeometryKeepsOneListPerFrame)
{
    Geometry::AlignedBox const box({0, 0, 0}, {1, 2, 3});
    Geometry::LineSegment const line({0, 0, 0}, {4, 0, 0});
    std::vector<std::vector<TestAnnotation>> const frames = {
        {{0, Eigen::Vector3d(1, 1, 1)}},
        {{1, line}, {0, box}, {2, Eigen::Vector3d(2, 2, 2)}},
        {},
    };
    // Frames without a box keep an empty list. The result has three entries like the input, so a
    // position still means the same frame.
    auto const boxes = filterByGeometricAnnotationType<Geometry::AlignedBox>(frames);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_TRUE(boxes[0].empty());
    ASSERT_EQ(boxes[1].size(), 1u);
    EXPECT_EQ(boxes[1][0], box);
    EXPECT_TRUE(boxes[2].empty());

    auto const points = filterByGeometricAnnotationType<Eigen::Vector3d>(frames);
    EXPECT_EQ(points[0], std::vector<Eigen::Vector3d>{Eigen::Vector3d(1, 1, 1)});
    // The second frame holds a line, a box and a point; only the point (2, 2, 2) is left.
    EXPECT_EQ(points[1], std::vector<Eigen::Vector3d>{Eigen::Vector3d(2, 2, 2)});
    EXPECT_EQ(filterByGeometricAnnotationType<Geometry::LineSegment>(frames)[1], std::vector<Geometry::LineSegment>{line});
}

TEST(Identifiers, OnlyTheGeneratorsAlphabetMayNameFiles)
{
    for (QString const& id : std::vector<QString>{"Ab3dE5gH9jK1", "17", "x"})
        EXPECT_TRUE(isFileSafeIdentifier(id)) << id.toStdString();
    // Separators and dots could lead out of the layer's folder. "-1" is refused here although a
    // layer accepts it as its id, so having an id does not mean it may name a file. The text
    // ending in a line break would slip past a pattern that only ends in "$".
    for (QString const& id : std::vector<QString>{"", ".", "..", "../a", "a/b", "a\\b", "-1", "a b", "ä", "id\n", QString(65, 'a')})
        EXPECT_FALSE(isFileSafeIdentifier(id)) << id.toStdString();
    // The longest accepted length; 65 characters are refused above.
    EXPECT_TRUE(isFileSafeIdentifier(QString(64, 'a')));
}

// Only whole numbers within range are converted; everything else tried here becomes "0".
// 4294967296 is 2 to the power of 32, so the conversion must not go through 32 bits. A text is
// refused even when it reads "42".
TEST(Identifiers, ServerNumbersBecomeDecimalText)
{
    EXPECT_EQ(jsonIdentifierText(QJsonValue(42)), "42");
    EXPECT_EQ(jsonIdentifierText(QJsonValue(-3)), "-3");
    EXPECT_EQ(jsonIdentifierText(QJsonValue(4294967296.0)), "4294967296");
    EXPECT_EQ(jsonIdentifierText(QJsonValue(2.5)), "0");
    EXPECT_EQ(jsonIdentifierText(QJsonValue(1e300)), "0");
    EXPECT_EQ(jsonIdentifierText(QJsonValue("42")), "0");
}

}    // namespace
