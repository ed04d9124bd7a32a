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

/// Neighbouring columns filtered together across rows and slices: a few cache lines of every row a line crosses.
constexpr int gradientLineBlock = 64;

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

/// A thread's buffers for a block of lines, value i of lane l at [i * lanes + l].
struct LineBlock
{
    std::vector<double> values, causal, anticausal;
};

/// Filters `lanes` lines side by side (value i of lane l at `in[i * step + l]`) as ITK filters one line: a causal
/// and an anticausal pass, each line's ends extended to infinity. The results are left in `block.causal`.
void filterLines(RecursiveGaussianLine const& c, float const* in, std::ptrdiff_t step, int lanes, int length, LineBlock& block)
{
    std::size_t const count = std::size_t(lanes) * std::size_t(length);
    block.values.resize(count);
    block.causal.resize(count);
    block.anticausal.resize(count);
    for (int i = 0; i < length; ++i)
        for (int l = 0; l < lanes; ++l)
            block.values[std::size_t(i) * std::size_t(lanes) + std::size_t(l)] = in[i * step + l];
    auto const row = [lanes](std::vector<double>& line, int i) { return line.data() + std::size_t(i) * std::size_t(lanes); };
    double const* x0 = row(block.values, 0);
    double const* x1 = row(block.values, 1);
    double const* x2 = row(block.values, 2);
    double const* x3 = row(block.values, 3);
    double* y0 = row(block.causal, 0);
    double* y1 = row(block.causal, 1);
    double* y2 = row(block.causal, 2);
    double* y3 = row(block.causal, 3);
    for (int l = 0; l < lanes; ++l)
    {
        double const e = x0[l];
        y0[l] = weightedSum(e, c.n0, e, c.n1, e, c.n2, e, c.n3);
        y1[l] = weightedSum(x1[l], c.n0, e, c.n1, e, c.n2, e, c.n3);
        y2[l] = weightedSum(x2[l], c.n0, x1[l], c.n1, e, c.n2, e, c.n3);
        y3[l] = weightedSum(x3[l], c.n0, x2[l], c.n1, x1[l], c.n2, e, c.n3);
        y0[l] -= weightedSum(e, c.bn1, e, c.bn2, e, c.bn3, e, c.bn4);
        y1[l] -= weightedSum(y0[l], c.d1, e, c.bn2, e, c.bn3, e, c.bn4);
        y2[l] -= weightedSum(y1[l], c.d1, y0[l], c.d2, e, c.bn3, e, c.bn4);
        y3[l] -= weightedSum(y2[l], c.d1, y1[l], c.d2, y0[l], c.d3, e, c.bn4);
    }
    for (int i = 4; i < length; ++i)
    {
        double const *x = row(block.values, i), *xa = row(block.values, i - 1), *xb = row(block.values, i - 2), *xc = row(block.values, i - 3);
        double *y = row(block.causal, i), *ya = row(block.causal, i - 1), *yb = row(block.causal, i - 2), *yc = row(block.causal, i - 3),
               *yd = row(block.causal, i - 4);
        for (int l = 0; l < lanes; ++l)
        {
            y[l] = weightedSum(x[l], c.n0, xa[l], c.n1, xb[l], c.n2, xc[l], c.n3);
            y[l] -= weightedSum(ya[l], c.d1, yb[l], c.d2, yc[l], c.d3, yd[l], c.d4);
        }
    }

    int const last = length - 1;
    double const* u0 = row(block.values, last);
    double const* u1 = row(block.values, last - 1);
    double const* u2 = row(block.values, last - 2);
    double* z0 = row(block.anticausal, last);
    double* z1 = row(block.anticausal, last - 1);
    double* z2 = row(block.anticausal, last - 2);
    double* z3 = row(block.anticausal, last - 3);
    for (int l = 0; l < lanes; ++l)
    {
        double const e = u0[l];
        z0[l] = weightedSum(e, c.m1, e, c.m2, e, c.m3, e, c.m4);
        z1[l] = weightedSum(u0[l], c.m1, e, c.m2, e, c.m3, e, c.m4);
        z2[l] = weightedSum(u1[l], c.m1, u0[l], c.m2, e, c.m3, e, c.m4);
        z3[l] = weightedSum(u2[l], c.m1, u1[l], c.m2, u0[l], c.m3, e, c.m4);
        z0[l] -= weightedSum(e, c.bm1, e, c.bm2, e, c.bm3, e, c.bm4);
        z1[l] -= weightedSum(z0[l], c.d1, e, c.bm2, e, c.bm3, e, c.bm4);
        z2[l] -= weightedSum(z1[l], c.d1, z0[l], c.d2, e, c.bm3, e, c.bm4);
        z3[l] -= weightedSum(z2[l], c.d1, z1[l], c.d2, z0[l], c.d3, e, c.bm4);
    }
    for (int i = last - 3; i > 0; --i)
    {
        double const *x = row(block.values, i), *xa = row(block.values, i + 1), *xb = row(block.values, i + 2), *xc = row(block.values, i + 3);
        double *z = row(block.anticausal, i - 1), *za = row(block.anticausal, i), *zb = row(block.anticausal, i + 1),
               *zc = row(block.anticausal, i + 2), *zd = row(block.anticausal, i + 3);
        for (int l = 0; l < lanes; ++l)
        {
            z[l] = weightedSum(x[l], c.m1, xa[l], c.m2, xb[l], c.m3, xc[l], c.m4);
            z[l] -= weightedSum(za[l], c.d1, zb[l], c.d2, zc[l], c.d3, zd[l], c.d4);
        }
    }
    for (std::size_t k = 0; k < count; ++k)
        block.causal[k] += block.anticausal[k];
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

/// One filter along one axis over the whole image, its lines on all cores; false once `abort` is set.
bool filterAlongAxis(RecursiveGaussianLine const& filter, int axis, float const* in, PassOutput const& out, std::array<int, 3> const& dims,
                     std::atomic<bool> const& abort)
{
    std::ptrdiff_t const rowStep = dims[0], sliceStep = std::ptrdiff_t(dims[0]) * dims[1];
    int const length = dims[std::size_t(axis)];
    int const lanesPerLine = axis == 0 ? 1 : gradientLineBlock;
    int const blocksPerRow = axis == 0 ? dims[0] : (dims[0] + gradientLineBlock - 1) / gradientLineBlock;
    // Lines along x are rows (one per task); across rows and slices a task is a block of columns of a slice (along y)
    // or of a row (along z).
    std::ptrdiff_t const step = axis == 0 ? 1 : axis == 1 ? rowStep : sliceStep;
    int const outer = axis == 0 ? dims[1] * dims[2] : axis == 1 ? dims[2] : dims[1];
    std::ptrdiff_t const outerStep = axis == 0 ? rowStep : axis == 1 ? sliceStep : rowStep;
    std::ptrdiff_t const tasks = axis == 0 ? std::ptrdiff_t(outer) : std::ptrdiff_t(outer) * blocksPerRow;
#pragma omp parallel
    {
        LineBlock block;
        // Taken as they come: on a busy machine a thread may stall, and the others take its share.
#pragma omp for schedule(dynamic, axis == 0 ? 64 : 4)
        for (std::ptrdiff_t task = 0; task < tasks; ++task)
        {
            if (abort.load(std::memory_order_relaxed))
                continue;
            std::ptrdiff_t const line = axis == 0 ? task : task / blocksPerRow;
            int const column = axis == 0 ? 0 : int(task % blocksPerRow) * gradientLineBlock;
            int const lanes = axis == 0 ? 1 : std::min(lanesPerLine, dims[0] - column);
            std::ptrdiff_t const base = line * outerStep + column;
            filterLines(filter, in + base, step, lanes, length, block);
            for (int i = 0; i < length; ++i)
                for (int l = 0; l < lanes; ++l)
                    out.write(out.voxels[base + i * step + l], block.causal[std::size_t(i) * std::size_t(lanes) + std::size_t(l)]);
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
