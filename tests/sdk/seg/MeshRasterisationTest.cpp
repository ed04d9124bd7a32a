#include "sdk/seg/MeshRasterisation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace Ombrelix {
namespace {

std::vector<std::array<std::uint32_t, 3>> const tetrahedronFaces{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

std::vector<std::array<double, 3>> tetrahedron(double corner, double edge)
{
    return {{corner, corner, corner}, {corner + edge, corner, corner}, {corner, corner + edge, corner}, {corner, corner, corner + edge}};
}

// A surface inside the grid around no voxel centre gives `outside` everywhere, whatever memory the rasteriser was
// handed (here, most likely that of the previous, well-filled raster of the same size).
TEST(MeshRasterisation, aSurfaceAroundNoVoxelCentreGivesOutsideEverywhere)
{
    WorldGrid grid;
    grid.dimensions = {24, 24, 24};
    std::size_t const count = 24 * 24 * 24;
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        std::vector<std::uint8_t> filled(count, 9);
        Seg::rasteriseSurface(tetrahedron(1.0, 30.0), tetrahedronFaces, grid, 1, 0, filled.data());
        EXPECT_GT(std::count(filled.begin(), filled.end(), 1), 500);
        EXPECT_EQ(std::count(filled.begin(), filled.end(), 1) + std::count(filled.begin(), filled.end(), 0), std::ptrdiff_t(count));

        std::vector<std::uint8_t> sliver(count, 9);
        Seg::rasteriseSurface(tetrahedron(10.1, 0.3), tetrahedronFaces, grid, 1, 0, sliver.data());
        EXPECT_EQ(std::count(sliver.begin(), sliver.end(), 0), std::ptrdiff_t(count));
    }
}

}    // namespace
}    // namespace Ombrelix
