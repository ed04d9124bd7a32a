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
#include <numeric>
#include <random>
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

TEST(MarkerFlood, AFloodAfterNewMarkersEqualsAFreshOne)
{
    // Rounds of strokes over one kept flood: new markers on undecided voxels (the flood resumes), one round aborted
    // on the way (the next starts anew), one with a marker erased (starts anew) and one with nothing changed.
    FloodCase const cases[] = {
        {"volume, continuous values", {24, 22, 20}, 0, 0.001, false},
        {"volume, six levels", {12, 11, 9}, 6, 0.003, false},
        {"slice, continuous values", {30, 25, 1}, 0, 0.005, false},
    };
    enum class Round
    {
        NewMarkers,
        Aborted,
        MarkerErased,
        Unchanged
    };
    Round const rounds[] = {Round::NewMarkers, Round::NewMarkers, Round::Aborted, Round::NewMarkers, Round::MarkerErased,
                            Round::NewMarkers, Round::Unchanged, Round::NewMarkers};
    std::mt19937 random(56);
    for (FloodCase const& c : cases)
    {
        int resumed = 0;
        for (int trial = 0; trial < 4; ++trial)
        {
            SCOPED_TRACE(testing::Message() << c.name << ", trial " << trial);
            std::vector<float> const values = randomRelief(c, random);
            auto const relief = std::make_shared<FloodRelief const>(values.data(), c.dims);
            std::vector<std::uint8_t> markers = randomMarkers(c, values.size(), random);
            markers[0] = 1;
            markers.back() = 2;
            MarkerFlood kept(relief);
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
                ASSERT_EQ(*again, floodFromMarkers(*relief, markers, abort).value());
                resumed += round == Round::NewMarkers && kept.lastStartLevel() > 0;
                if (std::exchange(aborted, false) || round == Round::MarkerErased)
                {
                    EXPECT_EQ(kept.lastStartLevel(), 0);
                }
                else if (round == Round::Unchanged)
                {
                    EXPECT_EQ(kept.lastStartLevel(), FloodRelief::levels);
                }
            }
        }
        EXPECT_GT(resumed, 0) << c.name;
    }
}

TEST(MarkerFlood, AnAbortDuringTheFloodReturnsNothing)
{
    std::array<int, 3> const dims{40, 40, 40};
    std::vector<float> const relief(40 * 40 * 40, 1.f);
    std::vector<std::uint8_t> markers(relief.size(), 0);
    markers[0] = 1;
    markers.back() = 2;
    std::atomic<bool> abort{false};
    std::size_t reported = 0;
    auto const flooded = floodFromMarkers(FloodRelief(relief.data(), dims), markers, abort, [&](std::size_t done, std::size_t total) {
        EXPECT_EQ(total, relief.size());
        reported = done;
        abort = true;
    });
    EXPECT_FALSE(flooded.has_value());
    EXPECT_GT(reported, 0u);
    EXPECT_LT(reported, relief.size());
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
