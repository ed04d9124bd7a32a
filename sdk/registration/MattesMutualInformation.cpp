#include "sdk/registration/MattesMutualInformation.h"

#include <Eigen/LU>

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Ombrelix::MutualInformation {

namespace {

constexpr int histogramBins = 32;
/// Bins left free at each end, so that the B-spline of the lowest and highest moving intensities stays inside.
constexpr int histogramPadding = 2;
/// Sampled points per thread below which more threads cost more in starting and merging than they save.
constexpr std::size_t samplesPerThread = 16384;
constexpr std::size_t samplesPerChunk = 4096;
/// Voxels at the fixed image's border that are not sampled, on axes of more than four times as many.
constexpr double borderMargin = 2.0;

/// Voxel indices into world points: world = origin + this * index.
Eigen::Matrix3d indexToWorld(WorldGrid const& grid)
{
    Eigen::Matrix3d const axes = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor> const>(grid.axes.data());
    return axes * Eigen::Vector3d(grid.spacing[0], grid.spacing[1], grid.spacing[2]).asDiagonal();
}

Eigen::Vector3d originOf(WorldGrid const& grid)
{
    return {grid.origin[0], grid.origin[1], grid.origin[2]};
}

/// A number from 0 to 1 that looks random, the same for the same key (splitmix64), so that threads can draw the
/// sample of their share alike on every run.
double unitRandom(std::uint64_t key)
{
    std::uint64_t z = key * 0x9E3779B97F4A7C15ull + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return double(z >> 11) * 0x1.0p-53;
}

double cubicBSpline(double u)
{
    u = std::abs(u);
    if (u < 1.0)
        return (4.0 - 6.0 * u * u + 3.0 * u * u * u) * (1.0 / 6.0);
    return u < 2.0 ? (2.0 - u) * (2.0 - u) * (2.0 - u) * (1.0 / 6.0) : 0.0;
}

double cubicBSplineDerivative(double u)
{
    double const a = std::abs(u);
    if (a < 1.0)
        return -2.0 * u + 1.5 * u * a;
    return a < 2.0 ? -std::copysign((2.0 - a) * (2.0 - a) * 0.5, u) : 0.0;
}

/// Width of one bin for intensities from `lowest` to `highest`, the padding bins left out.
float binWidthFor(float lowest, float highest)
{
    return std::max(highest - lowest, 1e-6f) / float(histogramBins - 2 * histogramPadding);
}

/// The moving image linearly interpolated at a continuous voxel index, with its gradient along the index axes.
struct Interpolated
{
    bool inside = false;
    float value = 0.0f;
    Eigen::Vector3f gradient = Eigen::Vector3f::Zero();
};

class LinearInterpolator
{
public:
    explicit LinearInterpolator(Volume const& volume)
        : m_voxels(volume.voxels.data()), m_size{volume.grid.dimensions[0], volume.grid.dimensions[1], volume.grid.dimensions[2]}
    {
    }

    Interpolated at(Eigen::Vector3d const& index) const
    {
        Interpolated result;
        std::array<int, 3> base{};
        std::array<float, 3> fraction{};
        std::array<std::ptrdiff_t, 3> step{};
        std::ptrdiff_t stride = 1;
        for (int axis = 0; axis < 3; ++axis)
        {
            // An axis of one voxel (a single slice) is not interpolated along.
            if (m_size[axis] == 1)
            {
                if (std::abs(index[axis]) > 0.5)
                    return result;
                base[axis] = 0;
                fraction[axis] = 0.0f;
                step[axis] = 0;
                continue;
            }
            if (!(index[axis] >= 0.0 && index[axis] <= m_size[axis] - 1))
                return result;
            base[axis] = std::min(int(index[axis]), m_size[axis] - 2);
            fraction[axis] = float(index[axis] - base[axis]);
            step[axis] = stride;
            stride *= m_size[axis];
        }
        std::ptrdiff_t const first = base[0] + std::ptrdiff_t(m_size[0]) * (base[1] + std::ptrdiff_t(m_size[1]) * base[2]);
        float const* p = m_voxels + first;
        float const c000 = p[0], c100 = p[step[0]], c010 = p[step[1]], c110 = p[step[0] + step[1]];
        float const c001 = p[step[2]], c101 = p[step[0] + step[2]], c011 = p[step[1] + step[2]], c111 = p[step[0] + step[1] + step[2]];
        float const fx = fraction[0], fy = fraction[1], fz = fraction[2];
        // Along x on the four edges, then y on the two faces, then z.
        float const e00 = c000 + fx * (c100 - c000), e10 = c010 + fx * (c110 - c010);
        float const e01 = c001 + fx * (c101 - c001), e11 = c011 + fx * (c111 - c011);
        float const f0 = e00 + fy * (e10 - e00), f1 = e01 + fy * (e11 - e01);
        result.inside = true;
        result.value = f0 + fz * (f1 - f0);
        float const dx00 = c100 - c000, dx10 = c110 - c010, dx01 = c101 - c001, dx11 = c111 - c011;
        float const dx0 = dx00 + fy * (dx10 - dx00), dx1 = dx01 + fy * (dx11 - dx01);
        result.gradient.x() = step[0] ? dx0 + fz * (dx1 - dx0) : 0.0f;
        result.gradient.y() = step[1] ? (e10 - e00) + fz * ((e11 - e01) - (e10 - e00)) : 0.0f;
        result.gradient.z() = step[2] ? f1 - f0 : 0.0f;
        return result;
    }

private:
    float const* m_voxels;
    std::array<int, 3> m_size;
};

/// One thread's share of an evaluation: the joint histogram and, per bin, the sums that make the derivatives of the
/// histogram by the transform (the B-spline slope times the moving gradient, by itself and times the point).
struct Accumulator
{
    static constexpr int derivativeTerms = 12;

    std::array<double, histogramBins * histogramBins> histogram{};
    std::vector<double> derivatives;
    std::size_t counted = 0;

    explicit Accumulator(bool withDerivatives) : derivatives(withDerivatives ? histogramBins * histogramBins * derivativeTerms : 0, 0.0) {}

    void add(Accumulator const& other)
    {
        for (std::size_t i = 0; i < histogram.size(); ++i)
            histogram[i] += other.histogram[i];
        for (std::size_t i = 0; i < derivatives.size(); ++i)
            derivatives[i] += other.derivatives[i];
        counted += other.counted;
    }
};

}    // namespace

Eigen::Matrix4d LinearTransform::fixedToMoving() const
{
    Eigen::Matrix4d result = Eigen::Matrix4d::Identity();
    result.topLeftCorner<3, 3>() = matrix;
    result.topRightCorner<3, 1>() = centre + translation - matrix * centre;
    return result;
}

Volume averagedOverBlocks(Volume const& volume, int factor)
{
    WorldGrid const& grid = volume.grid;
    std::array<int, 3> block{};
    Volume averaged;
    averaged.dimension = volume.dimension;
    averaged.grid = grid;
    Eigen::Matrix3d const toWorld = indexToWorld(grid);
    Eigen::Vector3d shift = Eigen::Vector3d::Zero();
    for (int axis = 0; axis < 3; ++axis)
    {
        block[axis] = std::max(1, std::min(factor, grid.dimensions[axis]));
        averaged.grid.dimensions[axis] = grid.dimensions[axis] / block[axis];
        averaged.grid.spacing[axis] = grid.spacing[axis] * block[axis];
        shift[axis] = (block[axis] - 1) / 2.0;
    }
    Eigen::Vector3d const origin = originOf(grid) + toWorld * shift;
    averaged.grid.origin = {origin.x(), origin.y(), origin.z()};
    std::array<int, 3> const& size = averaged.grid.dimensions;
    averaged.voxels = FloatBuffer(std::size_t(size[0]) * size[1] * size[2]);
    float const weight = 1.0f / float(block[0] * block[1] * block[2]);
    std::size_t const inX = std::size_t(grid.dimensions[0]), inXY = inX * std::size_t(grid.dimensions[1]);
#pragma omp parallel for schedule(dynamic)
    for (int z = 0; z < size[2]; ++z)
        for (int y = 0; y < size[1]; ++y)
        {
            float* out = averaged.voxels.data() + (std::size_t(z) * size[1] + y) * size[0];
            std::fill(out, out + size[0], 0.0f);
            for (int bz = 0; bz < block[2]; ++bz)
                for (int by = 0; by < block[1]; ++by)
                {
                    float const* row = volume.voxels.data() + std::size_t(z * block[2] + bz) * inXY + std::size_t(y * block[1] + by) * inX;
                    for (int x = 0; x < size[0]; ++x)
                        for (int bx = 0; bx < block[0]; ++bx)
                            out[x] += row[x * block[0] + bx];
                }
            for (int x = 0; x < size[0]; ++x)
                out[x] *= weight;
        }
    return averaged;
}

MattesMutualInformation::MattesMutualInformation(Volume const& fixed, Volume const& moving, std::size_t mostSamples) : m_moving(moving)
{
    Eigen::Matrix3d const movingToWorld = indexToWorld(moving.grid);
    m_worldToMovingIndex = movingToWorld.inverse();
    m_movingOrigin = originOf(moving.grid);
    auto const [movingLowest, movingHighest] = std::minmax_element(moving.voxels.data(), moving.voxels.data() + moving.voxels.size());
    m_movingLowest = *movingLowest;
    m_movingBinWidth = binWidthFor(*movingLowest, *movingHighest);
    auto const [fixedLowest, fixedHighest] = std::minmax_element(fixed.voxels.data(), fixed.voxels.data() + fixed.voxels.size());
    float const fixedBinWidth = binWidthFor(*fixedLowest, *fixedHighest);

    // The outermost voxels are left out: where the moving image was resampled from a smaller field of view, the
    // fixed border maps onto voxels blended with the padding outside it, which would pull the optimum off by a few
    // tenths of a millimetre at the corners.
    std::array<int, 3> const& size = fixed.grid.dimensions;
    std::array<double, 3> first{}, last{};
    double inner = 1.0;
    for (int axis = 0; axis < 3; ++axis)
    {
        bool const margin = size[axis] > 4 * borderMargin;
        first[axis] = margin ? borderMargin : 0.0;
        last[axis] = margin ? size[axis] - 1.0 - borderMargin : size[axis] - 1.0;
        inner *= last[axis] - first[axis] + 1.0;
    }
    // A cell of stride^3 voxels (stride^2 for a slice) per sampled point.
    int const axes = size[2] > 1 ? 3 : 2;
    double const stride = std::max(1.0, std::pow(inner / double(std::max<std::size_t>(mostSamples, 1)), 1.0 / axes));
    std::array<double, 3> const cellStride{stride, stride, axes == 3 ? stride : 1.0};
    std::array<std::ptrdiff_t, 3> cells{};
    for (int axis = 0; axis < 3; ++axis)
        cells[axis] = std::ptrdiff_t((last[axis] - first[axis]) / cellStride[axis]) + 1;
    Eigen::Matrix3d const fixedToWorld = indexToWorld(fixed.grid);
    Eigen::Vector3d const fixedOrigin = originOf(fixed.grid);
    LinearInterpolator const fixedImage(fixed);
    m_sampleCount = std::size_t(cells[0] * cells[1] * cells[2]);
    m_samples.reset(new Sample[m_sampleCount]);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t cell = 0; cell < std::ptrdiff_t(m_sampleCount); ++cell)
    {
        // Anywhere in the cell, not at a voxel centre: points that all sit at voxel centres would all cross the
        // moving image's voxel borders at once when its grid lines up with the fixed one, and the metric would turn
        // into a staircase there.
        std::ptrdiff_t const position[3] = {cell % cells[0], (cell / cells[0]) % cells[1], cell / (cells[0] * cells[1])};
        Eigen::Vector3d index;
        for (int axis = 0; axis < 3; ++axis)
            index[axis] = std::min(first[axis] + (double(position[axis]) + unitRandom(std::uint64_t(cell) * 3 + std::uint64_t(axis))) * cellStride[axis],
                                   last[axis]);
        if (size[2] == 1)
            index.z() = 0.0;
        float const value = fixedImage.at(index).value;
        int const bin = std::clamp(int((value - *fixedLowest) / fixedBinWidth) + histogramPadding, histogramPadding,
                                   histogramBins - histogramPadding - 1);
        m_samples[std::size_t(cell)] = {(fixedOrigin + fixedToWorld * index).cast<float>(), bin};
    }
}

