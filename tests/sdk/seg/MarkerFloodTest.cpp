// Our flood against ITK's morphological watershed from markers on the same relief and markers. Compiled alone: ITK's
// bundled Eigen cannot meet ours in one translation unit.
#include "sdk/seg/MarkerFlood.h"
#include "sdk/seg/SeededWatershed.h"

#include <gtest/gtest.h>

#include <itkImage.h>
#include <itkImportImageFilter.h>
#include <itkMorphologicalWatershedFromMarkersImageFilter.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <queue>
#include <random>
#include <set>
#include <utility>

namespace Ombrelix::Seg {
namespace {

template <class Pixel, unsigned D>
typename itk::Image<Pixel, D>::Pointer importForItk(std::vector<Pixel> const& voxels, std::array<int, 3> const& dims)
{
    auto import = itk::ImportImageFilter<Pixel, D>::New();
    typename itk::ImportImageFilter<Pixel, D>::SizeType size;
    for (unsigned axis = 0; axis < D; ++axis)
        size[axis] = itk::SizeValueType(dims[axis]);
    import->SetRegion(typename itk::ImportImageFilter<Pixel, D>::RegionType(size));
    import->SetImportPointer(const_cast<Pixel*>(voxels.data()), voxels.size(), false);
    import->Update();
    return import->GetOutput();
}

template <unsigned D>
std::vector<std::uint8_t> itkFlood(std::vector<float> const& relief, std::vector<std::uint8_t> const& markers, std::array<int, 3> const& dims)
{
    auto watershed = itk::MorphologicalWatershedFromMarkersImageFilter<itk::Image<float, D>, itk::Image<std::uint8_t, D>>::New();
    watershed->SetInput(importForItk<float, D>(relief, dims));
    watershed->SetMarkerImage(importForItk<std::uint8_t, D>(markers, dims));
    watershed->SetFullyConnected(true);
    watershed->SetMarkWatershedLine(false);
    watershed->Update();
    std::uint8_t const* flooded = watershed->GetOutput()->GetBufferPointer();
    return {flooded, flooded + markers.size()};
}

struct FloodCase
{
    char const* name;
    std::array<int, 3> dims;
    /// Values drawn from this many levels (ties everywhere when few); 0 draws continuous values.
    int levels;
    /// Share of voxels that are markers.
    double markerShare;
    /// Values below zero too, and zeros of both signs.
    bool signedValues;
};

std::vector<float> randomRelief(FloodCase const& c, std::mt19937& random)
{
    std::vector<float> relief(std::size_t(c.dims[0]) * std::size_t(c.dims[1]) * std::size_t(c.dims[2]));
    std::uniform_real_distribution<float> continuous(c.signedValues ? -1.f : 0.f, 1.f);
    std::uniform_int_distribution<int> level(0, std::max(0, c.levels - 1));
    for (float& value : relief)
    {
        value = c.levels > 0 ? float(level(random)) : continuous(random);
        if (c.signedValues && c.levels > 0)
        {
            value -= float(c.levels / 2);
            if (value == 0 && random() % 2)
                value = -0.0f;
        }
    }
    return relief;
}

/// Calls `visit` with each fully connected neighbour of voxel `i` (x fastest) inside `dims`.
template <class Visit>
void forEachNeighbour(std::array<int, 3> const& dims, std::size_t i, Visit&& visit)
{
    int const x = int(i % std::size_t(dims[0])), y = int(i / std::size_t(dims[0]) % std::size_t(dims[1])),
              z = int(i / std::size_t(dims[0]) / std::size_t(dims[1]));
    for (int dz = -1; dz <= 1; ++dz)
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
            {
                int const nx = x + dx, ny = y + dy, nz = z + dz;
                if ((dx != 0 || dy != 0 || dz != 0) && nx >= 0 && ny >= 0 && nz >= 0 && nx < dims[0] && ny < dims[1] && nz < dims[2])
                    visit(std::size_t(nx) + std::size_t(dims[0]) * (std::size_t(ny) + std::size_t(dims[1]) * std::size_t(nz)));
            }
}

std::vector<std::uint8_t> randomMarkers(FloodCase const& c, std::size_t count, std::mt19937& random)
{
    std::vector<std::uint8_t> markers(count, 0);
    std::uniform_real_distribution<double> share(0, 1);
    std::uint8_t const values[] = {1, 2, 3, 253, 254, 255};
    for (std::uint8_t& marker : markers)
        if (share(random) < c.markerShare)
            marker = values[random() % std::size(values)];
    return markers;
}

/// The relief's level of every voxel, x fastest.
std::vector<float> levelsOf(FloodRelief const& relief)
{
    std::vector<float> levels;
    auto const [width, rows, slices] = relief.dimensions();
    for (int z = 0; z < slices; ++z)
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < width; ++x)
                levels.push_back(float(relief.level(relief.framedIndex(x, y, z))));
    return levels;
}

/// A lower value never has a higher level, and the lowest and highest values take the first and last level.
void expectOrderKept(std::vector<float> const& values, std::vector<float> const& levels)
{
    std::vector<std::size_t> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return values[a] < values[b]; });
    for (std::size_t i = 1; i < order.size(); ++i)
        ASSERT_LE(levels[order[i - 1]], levels[order[i]]) << values[order[i - 1]] << " " << values[order[i]];
    if (values[order.front()] < values[order.back()])
    {
        EXPECT_EQ(levels[order.front()], 0);
        EXPECT_EQ(levels[order.back()], FloodRelief::levels - 1);
    }
}

