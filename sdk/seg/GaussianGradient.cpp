#include "sdk/seg/GaussianGradient.h"

#include "sdk/image/MemImage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Ombrelix::Seg {

namespace {

/// Lines filtered side by side: neighbouring columns across rows and slices (a few cache lines of every row a line
/// crosses), neighbouring rows along x.
constexpr int gradientColumnBatch = 32;
constexpr int gradientRowBatch = 8;

/// a1 b1 + a2 b2 + a3 b3 + a4 b4, summed left to right as ITK's recursive filters sum (the values depend on it).
inline double weightedSum(double a1, double b1, double a2, double b2, double a3, double b3, double a4, double b4)
{
    return a1 * b1 + a2 * b2 + a3 * b3 + a4 * b4;
}

/// Deriche's fourth-order recursive approximation of a Gaussian (or of its first derivative) of `sigmaVoxels`
/// voxels: the causal (n, d) and anticausal (m, d) weights and those that extend a line's first and last value to
/// infinity (bn, bm), with ITK's constants and normalisation.
struct RecursiveGaussianLine
{
    double n0, n1, n2, n3;
    double d1, d2, d3, d4;
    double m1, m2, m3, m4;
    double bn1, bn2, bn3, bn4;
    double bm1, bm2, bm3, bm4;