Eigen::Matrix3d MattesMutualInformation::sampleSpread(Eigen::Vector3d const& centre) const
{
    Eigen::Matrix3d spread = Eigen::Matrix3d::Zero();
    for (std::size_t s = 0; s < m_sampleCount; ++s)
    {
        Sample const& sample = m_samples[s];
        Eigen::Vector3d const offset = sample.world.cast<double>() - centre;
        spread += offset * offset.transpose();
    }
    return m_sampleCount == 0 ? spread : spread / double(m_sampleCount);
}

MetricValue MattesMutualInformation::evaluate(LinearTransform const& transform, bool withDerivatives) const
{
    // Fixed-world points straight into moving voxel indices.
    Eigen::Matrix3d const toIndex = m_worldToMovingIndex * transform.matrix;
    Eigen::Vector3d const indexOffset = m_worldToMovingIndex * (transform.centre + transform.translation - m_movingOrigin);
    LinearInterpolator const interpolator(m_moving);
    double const binsPerIntensity = 1.0 / m_movingBinWidth;
    int const threads = int(std::clamp<std::size_t>(m_sampleCount / samplesPerThread, 1, std::size_t(omp_get_max_threads())));
    std::vector<Accumulator> accumulators(std::size_t(threads), Accumulator{withDerivatives});
    std::ptrdiff_t const chunks = std::ptrdiff_t((m_sampleCount + samplesPerChunk - 1) / samplesPerChunk);

    // Dynamic chunks: on a busy machine a thread that loses its core leaves its work to the others.
#pragma omp parallel for schedule(dynamic) num_threads(threads)
    for (std::ptrdiff_t chunk = 0; chunk < chunks; ++chunk)
    {
        Accumulator& mine = accumulators[std::size_t(omp_get_thread_num())];
        std::size_t const end = std::min(m_sampleCount, std::size_t(chunk + 1) * samplesPerChunk);
        for (std::size_t s = std::size_t(chunk) * samplesPerChunk; s < end; ++s)
        {
            Sample const& sample = m_samples[s];
            Eigen::Vector3d const relative = sample.world.cast<double>() - transform.centre;
            Interpolated const moving = interpolator.at(toIndex * relative + indexOffset);
            if (!moving.inside)
                continue;
            ++mine.counted;
            double const position = (moving.value - m_movingLowest) * binsPerIntensity + histogramPadding;
            int const firstBin = std::clamp(int(position) - 1, 0, histogramBins - 4);
            double* row = mine.histogram.data() + sample.fixedBin * histogramBins;
            for (int k = 0; k < 4; ++k)
                row[firstBin + k] += cubicBSpline(firstBin + k - position);
            if (!withDerivatives || moving.gradient.isZero())
                continue;
            std::array<double, Accumulator::derivativeTerms> terms;
            for (int i = 0; i < 3; ++i)
            {
                for (int j = 0; j < 3; ++j)
                    terms[std::size_t(i * 3 + j)] = double(moving.gradient[i]) * relative[j];
                terms[std::size_t(9 + i)] = moving.gradient[i];
            }
            double* sums = mine.derivatives.data() + std::size_t(sample.fixedBin * histogramBins + firstBin) * Accumulator::derivativeTerms;
            for (int k = 0; k < 4; ++k, sums += Accumulator::derivativeTerms)
            {
                // d/dposition of the B-spline weight of bin firstBin + k is minus its slope.
                double const slope = cubicBSplineDerivative(firstBin + k - position);
                for (int t = 0; t < Accumulator::derivativeTerms; ++t)
                    sums[t] += slope * terms[std::size_t(t)];
            }
        }
    }
    for (int t = 1; t < threads; ++t)
        accumulators[0].add(accumulators[std::size_t(t)]);
    Accumulator const& total = accumulators[0];

    MetricValue result;
    // Fewer than a tenth of the points inside would make a histogram of chance.
    if (total.counted < std::max<std::size_t>(16, m_sampleCount / 10))
        return result;
    result.valid = true;
    double const normal = 1.0 / double(total.counted);
    std::array<double, histogramBins> fixedMarginal{}, movingMarginal{};
    for (int f = 0; f < histogramBins; ++f)
        for (int m = 0; m < histogramBins; ++m)
        {
            double const p = total.histogram[std::size_t(f * histogramBins + m)] * normal;
            fixedMarginal[std::size_t(f)] += p;
            movingMarginal[std::size_t(m)] += p;
        }
    constexpr double tiny = 1e-16;
    std::array<double, Accumulator::derivativeTerms> derivative{};
    double information = 0.0;
    for (int f = 0; f < histogramBins; ++f)
        for (int m = 0; m < histogramBins; ++m)
        {
            double const p = total.histogram[std::size_t(f * histogramBins + m)] * normal;
            if (p < tiny || movingMarginal[std::size_t(m)] < tiny)
                continue;
            double const logRatio = std::log(p / movingMarginal[std::size_t(m)]);
            information += p * (logRatio - std::log(fixedMarginal[std::size_t(f)]));
            if (!withDerivatives)
                continue;
            double const* sums = total.derivatives.data() + std::size_t(f * histogramBins + m) * Accumulator::derivativeTerms;
            for (int t = 0; t < Accumulator::derivativeTerms; ++t)
                derivative[std::size_t(t)] += logRatio * sums[t];
        }
    result.value = -information;
    if (!withDerivatives)
        return result;
    // The information changes by the histogram's change times log(p / p_moving) (the other terms sum to zero). A
    // bin's weight changes by minus the B-spline's slope times the change of the point's bin position, which is the
    // moving gradient (voxel indices turned into world) over the bin width; the value is minus the information, so
    // the two signs cancel.
    double const scale = normal / m_movingBinWidth;
    Eigen::Matrix3d const gradientToWorld = m_worldToMovingIndex.transpose();
    Eigen::Matrix3d byMatrix = Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor> const>(derivative.data());
    Eigen::Vector3d const byTranslation(derivative[9], derivative[10], derivative[11]);
    result.byMatrix = scale * gradientToWorld * byMatrix;
    result.byTranslation = scale * gradientToWorld * byTranslation;
    return result;
}

}    // namespace Ombrelix::MutualInformation
