/*
 * Exercises contours from storage to voxels: their type texts, the per-frame store, its round trip
 * through XML and JSON, rasterising to masks and label images, refinement on image edges, and
 * tracing of label maps. Most raster tests build a small image, draw a contour in world
 * coordinates and compare the covered voxel indices with a list worked out independently. Masks of
 * a single contour and the joint painting of several must agree, so some tests run both. Tracing
 * closes the circle by rasterising its contours back to the labels they came from.
 */
#include "sdk/core/PropertiesIO.h"
#include "sdk/seg/Contour.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "sdk/seg/LabelMapToContoursAlgorithm.h"
#include "tests/sdk/seg/SegTestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <functional>
#include <map>

using namespace Ombrelix;
using namespace Ombrelix::SegTest;
using Seg::Contour;
using Seg::ContoursStorageComponent;

namespace {

// Fields not listed keep their defaults, among them the manual creation mode; tests set radius,
// adaptiveness and the rest afterwards.
Contour contourOf(Contour::Type type, std::vector<Eigen::Vector3d> points, int label = 1, int frame = 0, std::string name = "c")
{
    Contour contour;
    contour.type = type;
    contour.points = std::move(points);
    contour.label = label;
    contour.frame = frame;
    contour.name = std::move(name);
    return contour;
}

// Corners in order around the square at z = 0. The first is not repeated at the end, as closing
// the outline is up to the contour's type.
std::vector<Eigen::Vector3d> square(double x0, double y0, double x1, double y1)
{
    return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}};
}

// No matrix is given, so a world position is simply the voxel index times the spacing.
std::unique_ptr<SharedImageSet> grid(Eigen::Vector3i const& size, Eigen::Vector3d const& spacing = Eigen::Vector3d::Ones())
{
    auto set = std::make_unique<SharedImageSet>();
    set->add(frame<std::uint8_t>(size, {}, spacing));
    return set;
}

// Linear indices of the covered voxels in ascending order, so the result can be compared directly
// with a list built by loops over z, y and x.
std::vector<int> maskCoordinates(TypedImage<std::uint8_t> const& mask)
{
    std::vector<int> covered;
    for (std::size_t i = 0; i < mask.elementCount(); ++i)
        if (mask[i])
            covered.push_back(int(i));
    return covered;
}

// Twice the shared voxels over the sum of both counts: 100 voxels found again as 104 give 200 /
// 204 = 0.98. Both images need the same size, and a label found in neither gives 0 / 0, a NaN that
// fails the comparison.
double dice(std::vector<std::uint8_t> const& a, std::vector<std::uint8_t> const& b, std::uint8_t label)
{
    double both = 0, inA = 0, inB = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        both += a[i] == label && b[i] == label;
        inA += a[i] == label;
        inB += b[i] == label;
    }
    return 2 * both / (inA + inB);
}

// Lets the store write the tree, so tests that spoil an entry start from one that is otherwise
// readable. The entries are named by number, the second contour being "1".
Properties storeTree(std::vector<Contour> const& contours)
{
    ContoursStorageComponent store;
    for (Contour const& contour : contours)
        store.add(contour);
    Properties tree;
    store.configuration(&tree);
    return tree;
}

}    // namespace

TEST(ContourTest, TypeTextsRoundTripAndUnknownTextsHaveNoType)
{
    for (int value = 0; value < 6; ++value)
    {
        auto const type = Contour::Type(value);
        EXPECT_EQ(Contour::stringToType(Contour::typeToString(type)), type);
    }
    EXPECT_EQ(Contour::typeToString(Contour::Type::ClosedPolyLine), "Closed PolyLine");
    EXPECT_EQ(Contour::typeToString(Contour::Type::OpenPolyline), "Open Polyline");
    // The closed type is spelled with a capital L and the open one without, so this differs from a
    // valid text by case alone and shows that matching is exact.
    EXPECT_FALSE(Contour::stringToType("Closed Polyline"));
    EXPECT_FALSE(Contour::isClosed(Contour::Type::OpenSpline));
    EXPECT_TRUE(Contour::isClosed(Contour::Type::SmartSpline));
}

