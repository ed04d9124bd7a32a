#include "sdk/image/Geometry.h"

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
