/*
 * Tests a closed spline through given points, where integer parameters are the points and the
 * parameter wraps after the last one. It checks evaluation and uniform sampling on four points,
 * accuracy against a circle of known radius and length, and the approximation of a spline by a
 * chosen number of points. The helpers measure distance from the circle and spacing between
 * neighbours, so the circle tests need no reference curve.
 */
#include "sdk/image/Spline.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Ombrelix;

namespace {

Eigen::Vector3d onCircle(double angle, double radius = 10.0)
{
    return {radius * std::cos(angle), radius * std::sin(angle), 2.0};
}

// The centre (0, 0, 2) matches the plane in which onCircle puts its points; both have to change
// together.
double largestRadialError(std::vector<Eigen::Vector3d> const& points, double radius)
{
    double error = 0.0;
    for (Eigen::Vector3d const& point : points)
        error = std::max(error, std::abs((point - Eigen::Vector3d(0, 0, 2)).norm() - radius));
    return error;
}

std::vector<double> gaps(std::vector<Eigen::Vector3d> const& points)
{
    std::vector<double> distances;
    // The modulo adds the gap from the last point back to the first, so n points give n gaps.
    for (std::size_t i = 0; i < points.size(); ++i)
        distances.push_back((points[(i + 1) % points.size()] - points[i]).norm());
    return distances;
}

}    // namespace

TEST(Spline, PassesThroughItsPointsAndClosesOnTheFirst)
{
    Seg::Spline const spline({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 5}});
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(spline.evaluate(k).isApprox(spline.points()[std::size_t(k)])) << k;
    EXPECT_TRUE(spline.evaluate(4.0).isApprox(spline.points()[0]));
    // With four points the period is 4: -1 lands on point 3, and 4.5 on 0.5.
    EXPECT_TRUE(spline.evaluate(-1.0).isApprox(spline.points()[3]));
    EXPECT_TRUE(spline.evaluate(0.5).isApprox(spline.evaluate(4.5)));

    // Eight samples over a period of 4 step by 0.5: sample 2 is at 1.0, which is point 1, and
    // sample 3 at 1.5. Parameter 4 is left out, as it would repeat the first sample.
    std::vector<Eigen::Vector3d> const samples = spline.getParametricUniformSamples(8);
    ASSERT_EQ(samples.size(), 8u);
    EXPECT_TRUE(samples[0].isApprox(spline.points()[0]));
    EXPECT_TRUE(samples[2].isApprox(spline.points()[1]));
    EXPECT_TRUE(samples[3].isApprox(spline.evaluate(1.5)));

    EXPECT_TRUE(Seg::Spline().getParametricUniformSamples(10).empty());
    EXPECT_TRUE(spline.getParametricUniformSamples(0).empty());
    EXPECT_TRUE(Seg::Spline().getApproximateClosedSpline(10, true).points().empty());
    EXPECT_TRUE(Seg::Spline({{1, 2, 3}}).getParametricUniformSamples(3)[2].isApprox(Eigen::Vector3d(1, 2, 3)));
}

TEST(Spline, FollowsACircleThroughTwelvePoints)
{
    std::vector<Eigen::Vector3d> points;
    for (int k = 0; k < 12; ++k)
        points.push_back(onCircle(2.0 * M_PI * k / 12));
    Seg::Spline const spline(points);
    EXPECT_LT(largestRadialError(spline.getParametricUniformSamples(1200), 10.0), 0.05);
    EXPECT_NEAR(spline.length(), 2.0 * M_PI * 10.0, 0.2);
}

TEST(Spline, ApproximationReproducesASplineOfTheSameCountAndFitsDenseContours)
{
    Seg::Spline const square({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    Seg::Spline const same = square.getApproximateClosedSpline(4, false);
    ASSERT_EQ(same.points().size(), 4u);
    for (std::size_t k = 0; k < 4; ++k)
        EXPECT_LT((same.points()[k] - square.points()[k]).norm(), 1e-9) << k;

    // 100 samples of a circle, crowded on one side: ten points spread along the curve follow it and lie evenly,
    // ten points at equal steps of the sample parameter crowd where the samples do.
    std::vector<Eigen::Vector3d> crowded;
    // The squared fraction makes the first step 0.0001 of a turn and the last about 0.02, so the
    // samples crowd near angle 0.
    for (int k = 0; k < 100; ++k)
        crowded.push_back(onCircle(2.0 * M_PI * std::pow(k / 100.0, 2.0)));
    Seg::Spline const even = Seg::Spline(crowded).getApproximateClosedSpline(10, true);
    ASSERT_EQ(even.points().size(), 10u);
    EXPECT_LT(largestRadialError(even.getParametricUniformSamples(500), 10.0), 0.15);
    auto const [shortest, longest] = [](std::vector<double> const& d) {
        return std::make_pair(*std::min_element(d.begin(), d.end()), *std::max_element(d.begin(), d.end()));
    }(gaps(even.points()));
    // Ten even points on radius 10 are about 6.18 apart (20 * sin 18°), so 0.3 allows roughly 5
    // percent.
    EXPECT_LT(longest - shortest, 0.3);
    std::vector<double> const unevenGaps = gaps(Seg::Spline(crowded).getApproximateClosedSpline(10, false).points());
    EXPECT_GT(*std::max_element(unevenGaps.begin(), unevenGaps.end()), 2.0 * *std::min_element(unevenGaps.begin(), unevenGaps.end()));
}