// Indices count within a frame: the two contours of frame 2 get 0 and 1, and the one added to
// frame 0 starts again at 0.
TEST(ContourTest, StoreAddressesContoursByFrameAndIndexAndFiltersByMode)
{
    ContoursStorageComponent store;
    Contour manual = contourOf(Contour::Type::ClosedSpline, square(0, 0, 4, 4), 1, 2, "a");
    Contour automatic = manual;
    automatic.creationMode = Contour::Automatic;
    automatic.name = "b";
    EXPECT_EQ(store.add(manual), 0);
    EXPECT_EQ(store.add(automatic), 1);
    manual.frame = 0;
    EXPECT_EQ(store.add(manual), 0);

    Contour* stored = store.contour(2, 0);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(store.contours(2).front(), stored);
    EXPECT_EQ(store.size(2), 2u);
    EXPECT_EQ(store.size(5), 0u);
    // Frame 2 was filled first, yet the frames come back in ascending order.
    EXPECT_EQ((store.frames()), (std::vector<int>{0, 2}));
    EXPECT_TRUE(store.hasContours(2, Contour::Automatic));
    EXPECT_FALSE(store.hasContours(0, Contour::Automatic));

    // Each hit is a contour with its index in its own frame, hence 1 for "b" although it is the
    // sole hit.
    auto const automaticOnly = store.filterContours(Contour::Automatic);
    ASSERT_EQ(automaticOnly.size(), 1u);
    EXPECT_EQ(automaticOnly[0].first->name, "b");
    EXPECT_EQ(automaticOnly[0].second, 1);
    EXPECT_EQ(store.filterContours(Contour::AllModes).size(), 3u);
    EXPECT_EQ(store.filterContours(Contour::Manual, 0).size(), 1u);

    // Frame 2 now holds a, b, c. Taking out "b" moves "c" from index 2 to 1, while the pointer to
    // "a" taken earlier must survive both the addition and the removal.
    store.add(contourOf(Contour::Type::ClosedSpline, square(0, 0, 4, 4), 1, 2, "c"));
    EXPECT_EQ(store.removeIf(2, [](Contour const& c) { return c.name == "b"; }), 1u);
    EXPECT_EQ(store.contour(2, 0), stored);
    EXPECT_EQ(store.contour(2, 1)->name, "c");
    EXPECT_FALSE(store.remove(2, 2));
    EXPECT_TRUE(store.remove(2, 0));
    // A frame without contours disappears from the list of frames instead of staying as an empty
    // entry.
    store.removeAll(2);
    EXPECT_EQ(store.frames(), std::vector<int>{0});
}

TEST(ContourTest, StoreConfigurationReadsBackEqualThroughXmlAndJson)
{
    // The two contours carry what text formats tend to lose: non-ASCII and empty names, negative
    // and fractional coordinates, very small next to very large ones, and an additional property.
    Contour open = contourOf(Contour::Type::OpenSpline, {{1.5, -2.25, 0}, {3, 4, 0.125}}, 7, 3, "Gefäß 1");
    open.radius = 4;
    open.adaptiveness = 80;
    open.properties.setParam("zoom", 2.5);
    Contour closed = contourOf(Contour::Type::ClosedPolyLine, square(0, 0, 1e-3, 1e5), 255, 0, "");
    closed.creationMode = Contour::Automatic;
    Properties const tree = storeTree({open, closed});

    for (int format : {int(PropertiesIO::XML), int(PropertiesIO::JSONIndented)})
    {
        auto text = PropertiesIO::write(tree, format);
        ASSERT_TRUE(text) << text.error();
        // The reader gets the text without the format, so it has to recognise XML and JSON by
        // itself.
        auto parsed = PropertiesIO::read(*text);
        ASSERT_TRUE(parsed) << parsed.error();
        ContoursStorageComponent store;
        store.configure(parsed->get());
        ASSERT_EQ(store.size(3), 1u);
        ASSERT_EQ(store.size(0), 1u);
        EXPECT_EQ(*store.contour(3, 0), open);
        EXPECT_EQ(*store.contour(0, 0), closed);
    }
}

