/*
 * Checks how geometric annotations are stored as property trees or XML files, read back, and
 * exported to JSON. The helpers build a small table of types, a three-frame sample and hand-made
 * trees, which the tests pass to the loader and the writers. An annotation refers to its type by
 * index into that table, so the helpers and the expected results depend on its order. The JSON
 * tests read the exported file with an independent parser and compare world coordinates with voxel
 * coordinates derived from each frame's matrix and spacing.
 */
#include "files/GeometricAnnotationFiles.h"

#include "sdk/core/Properties.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/support/IoTestSupport.h"
#include "tests/support/SkewedGrids.h"
#include "tests/support/TestSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace Ombrelix;

namespace {

// The position in this list is the type number used by sample() and group(): 0 is a landmark, 1 a
// box, 2 a line. Reordering the entries breaks both. The colors reappear in the JSON test as hex,
// for instance (0.2, 0.4, 0.6) as #336699, because 0.2 * 255 = 51 = 0x33.
std::vector<GeometricAnnotationType> layerTypes()
{
    std::vector<GeometricAnnotationType> types(3);
    types[0].name = "Apex";
    types[0].color = Eigen::Vector4d(1.0, 0.5, 0.0, 1.0);
    types[0].kind = GeometricAnnotationKind::Landmark;
    types[1].name = "Lesion";
    types[1].color = Eigen::Vector4d(0.0, 0.0, 1.0, 1.0);
    types[1].kind = GeometricAnnotationKind::BoundingBox;
    types[2].name = "Diameter";
    types[2].color = Eigen::Vector4d(0.2, 0.4, 0.6, 1.0);
    types[2].kind = GeometricAnnotationKind::LineMeasurement;
    return types;
}

/// Frame 0: a landmark and a box; frame 1: nothing; frame 2: a line.
IO::FrameAnnotations sample()
{
    IO::FrameAnnotations annotations(3);
    annotations[0].push_back({0, Eigen::Vector3d(1.5, -2.25, 3.0)});
    annotations[0].push_back({1, Geometry::AlignedBox({1.0, 2.0, 3.0}, {4.0, 5.0, 6.0})});
    annotations[2].push_back({2, Geometry::LineSegment({0.0, 0.0, 0.0}, {10.0, 0.5, -1.0})});
    return annotations;
}

// Both levels compare lengths as well as elements, so a missing empty frame at the end counts as a
// difference. Coordinates are compared exactly, without a tolerance.
bool same(IO::FrameAnnotations const& a, IO::FrameAnnotations const& b)
{
    auto sameAnnotation = [](GeometricAnnotation const& x, GeometricAnnotation const& y) {
        return x.type == y.type && x.geometry == y.geometry;
    };
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](auto const& frameA, auto const& frameB) {
        return std::equal(frameA.begin(), frameA.end(), frameB.begin(), frameB.end(), sameAnnotation);
    });
}

// Builds one stored annotation. The points are a flat list, three numbers each, so a box or line
// needs six. Without a frame the key is left out altogether, which the loader treats differently
// from an unreadable value.
Properties group(unsigned long long type, std::vector<double> const& points, std::optional<long long> frame = {})
{
    Properties g;
    g.setParam("type", type);
    if (frame)
        g.setParam("frame", *frame);
    g.setParam("points", points);
    return g;
}

// The names become the keys under which the loader looks for groups, so a caller can leave a gap
// in the numbering on purpose.
Properties treeOf(std::vector<std::pair<std::string, Properties>> const& groups)
{
    Properties tree;
    for (auto const& [name, content] : groups)
        tree.addSubProperties(name)->copyFrom(content);
    return tree;
}

}    // namespace

