#include "segmentation/ConnectedComponents.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <numeric>
#include <random>
#include <set>

using namespace Ombrelix;
using namespace Ombrelix::ConnectedComponents;
using TestSupport::frame;
using TestSupport::values;

namespace {

using Values = std::vector<std::uint8_t>;

AnalysisResult analysed(Eigen::Vector3i const& size, Values const& image, int minimumSize = 1, int maximumCount = 251,
                        std::set<std::uint8_t> const& locked = {})
{
    AnalysisInput input;
    input.image = frame<std::uint8_t>(size, image);
    input.minimumSize = minimumSize;
    input.maximumCount = maximumCount;
    input.countLimitedByUser = maximumCount != 251;
    for (std::uint8_t value : locked)
    {
        input.locked[value] = true;
        input.labelPositions[value] = std::uint8_t(value + 100);
    }
    return analyse(input);
}

/// Random label volumes of blocks of one value with scattered single voxels of others.
Values blockyLabels(Eigen::Vector3i const& size, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> value(0, 4), percent(0, 99);
    Eigen::Vector3i const blocks = (size.array() + 3) / 4;
    Values blockValues(std::size_t(blocks.prod()));
    for (std::uint8_t& v : blockValues)
        v = std::uint8_t(value(random));
    Values labels;
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
                labels.push_back(percent(random) == 0 ? std::uint8_t(value(random))
                                                      : blockValues[std::size_t(x / 4 + blocks.x() * (y / 4 + blocks.y() * (z / 4)))]);
    return labels;
}


/// The labelling written plainly: union by size with path halving over the voxels in index order, each united with its
/// +x, +y and +z neighbours of the same class; kept regions numbered by size, then by root.
std::pair<int, Values> plainLabelling(Eigen::Vector3i const& size, Values const& image, std::array<std::uint8_t, 256> const& classes,
                                      int minimumSize, int maximumCount)
{
    std::int64_t const width = size.x(), height = size.y(), depth = size.z(), count = width * height * depth;
    std::vector<std::int64_t> parent(static_cast<std::size_t>(count)), voxels(static_cast<std::size_t>(count), 1);
    std::iota(parent.begin(), parent.end(), 0);
    auto const find = [&](std::int64_t node) {
        while (parent[std::size_t(node)] != node)
            node = parent[std::size_t(node)] = parent[std::size_t(parent[std::size_t(node)])];
        return node;
    };
    auto const unite = [&](std::int64_t j, std::int64_t i) {
        std::int64_t const rj = find(j), ri = find(i);
        if (rj == ri)
            return;
        std::int64_t const into = voxels[std::size_t(rj)] > voxels[std::size_t(ri)] ? rj : ri, from = into == rj ? ri : rj;
        parent[std::size_t(from)] = into;
        voxels[std::size_t(into)] += voxels[std::size_t(from)];
    };
    auto const same = [&](std::int64_t a, std::int64_t b) { return classes[image[std::size_t(a)]] == classes[image[std::size_t(b)]]; };
    for (std::int64_t z = 0, i = 0; z < depth; ++z)
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x, ++i)
            {
                if (x + 1 < width && same(i, i + 1))
                    unite(i + 1, i);
                if (y + 1 < height && same(i, i + width))
                    unite(i + width, i);
                if (z + 1 < depth && same(i, i + width * height))
                    unite(i + width * height, i);
            }
    std::vector<std::pair<std::int64_t, std::int64_t>> candidates;    // (−size, root)
    for (std::int64_t i = 0; i < count; ++i)
        if (parent[std::size_t(i)] == i && voxels[std::size_t(i)] >= minimumSize)
            candidates.emplace_back(-voxels[std::size_t(i)], i);
    std::sort(candidates.begin(), candidates.end());
    std::size_t kept = std::min<std::size_t>(candidates.size(), 255);
    if (maximumCount >= 0)
        kept = std::min(kept, std::size_t(maximumCount));
    std::map<std::int64_t, std::uint8_t> numbers;
    for (std::size_t p = 0; p < kept; ++p)
        numbers[candidates[p].second] = std::uint8_t(p + 1);
    Values components(std::size_t(count), 0);
    for (std::int64_t i = 0; i < count; ++i)
        if (auto const number = numbers.find(find(i)); number != numbers.end())
            components[std::size_t(i)] = number->second;
    return {int(kept), components};
}
}    // namespace

