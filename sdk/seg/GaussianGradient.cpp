#include "sdk/seg/GaussianGradient.h"

#include "sdk/image/MemImage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace Ombrelix::Seg {

namespace {

/// Lines filtered side by side: neighbouring columns across rows and slices (a few cache lines of every row a line
/// crosses), neighbouring rows along x.
constexpr int gradientColumnBatch = 32;
constexpr int gradientRowBatch = 8;
/// How far ahead along a line its voxels are fetched into the cache, and the cache's line.
constexpr int linesFetchedAhead = 8;
constexpr int cacheLine = 64;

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

/// Four neighbouring lines' values side by side, in double; their floats as they are stored.
using LineLanes = double __attribute__((vector_size(32)));
using StoredLanes = float __attribute__((vector_size(16)));
constexpr int lanesPerVector = 4;

/// Lanes in memory aligned for AVX: `new` aligns a 32-byte vector only to 16 bytes where AVX is not assumed.
class LaneBuffer
{
public:
    /// Room for `count` lanes (the earlier contents are not kept).
    LineLanes* reserve(std::size_t count)
    {
        if (count > m_capacity)
        {
            m_lanes.reset(static_cast<LineLanes*>(std::aligned_alloc(sizeof(LineLanes), count * sizeof(LineLanes))));
            if (!m_lanes)
                throw std::bad_alloc();
            m_capacity = count;
        }
        return m_lanes.get();
    }

private:
    struct Free
    {
        void operator()(LineLanes* lanes) const { std::free(lanes); }
    };
    std::unique_ptr<LineLanes, Free> m_lanes;
    std::size_t m_capacity = 0;
};

/// A thread's buffers for a batch of lines, the values at index i of lanes 4g to 4g + 3 at [i * groups + g]; the
/// anticausal part keeps the five rows its recursion needs.
struct LineBatch
{
    LaneBuffer values, filtered, anticausal;
};

/// The first four values of a recursion from a line's end `edge` inward, the values there being `first`, `second`
/// and `third` as the recursion's inputs take them, the end extended to infinity (`edgeWeights`), in ITK's order.
[[gnu::always_inline]] inline void startRecursion(LineLanes const& edge, LineLanes const& first, LineLanes const& second,
                                                  LineLanes const& third, std::array<double, 4> const& w,
                                                  std::array<double, 4> const& edgeWeights, RecursiveGaussianLine const& c,
                                                  LineLanes& o0, LineLanes& o1, LineLanes& o2, LineLanes& o3)
{
    LineLanes const e = edge;
    auto const& b = edgeWeights;
    o0 = e * w[0] + e * w[1] + e * w[2] + e * w[3];
    o1 = first * w[0] + e * w[1] + e * w[2] + e * w[3];
    o2 = second * w[0] + first * w[1] + e * w[2] + e * w[3];
    o3 = third * w[0] + second * w[1] + first * w[2] + e * w[3];
    o0 -= e * b[0] + e * b[1] + e * b[2] + e * b[3];
    o1 -= o0 * c.d1 + e * b[1] + e * b[2] + e * b[3];
    o2 -= o1 * c.d1 + o0 * c.d2 + e * b[2] + e * b[3];
    o3 -= o2 * c.d1 + o1 * c.d2 + o0 * c.d3 + e * b[3];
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

    /// What four filtered values leave in voxels that hold `previous`.
    [[gnu::always_inline]] void stored(LineLanes const& filtered, LineLanes const& previous, StoredLanes& result) const
    {
        result = __builtin_convertvector(filtered, StoredLanes);
        if (!accumulate)
            return;
        LineLanes const derivative = __builtin_convertvector(result, LineLanes) / spacing;
        LineLanes const before = first ? LineLanes{} : previous;
        result = __builtin_convertvector(before + derivative * derivative, StoredLanes);
        if (root)
            for (int k = 0; k < lanesPerVector; ++k)
                result[k] = float(std::sqrt(double(result[k])));
    }
};

/// Lines of one pass: value i of line l at `voxels[i * step + l * laneStride]`.
struct LineLayout
{
    std::ptrdiff_t step;
    std::ptrdiff_t laneStride;
};

/// The values of `count` lanes of a group (lane k at `voxels[k * laneStride]`), the others 0.
[[gnu::always_inline]] inline void loadGroup(float const* voxels, std::ptrdiff_t laneStride, int count, LineLanes& lanes)
{
    if (laneStride == 1 && count == lanesPerVector)
    {
        StoredLanes stored;
        std::memcpy(&stored, voxels, sizeof stored);
        lanes = __builtin_convertvector(stored, LineLanes);
        return;
    }
    for (int k = 0; k < lanesPerVector; ++k)
        lanes[k] = k < count ? double(voxels[k * laneStride]) : 0.0;
}

[[gnu::always_inline]] inline void storeGroup(StoredLanes const& lanes, std::ptrdiff_t laneStride, int count, float* voxels)
{
    if (laneStride == 1 && count == lanesPerVector)
    {
        std::memcpy(voxels, &lanes, sizeof lanes);
        return;
    }
    for (int k = 0; k < count; ++k)
        voxels[k * laneStride] = lanes[k];
}

/// A batch's lines in one of its buffers: index i of lanes 4g to 4g + 3 at `row(i)[g]`.
struct BatchRows
{
    LineLanes* lanes;
    std::size_t groups;