TEST(GeometricAnnotationFilesTest, LocalFormRoundTripsThroughAFile)
{
    QTemporaryDir dir;
    QString const path = dir.path() + "/geometricAnnotations/layer/dataset.xml";
    // Only the temporary directory exists at this point; saving has to create the two folders
    // below it.
    ASSERT_TRUE(IO::saveGeometricAnnotations(sample(), path));
    auto loaded = IO::loadGeometricAnnotations(path, 3, layerTypes());
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_TRUE(same(*loaded, sample()));

    // Groups are numbered without gaps over all frames; the box keeps its corners in their order, lower-left-front
    // first as the tool makes boxes.
    Properties tree;
    // The sample's empty frame 1 uses up no number: groups "0" and "1" come from frame 0, and
    // group "2" from frame 2.
    IO::saveGeometricAnnotations(sample(), tree);
    ASSERT_EQ(tree.subProperties().size(), 3u);
    long long frame = -1;
    ASSERT_TRUE(tree.subProperties("2")->param("frame", frame));
    EXPECT_EQ(frame, 2);
    std::vector<double> corners;
    ASSERT_TRUE(tree.subProperties("1")->param("points", corners));
    EXPECT_EQ(corners, (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(GeometricAnnotationFilesTest, TreeFormEdgeCases)
{
    auto const types = layerTypes();
    // A tree without groups is valid and still gives one empty list for each of the four frames
    // asked for.
    auto empty = IO::loadGeometricAnnotations(Properties(), 4, types);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 4u);

    // A missing "2" ends the list; a group without "frame" lands in frame 0.
    Properties gap = treeOf({{"0", group(0, {1, 1, 1})}, {"1", group(0, {2, 2, 2}, 1)}, {"3", group(0, {3, 3, 3})}});
    auto loaded = IO::loadGeometricAnnotations(gap, 2, types);
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_EQ(loaded->size(), 2u);
    // Group "3" has no frame either, so reading past the gap would put a second annotation here.
    EXPECT_EQ((*loaded)[0].size(), 1u);
    EXPECT_EQ((*loaded)[1].size(), 1u);

    // Frames the image lacks are dropped, however large their number, without growing anything for them.
    Properties beyond = treeOf({{"0", group(0, {1, 1, 1}, 2)},
                                {"1", group(0, {2, 2, 2}, std::numeric_limits<long long>::max())},
                                {"2", group(0, {3, 3, 3}, 1)}});
    // With two frames, 0 and 1 are valid: the first group lies just past the end, the second at
    // the largest number, and only the third is kept.
    auto kept = IO::loadGeometricAnnotations(beyond, 2, types);
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_EQ(kept->size(), 2u);
    // Shows that annotations of dropped frames are not moved to frame 0, where groups without a
    // frame go.
    EXPECT_TRUE((*kept)[0].empty());
    ASSERT_EQ((*kept)[1].size(), 1u);
    EXPECT_EQ(std::get<Eigen::Vector3d>((*kept)[1][0].geometry), Eigen::Vector3d(3, 3, 3));
}

// Each case breaks one property of an otherwise valid group and expects the whole load to fail
// with an exact message. Indices in the messages start at 1, while the keys in the tree start at
// "0".
TEST(GeometricAnnotationFilesTest, BadGroupsAreRefusedWithTheirIndex)
{
    auto const types = layerTypes();
    Properties noType;
    noType.setParam("points", std::vector<double>{1, 2, 3});
    Properties noPoints;
    noPoints.setParam("type", 0ull);
    Properties badFrame = group(0, {1, 2, 3});
    // A frame that is present but unreadable is an error; it does not fall back to frame 0 as an
    // absent one does.
    badFrame.setParam("frame", std::string("-1"));
    // Four numbers don't make whole points, so this is reported like missing points and not as a
    // wrong count.
    Properties brokenPoints = group(0, {1, 2, 3, 4});
    struct Case
    {
        Properties first;
        std::string error;
    };
    // The sizes in the messages count points, not numbers: six values are size 2, nine are size 3.
    // Type 3 is the smallest invalid one, since the table has three entries.
    Case const cases[] = {
        {group(3, {1, 2, 3}), "The annotations with index 2 has a 'type' that is larger than the number of labels"},
        {noType, "The annotations with index 2 misses a 'type' value"},
        {noPoints, "The annotations with index 2 misses a 'points' value"},
        {brokenPoints, "The annotations with index 2 misses a 'points' value"},
        {group(0, {1, 2, 3, 4, 5, 6}), "The annotation with index 2 has a 'points' value of size 2 and not 1 as expected for landmarks"},
        {group(1, {1, 2, 3}), "The annotation with index 2 has a 'points' value of size 1 and not 2 as expected for bounding boxes"},
        {group(2, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
         "The annotation with index 2 has a 'points' value of size 3 and not 2 as expected for line Measurements"},
        {badFrame, "The annotations with index 2 has an unreadable 'frame' value"},
    };
    for (Case const& c : cases)
    {
        // A good group first: the bad one is the second, reported as index 2.
        auto loaded = IO::loadGeometricAnnotations(treeOf({{"0", group(0, {0, 0, 0})}, {"1", c.first}}), 1, types);
        ASSERT_FALSE(loaded) << c.error;
        EXPECT_EQ(loaded.error(), c.error);
    }

    // The same fault in group "0" gives index 1, so the index follows the group's position.
    auto first = IO::loadGeometricAnnotations(treeOf({{"0", group(3, {1, 2, 3})}}), 1, types);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "The annotations with index 1 has a 'type' that is larger than the number of labels");

    QTemporaryDir dir;
    QString const notXml = dir.path() + "/notes.xml";
    QFile file(notXml);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just text");
    file.close();
    // A file that isn't XML and one that doesn't exist give the same message, which contains the
    // path.
    for (QString const& path : {notXml, dir.path() + "/missing.xml"})
    {
        auto loaded = IO::loadGeometricAnnotations(path, 1, types);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), "The file " + path.toStdString() + " does not seem to contain any Properties");
    }
}