TEST(MarkerFlood, EqualsItksMorphologicalWatershedFromMarkersOnTheLevels)
{
    FloodCase const cases[] = {
        {"slice, continuous values", {13, 9, 1}, 0, 0.05, false},
        {"slice, three levels", {16, 11, 1}, 3, 0.04, false},
        {"slice, one level", {10, 10, 1}, 1, 0.03, false},
        {"slice, one row", {25, 1, 1}, 4, 0.1, false},
        {"volume, continuous values", {9, 8, 7}, 0, 0.02, false},
        {"volume, four levels", {11, 7, 6}, 4, 0.01, false},
        {"volume, two levels, dense markers", {6, 6, 6}, 2, 0.3, false},
        {"volume, signed values and zeros", {8, 9, 5}, 5, 0.02, true},
        {"volume, one column", {1, 1, 30}, 3, 0.1, false},
        {"volume of two slices", {7, 8, 2}, 3, 0.03, false},
        {"volume with rows longer than a word of bits", {70, 5, 4}, 2, 0.01, false},
        {"no markers", {6, 5, 4}, 3, 0.0, false},
    };
    std::mt19937 random(20261213);
    for (FloodCase const& c : cases)
        for (int trial = 0; trial < 20; ++trial)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", trial " << trial);
            std::vector<float> const relief = randomRelief(c, random);
            std::vector<std::uint8_t> const markers = randomMarkers(c, relief.size(), random);
            FloodRelief const quantised(relief.data(), c.dims);
            std::vector<float> const levels = levelsOf(quantised);
            expectOrderKept(relief, levels);
            std::atomic<bool> abort{false};
            std::optional<std::vector<std::uint8_t>> const ours = floodFromMarkers(quantised, markers, abort);
            ASSERT_TRUE(ours.has_value());
            // A few levels keep their steps apart after quantisation, so ITK sees the values themselves; continuous
            // values may share a level, and ITK sees the levels.
            std::vector<float> const& itkRelief = c.levels > 0 ? relief : levels;
            ASSERT_EQ(*ours, c.dims[2] > 1 ? itkFlood<3>(itkRelief, markers, c.dims) : itkFlood<2>(itkRelief, markers, c.dims));
        }
}

/// For each marker value, the lowest pass over which its markers reach each voxel: the highest level on the way, the
/// marker's own included, through voxels that are no markers.
std::map<std::uint8_t, std::vector<int>> lowestPasses(FloodRelief const& relief, std::vector<std::uint8_t> const& markers)
{
    std::vector<float> const levels = levelsOf(relief);
    auto const levelOf = [&](std::size_t i) { return int(levels[i]); };
    std::map<std::uint8_t, std::vector<int>> passes;
    for (std::uint8_t marker : std::set<std::uint8_t>(markers.begin(), markers.end()))
    {
        if (marker == 0)
            continue;
        std::vector<int>& pass = passes[marker];
        pass.assign(markers.size(), std::numeric_limits<int>::max());
        using Entry = std::pair<int, std::size_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue;
        for (std::size_t i = 0; i < markers.size(); ++i)
            if (markers[i] == marker)
                queue.push({pass[i] = levelOf(i), i});
        while (!queue.empty())
        {
            auto const [reached, i] = queue.top();
            queue.pop();
            if (reached > pass[i])
                continue;
            forEachNeighbour(relief.dimensions(), i, [&](std::size_t n) {
                int const through = std::max(reached, levelOf(n));
                if (markers[n] == 0 && through < pass[n])
                    queue.push({pass[n] = through, n});
            });
        }
    }
    return passes;
}