// Each case spoils one field of the second contour in an otherwise valid tree. The error must name
// both that entry and the field, and a store that already has contents must keep them.
TEST(ContourTest, UnreadableEntriesAreRefusedNamingThemAndLeaveTheStoreAlone)
{
    struct Case
    {
        char const* what;
        std::function<void(Properties&)> spoil;
        char const* named;
    };
    std::vector<Case> const cases = {
        {"unknown type", [](Properties& c) { c.setParam("type", std::string("Hexagon")); }, "'type'"},
        {"label above 255", [](Properties& c) { c.setParam("label", 256); }, "'label'"},
        {"negative frame", [](Properties& c) { c.setParam("frame", -1); }, "'frame'"},
        {"frame beyond the image", [](Properties& c) { c.setParam("frame", 4); }, "frame 4"},
        {"NaN coordinate", [](Properties& c) { c.setParam("points", std::string("0 0 0 1 nan 0 2 2 0")); }, "'points'"},
        {"huge coordinate", [](Properties& c) { c.setParam("points", std::string("0 0 0 1e300 1 0 2 2 0")); }, "'points'"},
        {"absurd point count", [](Properties& c) {
             std::string many;
             // This makes maxPoints + 1 complete triples, one point too many, so the refusal is
             // due to the count and not to leftover coordinates.
             for (std::size_t i = 0; i < Contour::maxPoints * 3 + 3; ++i)
                 many += "1 ";
             c.setParam("points", many);
         }, "'points'"},
        {"coordinates not in triples", [](Properties& c) { c.setParam("points", std::string("0 0 0 1")); }, "'points'"},
        {"missing name", [](Properties& c) { c.removeParam("name"); }, "'name'"},
    };
    for (Case const& test : cases)
    {
        Properties tree = storeTree({contourOf(Contour::Type::ClosedSpline, square(0, 0, 2, 2), 3, 1, "ok"),
                                     contourOf(Contour::Type::ClosedSpline, square(0, 0, 2, 2), 3, 1, "bad")});
        test.spoil(*tree.subProperties("1"));
        // With 4 frames the valid numbers are 0 to 3, which makes frame 4 the first one outside.
        auto const read = ContoursStorageComponent::read(tree, 4);
        ASSERT_FALSE(read) << test.what;
        EXPECT_NE(read.error().find("Contour 1"), std::string::npos) << test.what << ": " << read.error();
        EXPECT_NE(read.error().find(test.named), std::string::npos) << test.what << ": " << read.error();

        ContoursStorageComponent store;
        store.add(contourOf(Contour::Type::OpenPolyline, square(0, 0, 2, 2), 9, 0, "kept"));
        store.configure(&tree);
        // configure is not told how many frames there are, so a frame number of 4 is no reason for
        // it to refuse the tree.
        if (std::string(test.what) != "frame beyond the image")
        {
            EXPECT_EQ(store.contour(0, 0)->name, "kept") << test.what;
        }
    }
}

TEST(ContourTest, ClosedContoursFillTheirPolygonAndDegenerateOnesNothing)
{
    auto const image = grid({8, 6, 1}, Eigen::Vector3d(0.5, 0.5, 1));
    // World 0.5..1.5 is pixels 1..3 on a grid of 0.5 spacing.
    Contour box = contourOf(Contour::Type::ClosedPolyLine, square(0.5, 0.5, 1.5, 1.0));
    auto const mask = box.labelMapFromContour(*image);
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->dimensions(), Eigen::Vector3i(8, 6, 1));
    // Points on the outline count as covered: y from 0.5 to 1.0 is rows 1 and 2, and x covers
    // columns 1 to 3, six voxels in all.
    std::vector<int> expected;
    for (int y = 1; y <= 2; ++y)
        for (int x = 1; x <= 3; ++x)
            expected.push_back(y * 8 + x);
    EXPECT_EQ(maskCoordinates(*mask), expected);

    // Two points enclose no area, one NaN spoils the whole outline, and coordinates of 1e9 are
    // treated as degenerate although that triangle would cover the image. The answer is an empty
    // mask in each case, not null.
    double const nan = std::nan("");
    for (auto const& points : std::vector<std::vector<Eigen::Vector3d>>{
             {{0.5, 0.5, 0}, {1.5, 1.5, 0}}, {{0.5, 0.5, 0}, {nan, 1, 0}, {1.5, 1.5, 0}}, {{0, 0, 0}, {1e9, 0, 0}, {0, 1e9, 0}}, {}})
    {
        auto const degenerate = contourOf(Contour::Type::ClosedSpline, points).labelMapFromContour(*image);
        ASSERT_TRUE(degenerate);
        EXPECT_TRUE(maskCoordinates(*degenerate).empty()) << points.size();
    }
}

