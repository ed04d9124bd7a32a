#include "sdk/registration/DiffeomorphicDemons.h"

#include "sdk/registration/FloatBuffer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <omp.h>

namespace Ombrelix::RegistrationKernels {

namespace {

/// The coarsest pyramid level keeps at least this many voxels along its shortest axis.
constexpr int minimumCoarseVoxels = 8;
/// The longest update of one iteration, in voxels.
constexpr double maximumUpdateStep = 0.5;
/// Intensity differences below this move nothing.
constexpr double intensityDifferenceThreshold = 0.001;
constexpr double denominatorThreshold = 1e-9;
/// The Gaussian kernels are cut where they hold this much less than their whole weight.
constexpr double kernelMaximumError = 0.1;
constexpr int pyramidKernelMaximumWidth = 32;
/// A level stops once its metric has improved by less than this fraction over this many iterations. On a smooth warp
/// the field's error then stays within 1 % of what all iterations reach, in about 60 % of the time.
constexpr std::size_t plateauWindow = 10;
constexpr double plateauImprovement = 0.02;
/// Voxels per thread. A pass over fewer takes a fraction of a millisecond, and threads waiting for each other at the
/// end of every pass then cost more than they save. With idle threads sleeping (the application's OpenMP policy) the
/// 64^3 level of a 128^3 registration on a busy machine ran 20 % faster in all on 6 threads than on one; with them
/// spinning (OpenMP's default), 6 threads made 64 x 64 x 32 voxels 10 times slower than one.
constexpr std::size_t voxelsPerThread = std::size_t(1) << 15;

/// One level of the pyramid: its grid and how many full-grid voxels one of its voxels spans along each axis.
struct Level
{
    std::array<int, 3> n{1, 1, 1};
    std::array<double, 3> spacing{1, 1, 1};
    std::array<float, 3> inverseSpacing{1, 1, 1};
    std::array<double, 3> factor{1, 1, 1};

    std::size_t count() const { return std::size_t(n[0]) * std::size_t(n[1]) * std::size_t(n[2]); }
    std::ptrdiff_t rows() const { return std::ptrdiff_t(n[1]) * n[2]; }
    int threads() const { return int(std::clamp(count() / voxelsPerThread, std::size_t(1), std::size_t(omp_get_max_threads()))); }
    int dimension() const { return n[2] > 1 ? 3 : 2; }
    /// The full-grid continuous index of this level's voxel index `i` along `axis` (voxel centres kept aligned).
    double toFull(double i, int axis) const { return i * factor[std::size_t(axis)] + (factor[std::size_t(axis)] - 1) / 2; }
    double fromFull(double c, int axis) const { return (c - (factor[std::size_t(axis)] - 1) / 2) / factor[std::size_t(axis)]; }
};

/// The levels a length of `voxels` can be halved over while keeping `minimumCoarseVoxels` (1: not at all).
int halvings(int voxels)
{
    int possible = 1;
    while ((voxels >> possible) >= minimumCoarseVoxels)
        ++possible;
    return possible;
}

/// Level `exponent` (0 = the full grid): each axis halved `exponent` times, an axis too short for that (the slices
/// of a thin stack, one slice of a 2D image) only as often as it keeps `minimumCoarseVoxels`.
Level shrunk(VoxelGrid const& grid, int exponent)
{
    Level level;
    for (std::size_t axis = 0; axis < 3; ++axis)
    {
        double const factor = double(1 << std::min(exponent, halvings(grid.dimensions[axis]) - 1));
        level.factor[axis] = factor;
        level.n[axis] = std::max(1, int(std::floor(grid.dimensions[axis] / factor)));
        level.spacing[axis] = grid.spacing[axis] * factor;
        level.inverseSpacing[axis] = float(1.0 / level.spacing[axis]);
    }
    return level;
}

/// The pyramid's depth is that of the image's plane; a stack with fewer slices keeps them on its coarser levels.
int possibleLevels(VoxelGrid const& grid)
{
    return halvings(std::min(grid.dimensions[0], grid.dimensions[1]));
}

/// Runs `body(index, x, y, z)` for every voxel, rows spread over threads on large levels.
template <class Body>
void forEachVoxel(Level const& level, Body const& body)
{
    std::ptrdiff_t const rows = level.rows();
#pragma omp parallel for schedule(static) if (level.threads() > 1) num_threads(level.threads())
    for (std::ptrdiff_t row = 0; row < rows; ++row)
    {
        int const y = int(row % level.n[1]);
        int const z = int(row / level.n[1]);
        std::size_t index = std::size_t(row) * std::size_t(level.n[0]);
        for (int x = 0; x < level.n[0]; ++x, ++index)
            body(index, x, y, z);
    }
}

/// Linear interpolation at a continuous index, the voxels beyond the ends repeating the outer ones.
class Trilinear
{
public:
    Trilinear(Level const& level, float const (&c)[3])
    {
        std::size_t const strides[3] = {1, std::size_t(level.n[0]), std::size_t(level.n[0]) * std::size_t(level.n[1])};
        // Unrolled, the axes' offsets and weights stay in registers: a fifth of the registration's time.
#pragma GCC unroll 3
        for (std::size_t axis = 0; axis < 3; ++axis)
        {
            int const last = level.n[axis] - 1;
            float const clamped = std::min(std::max(c[axis], 0.0f), float(last));
            int const low = std::min(int(clamped), last);
            m_base += std::size_t(low) * strides[axis];
            m_step[axis] = low < last ? strides[axis] : 0;
            m_t[axis] = clamped - float(low);
        }
    }