TEST(GeometricAnnotationFilesTest, JsonExportHasWorldAndImageCoordinates)
{
    // Three frames of 0.5 mm voxels; frame 2 is moved by (10, 0, 0).
    auto image = std::make_unique<SharedImageSet>();
    // The frames differ only in their offset, so an export that used another frame's matrix for
    // the line in frame 2 would give different voxels.
    for (int f = 0; f < 3; ++f)
    {
        Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
        matrix(0, 3) = f == 2 ? 10.0 : 0.0;
        image->add(IoTest::frame<std::uint8_t>({8, 8, 8}, {}, Eigen::Vector3d(0.5, 0.5, 0.5)), matrix);
    }
    QTemporaryDir dir;
    QString const path = dir.path() + "/case-annotations.json";
    // The mapping also selects what is exported: "Lesion" is absent, so the box is left out.
    // "Unused" matches no type, yet is still written to the mapping.
    std::map<QString, int> const mapping = {{"Apex", 1}, {"Diameter", 3}, {"Unused", 7}};
    ASSERT_TRUE(IO::geometricAnnotationsToJson(path, sample(), layerTypes(), *image, mapping));

    // Python's json module serves as the independent reader, and a file it can't parse shows up as
    // a nonzero exit code. Turning all numbers into floats makes 3 and 3.0 print alike, and
    // sorting the keys makes most of the output independent of their order in the file.
    auto result = TestSupport::runPython(
        "import json, sys\n"
        "def floats(v):\n"
        "    if isinstance(v, dict): return {k: floats(x) for k, x in v.items()}\n"
        "    if isinstance(v, list): return [floats(x) for x in v]\n"
        "    return float(v)\n"
        "text = open(sys.argv[1]).read()\n"
        "doc = json.loads(text)\n"
        "print(sorted(doc['mapping'].items()))\n"
        "for a in doc['annotations']:\n"
        "    print(a['frame'], a['type']['name'], a['type']['color'], a['type']['kind'], "
        "json.dumps(floats(a['coordinates']), sort_keys=True))\n"
        "print(sorted(doc.keys()), list(doc['annotations'][0].keys()))\n"
        "print(sorted(doc['coordinateSystem'].items()))\n",
        {path});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Voxels are world positions minus the frame's offset, divided by 0.5. The landmark's x is 1.5
    // / 0.5 = 3; the line in frame 2 starts at (0 - 10) / 0.5 = -20 and ends at (10 - 10) / 0.5 =
    // 0.
    EXPECT_EQ(result.output,
              "[('Apex', 1), ('Diameter', 3), ('Unused', 7)]\n"
              "0 Apex #ff8000 Landmark {\"imageSpace\": [3.0, -4.5, 6.0], \"worldSpace\": [1.5, -2.25, 3.0]}\n"
              "2 Diameter #336699 Line Measurement {\"imageSpace\": {\"end\": [0.0, 1.0, -2.0], \"start\": [-20.0, 0.0, 0.0]}, "
              "\"worldSpace\": {\"end\": [10.0, 0.5, -1.0], \"start\": [0.0, 0.0, 0.0]}}\n"
              "['annotations', 'coordinateSystem', 'mapping'] ['coordinates', 'frame', 'type']\n"
              "[('imageSpace', 'voxel'), ('worldSpace', 'LPS'), ('worldUnit', 'mm')]\n");

    // With the box's type mapped, its corners appear under their names in both spaces.
    ASSERT_TRUE(IO::geometricAnnotationsToJson(path, sample(), layerTypes(), *image, {{"Lesion", 2}}));
    // Only "Lesion" is mapped now, so the landmark and the line drop out and one annotation
    // remains. Its corner at world x 4 becomes voxel 4 / 0.5 = 8.
    auto boxes = TestSupport::runPython(
        "import json, sys\n"
        "def floats(v):\n"
        "    if isinstance(v, dict): return {k: floats(x) for k, x in v.items()}\n"
        "    if isinstance(v, list): return [floats(x) for x in v]\n"
        "    return float(v)\n"
        "a = json.load(open(sys.argv[1]))['annotations']\n"
        "print(len(a), a[0]['type']['kind'], json.dumps(floats(a[0]['coordinates']), sort_keys=True))\n",
        {path});
    ASSERT_EQ(boxes.exitCode, 0) << boxes.output;
    EXPECT_EQ(boxes.output,
              "1 Bounding Box {\"imageSpace\": {\"lowerLeftFront\": [2.0, 4.0, 6.0], \"upperRightBack\": [8.0, 10.0, 12.0]}, "
              "\"worldSpace\": {\"lowerLeftFront\": [1.0, 2.0, 3.0], \"upperRightBack\": [4.0, 5.0, 6.0]}}\n");
}