    RecursiveGaussianLine(double sigmaVoxels, bool derivative)
    {
        double const w1 = 0.6681, l1 = -1.3932, w2 = 2.0787, l2 = -1.3732;
        double const a1 = derivative ? -0.6724 : 1.3530, b1 = derivative ? -3.4327 : 1.8151;
        double const a2 = derivative ? 0.6724 : -0.3531, b2 = derivative ? 0.6100 : 0.0902;
        double const sin1 = std::sin(w1 / sigmaVoxels), sin2 = std::sin(w2 / sigmaVoxels);
        double const cos1 = std::cos(w1 / sigmaVoxels), cos2 = std::cos(w2 / sigmaVoxels);
        double const exp1 = std::exp(l1 / sigmaVoxels), exp2 = std::exp(l2 / sigmaVoxels);

        d4 = exp1 * exp1 * exp2 * exp2;
        d3 = -2 * cos1 * exp1 * exp2 * exp2;
        d3 += -2 * cos2 * exp2 * exp1 * exp1;
        d2 = 4 * cos2 * cos1 * exp1 * exp2;
        d2 += exp1 * exp1 + exp2 * exp2;
        d1 = -2 * (exp2 * cos2 + exp1 * cos1);
        double const sd = 1.0 + d1 + d2 + d3 + d4;
        double const dd = d1 + 2 * d2 + 3 * d3 + 4 * d4;

        n0 = a1 + a2;
        n1 = exp2 * (b2 * sin2 - (a2 + 2 * a1) * cos2);
        n1 += exp1 * (b1 * sin1 - (a1 + 2 * a2) * cos1);
        n2 = (a1 + a2) * cos2 * cos1;
        n2 -= b1 * cos2 * sin1 + b2 * cos1 * sin2;
        n2 *= 2 * exp1 * exp2;
        n2 += a2 * exp1 * exp1 + a1 * exp2 * exp2;
        n3 = exp2 * exp1 * exp1 * (b2 * sin2 - a2 * cos2);
        n3 += exp1 * exp2 * exp2 * (b1 * sin1 - a1 * cos1);
        double const sn = n0 + n1 + n2 + n3;
        double const dn = n1 + 2 * n2 + 3 * n3;

        // Unit response: the smoothing keeps a constant, the derivative turns a unit ramp into 1.
        double const scale = 1.0 / (derivative ? 2 * (sn * dd - dn * sd) / (sd * sd) : 2 * sn / sd - n0);
        n0 *= scale;
        n1 *= scale;
        n2 *= scale;
        n3 *= scale;

        double const sign = derivative ? -1.0 : 1.0;
        m1 = sign * (n1 - d1 * n0);
        m2 = sign * (n2 - d2 * n0);
        m3 = sign * (n3 - d3 * n0);
        m4 = derivative ? d4 * n0 : -d4 * n0;

        double const sumN = n0 + n1 + n2 + n3, sumM = m1 + m2 + m3 + m4, sumD = 1.0 + d1 + d2 + d3 + d4;
        bn1 = d1 * sumN / sumD;
        bn2 = d2 * sumN / sumD;
        bn3 = d3 * sumN / sumD;
        bn4 = d4 * sumN / sumD;
        bm1 = d1 * sumM / sumD;
        bm2 = d2 * sumM / sumD;
        bm3 = d3 * sumM / sumD;
        bm4 = d4 * sumM / sumD;
    }
};

/// A thread's buffers for a batch of lines, value i of lane l at [i * lanes + l]; the anticausal part keeps the five
/// rows its recursion needs.
struct LineBatch
{
    std::vector<double> values, filtered, anticausal;
};

/// The first four values of a recursion from a line's end `edge` inward, the values there being `first`, `second`
/// and `third` as the recursion's inputs take them, the end extended to infinity (`edgeWeights`), in ITK's order.
inline void startRecursion(double edge, double first, double second, double third, std::array<double, 4> const& w,
                           std::array<double, 4> const& edgeWeights, RecursiveGaussianLine const& c, double& o0, double& o1, double& o2,
                           double& o3)
{
    double const e = edge;
    auto const& b = edgeWeights;
    o0 = weightedSum(e, w[0], e, w[1], e, w[2], e, w[3]);
    o1 = weightedSum(first, w[0], e, w[1], e, w[2], e, w[3]);
    o2 = weightedSum(second, w[0], first, w[1], e, w[2], e, w[3]);
    o3 = weightedSum(third, w[0], second, w[1], first, w[2], e, w[3]);
    o0 -= weightedSum(e, b[0], e, b[1], e, b[2], e, b[3]);
    o1 -= weightedSum(o0, c.d1, e, b[1], e, b[2], e, b[3]);
    o2 -= weightedSum(o1, c.d1, o0, c.d2, e, b[2], e, b[3]);
    o3 -= weightedSum(o2, c.d1, o1, c.d2, o0, c.d3, e, b[3]);
}

/// Filters `lanes` lines side by side (value i of lane l at `in[i * step + l * laneStride]`) as ITK filters one line:
/// a causal and an anticausal pass, each line's ends extended to infinity. The results are left in `batch.filtered`.
void filterLines(RecursiveGaussianLine const& c, float const* in, std::ptrdiff_t step, std::ptrdiff_t laneStride, int lanes, int length,
                 LineBatch& batch)
{
    auto const width = std::size_t(lanes);
    batch.values.resize(width * std::size_t(length));
    batch.filtered.resize(width * std::size_t(length));
    batch.anticausal.resize(width * 5);
    for (int i = 0; i < length; ++i)
        for (int l = 0; l < lanes; ++l)
            batch.values[std::size_t(i) * width + std::size_t(l)] = in[i * step + l * laneStride];
    auto const value = [&](int i) { return batch.values.data() + std::size_t(i) * width; };
    auto const causal = [&](int i) { return batch.filtered.data() + std::size_t(i) * width; };
    auto const anticausal = [&](int i) { return batch.anticausal.data() + std::size_t(i % 5) * width; };

    double const *x0 = value(0), *x1 = value(1), *x2 = value(2), *x3 = value(3);
    double *y0 = causal(0), *y1 = causal(1), *y2 = causal(2), *y3 = causal(3);
    for (int l = 0; l < lanes; ++l)
        startRecursion(x0[l], x1[l], x2[l], x3[l], {c.n0, c.n1, c.n2, c.n3}, {c.bn1, c.bn2, c.bn3, c.bn4}, c, y0[l], y1[l], y2[l], y3[l]);
    for (int i = 4; i < length; ++i)
    {
        double const *x = value(i), *xa = value(i - 1), *xb = value(i - 2), *xc = value(i - 3);
        double *y = causal(i), *ya = causal(i - 1), *yb = causal(i - 2), *yc = causal(i - 3), *yd = causal(i - 4);
        for (int l = 0; l < lanes; ++l)
        {
            y[l] = weightedSum(x[l], c.n0, xa[l], c.n1, xb[l], c.n2, xc[l], c.n3);
            y[l] -= weightedSum(ya[l], c.d1, yb[l], c.d2, yc[l], c.d3, yd[l], c.d4);
        }
    }

    int const last = length - 1;
    double const *u0 = value(last), *u1 = value(last - 1), *u2 = value(last - 2);
    double *z0 = anticausal(last), *z1 = anticausal(last - 1), *z2 = anticausal(last - 2), *z3 = anticausal(last - 3);
    for (int l = 0; l < lanes; ++l)
        startRecursion(u0[l], u0[l], u1[l], u2[l], {c.m1, c.m2, c.m3, c.m4}, {c.bm1, c.bm2, c.bm3, c.bm4}, c, z0[l], z1[l], z2[l], z3[l]);
    for (int i = last; i > last - 4; --i)
        for (int l = 0; l < lanes; ++l)
            causal(i)[l] += anticausal(i)[l];
    for (int i = last - 3; i > 0; --i)
    {
        double const *x = value(i), *xa = value(i + 1), *xb = value(i + 2), *xc = value(i + 3);
        double *z = anticausal(i - 1), *y = causal(i - 1);
        double const *za = anticausal(i), *zb = anticausal(i + 1), *zc = anticausal(i + 2), *zd = anticausal(i + 3);
        for (int l = 0; l < lanes; ++l)
        {
            z[l] = weightedSum(x[l], c.m1, xa[l], c.m2, xb[l], c.m3, xc[l], c.m4);
            z[l] -= weightedSum(za[l], c.d1, zb[l], c.d2, zc[l], c.d3, zd[l], c.d4);
            y[l] += z[l];
        }
    }
}

/// Where one pass writes: the filtered lines as float, or, for the last pass of an axis's derivative, its square in
/// physical units added to the sum (ITK's order: the value stored as float first), the root taken after the last.
struct PassOutput
{
    float* voxels;
    bool accumulate = false;
    bool first = false;
    bool root = false;
    double spacing = 1;