TEST(ContourTest, OpenContoursMarkABandOfTheirRadiusInImagesAndVolumes)
{
    Contour line = contourOf(Contour::Type::OpenPolyline, {{2, 5, 0}, {12, 5, 0}});
    line.radius = 1;
    auto const flat = line.labelMapFromContour(*grid({16, 11, 1}));
    std::vector<int> rows(11, 0);
    for (int index : maskCoordinates(*flat))
        ++rows[std::size_t(index / 16)];
    // Columns 2 to 12 are 11 voxels, and the round ends add one more at each side, columns 1 and
    // 13. Rows 2 and 8 are 3 away from the line and stay empty.
    EXPECT_EQ(rows[5], 13);
    EXPECT_GT(rows[4], 8);
    EXPECT_EQ(rows[2], 0);
    EXPECT_EQ(rows[8], 0);

    // In a volume the band is a tube, so the radius also reaches into neighbouring slices.
    line.points = {{2, 5, 3}, {12, 5, 3}};
    line.radius = 2;
    auto const volume = line.labelMapFromContour(*grid({16, 11, 7}));
    for (int index : maskCoordinates(*volume))
    {
        int const x = index % 16, y = index / 16 % 11, z = index / (16 * 11);
        // Clamping x to the line's extent gives the nearest point on it, so the distance is also
        // right around the ends. For x = 0 that point is 2 and the distance along x is 2.
        double const along = std::clamp(double(x), 2.0, 12.0);
        EXPECT_LE(std::hypot(std::hypot(x - along, y - 5.0), z - 3.0), 2.0 + 1e-9);
    }
    // Slice 5 is exactly 2 from the line and still belongs to the tube; slice 6 is 3 away.
    EXPECT_EQ(volume->getValue(7, 5, 5), 1);
    EXPECT_EQ(volume->getValue(7, 5, 6), 0);
}

/// A 40 x 40 image, dark (20) with the bright (200) voxels `bright` says.
std::unique_ptr<SharedImageSet> scene(std::function<bool(int, int)> const& bright)
{
    std::vector<std::uint8_t> voxels(40 * 40, 20);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            if (bright(x, y))
                voxels[std::size_t(y * 40 + x)] = 200;
    auto set = std::make_unique<SharedImageSet>();
    set->add(frame<std::uint8_t>({40, 40, 1}, voxels));
    return set;
}

TEST(ContourTest, AutoRefineMovesAClosedContoursEdgeToTheImagesEdgeWithinTheMargin)
{
    // A bright square from 10 to 29, drawn roughly: left of it, short of its right and bottom edges.
    auto const image = scene([](int x, int y) { return x >= 10 && x <= 29 && y >= 10 && y <= 29; });
    auto const labelsOnly = labelSet({40, 40, 1}, std::vector<std::uint8_t>(40 * 40, 0));
    Contour drawn = contourOf(Contour::Type::ClosedPolyLine, square(6, 13, 24, 26));
    // Taken while the radius has its default, this is the outline as drawn, without refinement.
    auto const plain = maskCoordinates(*drawn.labelMapFromContour(*image));

    std::map<int, std::vector<int>> refined;
    // For a closed contour the radius is the margin within which its edge may move. The drawn
    // edges are 4 (left), 3 (top), 5 (right) and 3 (bottom) voxels off the bright square, so a
    // margin of 10 reaches all of them and a margin of 1 none.
    for (int margin : {1, 10})
    {
        drawn.radius = margin;
        refined[margin] = maskCoordinates(*drawn.labelMapFromContour(*image));
        EXPECT_EQ(maskCoordinates(*drawn.labelMapFromContour(*labelsOnly)), plain) << "a label map gives no edges to refine on";
        // The image goes along as third argument because refining needs its grey values; the
        // geometry alone would not provide them.
        std::vector<std::int16_t> const painted = Seg::rasterizeContours({&drawn}, *Seg::contourFrameGeometry(*image, 0), image->mem(0));
        std::vector<int> accepted;
        for (std::size_t i = 0; i < painted.size(); ++i)
            if (painted[i] == 1)
                accepted.push_back(int(i));
        EXPECT_EQ(accepted, refined[margin]) << "accepting writes what the preview shows";
    }
    // From here on the name hides the helper function square within this test.
    std::vector<int> square;
    for (int y = 10; y <= 29; ++y)
        for (int x = 10; x <= 29; ++x)
            square.push_back(y * 40 + x);
    EXPECT_EQ(refined[10], square) << "every edge within 10 voxels lands on the image's edge";
    EXPECT_NE(refined[1], refined[10]);
    EXPECT_NE(refined[1], plain);
    // index % 40 is the column and the clamp gives the nearest column of the drawn span 6 to 24.
    // Column 25 is 1 off and passes, column 26 would not.
    for (int index : refined[1])
        EXPECT_LE(std::abs(index % 40 - std::clamp(index % 40, 6, 24)), 1) << "a margin of 1 moves the edge one voxel at most";
}