    float scalar(float const* image) const { return at<1>(image + m_base, 0); }

    void vector(float const* field, float* out) const
    {
        float const* corner = field + 3 * m_base;
        for (std::size_t a = 0; a < 3; ++a)
            out[a] = at<3>(corner, a);
    }

private:
    template <std::size_t Channels>
    float at(float const* corner, std::size_t channel) const
    {
        auto value = [&](std::size_t offset) { return corner[offset * Channels + channel]; };
        auto lerp = [](float a, float b, float t) { return a + t * (b - a); };
        std::size_t const x = m_step[0], y = m_step[1], z = m_step[2];
        float const near = lerp(lerp(value(0), value(x), m_t[0]), lerp(value(y), value(y + x), m_t[0]), m_t[1]);
        if (!z)
            return near;
        float const far = lerp(lerp(value(z), value(z + x), m_t[0]), lerp(value(z + y), value(z + y + x), m_t[0]), m_t[1]);
        return lerp(near, far, m_t[2]);
    }

    std::size_t m_base = 0;
    std::size_t m_step[3] = {};
    float m_t[3] = {};
};

/// Whether a continuous index lies within half a voxel of the grid.
bool insideGrid(Level const& level, float const (&c)[3])
{
    for (std::size_t axis = 0; axis < 3; ++axis)
        if (c[axis] < -0.5f || c[axis] >= float(level.n[axis]) - 0.5f)
            return false;
    return true;
}

/// Where a displacement (mm along the axes) at voxel (x, y, z) leads, as a continuous index.
void displacedIndex(Level const& level, int x, int y, int z, float const* u, float (&c)[3])
{
    c[0] = float(x) + u[0] * level.inverseSpacing[0];
    c[1] = float(y) + u[1] * level.inverseSpacing[1];
    c[2] = level.n[2] > 1 ? float(z) + u[2] * level.inverseSpacing[2] : 0.0f;
}

/// The centre and one half of a discrete Gaussian (modified Bessel functions), cut once it holds all but
/// `kernelMaximumError` of its weight or is `maximumWidth` long, and normalised to a total weight of 1.
std::vector<float> gaussianHalfKernel(double variance, int maximumWidth)
{
    double const scale = std::exp(-variance);
    std::vector<double> coefficients{scale * std::cyl_bessel_i(0.0, variance), scale * std::cyl_bessel_i(1.0, variance)};
    double sum = coefficients[0] + 2 * coefficients[1];
    while (sum < 1.0 - kernelMaximumError && int(coefficients.size()) <= maximumWidth)
    {
        double const next = scale * std::cyl_bessel_i(double(coefficients.size()), variance);
        if (next <= 0)
            break;
        coefficients.push_back(next);
        sum += 2 * next;
    }
    std::vector<float> kernel(coefficients.size());
    std::transform(coefficients.begin(), coefficients.end(), kernel.begin(), [sum](double c) { return float(c / sum); });
    return kernel;
}

/// out[i] = k0 in(0)[i] + k1 (in(-1)[i] + in(1)[i]) + ... for i below `length`, where in(r) is the line of values
/// `r` taps away: the sums of every tap in the same order for each value, so that whole lines vectorise.
template <class Neighbour>
void convolveLine(std::vector<float> const& kernel, float const* centre, Neighbour const& neighbour, std::size_t length, float* out)
{
    float const k0 = kernel[0];
    for (std::size_t i = 0; i < length; ++i)
        out[i] = k0 * centre[i];
    for (std::size_t r = 1; r < kernel.size(); ++r)
    {
        float const k = kernel[r];
        float const* below = neighbour(-std::ptrdiff_t(r));
        float const* above = neighbour(std::ptrdiff_t(r));
        for (std::size_t i = 0; i < length; ++i)
            out[i] += k * (below[i] + above[i]);
    }
}

/// Convolves `Channels` interleaved values per voxel along one axis, border values repeated. Along y and z whole
/// rows are combined with their neighbouring rows; along x each row's inner part is combined with itself shifted,
/// its ends tap by tap.
template <std::size_t Channels>
void convolveAxis(Level const& level, std::size_t axis, std::vector<float> const& kernel, float const* in, float* out)
{
    std::size_t const nx = std::size_t(level.n[0]);
    std::size_t const rowLength = nx * Channels;
    std::ptrdiff_t const rows = level.rows();
    int const radius = int(kernel.size()) - 1;
#pragma omp parallel for schedule(static) if (level.threads() > 1) num_threads(level.threads())
    for (std::ptrdiff_t row = 0; row < rows; ++row)
    {
        float const* source = in + std::size_t(row) * rowLength;
        float* target = out + std::size_t(row) * rowLength;
        if (axis == 0)
        {
            int const length = level.n[0];
            int const innerBegin = std::min(radius, length), innerEnd = std::max(innerBegin, length - radius);
            float const* inner = source + std::size_t(innerBegin) * Channels;
            convolveLine(
                kernel, inner, [&](std::ptrdiff_t r) { return inner + r * std::ptrdiff_t(Channels); },
                std::size_t(innerEnd - innerBegin) * Channels, target + std::size_t(innerBegin) * Channels);
            for (int x = 0; x < length; ++x)
            {
                if (x == innerBegin)
                    x = innerEnd;
                if (x >= length)
                    break;
                auto tap = [&](std::ptrdiff_t r) { return source + std::size_t(std::clamp(x + int(r), 0, length - 1)) * Channels; };
                convolveLine(kernel, tap(0), tap, Channels, target + std::size_t(x) * Channels);
            }
            continue;
        }
        // The row's position along the axis and the distance between neighbouring rows along it.
        int const position = axis == 1 ? int(row % level.n[1]) : int(row / level.n[1]);
        std::ptrdiff_t const rowStride = axis == 1 ? 1 : level.n[1];
        int const last = level.n[axis] - 1;
        convolveLine(
            kernel, source,
            [&](std::ptrdiff_t r) { return source + (std::clamp(position + int(r), 0, last) - position) * rowStride * std::ptrdiff_t(rowLength); },
            rowLength, target);
    }
}

/// Smooths `data` (`Channels` values per voxel) along every axis longer than one voxel with the axis's kernel (none
/// when it is empty or a single coefficient); `scratch`, as large as `data`, is the second buffer.
template <std::size_t Channels>
void smooth(Level const& level, std::array<std::vector<float>, 3> const& kernels, FloatBuffer& data, FloatBuffer& scratch)
{
    for (std::size_t axis = 0; axis < 3; ++axis)
    {
        std::vector<float> const& kernel = kernels[axis];
        if (level.n[axis] <= 1 || kernel.size() <= 1)
            continue;
        convolveAxis<Channels>(level, axis, kernel, data.data(), scratch.data());
        std::swap(data, scratch);
    }
}

/// Copies `count` floats over the threads of `level`.
void copyFloats(Level const& level, float const* from, std::size_t count, float* to)
{
    std::ptrdiff_t const blocks = std::ptrdiff_t((count + 4095) / 4096);
#pragma omp parallel for schedule(static) if (level.threads() > 1) num_threads(level.threads())
    for (std::ptrdiff_t block = 0; block < blocks; ++block)
    {
        std::size_t const begin = std::size_t(block) * 4096;
        std::copy(from + begin, from + std::min(count, begin + 4096), to + begin);
    }
}

/// The full-grid image smoothed for and sampled on a level (a Gaussian of half the shrink factor per axis), into
/// `out`; `first` and `second` are full-grid scratch buffers.
void pyramidImage(VoxelGrid const& grid, float const* image, Level const& level, FloatBuffer& first, FloatBuffer& second, FloatBuffer& out)
{
    Level const full = shrunk(grid, 0);
    if (level.count() == full.count())
    {
        copyFloats(full, image, full.count(), out.data());
        return;
    }
    copyFloats(full, image, full.count(), first.data());
    std::array<std::vector<float>, 3> kernels;
    for (std::size_t axis = 0; axis < 3; ++axis)
        if (level.factor[axis] > 1)
            kernels[axis] = gaussianHalfKernel((level.factor[axis] / 2) * (level.factor[axis] / 2), pyramidKernelMaximumWidth);
    smooth<1>(full, kernels, first, second);
    float const* smoothed = first.data();
    float* sampled = out.data();
    forEachVoxel(level, [&](std::size_t index, int x, int y, int z) {
        float const c[3] = {float(level.toFull(x, 0)), float(level.toFull(y, 1)), float(level.toFull(z, 2))};
        sampled[index] = Trilinear(full, c).scalar(smoothed);
    });
}

/// A field (3 floats per voxel) of one level sampled linearly on another, into `out`.
void resampleField(Level const& from, float const* field, Level const& to, float* out)
{
    forEachVoxel(to, [&](std::size_t index, int x, int y, int z) {
        float const c[3] = {float(from.fromFull(to.toFull(x, 0), 0)), float(from.fromFull(to.toFull(y, 1), 1)),
                            float(from.fromFull(to.toFull(z, 2), 2))};
        Trilinear(from, c).vector(field, &out[3 * index]);
    });
}

/// out(x) = outer(x + e(x)) + e(x): the displacement `e` followed by the displacement `outer`, which is zero beyond
/// the grid (`zeroOutside`) or repeats its border values there. Where e(x) is zero, as it is away from the edges that
/// drive an update, that is outer(x) itself, copied without interpolating.
void composeFields(Level const& level, float const* outer, float const* e, bool zeroOutside, float* out)
{
    forEachVoxel(level, [&](std::size_t index, int x, int y, int z) {
        float const* step = &e[3 * index];
        float* target = &out[3 * index];
        if (step[0] == 0 && step[1] == 0 && step[2] == 0)
        {
            std::copy(&outer[3 * index], &outer[3 * index + 3], target);
            return;
        }
        float c[3];
        displacedIndex(level, x, y, z, step, c);
        if (zeroOutside && !insideGrid(level, c))
            target[0] = target[1] = target[2] = 0;
        else
            Trilinear(level, c).vector(outer, target);
        for (std::size_t a = 0; a < 3; ++a)
            target[a] += step[a];
    });
}

/// Whether a level has converged: its metric improved by less than a fraction over the last iterations.
class MetricPlateau
{
public:
    bool reached(double metric)
    {
        m_history.push_back(metric);
        std::size_t const n = m_history.size();
        return n > plateauWindow && metric >= (1.0 - plateauImprovement) * m_history[n - 1 - plateauWindow];
    }

private:
    std::vector<double> m_history;
};

/// The buffers of the iterations, sized for the full grid once and used by every level in turn (a level uses the
/// start of each): fresh memory is expensive to fault in, and the finest level needs all of it anyway.
struct Workspace
{
    explicit Workspace(std::size_t voxels)
        : fixed(voxels), moving(voxels), warped(voxels), inside(voxels), fixedGradient(3 * voxels), update(3 * voxels),
          exponential(3 * voxels), scratch(3 * voxels), field(3 * voxels)
    {
    }

