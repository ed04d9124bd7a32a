#include "sdk/registration/DiffeomorphicDemons.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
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
/// Voxels per thread. A pass over fewer takes well under a millisecond, and on a busy machine threads waiting for each
/// other at the end of every pass then cost more than they save: 6 threads made 64 x 64 x 32 voxels 10 times slower
/// than one, and 128 x 128 x 64 voxels ran fastest on 3 to 4 threads.
constexpr std::size_t voxelsPerThread = std::size_t(1) << 18;

/// One level of the pyramid: its grid and how many full-grid voxels one of its voxels spans along each axis.
struct Level
{
    std::array<int, 3> n{1, 1, 1};
    std::array<double, 3> spacing{1, 1, 1};
    std::array<double, 3> factor{1, 1, 1};

    std::size_t count() const { return std::size_t(n[0]) * std::size_t(n[1]) * std::size_t(n[2]); }
    std::ptrdiff_t rows() const { return std::ptrdiff_t(n[1]) * n[2]; }
    int threads() const { return int(std::clamp(count() / voxelsPerThread, std::size_t(1), std::size_t(omp_get_max_threads()))); }
    int dimension() const { return n[2] > 1 ? 3 : 2; }
    /// The full-grid continuous index of this level's voxel index `i` along `axis` (voxel centres kept aligned).
    double toFull(double i, int axis) const { return i * factor[std::size_t(axis)] + (factor[std::size_t(axis)] - 1) / 2; }
    double fromFull(double c, int axis) const { return (c - (factor[std::size_t(axis)] - 1) / 2) / factor[std::size_t(axis)]; }
};

Level shrunk(VoxelGrid const& grid, int exponent)
{
    Level level;
    for (std::size_t axis = 0; axis < 3; ++axis)
    {
        bool const flat = axis == 2 && grid.dimensions[2] <= 1;
        double const factor = flat ? 1.0 : double(1 << exponent);
        level.factor[axis] = factor;
        level.n[axis] = std::max(1, int(std::floor(grid.dimensions[axis] / factor)));
        level.spacing[axis] = grid.spacing[axis] * factor;
    }
    return level;
}

