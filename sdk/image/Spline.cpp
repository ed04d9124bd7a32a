/*
 * Evaluates a closed Catmull-Rom curve through its control points and fits such a curve with
 * another number of points to it. Piece k runs from point k to point k + 1, and parameters and
 * indices wrap around the point count. Sampling rests on `evaluate`; length and fitting rest on
 * the samples. The fit uses the same weights as the evaluation, so both must change together.
 */
#include "sdk/image/Spline.h"

#include <Eigen/Dense>

#include <algorithm>
#include <array>
#include <cmath>

namespace Ombrelix::Seg {

namespace {

/// Weights of the points k − 1, k, k + 1 and k + 2 at the local parameter s in [0, 1) of piece k.
std::array<double, 4> catmullRomWeights(double s)
{
    // The weights sum to 1. At s = 0 they are 0, 1, 0, 0, so the curve passes through point k; at
    // s = 0.5 they are -0.0625, 0.5625, 0.5625, -0.0625.
    double const s2 = s * s, s3 = s2 * s;
    return {0.5 * (-s + 2.0 * s2 - s3), 0.5 * (2.0 - 5.0 * s2 + 3.0 * s3), 0.5 * (s + 4.0 * s2 - 3.0 * s3), 0.5 * (s3 - s2)};
}

/// The piece a parameter falls in and its place in it, for a closed curve of `count` points.
std::pair<long, double> pieceOf(double parameter, long count)
{
    // `fmod` keeps the sign of the parameter: for 4 points, -0.5 stays -0.5, becomes 3.5 and gives
    // piece 3 at 0.5.
    double wrapped = std::fmod(parameter, double(count));
    if (wrapped < 0.0)
        wrapped += double(count);
    // A tiny negative parameter can round up to `count` itself when wrapped. The limit then gives
    // the last piece with s = 1, which is point 0, as it should be on a closed curve.
    long const piece = std::min(long(std::floor(wrapped)), count - 1);
    return {piece, wrapped - double(piece)};
}

long wrappedIndex(long index, long count)
{
    // The remainder of a negative index is negative in C++, hence the second step: -1 of 4 becomes
    // 3, the point before piece 0.
    return ((index % count) + count) % count;
}

double closedPolylineLength(std::vector<Eigen::Vector3d> const& polyline)
{
    double sum = 0.0;
    // The modulo adds the segment from the last point back to the first.
    for (std::size_t i = 0; i < polyline.size(); ++i)
        sum += (polyline[(i + 1) % polyline.size()] - polyline[i]).norm();
    return sum;
}

/// Fine enough that the polyline of a curve piece differs from the piece by far less than a voxel.
constexpr int samplesPerPiece = 32;

}    // namespace

Spline::Spline(std::vector<Eigen::Vector3d> points) : m_points(std::move(points)) {}

Eigen::Vector3d Spline::evaluate(double parameter) const
{
    long const count = long(m_points.size());
    if (count == 0)
        return Eigen::Vector3d::Zero();
    auto const [piece, s] = pieceOf(parameter, count);
    std::array<double, 4> const weights = catmullRomWeights(s);
    Eigen::Vector3d point = Eigen::Vector3d::Zero();
    for (long k = 0; k < 4; ++k)
        point += weights[std::size_t(k)] * m_points[std::size_t(wrappedIndex(piece - 1 + k, count))];
    return point;
}

std::vector<Eigen::Vector3d> Spline::getParametricUniformSamples(int count) const
{
    std::vector<Eigen::Vector3d> samples;
    if (m_points.empty() || count <= 0)
        return samples;
    samples.reserve(std::size_t(count));
    // The end of the curve is left out because it equals the start: 4 points and 8 samples give 0,
    // 0.5, up to 3.5.
    double const step = double(m_points.size()) / double(count);
    for (int i = 0; i < count; ++i)
        samples.push_back(evaluate(step * i));
    return samples;
}

double Spline::length() const
{
    return closedPolylineLength(getParametricUniformSamples(int(m_points.size()) * samplesPerPiece));
}

Spline Spline::getApproximateClosedSpline(int pointCount, bool byArcLength) const
{
    if (m_points.empty() || pointCount < 1)
        return {};
    // At least 32 samples for each piece of the old and the new curve, so the fit has many more
    // equations than unknowns.
    std::vector<Eigen::Vector3d> const samples =
        getParametricUniformSamples(std::max(int(m_points.size()), pointCount) * samplesPerPiece);
    long const sampleCount = long(samples.size());

    // The parameter of the new spline at which each sample should lie.
    std::vector<double> targets(samples.size());
    double const total = closedPolylineLength(samples);
    double walked = 0.0;
    for (long j = 0; j < sampleCount; ++j)
    {
        // With 4 new points and a total length of 20, a sample 5 along the curve gets parameter 1.
        // When all samples coincide the total is 0, and the even spacing by index avoids 0 / 0.
        targets[std::size_t(j)] = byArcLength && total > 0.0 ? pointCount * walked / total : double(pointCount) * j / sampleCount;
        walked += (samples[std::size_t((j + 1) % sampleCount)] - samples[std::size_t(j)]).norm();
    }

    Eigen::MatrixXd weights = Eigen::MatrixXd::Zero(sampleCount, pointCount);
    Eigen::MatrixXd positions(sampleCount, 3);
    for (long j = 0; j < sampleCount; ++j)
    {
        auto const [piece, s] = pieceOf(targets[std::size_t(j)], pointCount);
        std::array<double, 4> const pieceWeights = catmullRomWeights(s);
        for (long k = 0; k < 4; ++k)
            weights(j, wrappedIndex(piece - 1 + k, pointCount)) += pieceWeights[std::size_t(k)];
        positions.row(j) = samples[std::size_t(j)].transpose();
    }
    // A least-squares solution for x, y and z at once. The new points need not lie on the old
    // curve; they are those whose curve comes closest to the samples at their target parameters.
    Eigen::MatrixXd const fitted = weights.colPivHouseholderQr().solve(positions);
    std::vector<Eigen::Vector3d> points;
    points.reserve(std::size_t(pointCount));
    for (long k = 0; k < pointCount; ++k)
        points.push_back(fitted.row(k).transpose());
    return Spline(std::move(points));
}

}    // namespace Ombrelix::Seg