    FloatBuffer fixed;
    FloatBuffer moving;
    FloatBuffer warped;
    std::vector<std::uint8_t> inside;
    FloatBuffer fixedGradient;
    FloatBuffer update;
    FloatBuffer exponential;
    FloatBuffer scratch;
    /// The field of the level at hand.
    FloatBuffer field;
};

/// The iterations on one pyramid level, on the buffers of a workspace whose `fixed` and `moving` hold the level's
/// images and whose `field` holds the level's field.
class DemonsLevel
{
public:
    DemonsLevel(Level const& level, Workspace& work, std::vector<float> const& fieldKernel) : m_level(level), m_work(work)
    {
        for (std::size_t axis = 0; axis < 3; ++axis)
            m_fieldKernels[axis] = fieldKernel;
        double meanSquaredSpacing = 0;
        for (int axis = 0; axis < level.dimension(); ++axis)
            meanSquaredSpacing += level.spacing[std::size_t(axis)] * level.spacing[std::size_t(axis)];
        m_normalizer = meanSquaredSpacing / level.dimension() * maximumUpdateStep * maximumUpdateStep;
        m_minimumSpacing = std::min(level.spacing[0], level.spacing[1]);
        if (level.n[2] > 1)
            m_minimumSpacing = std::min(m_minimumSpacing, level.spacing[2]);
        float* gradient = m_work.fixedGradient.data();
        float const* fixed = m_work.fixed.data();
        forEachVoxel(level, [&](std::size_t index, int x, int y, int z) { gradientAt(fixed, nullptr, index, x, y, z, &gradient[3 * index]); });
    }