    LineLanes* row(int i) const { return lanes + std::size_t(i) * groups; }
};

/// The causal recursion over the lines' values `x` into `y`.
[[gnu::always_inline]] inline void filterCausally(RecursiveGaussianLine const& c, BatchRows const& x, BatchRows const& y, int length)
{
    double const n0 = c.n0, n1 = c.n1, n2 = c.n2, n3 = c.n3, d1 = c.d1, d2 = c.d2, d3 = c.d3, d4 = c.d4;
    auto const groups = int(x.groups);
    LineLanes const *x0 = x.row(0), *x1 = x.row(1), *x2 = x.row(2), *x3 = x.row(3);
    LineLanes *y0 = y.row(0), *y1 = y.row(1), *y2 = y.row(2), *y3 = y.row(3);
    for (int g = 0; g < groups; ++g)
        startRecursion(x0[g], x1[g], x2[g], x3[g], {n0, n1, n2, n3}, {c.bn1, c.bn2, c.bn3, c.bn4}, c, y0[g], y1[g], y2[g], y3[g]);
    for (int i = 4; i < length; ++i)
    {
        LineLanes const *xi = x.row(i), *xa = x.row(i - 1), *xb = x.row(i - 2), *xc = x.row(i - 3);
        LineLanes *yi = y.row(i), *ya = y.row(i - 1), *yb = y.row(i - 2), *yc = y.row(i - 3), *yd = y.row(i - 4);
        for (int g = 0; g < groups; ++g)
        {
            yi[g] = xi[g] * n0 + xa[g] * n1 + xb[g] * n2 + xc[g] * n3;
            yi[g] -= ya[g] * d1 + yb[g] * d2 + yc[g] * d3 + yd[g] * d4;
        }
    }
}

/// The anticausal recursion over the lines' values `x`, added to `y`; `ring` keeps the five rows it needs.
[[gnu::always_inline]] inline void addAnticausally(RecursiveGaussianLine const& c, BatchRows const& x, BatchRows const& y,
                                                   LineLanes* ring, int length)
{
    double const m1 = c.m1, m2 = c.m2, m3 = c.m3, m4 = c.m4, d1 = c.d1, d2 = c.d2, d3 = c.d3, d4 = c.d4;
    auto const groups = int(x.groups);
    auto const z = [&](int i) { return ring + std::size_t(i % 5) * x.groups; };
    int const last = length - 1;
    LineLanes const *u0 = x.row(last), *u1 = x.row(last - 1), *u2 = x.row(last - 2);
    LineLanes *z0 = z(last), *z1 = z(last - 1), *z2 = z(last - 2), *z3 = z(last - 3);
    for (int g = 0; g < groups; ++g)
        startRecursion(u0[g], u0[g], u1[g], u2[g], {m1, m2, m3, m4}, {c.bm1, c.bm2, c.bm3, c.bm4}, c, z0[g], z1[g], z2[g], z3[g]);
    for (int i = last; i > last - 4; --i)
        for (int g = 0; g < groups; ++g)
            y.row(i)[g] += z(i)[g];
    for (int i = last - 3; i > 0; --i)
    {
        LineLanes const *xi = x.row(i), *xa = x.row(i + 1), *xb = x.row(i + 2), *xc = x.row(i + 3);
        LineLanes *zi = z(i - 1), *yi = y.row(i - 1);
        LineLanes const *za = z(i), *zb = z(i + 1), *zc = z(i + 2), *zd = z(i + 3);
        for (int g = 0; g < groups; ++g)
        {
            zi[g] = xi[g] * m1 + xa[g] * m2 + xb[g] * m3 + xc[g] * m4;
            zi[g] -= za[g] * d1 + zb[g] * d2 + zc[g] * d3 + zd[g] * d4;
            yi[g] += zi[g];
        }
    }
}

/// Fetches the voxels of line index `i + linesFetchedAhead` of a batch into the cache: lines across rows or slices
/// lie far apart in memory, beyond what the processor fetches ahead by itself.
template <bool forWrite>
[[gnu::always_inline]] inline void fetchAhead(float const* voxels, LineLayout const& layout, int lanes, int i, int length)
{
    if (layout.step == 1 || i + linesFetchedAhead >= length)
        return;
    char const* ahead = reinterpret_cast<char const*>(voxels + (i + linesFetchedAhead) * layout.step);
    for (int byte = 0; byte < lanes * int(sizeof(float)); byte += cacheLine)
        __builtin_prefetch(ahead + byte, forWrite ? 1 : 0);
}

/// Filters `lanes` lines side by side as ITK filters one line (a causal and an anticausal pass, each line's ends
/// extended to infinity) and writes them through `out`. Every sum runs left to right, as ITK's filters sum (the values
/// depend on it). Compiled for AVX2 as well and chosen by the processor: the same operations in the same order (no
/// fused multiply-add), so the values do not depend on the choice.
__attribute__((target_clones("avx2", "default"))) void filterLines(RecursiveGaussianLine const& c, float const* in, LineLayout input,
                                                                   PassOutput const& out, LineLayout output, int lanes, int length,
                                                                   LineBatch& batch)
{
    auto const groups = std::size_t((lanes + lanesPerVector - 1) / lanesPerVector);
    BatchRows const values{batch.values.reserve(groups * std::size_t(length)), groups};
    BatchRows const filtered{batch.filtered.reserve(groups * std::size_t(length)), groups};
    auto const lanesOf = [&](std::size_t g) { return std::min(lanesPerVector, lanes - int(g) * lanesPerVector); };

    for (int i = 0; i < length; ++i)
    {
        fetchAhead<false>(in, input, lanes, i, length);
        float const* line = in + i * input.step;
        for (std::size_t g = 0; g < groups; ++g)
            loadGroup(line + std::ptrdiff_t(g) * lanesPerVector * input.laneStride, input.laneStride, lanesOf(g), values.row(i)[g]);
    }
    filterCausally(c, values, filtered, length);
    addAnticausally(c, values, filtered, batch.anticausal.reserve(groups * 5), length);

    bool const readsPrevious = out.accumulate && !out.first;
    for (int i = 0; i < length; ++i)
    {
        readsPrevious ? fetchAhead<false>(out.voxels, output, lanes, i, length) : fetchAhead<true>(out.voxels, output, lanes, i, length);
        float* line = out.voxels + i * output.step;
        for (std::size_t g = 0; g < groups; ++g)
        {
            float* voxels = line + std::ptrdiff_t(g) * lanesPerVector * output.laneStride;
            LineLanes previous{};
            if (readsPrevious)
                loadGroup(voxels, output.laneStride, lanesOf(g), previous);
            StoredLanes result;
            out.stored(filtered.row(i)[g], previous, result);
            storeGroup(result, output.laneStride, lanesOf(g), voxels);
        }
    }
}

/// How the lines along `axis` lie in voxels laid out by `steps`: along x a batch is neighbouring rows, across rows
/// (slices) neighbouring columns.
LineLayout linesAlong(int axis, VoxelSteps const& steps)
{
    return {axis == 0 ? 1 : axis == 1 ? steps.row : steps.slice, axis == 0 ? steps.row : 1};
}

/// One filter along one axis: its weights and where it writes (a contiguous volume).
struct Pass
{
    RecursiveGaussianLine filter;
    int axis;
    PassOutput out;