TEST(ConnectedComponentLabelling, AgreesWithScikitImageAndNumbersBySize)
{
    QTemporaryDir folder;
    QString const inputPath = folder.filePath("labels.raw"), outputPath = folder.filePath("skimage.raw");
    std::string const script = R"(
import sys, numpy as np, skimage.measure
shape = tuple(int(v) for v in sys.argv[3:6])
labels = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(shape).astype(np.int16)
components = skimage.measure.label(labels, connectivity=1, background=-1)
assert components.max() < 256
components.astype(np.uint8).tofile(sys.argv[2])
)";
    for (auto const& [size, seed] : {std::pair{Eigen::Vector3i(24, 20, 8), 1u}, std::pair{Eigen::Vector3i(37, 29, 1), 2u},
                                     std::pair{Eigen::Vector3i(16, 16, 16), 3u}})
    {
        Values const labels = blockyLabels(size, seed);
        QFile input(inputPath);
        ASSERT_TRUE(input.open(QIODevice::WriteOnly));
        input.write(reinterpret_cast<char const*>(labels.data()), qint64(labels.size()));
        input.close();
        TestSupport::ProcessResult const python = TestSupport::runPython(
            script, {inputPath, outputPath, QString::number(size.z()), QString::number(size.y()), QString::number(size.x())});
        ASSERT_EQ(python.exitCode, 0) << python.output;
        QFile output(outputPath);
        ASSERT_TRUE(output.open(QIODevice::ReadOnly));
        QByteArray const reference = output.readAll();
        ASSERT_EQ(std::size_t(reference.size()), labels.size());

        auto const image = frame<std::uint8_t>(size, labels);
        auto components = frame<std::uint8_t>(size);
        int const kept = compute(*image, *components, std::equal_to<std::uint8_t>(), 1, -1);
        Values const ours = values<std::uint8_t>(*components);
        // One to one: each of our numbers meets exactly one of theirs and the other way round.
        std::map<int, int> oursToTheirs, theirsToOurs;
        for (std::size_t i = 0; i < ours.size(); ++i)
        {
            int const theirs = std::uint8_t(reference[int(i)]);
            ASSERT_NE(ours[i], 0) << "voxel " << i;
            EXPECT_EQ(oursToTheirs.emplace(ours[i], theirs).first->second, theirs) << "voxel " << i;
            EXPECT_EQ(theirsToOurs.emplace(theirs, ours[i]).first->second, ours[i]) << "voxel " << i;
        }
        EXPECT_EQ(int(oursToTheirs.size()), kept);
        EXPECT_GT(kept, 30) << "seed " << seed;

        std::vector<int> sizes(std::size_t(kept + 1), 0);
        for (std::uint8_t number : ours)
            ++sizes[number];
        EXPECT_TRUE(std::is_sorted(sizes.begin() + 1, sizes.end(), std::greater<int>())) << "seed " << seed;
    }
}