    /// One iteration on the workspace's field; returns the metric before it.
    double iterate()
    {
        warpMoving();
        double const metric = computeUpdate();
        FloatBuffer& exponential = exponentiateUpdate();
        composeFields(m_level, m_work.field.data(), exponential.data(), false, m_work.scratch.data());
        std::swap(m_work.field, m_work.scratch);
        smooth<3>(m_level, m_fieldKernels, m_work.field, m_work.scratch);
        return metric;
    }

private:
    /// Central differences per mm; 0 along an axis where a neighbour is missing (the border, or outside the moving
    /// image when `inside` is given).
    void gradientAt(float const* image, std::uint8_t const* inside, std::size_t index, int x, int y, int z, float* gradient) const
    {
        int const position[3] = {x, y, z};
        std::size_t const strides[3] = {1, std::size_t(m_level.n[0]), std::size_t(m_level.n[0]) * std::size_t(m_level.n[1])};
        for (std::size_t axis = 0; axis < 3; ++axis)
        {
            gradient[axis] = 0;
            if (position[axis] < 1 || position[axis] > m_level.n[axis] - 2)
                continue;
            std::size_t const below = index - strides[axis], above = index + strides[axis];
            if (inside && !(inside[below] && inside[above]))
                continue;
            gradient[axis] = float((image[above] - image[below]) / (2 * m_level.spacing[axis]));
        }
    }

