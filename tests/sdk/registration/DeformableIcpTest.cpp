/*
 * Fits a moving point cloud to a fixed one with DeformableIcpAlgorithm, which rewrites the moving
 * cloud in place. One test bends a circle onto an ellipse and checks closeness, point count and
 * order; the other checks that unusable input is refused and changes nothing.
 */
#include "sdk/registration/DeformableIcpAlgorithm.h"
#include "sdk/registration/PointCloud.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ombrelix;

namespace {

// Points follow the outline by increasing angle, and the first is not repeated at the end; the
// order check below builds on this.
std::vector<Eigen::Vector3d> ellipse(Eigen::Vector3d const& centre, double rx, double ry, int count, double phase = 0.0)
{
    std::vector<Eigen::Vector3d> points;
    for (int i = 0; i < count; ++i)
    {
        double const angle = phase + 2.0 * M_PI * i / count;
        points.push_back(centre + Eigen::Vector3d(rx * std::cos(angle), ry * std::sin(angle), 0.0));
    }
    return points;
}

double distanceToCloud(Eigen::Vector3d const& point, std::vector<Eigen::Vector3d> const& cloud)
{
    double nearest = INFINITY;
    for (Eigen::Vector3d const& other : cloud)
        nearest = std::min(nearest, (other - point).norm());
    return nearest;
}

}    // namespace

TEST(DeformableIcpTest, MovingCloudTakesTheFixedShapeKeepingCountAndOrder)
{
    // A small circle, shifted, onto a larger ellipse sampled densely; the moving points start a little rotated.
    PointCloud const fixed(ellipse({40, 30, 0}, 20, 14, 400), 0, 0, "");
    PointCloud moving(ellipse({33, 26, 0}, 11, 11, 100, 0.05), 0, 0, "");
    DeformableIcpAlgorithm icp(fixed, moving);
    icp.estimateOutliers = false;
    icp.compute();
    ASSERT_EQ(icp.status(), Algorithm::Success);
    ASSERT_EQ(moving.size(), 100u);
    double previousAngle = -INFINITY;
    int turns = 0;
    for (Eigen::Vector3d const& point : moving.points())
    {
        // Fixed samples lie at most 20 * 2 pi / 400 = 0.31 apart, so measuring to samples instead
        // of the curve costs at most about 0.16 of the 0.5 allowed.
        EXPECT_LT(distanceToCloud(point, fixed.points()), 0.5);
        // Dividing by the half axes 20 and 14 turns the ellipse into a unit circle. Points still
        // in order then have rising angles, except for one drop where atan2 jumps from pi to -pi.
        double const angle = std::atan2((point.y() - 30) / 14, (point.x() - 40) / 20);
        turns += angle < previousAngle ? 1 : 0;
        previousAngle = angle;
    }
    EXPECT_LE(turns, 1);
}

TEST(DeformableIcpTest, EmptyOrNonFiniteCloudsAreRefusedAndLeftAlone)
{
    std::vector<Eigen::Vector3d> const original = ellipse({0, 0, 0}, 5, 5, 10);
    for (std::vector<Eigen::Vector3d> const& bad : {std::vector<Eigen::Vector3d>{}, std::vector<Eigen::Vector3d>{{0, NAN, 0}}})
    {
        PointCloud const fixed(bad, 0, 0, "");
        PointCloud moving(original, 0, 0, "");
        DeformableIcpAlgorithm icp(fixed, moving);
        icp.compute();
        EXPECT_EQ(icp.status(), Algorithm::InvalidInput);
        EXPECT_EQ(moving.points(), original);
    }
}