TEST(GeometricAnnotationFilesTest, FailedWritesAreReportedAndLeaveOldFiles)
{
    QTemporaryDir dir;
    // A regular file stands where the paths below need a directory, so neither writer can create
    // its output.
    QString const blocker = dir.path() + "/file";
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("in the way");
    file.close();
    SharedImageSet image(IoTest::frame<std::uint8_t>({2, 2, 1}));

    EXPECT_FALSE(IO::saveGeometricAnnotations(sample(), blocker + "/annotations.xml"));
    EXPECT_FALSE(IO::geometricAnnotationsToJson(blocker + "/annotations.json", sample(), layerTypes(), image, {}));
    // The file in the way must survive both failed attempts with its content unchanged.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "in the way");
}

// A box keeps the voxels it was drawn on where the image's axes are not the world's: the JSON export gives the
// voxels of its lowest and highest corner, not those of the world's lowest and highest coordinates of its corners
// (on a sheared or oblique grid no corners of the box).
TEST(GeometricAnnotationFilesTest, JsonExportGivesABoxsCornerVoxelsOnSkewedGrids)
{
    // One slice deep, and tall enough that the tilt puts its far row lower in z than its near one.
    Eigen::Vector3d const low(2.0, 1.0, 3.0);
    // Larger than low on every axis, so the componentwise minimum and maximum of the two corners
    // give back exactly low and high.
    Eigen::Vector3d const high(6.0, 9.0, 4.0);
    for (TestSupport::NamedGrid const& grid : TestSupport::skewedGrids())
    {
        auto image = std::make_unique<SharedImageSet>();
        // The returned pointer is used up to the last checks of the pass, so image has to stay
        // alive until then.
        SharedImage const* frame = image->add(IoTest::frame<std::uint8_t>({10, 12, 8}, {}, Eigen::Vector3d(0.8, 0.8, 1.0)), grid.matrix);
        IO::FrameAnnotations annotations(1);
        // The corners are chosen as voxels and stored as world positions, so the export has to
        // find its way back to the same voxels.
        annotations[0].push_back({1, Geometry::AlignedBox(frame->pixelToWorld(low), frame->pixelToWorld(high))});
        QTemporaryDir dir;
        QString const path = dir.path() + "/annotations.json";
        ASSERT_TRUE(IO::geometricAnnotationsToJson(path, annotations, layerTypes(), *image, {{"Lesion", 1}})) << grid.name;

        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << grid.name;
        QJsonObject const coordinates = QJsonDocument::fromJson(file.readAll())["annotations"][0]["coordinates"].toObject();
        // A missing key yields zeros here instead of a crash, and the comparison with low then
        // fails, as none of its coordinates is 0.
        auto point = [&](char const* space, char const* corner) {
            QJsonArray const xyz = coordinates[space][corner].toArray();
            return Eigen::Vector3d(xyz[0].toDouble(), xyz[1].toDouble(), xyz[2].toDouble());
        };
        Eigen::Vector3d const lower = point("imageSpace", "lowerLeftFront");
        Eigen::Vector3d const upper = point("imageSpace", "upperRightBack");
        // Where the axes follow the world's, flipped or not, the corners are the world's lowest and highest as they
        // always were; either way they are the box's corners.
        EXPECT_TRUE(lower.cwiseMin(upper).isApprox(low, 1e-9)) << grid.name << ": " << lower.transpose() << " / " << upper.transpose();
        // Minimum and maximum allow the two corners to swap values along a flipped axis: (6, 1, 3)
        // and (2, 9, 4) still give low and high.
        EXPECT_TRUE(lower.cwiseMax(upper).isApprox(high, 1e-9)) << grid.name << ": " << lower.transpose() << " / " << upper.transpose();
        // Ties the two spaces together: each exported world corner must map to the voxel exported
        // under the same name, so swapping the names in one space only would fail.
        EXPECT_TRUE(frame->worldToPixel(point("worldSpace", "lowerLeftFront")).isApprox(lower, 1e-9)) << grid.name;
        EXPECT_TRUE(frame->worldToPixel(point("worldSpace", "upperRightBack")).isApprox(upper, 1e-9)) << grid.name;
    }
}
