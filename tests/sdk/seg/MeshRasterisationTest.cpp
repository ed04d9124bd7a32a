#include "sdk/seg/MeshRasterisation.h"

#include "sdk/core/Progress.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/Mesh.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/MeshToLabelMapAlgorithm.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <vector>

namespace Ombrelix {
namespace {

std::vector<std::array<std::uint32_t, 3>> const tetrahedronFaces{{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};

std::vector<Eigen::Vector3d> tetrahedron(double corner, double edge)
{
    return {{corner, corner, corner}, {corner + edge, corner, corner}, {corner, corner + edge, corner}, {corner, corner, corner + edge}};
}

/// Adds the closed box from `low` to `high` to the mesh: eight corners of its own, twelve triangles facing out.
void addBox(Mesh& mesh, Eigen::Vector3d const& low, Eigen::Vector3d const& high)
{
    auto const first = std::uint32_t(mesh.vertices.size());
    for (int corner = 0; corner < 8; ++corner)
        mesh.vertices.emplace_back(corner & 1 ? high.x() : low.x(), corner & 2 ? high.y() : low.y(), corner & 4 ? high.z() : low.z());
    std::array<std::array<std::uint32_t, 4>, 6> const sides{{{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}}};
    for (auto const& side : sides)
    {
        mesh.triangles.push_back({first + side[0], first + side[1], first + side[2]});
        mesh.triangles.push_back({first + side[0], first + side[2], first + side[3]});
    }
}

/// Cancels its task once the task has been asked `updates` times.
class CancelAfterUpdates : public Progress
{
public:
    explicit CancelAfterUpdates(int updates) : m_updates(updates) {}
    int updates() const { return m_seen; }

protected:
    void onTaskAdded(Task*) override {}
    void onTaskUpdated(Task const* task) override
    {
        if (++m_seen >= m_updates)
            const_cast<Task*>(task)->setWasCanceled(true);
    }
    bool onTaskRequestsThreadSafety(Task const*) override { return true; }
    void onTaskRemoved(Task const*) override {}

private:
    int m_updates;
    int m_seen = 0;
};

std::unique_ptr<SharedImageSet> grid(Eigen::Vector3i const& dimensions, int frames = 1)
{
    auto set = std::make_unique<SharedImageSet>();
    for (int frame = 0; frame < frames; ++frame)
        set->add(MemImage::create(ImageDescriptor(PixelType::UByte, dimensions)), Eigen::Matrix4d::Identity());
    return set;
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
        Seg::SurfaceRasteriser(tetrahedron(1.0, 30.0), tetrahedronFaces, grid).rasterise(1, 0, filled.data());
        EXPECT_GT(std::count(filled.begin(), filled.end(), 1), 500);
        EXPECT_EQ(std::count(filled.begin(), filled.end(), 1) + std::count(filled.begin(), filled.end(), 0), std::ptrdiff_t(count));

        std::vector<std::uint8_t> sliver(count, 9);
        Seg::SurfaceRasteriser(tetrahedron(10.1, 0.3), tetrahedronFaces, grid).rasterise(1, 0, sliver.data());
        EXPECT_EQ(std::count(sliver.begin(), sliver.end(), 0), std::ptrdiff_t(count));
    }
}

// Closed boxes that share a face, or touch along an edge, fill every voxel centre within either box; corners and
// edges of the boxes lying exactly on rows of voxel centres let no row through and count no row twice.
TEST(MeshRasterisation, BoxesSharingFacesFillBothVolumes)
{
    struct Case
    {
        char const* name;
        std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> boxes;
    };
    std::vector<Case> const cases{
        {"sharing a face", {{{1.5, 1.5, 1.5}, {5.5, 6.5, 7.5}}, {{5.5, 1.5, 1.5}, {9.5, 6.5, 7.5}}}},
        {"sharing a face, edges on rows", {{{1, 1, 1}, {5, 5, 5}}, {{5, 1, 1}, {9, 5, 5}}}},
        {"stacked along y", {{{1.5, 1.5, 1.5}, {9.5, 4.5, 7.5}}, {{1.5, 4.5, 1.5}, {9.5, 8.5, 7.5}}}},
        {"touching along an edge", {{{1.5, 1.5, 1.5}, {5.5, 4.5, 7.5}}, {{5.5, 4.5, 1.5}, {9.5, 8.5, 7.5}}}},
    };
    Eigen::Vector3i const dimensions(12, 10, 9);
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        Mesh mesh;
        for (auto const& [low, high] : c.boxes)
            addBox(mesh, low, high);
        auto const reference = grid(dimensions);
        MeshToLabelMapAlgorithm convert(&mesh, reference.get());
        convert.compute();
        auto const labels = convert.takeOutput().extractFirstImage();
        ASSERT_TRUE(labels);
        auto const* voxels = static_cast<std::uint8_t const*>(labels->get(0)->mem()->data());
        // The half-open rule of the rows: a centre on the far side of a box along x is inside, on its near side not.
        for (int z = 0; z < dimensions.z(); ++z)
            for (int y = 0; y < dimensions.y(); ++y)
                for (int x = 0; x < dimensions.x(); ++x)
                {
                    bool within = false;
                    for (auto const& [low, high] : c.boxes)
                        within = within || (x > low.x() && x <= high.x() && y >= low.y() && y <= high.y() && z >= low.z() && z <= high.z());
                    bool const onRowEdge = std::any_of(c.boxes.begin(), c.boxes.end(), [&](auto const& box) {
                        return y == box.first.y() || y == box.second.y() || z == box.first.z() || z == box.second.z();
                    });
                    if (!onRowEdge)
                    {
                        ASSERT_EQ(voxels[(z * dimensions.y() + y) * dimensions.x() + x], within ? 1 : 0) << x << " " << y << " " << z;
                    }
                }
    }
}

// The memory that filling a mesh in takes (the mesh, the label map, the rasteriser's rows) is charged against the
// memory allowed before any of it is taken, and the refusal says how much it needs.
TEST(MeshRasterisation, FillingBeyondTheMemoryAllowedIsRefused)
{
    Mesh mesh;
    addBox(mesh, {1.5, 1.5, 1.5}, {60.5, 60.5, 60.5});
    auto const reference = grid({64, 64, 64}, 2);
    Utils::ScopeGuard const restore([] { ImageSizeLimit::setMaximumBytes(0); });
    // Two label maps of 262144 voxels fit; with the mesh and the rows of the rasteriser they do not.
    ImageSizeLimit::setMaximumBytes(2 * 64 * 64 * 64 + 1024);
    MeshToLabelMapAlgorithm convert(&mesh, reference.get());
    convert.compute();
    EXPECT_FALSE(convert.takeOutput().extractFirstImage());
    EXPECT_NE(convert.error().find("filling the mesh of 8 vertices and 12 triangles into a label map of 2 frames takes "), std::string::npos)
        << convert.error();
    EXPECT_NE(convert.error().find("more than the 513 KB allowed (setting \"maximumImageMiB\")"), std::string::npos) << convert.error();

    ImageSizeLimit::setMaximumBytes(16 << 20);
    MeshToLabelMapAlgorithm fits(&mesh, reference.get());
    fits.compute();
    EXPECT_TRUE(fits.takeOutput().extractFirstImage()) << fits.error();
}

// Cancel stops the filling at once, with nothing put out and every byte it took given back.
TEST(MeshRasterisation, CancelStopsFillingAndFreesItsMemory)
{
    Mesh mesh;
    for (int box = 0; box < 100; ++box)
        addBox(mesh, Eigen::Vector3d::Constant(1.5 + box * 0.1), Eigen::Vector3d::Constant(120.5 - box * 0.1));
    auto const reference = grid({128, 128, 128}, 4);
    auto const heapInUse = [] { return mallinfo2().uordblks + mallinfo2().hblkhd; };
    std::size_t const before = heapInUse();
    {
        CancelAfterUpdates progress(2);
        MeshToLabelMapAlgorithm convert(&mesh, reference.get());
        convert.setProgress(&progress);
        convert.compute();
        EXPECT_FALSE(convert.takeOutput().extractFirstImage());
        EXPECT_EQ(convert.error(), "canceled");
        // Stopped within the first frame, asked no further.
        EXPECT_EQ(progress.updates(), 2);
    }
    EXPECT_LE(heapInUse(), before + 4096);
}

}    // namespace
}    // namespace Ombrelix