/// Every voxel has a label whose markers reach it over the lowest pass of any marker's, and every voxel of a label is
/// joined to one of its markers through voxels of that label.
void expectAWatershedOfTheMarkers(std::vector<std::uint8_t> const& flooded, std::vector<std::uint8_t> const& markers,
                                  std::map<std::uint8_t, std::vector<int>> const& passes, std::array<int, 3> const& dims)
{
    for (std::size_t i = 0; i < flooded.size(); ++i)
    {
        if (passes.empty())
            break;
        int lowest = std::numeric_limits<int>::max();
        for (auto const& [marker, pass] : passes)
            lowest = std::min(lowest, pass[i]);
        ASSERT_TRUE(passes.count(flooded[i])) << i;
        ASSERT_EQ(passes.at(flooded[i])[i], lowest) << i;
    }
    std::vector<bool> joined(flooded.size(), false);
    std::vector<std::size_t> front;
    for (std::size_t i = 0; i < markers.size(); ++i)
        if (markers[i] != 0)
        {
            joined[i] = true;
            front.push_back(i);
        }
    while (!front.empty())
    {
        std::size_t const i = front.back();
        front.pop_back();
        forEachNeighbour(dims, i, [&](std::size_t n) {
            if (!joined[n] && flooded[n] == flooded[i])
            {
                joined[n] = true;
                front.push_back(n);
            }
        });
    }
    if (!passes.empty())
    {
        EXPECT_EQ(std::count(joined.begin(), joined.end(), false), 0);
    }
}

TEST(MarkerFlood, SlabsOnThreadsOfTheirOwnTakeEveryVoxelAtTheLevelOfOneThread)
{
    // Where two labels reach a voxel at the same level, slabs may choose otherwise than one thread; the choice does
    // not depend on how the threads run.
    FloodCase const cases[] = {
        {"continuous values", {66, 6, 12}, 0, 0.002, false},
        {"three levels", {63, 5, 12}, 3, 0.002, false},
        {"one level", {64, 5, 11}, 1, 0.003, false},
        {"markers on one slice", {70, 6, 15}, 0, 0.0, false},
        {"no markers", {62, 4, 9}, 2, 0.0, false},
    };
    std::mt19937 random(1214);
    for (FloodCase const& c : cases)
        for (int slabs : {2, 3, 5})
        {
            SCOPED_TRACE(testing::Message() << c.name << ", " << slabs << " slabs");
            std::vector<float> const values = randomRelief(c, random);
            auto const relief = std::make_shared<FloodRelief const>(values.data(), c.dims);
            std::vector<std::uint8_t> markers = randomMarkers(c, values.size(), random);
            if (c.markerShare == 0 && c.levels == 0)
            {
                std::size_t const slice = std::size_t(c.dims[0]) * std::size_t(c.dims[1]);
                for (std::size_t i = 0; i < slice; i += 7)
                    markers[slice * std::size_t(c.dims[2] / 2) + i] = std::uint8_t(1 + i % 3);
            }
            std::atomic<bool> abort{false};
            std::optional<std::vector<std::uint8_t>> const inSlabs = MarkerFlood(relief, slabs).flood(markers.data(), MarkerFlood::identity(), abort);
            ASSERT_TRUE(inSlabs.has_value());
            expectAWatershedOfTheMarkers(*inSlabs, markers, lowestPasses(*relief, markers), c.dims);
            EXPECT_EQ(MarkerFlood(relief, slabs).flood(markers.data(), MarkerFlood::identity(), abort), inSlabs);
            if (std::count(markers.begin(), markers.end(), 0) == std::ptrdiff_t(markers.size()))
            {
                EXPECT_EQ(*inSlabs, markers);
            }
        }
}

