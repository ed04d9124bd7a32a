/*
 * Checks that a closed curve drawn in a slice view cuts a cylinder out of a volume, through its
 * full depth along that view's normal. One display serves the three planes in turn: a circle is
 * built from the axes of the view's own slice, and the returned mask is compared with the image's
 * grid, the expected volume and single voxels. Requests that cannot be cut must give a null
 * result.
 */
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/CutVolume.h"
#include "sdk/view/RadiologyDisplay.h"
#include "tests/sdk/seg/SegTestImages.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ombrelix;

namespace {

// Falls back to view 0 when none shows the plane; the depth checks then fail, since that view's
// normal runs along another axis.
ImageView2D& sliceViewShowing(GUI::RadiologyDisplay& display, Slice::AnatomicalPlane plane)
{
    for (int i = 0; i < 3; ++i)
        if (display.sliceView(i).sliceView().glSlice().plane() == plane)
            return display.sliceView(i);
    return display.sliceView(0);
}

}    // namespace

TEST(CutVolume, ExtrudesTheClosedSplineAlongTheViewsNormal)
{
    GUI::RadiologyDisplay display;
    Eigen::Vector3i const size(30, 30, 30);
    auto const image = SegTest::labelSet(size, {}, SegTest::pose(0.0, Eigen::Vector3d::UnitZ(), {-5.0, 2.0, 1.0}));
    Eigen::Vector3d const centre = Eigen::Vector3d(15, 15, 15) + Eigen::Vector3d(-5.0, 2.0, 1.0);
    struct Case
    {
        Slice::AnatomicalPlane plane;
        int depthAxis;
    };
    for (Case const c : {Case{Slice::AnatomicalPlane::Axial, 2}, Case{Slice::AnatomicalPlane::Coronal, 1}, Case{Slice::AnatomicalPlane::Sagittal, 0}})
    {
        ImageView2D& view = sliceViewShowing(display, c.plane);
        Slice const& slice = view.sliceView().glSlice().slice();
        std::vector<Eigen::Vector3d> circle;
        for (int k = 0; k < 12; ++k)
            circle.push_back(centre + 8.0 * (std::cos(k * M_PI / 6) * slice.xAxis() + std::sin(k * M_PI / 6) * slice.yAxis()));
        std::unique_ptr<SharedImageSet> const mask = Seg::cutVolume(*image, view, circle);
        ASSERT_TRUE(mask) << int(c.plane);
        auto const& voxels = *mask->mem(0)->typed<std::uint8_t>();
        EXPECT_EQ(voxels.dimensions(), size);
        EXPECT_EQ(mask->matrix(0), image->matrix(0));
        int insideCount = 0;
        // The sum equals the number of inside voxels only because the mask holds 0 and 1.
        for (std::size_t i = 0; i < voxels.elementCount(); ++i)
            insideCount += voxels[i];
        EXPECT_NEAR(insideCount, M_PI * 64 * 30, 0.05 * M_PI * 64 * 30) << int(c.plane);
        // Depths 0 and 29 are the first and last layers, so a cut that stops short of either end
        // fails.
        for (int depth : {0, 14, 29})
        {
            Eigen::Vector3i at(15, 15, 15);
            at[c.depthAxis] = depth;
            EXPECT_EQ(voxels.getValue(at.x(), at.y(), at.z()), 1) << int(c.plane) << " depth " << depth;
            Eigen::Vector3i outside = at;
            // Index 25 is 10 voxels from the centre at 15, outside the radius of 8.
            outside[(c.depthAxis + 1) % 3] = 25;
            EXPECT_EQ(voxels.getValue(outside.x(), outside.y(), outside.z()), 0) << int(c.plane) << " depth " << depth;
        }
    }
    // Three points are enough for a curve, so it is the volume view that is refused here; below,
    // the slice view is acceptable but two points enclose no area.
    EXPECT_FALSE(Seg::cutVolume(*image, display.volumeView(), {centre, centre + Eigen::Vector3d::UnitX(), centre + Eigen::Vector3d::UnitY()}));
    EXPECT_FALSE(Seg::cutVolume(*image, display.sliceView(0), {centre, centre + Eigen::Vector3d::UnitX()}));
}