    bool withinSlices() const { return axis < 2; }
};

/// Filters every line along x or y of one slice (`in` and `out` at its first voxel, rows `inRow` and `outRow` apart).
void filterSlice(RecursiveGaussianLine const& filter, int axis, float const* in, std::ptrdiff_t inRow, PassOutput const& out,
                 std::ptrdiff_t outRow, std::array<int, 3> const& dims, LineBatch& lines)
{
    LineLayout const input = linesAlong(axis, {inRow, 0}), output = linesAlong(axis, {outRow, 0});
    int const linesAcross = axis == 0 ? dims[1] : dims[0];
    int const batch = axis == 0 ? gradientRowBatch : gradientColumnBatch;
    for (int first = 0; first < linesAcross; first += batch)
    {
        PassOutput target = out;
        target.voxels += first * output.laneStride;
        filterLines(filter, in + first * input.laneStride, input, target, output, std::min(batch, linesAcross - first),
                    dims[std::size_t(axis)], lines);
    }
}

/// Two passes within slices (along x then y, or y then x), slice by slice on all cores: the first one's slice stays in
/// the thread's cache for the second instead of going to memory and back. False once `abort` is set.
bool filterWithinSlices(Pass const& first, Pass const& second, float const* in, VoxelSteps const& inSteps, std::array<int, 3> const& dims,
                        std::atomic<bool> const& abort)
{
    std::ptrdiff_t const row = dims[0], sliceVoxels = row * dims[1];
#pragma omp parallel
    {
        LineBatch lines;
        std::vector<float> slice(static_cast<std::size_t>(sliceVoxels));
#pragma omp for schedule(dynamic, 1)
        for (int z = 0; z < dims[2]; ++z)
        {
            if (abort.load(std::memory_order_relaxed))
                continue;
            filterSlice(first.filter, first.axis, in + z * inSteps.slice, inSteps.row, PassOutput{slice.data()}, row, dims, lines);
            PassOutput target = second.out;
            target.voxels += z * sliceVoxels;
            filterSlice(second.filter, second.axis, slice.data(), row, target, row, dims, lines);
        }
    }
    return !abort.load();
}

/// One pass across slices over the whole image, its lines in batches of neighbouring columns on all cores; false once
/// `abort` is set.
bool filterAcrossSlices(Pass const& pass, float const* in, VoxelSteps const& inSteps, std::array<int, 3> const& dims,
                        std::atomic<bool> const& abort)
{
    VoxelSteps const outSteps = VoxelSteps::contiguous(dims);
    LineLayout const input = linesAlong(2, inSteps), output = linesAlong(2, outSteps);
    int const batchesAcross = (dims[0] + gradientColumnBatch - 1) / gradientColumnBatch;
    std::ptrdiff_t const tasks = std::ptrdiff_t(dims[1]) * batchesAcross;
#pragma omp parallel
    {
        LineBatch lines;
        // Taken as they come: on a busy machine a thread may stall, and the others take its share.
#pragma omp for schedule(dynamic, 4)
        for (std::ptrdiff_t task = 0; task < tasks; ++task)
        {
            if (abort.load(std::memory_order_relaxed))
                continue;
            std::ptrdiff_t const y = task / batchesAcross;
            int const first = int(task % batchesAcross) * gradientColumnBatch;
            PassOutput target = pass.out;
            target.voxels += y * outSteps.row + first;
            filterLines(pass.filter, in + y * inSteps.row + first, input, target, output, std::min(gradientColumnBatch, dims[0] - first),
                        dims[2], lines);
        }
    }
    return !abort.load();
}

}    // namespace