TEST(MarkerFlood, AFloodAfterNewMarkersDiffersFromAFreshOneOnlyOnTies)
{
    // Rounds of strokes over one kept flood: new markers on undecided voxels (grown over the last result), one round
    // aborted on the way (the next starts anew), one with a marker erased and one with a marker given another label
    // (their regions grown back into, or anew when large) and one with nothing changed. Where two labels reach a voxel
    // over the same pass, the fresh flood and the kept one may choose differently.
    FloodCase const cases[] = {
        {"volume, continuous values", {24, 22, 20}, 0, 0.001, false},
        {"volume, six levels", {12, 11, 9}, 6, 0.003, false},
        {"volume, one level", {10, 9, 8}, 1, 0.004, false},
        {"slice, continuous values", {30, 25, 1}, 0, 0.005, false},
        {"volume wide enough for slabs, continuous values", {64, 5, 10}, 0, 0.002, false},
    };
    enum class Round
    {
        NewMarkers,
        Aborted,
        MarkerErased,
        MarkerRelabelled,
        Unchanged
    };
    Round const rounds[] = {Round::NewMarkers,   Round::NewMarkers, Round::Aborted,          Round::NewMarkers, Round::MarkerErased,
                            Round::NewMarkers,   Round::Unchanged,  Round::MarkerRelabelled, Round::NewMarkers, Round::MarkerErased,
                            Round::MarkerErased, Round::NewMarkers};
    std::mt19937 random(56);
    int grownBack = 0;
    for (FloodCase const& c : cases)
        for (int trial = 0; trial < 4; ++trial)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", trial " << trial);
            std::vector<float> const values = randomRelief(c, random);
            auto const relief = std::make_shared<FloodRelief const>(values.data(), c.dims);
            std::vector<std::uint8_t> markers = randomMarkers(c, values.size(), random);
            markers[0] = 1;
            markers.back() = 2;
            // Floods from the beginning in slabs where the volume is wide enough.
            MarkerFlood kept(relief, 3);
            std::atomic<bool> abort{false};
            ASSERT_TRUE(kept.flood(markers.data(), MarkerFlood::identity(), abort).has_value());
            bool aborted = false;
            for (Round round : rounds)
            {
                std::vector<std::size_t> undecided, marked;
                for (std::size_t i = 0; i < markers.size(); ++i)
                    (markers[i] == 0 ? undecided : marked).push_back(i);
                if (round == Round::MarkerErased)
                    markers[marked[random() % marked.size()]] = 0;
                else if (round == Round::MarkerRelabelled)
                {
                    std::uint8_t& marker = markers[marked[random() % marked.size()]];
                    marker = marker == 1 ? 2 : 1;
                }
                else if (round != Round::Unchanged)
                    for (int k = 1 + int(random() % 3); k > 0; --k)
                        markers[undecided[random() % undecided.size()]] = std::uint8_t(1 + random() % 3);
                if (round == Round::Aborted)
                {
                    // The flood looks at the flag every few thousand voxels: small ones end first.
                    std::atomic<bool> const stop{true};
                    aborted = !kept.flood(markers.data(), MarkerFlood::identity(), stop).has_value();
                    continue;
                }
                std::optional<std::vector<std::uint8_t>> const again = kept.flood(markers.data(), MarkerFlood::identity(), abort);
                ASSERT_TRUE(again.has_value());
                auto const passes = lowestPasses(*relief, markers);
                expectAWatershedOfTheMarkers(*again, markers, passes, c.dims);
                expectAWatershedOfTheMarkers(floodFromMarkers(*relief, markers, abort).value(), markers, passes, c.dims);
                if (std::exchange(aborted, false))
                {
                    EXPECT_EQ(kept.lastCourse(), MarkerFlood::Course::Anew);
                }
                else if (round == Round::MarkerErased || round == Round::MarkerRelabelled)
                {
                    EXPECT_NE(kept.lastCourse(), MarkerFlood::Course::Unchanged);
                    grownBack += kept.lastCourse() == MarkerFlood::Course::Grown;
                }
                else
                {
                    EXPECT_EQ(kept.lastCourse(), round == Round::Unchanged ? MarkerFlood::Course::Unchanged : MarkerFlood::Course::Grown);
                }
            }
        }
    EXPECT_GT(grownBack, 10);
}

TEST(MarkerFlood, AFloodAheadIsGrownFromUnlessItHadNoMarkers)
{
    // New markers would grow from a flood without markers over every voxel, more slowly than a fresh flood.
    FloodCase const c{"volume", {14, 12, 10}, 0, 0.0, false};
    std::mt19937 random(3);
    std::vector<float> const values = randomRelief(c, random);
    auto const relief = std::make_shared<FloodRelief const>(values.data(), c.dims);
    std::vector<std::uint8_t> const none(values.size(), 0);
    std::vector<std::uint8_t> some = none;
    some[5] = 1;
    some[700] = 2;
    std::atomic<bool> abort{false};
    for (bool markersAhead : {false, true})
    {
        SCOPED_TRACE(markersAhead ? "markers ahead" : "no markers ahead");
        MarkerFlood kept(relief);
        ASSERT_TRUE(kept.floodAhead((markersAhead ? some : none).data(), MarkerFlood::identity(), abort));
        std::optional<std::vector<std::uint8_t>> const flooded = kept.flood(some.data(), MarkerFlood::identity(), abort);
        ASSERT_TRUE(flooded.has_value());
        EXPECT_EQ(kept.lastCourse(), markersAhead ? MarkerFlood::Course::Unchanged : MarkerFlood::Course::Anew);
        EXPECT_EQ(*flooded, floodFromMarkers(*relief, some, abort).value());
    }
}