TEST(ConnectedComponentLabelling, GivesTheSameComponentsSizesAndNumbersAsThePlainLabelling)
{
    std::mt19937 random(11);
    auto const filled = [&random](Eigen::Vector3i const& size, auto valueAt, int noisePercent) {
        std::uniform_int_distribution<int> percent(0, 99), value(0, 5);
        Values image;
        for (int z = 0; z < size.z(); ++z)
            for (int y = 0; y < size.y(); ++y)
                for (int x = 0; x < size.x(); ++x)
                    image.push_back(percent(random) < noisePercent ? std::uint8_t(value(random)) : std::uint8_t(valueAt(x, y, z)));
        return image;
    };
    auto const nestedBoxes = [](int x, int y, int z) {
        int label = 0;
        for (int l = 1; l <= 4; ++l)
            if (std::abs(x - 48) < 48 - 9 * l && std::abs(y - 30) < 30 - 6 * l && std::abs(z - 22) < 22 - 4 * l)
                label = l;
        return label;
    };
    // Equal-sized blocks: every region ties with many others and the union order decides their numbers.
    auto const blocks = [](int x, int y, int z) { return (x / 3 + y / 3 + z / 3) % 3; };
    // Staircases of one voxel width: touching only at edges, they fall apart under face connectivity.
    auto const diagonals = [](int x, int y, int z) { return (x + y + z) % 4 == 0 ? 1 : 0; };
    auto const rowStripes = [](int, int y, int) { return y % 2 + 1; };
    auto const tiles = [](int x, int y, int) { return (x / 50 + y / 40) % 3; };

    std::array<std::uint8_t, 256> plainClasses{}, lockedClasses{};
    for (int v = 0; v < 256; ++v)
        plainClasses[std::size_t(v)] = lockedClasses[std::size_t(v)] = std::uint8_t(v);
    lockedClasses[3] = 0;    // a locked value joins the background

    struct Case
    {
        char const* name;
        Eigen::Vector3i size;
        Values image;
        int minimumSize, maximumCount;
        std::array<std::uint8_t, 256> const* classes;
    };
    // The large frames are labelled in parallel slabs whose borders fall inside slices and between them.
    Case const cases[] = {
        {"nested labels with noise", {97, 61, 45}, filled({97, 61, 45}, nestedBoxes, 2), 1, 251, &plainClasses},
        {"nested labels with noise, no limit, minimum size", {97, 61, 45}, filled({97, 61, 45}, nestedBoxes, 5), 2, -1, &plainClasses},
        {"locked value joins the background", {97, 61, 45}, filled({97, 61, 45}, nestedBoxes, 3), 1, 251, &lockedClasses},
        {"equal-sized blocks", {66, 60, 69}, filled({66, 60, 69}, blocks, 0), 1, -1, &plainClasses},
        {"equal-sized blocks with noise, few kept", {66, 60, 69}, filled({66, 60, 69}, blocks, 1), 1, 7, &plainClasses},
        {"diagonal staircases", {70, 64, 60}, filled({70, 64, 60}, diagonals, 0), 1, 251, &plainClasses},
        {"one large slice of tiles", {701, 401, 1}, filled({701, 401, 1}, tiles, 1), 1, 251, &plainClasses},
        {"row stripes across slabs", {64, 90, 50}, filled({64, 90, 50}, rowStripes, 0), 1, 251, &plainClasses},
        // Two regions of 7 voxels: the hook's first voxel comes first, but its root (the long run's start) comes after
        // the bar's, so the bar is numbered first.
        {"root other than the first voxel", {20, 2, 1}, {0, 0, 0, 0, 0, 1, 0, 0, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0,
                                                          1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, 251, &plainClasses},
        {"small volume with noise", {13, 9, 7}, filled({13, 9, 7}, blocks, 20), 1, 251, &plainClasses},
        {"one column", {1, 1, 40}, filled({1, 1, 40}, diagonals, 30), 1, 251, &plainClasses},
        {"all one label", {40, 30, 20}, Values(40 * 30 * 20, 2), 1, 251, &plainClasses},
        {"nothing kept", {20, 20, 20}, filled({20, 20, 20}, blocks, 100), 1000, 251, &plainClasses},
        {"empty", {0, 0, 0}, {}, 1, 251, &plainClasses},
    };
    for (Case const& c : cases)
    {
        auto const [expectedKept, expected] = plainLabelling(c.size, c.image, *c.classes, c.minimumSize, c.maximumCount);
        auto components = frame<std::uint8_t>(c.size);
        std::array<std::uint8_t, 256> const& classes = *c.classes;
        int const kept = compute(*frame<std::uint8_t>(c.size, c.image), *components,
                                 [&classes](std::uint8_t a, std::uint8_t b) { return classes[a] == classes[b]; }, c.minimumSize, c.maximumCount);
        EXPECT_EQ(kept, expectedKept) << c.name;
        EXPECT_TRUE(values<std::uint8_t>(*components) == expected) << c.name;
    }
}

TEST(ConnectedComponentAnalysis, KeepsTheBackgroundAsComponentZeroInEveryCase)
{
    struct Case
    {
        char const* name;
        Eigen::Vector3i size;
        Values image;
        int minimumSize, maximumCount;
        std::set<std::uint8_t> locked;
        int count;
        Values components;
    };
    // clang-format off
    Case const cases[] = {
        {"one value 0 throughout", {3, 2, 1}, {0, 0, 0, 0, 0, 0}, 1, 251, {}, 1, {0, 0, 0, 0, 0, 0}},
        // Without background the region still gets its own number; 0 stays reserved and empty.
        {"one value 5 throughout", {3, 2, 1}, {5, 5, 5, 5, 5, 5}, 1, 251, {}, 2, {1, 1, 1, 1, 1, 1}},
        {"two touching values", {4, 1, 1}, {0, 3, 3, 4}, 1, 251, {}, 3, {0, 1, 1, 2}},
        {"same value across a corner only", {3, 3, 1}, {3, 0, 0,
                                                        0, 3, 0,
                                                        0, 0, 0}, 1, 251, {}, 3, {1, 0, 0,
                                                                                  0, 2, 0,
                                                                                  0, 0, 0}},
        {"same value across faces in depth", {1, 1, 3}, {3, 3, 0}, 1, 251, {}, 2, {1, 1, 0}},
        // Three largest: the background region is one of the four largest regions kept.
        {"keep three largest", {9, 1, 1}, {0, 0, 0, 1, 1, 2, 2, 3, 4}, 1, 4, {}, 4, {0, 0, 0, 1, 1, 2, 2, 3, 0}},
        // The background region is not the largest: it becomes 0, the largest keeps 1, specks join the background.
        {"small background, dropped specks", {8, 1, 1}, {2, 2, 2, 2, 0, 0, 5, 7}, 2, 251, {}, 2, {1, 1, 1, 1, 0, 0, 0, 0}},
        // The background was dropped with the specks: a kept region still never takes number 0.
        {"background below the minimum size", {6, 1, 1}, {2, 2, 2, 0, 3, 3}, 2, 251, {}, 3, {1, 1, 1, 0, 2, 2}},
        // Without background, keeping the 2 largest keeps two regions beside the empty background.
        {"limit without background", {6, 1, 1}, {2, 2, 2, 3, 3, 4}, 1, 3, {}, 3, {1, 1, 1, 2, 2, 0}},
        // Voxels of a locked label join the background for connectivity and share one reserved component.
        {"locked label in two places", {6, 1, 1}, {0, 9, 0, 3, 3, 9}, 1, 251, {9}, 3, {0, 2, 0, 1, 1, 2}},
        {"locked label splits nothing", {5, 1, 1}, {3, 3, 9, 3, 3}, 1, 251, {9}, 4, {1, 1, 3, 2, 2}},
        {"nothing of the minimum size", {3, 1, 1}, {1, 2, 3}, 2, 251, {}, 0, {0, 0, 0}},
    };
    // clang-format on
    for (Case const& c : cases)
    {
        AnalysisResult const result = analysed(c.size, c.image, c.minimumSize, c.maximumCount, c.locked);
        EXPECT_EQ(result.count, c.count) << c.name;
        EXPECT_EQ(values<std::uint8_t>(*result.components), c.components) << c.name;
        EXPECT_EQ(result.droppedForRoom, 0) << c.name;
        if (!c.locked.empty())
        {
            EXPECT_EQ(result.lockedAssignments, (ComponentAssignments{{std::uint8_t(c.count - 1), 109}})) << c.name;
        }
    }
}

TEST(ConnectedComponentAnalysis, DropsTheSmallestRegionsWhenNumbersRunOutAndSaysHowMany)
{
    // Regions of sizes from `largest` down along the first row, apart by single background voxels that the second
    // row joins into one background region.
    auto const regions = [](int count, int largest, std::set<std::uint8_t> const& lockedValues) {
        Values row;
        for (int k = 0; k < count; ++k)
        {
            row.insert(row.end(), std::size_t(largest - k), std::uint8_t(1 + k % 200));
            row.push_back(0);
        }
        row.insert(row.end(), lockedValues.begin(), lockedValues.end());
        Values image = row;
        image.resize(2 * row.size(), 0);
        return std::make_pair(Eigen::Vector3i(int(row.size()), 2, 1), image);
    };
    auto const [size, image] = regions(300, 301, {});
    AnalysisResult const unlimited = analysed(size, image);
    EXPECT_EQ(unlimited.count, 251);    // the background and the 250 largest regions
    EXPECT_EQ(unlimited.droppedForRoom, 50);
    Values const components = values<std::uint8_t>(*unlimited.components);
    EXPECT_EQ(components[0], 1);
    EXPECT_EQ(components[std::size_t(size.x() - 2)], 0);
    EXPECT_EQ(analysed(size, image, 1, 11).droppedForRoom, 0) << "the user's own limit is not reported";

    // 250 regions and 8 locked labels present: the 3 smallest regions give way to the 8 reserved components.
    std::set<std::uint8_t> const locked{240, 241, 242, 243, 244, 245, 246, 247};
    auto const [lockedSize, withLocks] = regions(250, 300, locked);
    AnalysisResult const reserved = analysed(lockedSize, withLocks, 1, 251, locked);
    EXPECT_EQ(reserved.count, 256);
    EXPECT_EQ(reserved.droppedForRoom, 3);
    ASSERT_EQ(reserved.lockedAssignments.size(), 8u);
    EXPECT_EQ(reserved.lockedAssignments.begin()->first, 248);
    EXPECT_EQ(reserved.lockedAssignments.rbegin()->second, std::uint8_t(247 + 100));

    // A locked label without voxels closes up: no locked entry falls on the background.
    auto const [gapSize, withGap] = regions(250, 300, {240, 241, 242, 243, 244, 245, 246});
    AnalysisResult const gap = analysed(gapSize, withGap, 1, 251, locked);
    EXPECT_EQ(gap.count, 255);
    EXPECT_EQ(gap.lockedAssignments.size(), 7u);
    EXPECT_EQ(gap.lockedAssignments.count(0), 0u);
}

TEST(ComponentRenumbering, MergesMappedNumbersClosesGapsAndKeepsZero)
{
    auto image = frame<std::uint8_t>({5, 1, 1}, {0, 2, 5, 9, 9});
    MappingResult const merged = mapAndCompactComponents(*image, {{5, 2}});
    EXPECT_EQ(values<std::uint8_t>(*image), (Values{0, 1, 1, 2, 2}));
    EXPECT_EQ(merged.count(), 3);
    EXPECT_EQ(merged.renumbering[9], 2);

    // Without voxels of 0 the lowest number still does not become the background.
    auto noBackground = frame<std::uint8_t>({3, 1, 1}, {4, 6, 6});
    EXPECT_EQ(mapAndCompactComponents(*noBackground, {}).count(), 3);
    EXPECT_EQ(values<std::uint8_t>(*noBackground), (Values{1, 2, 2}));

    auto wrongSize = frame<std::uint8_t>({2, 1, 1});
    EXPECT_THROW(compute(*frame<std::uint8_t>({3, 1, 1}), *wrongSize, std::equal_to<std::uint8_t>(), 1, -1), std::invalid_argument);
}

TEST(ComponentCut, GivesTheEnclosedPartOfEachTouchedComponentANumberOfItsOwn)
{
    struct Case
    {
        char const* name;
        Values components, mask;
        int count;
        ComponentAssignments assignments, locked;
        Values after;
        int countAfter;
        ComponentAssignments assignmentsAfter, lockedAfter;
    };
    // clang-format off
    Case const cases[] = {
        // Components 1 and 2 are cut, each enclosed part gets its own number; the untouched 3 keeps its label.
        {"two cut", {0, 1, 1, 2, 2, 3}, {0, 0, 1, 1, 0, 0}, 4, {{1, 5}, {2, 6}, {3, 7}}, {},
         {0, 1, 4, 5, 2, 3}, 6, {{3, 7}}, {}},
        // A component enclosed whole moves to a new number; the emptied one closes up, the others follow.
        {"whole component", {0, 1, 2, 2, 3}, {0, 1, 0, 0, 0}, 4, {{1, 5}, {2, 6}, {3, 7}}, {},
         {0, 3, 1, 1, 2}, 4, {{1, 6}, {2, 7}}, {}},
        // The background and locked components are never cut; a locked one follows the renumbering.
        {"background and locked", {0, 1, 2, 3}, {1, 1, 1, 0}, 4, {{2, 1}}, {{2, 1}},
         {0, 3, 1, 2}, 4, {{1, 1}}, {{1, 1}}},
    };
    // clang-format on
    for (Case const& c : cases)
    {
        Eigen::Vector3i const size(int(c.components.size()), 1, 1);
        auto components = frame<std::uint8_t>(size, c.components);
        ComponentAssignments assignments = c.assignments, locked = c.locked;
        CutResult const cut = cutByMask(*components, *frame<std::uint8_t>(size, c.mask), c.count, assignments, locked);
        EXPECT_TRUE(cut.refusal.empty()) << c.name;
        EXPECT_EQ(values<std::uint8_t>(*components), c.after) << c.name;
        EXPECT_EQ(cut.count, c.countAfter) << c.name;
        EXPECT_EQ(assignments, c.assignmentsAfter) << c.name;
        EXPECT_EQ(locked, c.lockedAfter) << c.name;
    }

    // 255 components and two cut: the new numbers would not fit, so nothing changes.
    Values many;
    for (int number = 0; number < 255; ++number)
        many.push_back(std::uint8_t(number));
    Values mask(many.size(), 0);
    mask[1] = mask[2] = 1;
    many[1] = many[2] = 1;
    many[3] = 2;
    mask[3] = 1;
    auto components = frame<std::uint8_t>({int(many.size()), 1, 1}, many);
    ComponentAssignments none, noLocks;
    CutResult const refused = cutByMask(*components, *frame<std::uint8_t>({int(many.size()), 1, 1}, mask), 255, none, noLocks);
    EXPECT_FALSE(refused.refusal.empty());
    EXPECT_EQ(refused.count, 255);
    EXPECT_EQ(values<std::uint8_t>(*components), many);
    CutResult const misfit = cutByMask(*components, *frame<std::uint8_t>({3, 1, 1}), 255, none, noLocks);
    EXPECT_FALSE(misfit.refusal.empty());
}

TEST(ComponentPlaneSplit, GivesTheNegativePartOfEachComponentOnBothSidesANumberOfItsOwn)
{
    // A row of 8 voxels cut between x = 3 and x = 4: 1 lies on both sides, 2 wholly on the negative side, locked 3
    // on both sides.
    VoxelPlane const plane{-3.5, {1, 0, 0}};
    auto components = frame<std::uint8_t>({8, 2, 1}, {1, 1, 1, 1, 1, 1, 1, 1, //
                                                      2, 2, 0, 3, 3, 3, 0, 0});
    PlaneSplit const split = splitAlongPlane(*components, plane, {3});
    EXPECT_FALSE(split.incomplete);
    EXPECT_EQ(split.count, 5);
    EXPECT_EQ(values<std::uint8_t>(*components), (Values{4, 4, 4, 4, 1, 1, 1, 1, 2, 2, 0, 3, 3, 3, 0, 0}));

    // The plane along y on a 2 x 255 image: 255 components on both sides, and no number left for a part.
    Values many;
    for (int number = 1; number <= 255; ++number)
        many.insert(many.end(), 2, std::uint8_t(number));
    auto full = frame<std::uint8_t>({2, 255, 1}, many);
    PlaneSplit const crowded = splitAlongPlane(*full, {-0.5, {1, 0, 0}}, {});
    EXPECT_TRUE(crowded.incomplete);
    EXPECT_EQ(crowded.count, 256);
    EXPECT_EQ(values<std::uint8_t>(*full), many);
}

TEST(ComponentsFromLabels, NumbersTheLabelsInValueOrderAndBindsTheLockedOnesToTheirLabels)
{
    // Labels Background (0), Liver (2), Spleen (5) and Artery (7, no voxels); Spleen and Artery locked.
    auto labels = frame<std::uint8_t>({6, 1, 1}, {0, 2, 2, 5, 5, 0});
    std::array<bool, componentNumberCount> locked{};
    locked[5] = locked[7] = true;
    LabelComponents const components = componentsFromLabels(*labels, {0, 2, 5, 7}, locked);
    EXPECT_EQ(values<std::uint8_t>(*labels), (Values{0, 1, 1, 2, 2, 0}));
    EXPECT_EQ(components.count, 3);
    EXPECT_EQ(components.lockedAssignments, (ComponentAssignments{{2, 2}}));

    // A locked background keeps component 0, voxels or not.
    auto unlabelled = frame<std::uint8_t>({2, 1, 1}, {3, 3});
    locked = {};
    locked[0] = true;
    LabelComponents const background = componentsFromLabels(*unlabelled, {0, 3}, locked);
    EXPECT_EQ(background.count, 2);
    EXPECT_EQ(background.lockedAssignments, (ComponentAssignments{{0, 0}}));
}