    void warpMoving()
    {
        float const* field = m_work.field.data();
        float const* moving = m_work.moving.data();
        float* warped = m_work.warped.data();
        std::uint8_t* inside = m_work.inside.data();
        forEachVoxel(m_level, [&](std::size_t index, int x, int y, int z) {
            float c[3];
            displacedIndex(m_level, x, y, z, &field[3 * index], c);
            inside[index] = insideGrid(m_level, c);
            warped[index] = inside[index] ? Trilinear(m_level, c).scalar(moving) : 0.0f;
        });
    }

    /// Symmetric forces: the update at most half a voxel long. Returns the mean squared difference where the moving
    /// image was sampled; notes the update's largest squared length on the way.
    double computeUpdate()
    {
        float const* fixed = m_work.fixed.data();
        float const* warped = m_work.warped.data();
        float const* fixedGradient = m_work.fixedGradient.data();
        std::uint8_t const* inside = m_work.inside.data();
        float* updates = m_work.update.data();
        double sum = 0;
        std::size_t counted = 0;
        float largest = 0;
        std::ptrdiff_t const rows = m_level.rows();
#pragma omp parallel for schedule(static) reduction(+ : sum, counted) reduction(max : largest) if (m_level.threads() > 1) \
    num_threads(m_level.threads())
        for (std::ptrdiff_t row = 0; row < rows; ++row)
        {
            int const y = int(row % m_level.n[1]), z = int(row / m_level.n[1]);
            std::size_t index = std::size_t(row) * std::size_t(m_level.n[0]);
            for (int x = 0; x < m_level.n[0]; ++x, ++index)
            {
                float* update = &updates[3 * index];
                update[0] = update[1] = update[2] = 0;
                if (!inside[index])
                    continue;
                double const difference = double(fixed[index]) - warped[index];
                sum += difference * difference;
                ++counted;
                if (std::abs(difference) < intensityDifferenceThreshold)
                    continue;
                float warpedGradient[3];
                gradientAt(warped, inside, index, x, y, z, warpedGradient);
                double gradient[3], squaredNorm = 0;
                for (std::size_t a = 0; a < 3; ++a)
                {
                    gradient[a] = double(fixedGradient[3 * index + a]) + warpedGradient[a];
                    squaredNorm += gradient[a] * gradient[a];
                }
                double const denominator = squaredNorm + difference * difference / m_normalizer;
                if (denominator < denominatorThreshold)
                    continue;
                double const factor = 2 * difference / denominator;
                for (std::size_t a = 0; a < 3; ++a)
                    update[a] = float(factor * gradient[a]);
                largest = std::max(largest, update[0] * update[0] + update[1] * update[1] + update[2] * update[2]);
            }
        }
        m_largestUpdate = largest;
        return counted ? sum / double(counted) : 0.0;
    }

