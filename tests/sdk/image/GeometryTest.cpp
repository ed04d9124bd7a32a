#include "sdk/image/Geometry.h"
#include "sdk/image/GridBox.h"
#include "sdk/image/SharedImageSet.h"
#include "tests/support/SkewedGrids.h"

#include <gtest/gtest.h>

using namespace Ombrelix;

TEST(LineSegment, ClosestPointIsTheFootOfThePerpendicularClampedToTheEnds)
{
    Geometry::LineSegment const segment({0, 0, 0}, {10, 0, 0});
    struct Case
    {
        Eigen::Vector3d point, expected;
    };
    for (Case const& c : {Case{{4, 3, -2}, {4, 0, 0}}, Case{{-5, 1, 0}, {0, 0, 0}}, Case{{12, -1, 0}, {10, 0, 0}},
                          Case{{10, 0, 0}, {10, 0, 0}}})
        EXPECT_EQ(segment.closestPoint(c.point), c.expected) << c.point.transpose();
    Geometry::LineSegment const point({1, 2, 3}, {1, 2, 3});
    EXPECT_EQ(point.closestPoint({5, 5, 5}), Eigen::Vector3d(1, 2, 3));
    EXPECT_TRUE(Geometry::LineSegment({0, 0, 0}, {2, 2, 0}).closestPoint({0, 2, 0}).isApprox(Eigen::Vector3d(1, 1, 0)));
}

// A box between two voxels of a grid keeps them as its lowest and highest corner, whichever way the grid lies in the
// world; on a grid along the world's axes it is kept as it always was, by the world's lowest and highest corner.
TEST(GridBox, ABoxKeepsItsCornerVoxelsOnEveryGrid)
{
    auto image = std::make_unique<SharedImageSet>();
    std::vector<TestSupport::NamedGrid> grids = TestSupport::skewedGrids();
    grids.push_back({"world axes", TestSupport::placedAt(Eigen::Matrix3d::Identity(), {-40.0, 10.0, 25.0})});
    Eigen::Vector3d const a(6.0, 1.0, 4.0);
    Eigen::Vector3d const b(2.0, 9.0, 3.0);
    for (TestSupport::NamedGrid const& grid : grids)
    {
        ImageDescriptor descriptor(PixelType::UByte, {10, 12, 8});
        descriptor.setSpacing({0.8, 0.8, 1.0}, true);
        SharedImage const* frame = image->add(MemImage::create(descriptor), grid.matrix);
        Geometry::AlignedBox const box = GridBox::fromPixels(*frame, a, b);
        GridBox::PixelRange const range = GridBox::pixelRange(*frame, box);
        EXPECT_TRUE(range.low.isApprox(a.cwiseMin(b), 1e-9) && range.high.isApprox(a.cwiseMax(b), 1e-9))
            << grid.name << ": " << range.low.transpose() << " to " << range.high.transpose();
        Eigen::Vector3d const worldA = frame->pixelToWorld(a.cwiseMin(b));
        Eigen::Vector3d const worldB = frame->pixelToWorld(a.cwiseMax(b));
        if (GridBox::followsWorldAxes(grid.matrix))
            EXPECT_EQ(box, Geometry::AlignedBox(worldA.cwiseMin(worldB), worldA.cwiseMax(worldB))) << grid.name;
        else
            EXPECT_EQ(box, Geometry::AlignedBox(worldA, worldB)) << grid.name;
        // Given by its other corners, it is kept the same way.
        Geometry::AlignedBox const reversed(frame->pixelToWorld(a), frame->pixelToWorld(b));
        EXPECT_TRUE(GridBox::normalized(*frame, reversed).corner().isApprox(box.corner(), 1e-9)) << grid.name;
        EXPECT_TRUE(GridBox::normalized(*frame, reversed).oppositeCorner().isApprox(box.oppositeCorner(), 1e-9)) << grid.name;
        // The world's box around it holds its eight corners and touches them.
        Geometry::AlignedBox const bounds = GridBox::worldBounds(*frame, box);
        Eigen::Vector3d low = Eigen::Vector3d::Constant(1e9), high = -low;
        for (int corner = 0; corner < 8; ++corner)
        {
            Eigen::Vector3d const pixel((corner & 1) ? a.x() : b.x(), (corner & 2) ? a.y() : b.y(), (corner & 4) ? a.z() : b.z());
            low = low.cwiseMin(frame->pixelToWorld(pixel));
            high = high.cwiseMax(frame->pixelToWorld(pixel));
        }
        EXPECT_TRUE(bounds.min().isApprox(low, 1e-9) && bounds.max().isApprox(high, 1e-9)) << grid.name;
    }
}