    void write(float& voxel, double value) const
    {
        if (!accumulate)
        {
            voxel = float(value);
            return;
        }
        double const derivative = double(float(value)) / spacing;
        float const sum = float(double(first ? 0.f : voxel) + derivative * derivative);
        voxel = root ? float(std::sqrt(double(sum))) : sum;
    }
};

/// One filter along one axis over the whole image, its lines in batches on all cores; false once `abort` is set.
bool filterAlongAxis(RecursiveGaussianLine const& filter, int axis, float const* in, PassOutput const& out, std::array<int, 3> const& dims,
                     std::atomic<bool> const& abort)
{
    std::ptrdiff_t const rowStep = dims[0], sliceStep = std::ptrdiff_t(dims[0]) * dims[1];
    int const length = dims[std::size_t(axis)];
    // Along x a batch is neighbouring rows of a slice; across rows (slices) neighbouring columns of a slice (row).
    std::ptrdiff_t const step = axis == 0 ? 1 : axis == 1 ? rowStep : sliceStep;
    std::ptrdiff_t const laneStride = axis == 0 ? rowStep : 1;
    int const linesAcross = axis == 0 ? dims[1] : dims[0];
    int const batch = axis == 0 ? gradientRowBatch : gradientColumnBatch;
    int const batchesAcross = (linesAcross + batch - 1) / batch;
    int const outer = axis == 2 ? dims[1] : dims[2];
    std::ptrdiff_t const outerStep = axis == 2 ? rowStep : sliceStep;
    std::ptrdiff_t const tasks = std::ptrdiff_t(outer) * batchesAcross;
#pragma omp parallel
    {
        LineBatch lines;
        // Taken as they come: on a busy machine a thread may stall, and the others take its share.
#pragma omp for schedule(dynamic, 4)
        for (std::ptrdiff_t task = 0; task < tasks; ++task)
        {
            if (abort.load(std::memory_order_relaxed))
                continue;
            int const first = int(task % batchesAcross) * batch;
            int const lanes = std::min(batch, linesAcross - first);
            std::ptrdiff_t const base = (task / batchesAcross) * outerStep + first * laneStride;
            filterLines(filter, in + base, step, laneStride, lanes, length, lines);
            for (int i = 0; i < length; ++i)
                for (int l = 0; l < lanes; ++l)
                    out.write(out.voxels[base + i * step + l * laneStride], lines.filtered[std::size_t(i) * std::size_t(lanes) + std::size_t(l)]);
        }
    }
    return !abort.load();
}

}    // namespace

bool gaussianGradientMagnitude(float const* image, std::array<int, 3> const& dimensions, std::array<double, 3> const& spacing,
                               double sigma, float* out, std::atomic<bool> const& abort, std::function<void(int, int)> const& progress)
{
    int const axes = dimensions[2] > 1 ? 3 : 2;
    if (!(sigma > 0))
        throw std::invalid_argument("The gradient's sigma must be positive");
    for (int axis = 0; axis < axes; ++axis)
    {
        if (dimensions[std::size_t(axis)] < 4)
            throw std::length_error("A gradient needs at least four voxels along every axis");
        if (!(spacing[std::size_t(axis)] > 1e-8))
            throw std::invalid_argument("The image's spacing must be positive");
    }
    std::size_t const voxels = std::size_t(dimensions[0]) * std::size_t(dimensions[1]) * std::size_t(dimensions[2]);
    VoxelBlock<float> filtered(voxels);
    int const passes = axes * axes;
    int done = 0;
    auto const passDone = [&] {
        if (progress)
            progress(++done, passes);
    };
    for (int axis = 0; axis < axes; ++axis)
    {
        double const axisSpacing = spacing[std::size_t(axis)];
        if (!filterAlongAxis(RecursiveGaussianLine(sigma / axisSpacing, true), axis, image, PassOutput{filtered.data()}, dimensions, abort))
            return false;
        passDone();
        for (int other = 0, smoothed = 0; other < axes; ++other)
        {
            if (other == axis)
                continue;
            bool const last = ++smoothed == axes - 1;
            PassOutput target{last ? out : filtered.data()};
            target.accumulate = last;
            target.first = axis == 0;
            target.root = axis == axes - 1;
            target.spacing = axisSpacing;
            RecursiveGaussianLine const smoothing(sigma / spacing[std::size_t(other)], false);
            if (!filterAlongAxis(smoothing, other, filtered.data(), target, dimensions, abort))
                return false;
            passDone();
        }
    }
    return true;
}

}    // namespace Ombrelix::Seg