bool gaussianGradientMagnitude(float const* image, std::array<int, 3> const& dimensions, std::array<double, 3> const& spacing,
                               double sigma, float* out, std::atomic<bool> const& abort, std::function<void(int, int)> const& progress)
{
    return gaussianGradientMagnitude(image, VoxelSteps::contiguous(dimensions), dimensions, spacing, sigma, out, abort, progress);
}

bool gaussianGradientMagnitude(float const* image, VoxelSteps const& imageSteps, std::array<int, 3> const& dimensions,
                               std::array<double, 3> const& spacing, double sigma, float* out, std::atomic<bool> const& abort,
                               std::function<void(int, int)> const& progress)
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
    VoxelSteps const steps = VoxelSteps::contiguous(dimensions);
    Ombrelix::VoxelBlock<float> filtered(std::size_t(steps.slice) * std::size_t(dimensions[2]));
    int const passCount = axes * axes;
    int done = 0;
    for (int axis = 0; axis < axes; ++axis)
    {
        // The derivative along the axis, then the smoothing along each other axis; the last pass adds the square of
        // the result to the sum.
        double const axisSpacing = spacing[std::size_t(axis)];
        std::vector<Pass> passes{{RecursiveGaussianLine(sigma / axisSpacing, true), axis, PassOutput{filtered.data()}}};
        for (int other = 0; other < axes; ++other)
            if (other != axis)
                passes.push_back({RecursiveGaussianLine(sigma / spacing[std::size_t(other)], false), other, PassOutput{filtered.data()}});
        PassOutput& last = passes.back().out;
        last = PassOutput{out, true, axis == 0, axis == axes - 1, axisSpacing};
        for (std::size_t p = 0; p < passes.size();)
        {
            float const* in = p == 0 ? image : filtered.data();
            VoxelSteps const& inSteps = p == 0 ? imageSteps : steps;
            bool const paired = p + 1 < passes.size() && passes[p].withinSlices() && passes[p + 1].withinSlices();
            if (!(paired ? filterWithinSlices(passes[p], passes[p + 1], in, inSteps, dimensions, abort)
                         : filterAcrossSlices(passes[p], in, inSteps, dimensions, abort)))
                return false;
            p += paired ? 2 : 1;
            done += paired ? 2 : 1;
            if (progress)
                progress(done, passCount);
        }
    }
    return true;
}

}    // namespace Ombrelix::Seg