    /// exp(update) by scaling and squaring, with as many squarings as keep the scaled field under half a voxel;
    /// returns the buffer that holds it (the update itself when no squaring is needed).
    FloatBuffer& exponentiateUpdate()
    {
        float* update = m_work.update.data();
        std::ptrdiff_t const count = std::ptrdiff_t(m_level.count());
        double const maximumNorm2 = double(m_largestUpdate) / (m_minimumSpacing * m_minimumSpacing);
        double const wanted = maximumNorm2 > 0 ? 2.0 + 0.5 * std::log2(maximumNorm2) : 0.0;
        int const squarings = wanted > 0 ? std::min(int(std::ceil(wanted)), 32) : 0;
        if (squarings == 0)
            return m_work.update;
        float const scale = std::ldexp(1.0f, -squarings);
        std::ptrdiff_t const values = 3 * count;
#pragma omp parallel for schedule(static) if (m_level.threads() > 1) num_threads(m_level.threads())
        for (std::ptrdiff_t i = 0; i < values; ++i)
            update[i] *= scale;
        // e(x) <- e(x + e(x)) + e(x), zero beyond the grid; the update's buffer takes turns with the exponential's.
        FloatBuffer* e = &m_work.update;
        FloatBuffer* next = &m_work.exponential;
        for (int s = 0; s < squarings; ++s)
        {
            composeFields(m_level, e->data(), e->data(), true, next->data());
            std::swap(e, next);
        }
        return *e;
    }

    Level m_level;
    Workspace& m_work;
    std::array<std::vector<float>, 3> m_fieldKernels;
    double m_normalizer = 1;
    double m_minimumSpacing = 1;
    float m_largestUpdate = 0;
};

}    // namespace

void diffeomorphicDemons(VoxelGrid const& grid, float const* fixed, float const* moving, float const* initialField,
                         DemonsSettings const& settings, std::function<bool(int, double)> const& afterIteration, float* outputField)
{
    int const levels = std::clamp(settings.numLevels, 1, possibleLevels(grid));
    double const sigma = std::max(1, settings.halfKernelSize) / 3.0;
    std::vector<float> const fieldKernel = gaussianHalfKernel(sigma * sigma, 2 * std::max(1, settings.halfKernelSize) + 1);
    Level const full = shrunk(grid, 0);

    Workspace work(full.count());
    if (initialField)
        copyFloats(full, initialField, 3 * full.count(), work.field.data());
    else
        std::fill(work.field.data(), work.field.data() + 3 * full.count(), 0.0f);
    Level previous = full;
    bool going = true;
    for (int exponent = levels - 1; exponent >= 0; --exponent)
    {
        Level const level = shrunk(grid, exponent);
        if (level.factor != previous.factor)
        {
            resampleField(previous, work.field.data(), level, work.scratch.data());
            std::swap(work.field, work.scratch);
        }
        previous = level;
        // Levels are numbered from the full grid (1) up.
        if (!going || exponent + 1 < settings.minLevel || settings.maxIterations <= 0)
            continue;
        int const firstStep = (levels - 1 - exponent) * settings.maxIterations;
        pyramidImage(grid, fixed, level, work.exponential, work.scratch, work.fixed);
        pyramidImage(grid, moving, level, work.exponential, work.scratch, work.moving);
        DemonsLevel iterations(level, work, fieldKernel);
        MetricPlateau plateau;
        for (int i = 0; i < settings.maxIterations && going; ++i)
        {
            double const metric = iterations.iterate();
            going = afterIteration(firstStep + i + 1, metric);
            if (plateau.reached(metric))
                break;
        }
    }
    copyFloats(full, work.field.data(), 3 * full.count(), outputField);
}

}    // namespace Ombrelix::RegistrationKernels