TEST(MarkerFlood, NewMarkersOnAPlateauShareItAsAFreshFloodDoes)
{
    // A flat slice with a marker of 1 at the left edge and of 2 at the right; a stroke of 3 in the middle takes the
    // columns nearest to it, as it would have had it been there from the start.
    std::array<int, 3> const dims{41, 5, 1};
    std::vector<float> const values(41 * 5, 0.f);
    auto const relief = std::make_shared<FloodRelief const>(values.data(), dims);
    std::vector<std::uint8_t> markers(values.size(), 0);
    for (int y = 0; y < 5; ++y)
    {
        markers[std::size_t(y) * 41] = 1;
        markers[std::size_t(y) * 41 + 40] = 2;
    }
    MarkerFlood kept(relief);
    std::atomic<bool> abort{false};
    ASSERT_TRUE(kept.flood(markers.data(), MarkerFlood::identity(), abort).has_value());
    for (int y = 0; y < 5; ++y)
        markers[std::size_t(y) * 41 + 21] = 3;
    std::optional<std::vector<std::uint8_t>> const again = kept.flood(markers.data(), MarkerFlood::identity(), abort);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(kept.lastCourse(), MarkerFlood::Course::Grown);
    EXPECT_EQ(*again, floodFromMarkers(*relief, markers, abort).value());
}

TEST(MarkerFlood, AnAbortDuringTheFloodReturnsNothing)
{
    std::array<int, 3> const dims{64, 32, 40};
    std::vector<float> const values(64 * 32 * 40, 1.f);
    auto const relief = std::make_shared<FloodRelief const>(values.data(), dims);
    std::vector<std::uint8_t> markers(values.size(), 0);
    markers[0] = 1;
    markers.back() = 2;
    for (int slabs : {1, 4})
    {
        SCOPED_TRACE(testing::Message() << slabs << " slabs");
        std::atomic<bool> abort{false};
        std::size_t reported = 0;
        auto const flooded = MarkerFlood(relief, slabs).flood(markers.data(), MarkerFlood::identity(), abort, [&](std::size_t done, std::size_t total) {
            EXPECT_EQ(total, values.size());
            reported = done;
            abort = true;
        });
        EXPECT_FALSE(flooded.has_value());
        EXPECT_GT(reported, 0u);
        EXPECT_LT(reported, values.size());
    }
}

TEST(MarkerFlood, OnAnImagesGradientAgreesWithItkOnTheFloats)
{
    // Two noisy blobs in a volume, a scribble in each and background seeds on two faces. The relief's levels tie
    // gradient values that differ by less than a step, which ITK orders: a voxel may go to another front only there
    // (none does here).
    std::array<int, 3> const dims{40, 36, 24};
    WatershedRegion region;
    region.dimensions = dims;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-8.f, 8.f);
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[0]; ++x)
            {
                double const a = std::hypot(x - 12, y - 18, z - 12), b = std::hypot(x - 28, y - 17, z - 12);
                region.image.push_back(float((a < 8 ? 100 : 0) + (b < 6 ? 70 : 0)) + noise(random));
                region.labels.push_back(a < 2 ? 1 : b < 2 ? 2 : (x == 0 || y == 0) ? backgroundSeedValue : 0);
            }
    std::vector<float> const gradient = watershedGradient(region);
    std::atomic<bool> abort{false};
    std::vector<std::uint8_t> const markers(region.labels.begin(), region.labels.end());
    auto const ours = floodFromMarkers(FloodRelief(gradient.data(), dims), markers, abort);
    ASSERT_TRUE(ours.has_value());
    std::vector<std::uint8_t> const itk = itkFlood<3>(gradient, markers, dims);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < itk.size(); ++i)
        differing += (*ours)[i] != itk[i];
    EXPECT_LE(differing, itk.size() / 1000) << differing;
}

}    // namespace
}    // namespace Ombrelix::Seg