int possibleLevels(VoxelGrid const& grid)
{
    int smallest = std::min(grid.dimensions[0], grid.dimensions[1]);
    if (grid.dimensions[2] > 1)
        smallest = std::min(smallest, grid.dimensions[2]);
    int possible = 1;
    while ((smallest >> possible) >= minimumCoarseVoxels)
        ++possible;
    return possible;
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
    Trilinear(Level const& level, double const (&c)[3])
    {
        std::size_t const strides[3] = {1, std::size_t(level.n[0]), std::size_t(level.n[0]) * std::size_t(level.n[1])};
        m_base = 0;
        for (std::size_t axis = 0; axis < 3; ++axis)
        {
            int const last = level.n[axis] - 1;
            double const clamped = std::clamp(c[axis], 0.0, double(last));
            int const low = std::min(int(clamped), last);
            m_base += std::size_t(low) * strides[axis];
            m_step[axis] = low < last ? strides[axis] : 0;
            m_t[axis] = float(clamped - low);
        }
    }

    float scalar(float const* image) const { return at<1>(image, 0); }

    void vector(float const* field, float* out) const
    {
        for (std::size_t a = 0; a < 3; ++a)
            out[a] = at<3>(field, a);
    }

private:
    template <std::size_t Channels>
    float at(float const* values, std::size_t channel) const
    {
        auto value = [&](std::size_t offset) { return values[(m_base + offset) * Channels + channel]; };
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
bool insideGrid(Level const& level, double const (&c)[3])
{
    for (std::size_t axis = 0; axis < 3; ++axis)
        if (c[axis] < -0.5 || c[axis] >= level.n[axis] - 0.5)
            return false;
    return true;
}

/// Where a displacement (mm along the axes) at voxel (x, y, z) leads, as a continuous index.
void displacedIndex(Level const& level, int x, int y, int z, float const* u, double (&c)[3])
{
    c[0] = x + u[0] / level.spacing[0];
    c[1] = y + u[1] / level.spacing[1];
    c[2] = level.n[2] > 1 ? z + u[2] / level.spacing[2] : 0.0;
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

/// Convolves `Channels` interleaved values per voxel along one axis, border values repeated: each line is copied
/// into a padded buffer first, so that the taps need no bounds.
template <std::size_t Channels>
void convolveAxis(Level const& level, std::size_t axis, std::vector<float> const& kernel, float const* in, float* out)
{
    std::size_t const nx = std::size_t(level.n[0]), nxy = nx * std::size_t(level.n[1]);
    std::size_t const stride = axis == 0 ? 1 : axis == 1 ? nx : nxy;
    int const length = level.n[axis];
    int const radius = int(kernel.size()) - 1;
    std::ptrdiff_t const lines = std::ptrdiff_t(level.count() / std::size_t(length));
#pragma omp parallel if (level.threads() > 1) num_threads(level.threads())
    {
        std::vector<float> padded(std::size_t(length + 2 * radius) * Channels);
#pragma omp for schedule(static)
        for (std::ptrdiff_t line = 0; line < lines; ++line)
        {
            std::size_t const l = std::size_t(line);
            std::size_t const start = axis == 0 ? l * nx : axis == 1 ? (l / nx) * nxy + l % nx : l;
            for (int p = -radius; p < length + radius; ++p)
            {
                std::size_t const source = (start + std::size_t(std::clamp(p, 0, length - 1)) * stride) * Channels;
                std::copy(in + source, in + source + Channels, &padded[std::size_t(p + radius) * Channels]);
            }
            for (int p = 0; p < length; ++p)
            {
                float const* centre = &padded[std::size_t(p + radius) * Channels];
                float* target = out + (start + std::size_t(p) * stride) * Channels;
                for (std::ptrdiff_t c = 0; c < std::ptrdiff_t(Channels); ++c)
                {
                    float sum = kernel[0] * centre[c];
                    for (std::ptrdiff_t r = 1; r <= radius; ++r)
                        sum += kernel[std::size_t(r)] * (centre[c - r * std::ptrdiff_t(Channels)] + centre[c + r * std::ptrdiff_t(Channels)]);
                    target[c] = sum;
                }
            }
        }
    }
}

/// Smooths `data` (`Channels` values per voxel) along every axis longer than one voxel with the axis's kernel (none when it is empty or a single
/// coefficient); `scratch` is resized and used as the second buffer.
template <std::size_t Channels>
void smooth(Level const& level, std::array<std::vector<float>, 3> const& kernels, std::vector<float>& data,
            std::vector<float>& scratch)
{
    scratch.resize(data.size());
    for (std::size_t axis = 0; axis < 3; ++axis)
    {
        std::vector<float> const& kernel = kernels[axis];
        if (level.n[axis] <= 1 || kernel.size() <= 1)
            continue;
        convolveAxis<Channels>(level, axis, kernel, data.data(), scratch.data());
        std::swap(data, scratch);
    }
}

/// The full-grid image smoothed for and sampled on a level (a Gaussian of half the shrink factor per axis).
std::vector<float> pyramidImage(VoxelGrid const& grid, float const* image, Level const& level)
{
    Level const full = shrunk(grid, 0);
    std::vector<float> smoothed(image, image + full.count()), scratch;
    std::array<std::vector<float>, 3> kernels;
    for (std::size_t axis = 0; axis < 3; ++axis)
        if (level.factor[axis] > 1)
            kernels[axis] = gaussianHalfKernel((level.factor[axis] / 2) * (level.factor[axis] / 2), pyramidKernelMaximumWidth);
    smooth<1>(full, kernels, smoothed, scratch);
    if (level.count() == full.count())
        return smoothed;
    std::vector<float> sampled(level.count());
    forEachVoxel(level, [&](std::size_t index, int x, int y, int z) {
        double const c[3] = {level.toFull(x, 0), level.toFull(y, 1), level.toFull(z, 2)};
        sampled[index] = Trilinear(full, c).scalar(smoothed.data());
    });
    return sampled;
}

/// A field (3 floats per voxel) of one level sampled linearly on another.
std::vector<float> resampledField(Level const& from, float const* field, Level const& to)
{
    std::vector<float> out(3 * to.count());
    forEachVoxel(to, [&](std::size_t index, int x, int y, int z) {
        double const c[3] = {from.fromFull(to.toFull(x, 0), 0), from.fromFull(to.toFull(y, 1), 1), from.fromFull(to.toFull(z, 2), 2)};
        Trilinear(from, c).vector(field, &out[3 * index]);
    });
    return out;
}

/// out(x) = outer(x + e(x)) + e(x): the displacement `e` followed by the displacement `outer`, which is zero beyond
/// the grid (`zeroOutside`) or repeats its border values there.
void composeFields(Level const& level, float const* outer, float const* e, bool zeroOutside, float* out)
{
    forEachVoxel(level, [&](std::size_t index, int x, int y, int z) {
        float const* step = &e[3 * index];
        float* target = &out[3 * index];
        double c[3];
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

/// The iterations on one pyramid level, with every buffer allocated once.
class DemonsLevel
{
public:
    DemonsLevel(Level const& level, std::vector<float> fixed, std::vector<float> moving, std::vector<float> const& fieldKernel)
        : m_level(level), m_fixed(std::move(fixed)), m_moving(std::move(moving)), m_warped(level.count()), m_inside(level.count()),
          m_fixedGradient(3 * level.count()), m_update(3 * level.count()), m_exponential(3 * level.count()),
          m_scratch(3 * level.count())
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
        forEachVoxel(level, [&](std::size_t index, int x, int y, int z) {
            gradientAt(m_fixed.data(), nullptr, index, x, y, z, &m_fixedGradient[3 * index]);
        });
    }

    /// One iteration on `field`; returns the metric before it.
    double iterate(std::vector<float>& field)
    {
        warpMoving(field);
        double const metric = computeUpdate();
        exponentiateUpdate();
        composeWith(field);
        smooth<3>(m_level, m_fieldKernels, field, m_scratch);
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

    void warpMoving(std::vector<float> const& field)
    {
        forEachVoxel(m_level, [&](std::size_t index, int x, int y, int z) {
            double c[3];
            displacedIndex(m_level, x, y, z, &field[3 * index], c);
            m_inside[index] = insideGrid(m_level, c);
            m_warped[index] = m_inside[index] ? Trilinear(m_level, c).scalar(m_moving.data()) : 0.0f;
        });
    }

    /// Symmetric forces: the update at most half a voxel long. Returns the mean squared difference where the moving
    /// image was sampled.
    double computeUpdate()
    {
        double sum = 0;
        std::size_t counted = 0;
        std::ptrdiff_t const rows = m_level.rows();
#pragma omp parallel for schedule(static) reduction(+ : sum, counted) if (m_level.threads() > 1) num_threads(m_level.threads())
        for (std::ptrdiff_t row = 0; row < rows; ++row)
        {
            int const y = int(row % m_level.n[1]), z = int(row / m_level.n[1]);
            std::size_t index = std::size_t(row) * std::size_t(m_level.n[0]);
            for (int x = 0; x < m_level.n[0]; ++x, ++index)
            {
                float* update = &m_update[3 * index];
                update[0] = update[1] = update[2] = 0;
                if (!m_inside[index])
                    continue;
                double const difference = double(m_fixed[index]) - m_warped[index];
                sum += difference * difference;
                ++counted;
                if (std::abs(difference) < intensityDifferenceThreshold)
                    continue;
                float warpedGradient[3];
                gradientAt(m_warped.data(), m_inside.data(), index, x, y, z, warpedGradient);
                double gradient[3], squaredNorm = 0;
                for (std::size_t a = 0; a < 3; ++a)
                {
                    gradient[a] = double(m_fixedGradient[3 * index + a]) + warpedGradient[a];
                    squaredNorm += gradient[a] * gradient[a];
                }
                double const denominator = squaredNorm + difference * difference / m_normalizer;
                if (denominator < denominatorThreshold)
                    continue;
                double const factor = 2 * difference / denominator;
                for (std::size_t a = 0; a < 3; ++a)
                    update[a] = float(factor * gradient[a]);
            }
        }
        return counted ? sum / double(counted) : 0.0;
    }

    /// exp(update) by scaling and squaring, with as many squarings as keep the scaled field under half a voxel.
    void exponentiateUpdate()
    {
        float largest = 0;
        std::size_t const values = m_update.size();
#pragma omp parallel for schedule(static) reduction(max : largest) if (m_level.threads() > 1) num_threads(m_level.threads())
        for (std::size_t i = 0; i < values; i += 3)
            largest = std::max(largest, m_update[i] * m_update[i] + m_update[i + 1] * m_update[i + 1] + m_update[i + 2] * m_update[i + 2]);
        double const maximumNorm2 = double(largest) / (m_minimumSpacing * m_minimumSpacing);
        double const wanted = maximumNorm2 > 0 ? 2.0 + 0.5 * std::log2(maximumNorm2) : 0.0;
        int const squarings = wanted > 0 ? std::min(int(std::ceil(wanted)), 32) : 0;
        float const scale = std::ldexp(1.0f, -squarings);
        std::transform(m_update.begin(), m_update.end(), m_exponential.begin(), [scale](float u) { return u * scale; });
        for (int s = 0; s < squarings; ++s)
        {
            // e(x) <- e(x + e(x)) + e(x), zero beyond the grid.
            composeFields(m_level, m_exponential.data(), m_exponential.data(), true, m_scratch.data());
            std::swap(m_exponential, m_scratch);
        }
    }

    /// field(x) <- field(x + e(x)) + e(x), the field's border values repeated beyond the grid.
    void composeWith(std::vector<float>& field)
    {
        composeFields(m_level, field.data(), m_exponential.data(), false, m_scratch.data());
        std::swap(field, m_scratch);
    }

    Level m_level;
    std::vector<float> m_fixed;
    std::vector<float> m_moving;
    std::vector<float> m_warped;
    std::vector<std::uint8_t> m_inside;
    std::vector<float> m_fixedGradient;
    std::vector<float> m_update;
    std::vector<float> m_exponential;
    std::vector<float> m_scratch;
    std::array<std::vector<float>, 3> m_fieldKernels;
    double m_normalizer = 1;
    double m_minimumSpacing = 1;
};

}    // namespace

void diffeomorphicDemons(VoxelGrid const& grid, float const* fixed, float const* moving, float const* initialField,
                         DemonsSettings const& settings, std::function<bool(int, double)> const& afterIteration, float* outputField)
{
    int const levels = std::clamp(settings.numLevels, 1, possibleLevels(grid));
    double const sigma = std::max(1, settings.halfKernelSize) / 3.0;
    std::vector<float> const fieldKernel = gaussianHalfKernel(sigma * sigma, 2 * std::max(1, settings.halfKernelSize) + 1);
    Level const full = shrunk(grid, 0);

    Level previous = full;
    std::vector<float> field = initialField ? std::vector<float>(initialField, initialField + 3 * full.count())
                                            : std::vector<float>(3 * full.count(), 0.0f);
    bool going = true;
    for (int exponent = levels - 1; exponent >= 0; --exponent)
    {
        Level const level = shrunk(grid, exponent);
        field = resampledField(previous, field.data(), level);
        previous = level;
        // Levels are numbered from the full grid (1) up.
        if (!going || exponent + 1 < settings.minLevel || settings.maxIterations <= 0)
            continue;
        int const firstStep = (levels - 1 - exponent) * settings.maxIterations;
        DemonsLevel work(level, pyramidImage(grid, fixed, level), pyramidImage(grid, moving, level), fieldKernel);
        MetricPlateau plateau;
        for (int i = 0; i < settings.maxIterations && going; ++i)
        {
            double const metric = work.iterate(field);
            going = afterIteration(firstStep + i + 1, metric);
            if (plateau.reached(metric))
                break;
        }
    }
    std::copy(field.begin(), field.end(), outputField);
}

}    // namespace Ombrelix::RegistrationKernels