TEST(ContourTest, AdaptivenessLetsAnOpenContoursBandFollowTheImage)
{
    // A bright stripe, rows 18 to 21, with the line drawn along it and a band reaching well beyond it.
    auto const image = scene([](int, int y) { return y >= 18 && y <= 21; });
    Contour line = contourOf(Contour::Type::OpenPolyline, {{5, 19, 0}, {35, 19, 0}});
    line.radius = 6;
    // The radius of 6 takes the plain band from row 13 to row 25, far beyond the stripe on both
    // sides.
    auto const plain = maskCoordinates(*line.labelMapFromContour(*image));
    std::map<int, std::vector<int>> bands;
    for (int adaptiveness : {0, 50, 100})
    {
        line.adaptiveness = adaptiveness;
        bands[adaptiveness] = maskCoordinates(*line.labelMapFromContour(*image));
    }
    EXPECT_EQ(bands[0], plain) << "0 keeps the plain band";
    // Picked from the plain band and not from the image, since the adapted band may shrink to the
    // stripe but does not run on along it past the ends of the line.
    std::vector<int> stripe;
    std::copy_if(plain.begin(), plain.end(), std::back_inserter(stripe), [](int index) { return index / 40 >= 18 && index / 40 <= 21; });
    EXPECT_EQ(bands[100], stripe) << "the band keeps to the stripe, all of it";
    EXPECT_EQ(bands[50], stripe) << "a stripe this clear is followed from half way";
}

TEST(ContourTest, ContoursReachingOverTheFrameEdgesCoverExactlyTheirPixelsInside)
{
    // Each contour is rasterised within its own box, which the frame's edges cut.
    Eigen::Vector3i const size(9, 7, 3);
    auto const image = grid(size);
    auto geometry = Seg::contourFrameGeometry(*image, 0);
    struct Case
    {
        char const* what;
        Contour contour;
        std::function<bool(Eigen::Vector3d const&)> covers;
    };
    Contour beyondTopLeft = contourOf(Contour::Type::ClosedPolyLine, square(-3.5, -2, 4, 3.5));
    // square puts its corners at z = 0, so they are moved to the last slice. A closed contour
    // fills the slice it lies in, and the other two must stay empty.
    for (auto& p : beyondTopLeft.points)
        p.z() = 2;
    // The line ends at x = 20, well outside the 9 columns, so its far end cap never shows. That is
    // why the condition below measures a distance along x only before the start at 4.
    Contour acrossRight = contourOf(Contour::Type::OpenPolyline, {{4, 3, 1}, {20, 3, 1}});
    acrossRight.radius = 2;
    std::vector<Case> const cases = {
        {"closed, over the top and left edges", beyondTopLeft,
         [](Eigen::Vector3d const& p) { return p.z() == 2 && p.x() <= 4 && p.y() <= 3.5; }},
        {"open, out over the right edge", acrossRight,
         [](Eigen::Vector3d const& p) { return std::hypot(std::hypot(p.x() - std::max(p.x(), 4.0), p.y() - 3), p.z() - 1) <= 2; }},
    };
    for (Case const& c : cases)
    {
        auto const mask = c.contour.labelMapFromContour(*image);
        // Built by testing each voxel of the whole image, so a box cut one voxel too tight at a
        // frame edge would show as a difference.
        std::vector<int> expected;
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x)
                    if (c.covers(Eigen::Vector3d(x, y, z)))
                        expected.push_back((z * size.y() + y) * size.x() + x);
        EXPECT_EQ(maskCoordinates(*mask), expected) << c.what;
        // Painting into a label image must cover the same voxels as the single mask; the contours
        // have label 1, hence the comparison with 1 on both sides.
        std::vector<std::int16_t> const painted = Seg::rasterizeContours({&c.contour}, *geometry);
        for (std::size_t i = 0; i < painted.size(); ++i)
            EXPECT_EQ(painted[i] == 1, (*mask)[i] == 1) << c.what << " at " << i;
    }
}

TEST(ContourTest, RasterisingGivesTheHigherLabelToOverlapsAndPaintsNestedContoursLast)
{
    auto const image = grid({20, 10, 1});
    auto geometry = Seg::contourFrameGeometry(*image, 0);
    Contour two = contourOf(Contour::Type::ClosedPolyLine, square(1, 1, 8, 8), 2);
    Contour five = contourOf(Contour::Type::ClosedPolyLine, square(5, 1, 12, 8), 5);
    // Label 5 is listed first, so painting simply in list order would leave 2 on top. Column 6
    // lies in both squares and must be 5.
    auto painted = Seg::rasterizeContours({&five, &two}, *geometry);
    EXPECT_EQ(painted[3 * 20 + 3], 2);
    EXPECT_EQ(painted[3 * 20 + 6], 5);
    EXPECT_EQ(painted[3 * 20 + 10], 5);
    // Voxels outside the contours are -1, which keeps them apart from a painted label 0.
    EXPECT_EQ(painted[3 * 20 + 15], -1);

    // A high label around a low one, both listed outer last: the inner one still shows.
    Contour outer = contourOf(Contour::Type::ClosedPolyLine, square(1, 1, 18, 8), 9);
    // By label alone 9 would win over 3, and by list order as well. The inner contour lies
    // completely within the outer one, and that takes precedence, so column 8 shows 3 while column
    // 2 shows 9.
    Contour inner = contourOf(Contour::Type::ClosedPolyLine, square(6, 3, 10, 6), 3);
    painted = Seg::rasterizeContours({&inner, &outer}, *geometry);
    EXPECT_EQ(painted[4 * 20 + 8], 3);
    EXPECT_EQ(painted[4 * 20 + 2], 9);
}

TEST(ContourTest, TracedLabelsRasteriseBackToTheSameRegions)
{
    // A disc of 1, a ring of 2 with an empty hole, and a disc of 3 inside a larger disc of 4.
    Eigen::Vector3i const size(96, 64, 1);
    std::vector<std::uint8_t> labels(std::size_t(size.prod()), 0);
    for (int y = 0; y < size.y(); ++y)
        for (int x = 0; x < size.x(); ++x)
        {
            std::uint8_t& value = labels[std::size_t(y * size.x() + x)];
            double const disc = std::hypot(x - 15.0, y - 15.0);
            double const ring = std::hypot(x - 45.0, y - 30.0);
            double const nested = std::hypot(x - 75.0, y - 40.0);
            // The order of the conditions matters for the nested discs: a voxel closer than 6 is
            // also closer than 15, so the inner label has to be tested first.
            value = disc < 10 ? 1 : (ring < 14 && ring > 6) ? 2 : nested < 6 ? 3 : nested < 15 ? 4 : 0;
        }
    // The rotated pose makes tracing and rasterising agree on world coordinates; mixing up pixel
    // and world positions in either one would displace the regions.
    auto labelMap = labelSet(size, labels, pose(0.3, Eigen::Vector3d::UnitZ(), Eigen::Vector3d(5, -3, 0)));

    Seg::LabelMapToContoursAlgorithm trace(labelMap.get());
    // Values and names belong together by position. The background is listed too but yields no
    // contour.
    trace.labelValues = std::vector<int>{0, 1, 2, 3, 4};
    trace.labelNames = std::vector<std::string>{"Background", "Disc", "Ring", "Inner", "Outer"};
    trace.compute();
    ASSERT_EQ(trace.status(), Algorithm::Success);

    // The trace leaves its contours as a component of the label map it was given, not in a
    // separate output.
    auto const* store = labelMap->components().get<ContoursStorageComponent>();
    ASSERT_NE(store, nullptr);
    std::vector<Contour const*> traced;
    std::vector<std::string> names;
    for (Contour const* contour : store->contours(0))
    {
        traced.push_back(contour);
        names.push_back(contour->name);
        EXPECT_EQ(contour->creationMode, Contour::Manual);
    }
    // Holes are contours of their own, named after the outline around them. The outer disc has one
    // where the inner disc sits.
    EXPECT_EQ(names, (std::vector<std::string>{"Disc 1", "Ring 1", "Ring 1 hole 1", "Inner 1", "Outer 1", "Outer 1 hole 1"}));

    std::vector<std::int16_t> const painted = Seg::rasterizeContours(traced, *Seg::contourFrameGeometry(*labelMap, 0));
    std::vector<std::uint8_t> again(painted.size());
    // Unpainted voxels are -1, which would turn into 255 as an unsigned byte, so they are raised
    // to 0 first.
    for (std::size_t i = 0; i < painted.size(); ++i)
        again[i] = std::uint8_t(std::max<std::int16_t>(0, painted[i]));
    // The limit is tight enough to notice a filled hole: the ring has about 503 voxels and its
    // hole about 113, so filling it would bring the value down to about 0.90.
    for (std::uint8_t label : {1, 2, 3, 4})
        EXPECT_GE(dice(labels, again, label), 0.98) << int(label);
}
