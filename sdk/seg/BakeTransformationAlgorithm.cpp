/*
 * Resamples each frame whose matrix is more than a translation onto a grid aligned with the world
 * axes. `bakedGrid` picks the new dimensions, spacing and origin together with a map from output
 * to input voxels, and `resample` pulls each output voxel through that map. `compute` gathers the
 * results in a list and delivers them together at the end, so a failure in a later frame leaves
 * the input unaltered. `takeOutput` then hands over the new set, if one was made.
 */
#include "sdk/seg/BakeTransformationAlgorithm.h"

#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ImageSetCopies.h"

#include <Eigen/LU>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <type_traits>
#include <vector>

namespace Ombrelix {

namespace {

constexpr char const* bakeTransformationCategory = "BakeTransformationAlgorithm";
// Keeps rounding noise in an identity matrix from triggering a needless resampling.
constexpr double linearPartTolerance = 1e-9;
/// Larger grids come only from degenerate matrices.
constexpr double maxVoxelsPerAxis = 1 << 20;

bool hasLinearPart(Eigen::Matrix4d const& matrix)
{
    // Scaling and shear count as well as rotation: diag(2, 1, 1) is a linear part that gets baked
    // into the spacing.
    return !matrix.topLeftCorner<3, 3>().isIdentity(linearPartTolerance);
}

/// Where the baked voxels of one frame lie: an axis-aligned grid and the map from its voxels to input voxels.
struct BakedGrid
{
    ImageDescriptor descriptor;
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    /// Output voxel (x, y, z, 1) to continuous input voxel coordinates.
    Eigen::Matrix<double, 3, 4> outputToInput;
};

std::optional<BakedGrid> bakedGrid(SharedImage const& frame)
{
    Eigen::Matrix4d const& matrix = frame.matrix();
    Eigen::Matrix3d const linear = matrix.topLeftCorner<3, 3>();
    Eigen::Vector3d const translation = matrix.col(3).head<3>();
    Eigen::FullPivLU<Eigen::Matrix3d> const lu(linear);
    if (!lu.isInvertible() || !matrix.allFinite())
        return std::nullopt;
    ImageDescriptor const& input = frame.descriptor();
    Eigen::Vector3d const spacing = input.spacing();
    Eigen::Vector3d const dims = input.dimensions().cast<double>();
    if (!spacing.allFinite() || spacing.minCoeff() <= 0)
        return std::nullopt;

    // Voxel centres lie at whole coordinates, so the box reaches half a voxel further: an axis of
    // 4 voxels spans -0.5 to 3.5. The eight transformed corners bound the whole box, since the map
    // is affine.
    Eigen::Vector3d low = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    Eigen::Vector3d high = -low;
    for (int corner = 0; corner < 8; ++corner)
    {
        Eigen::Vector3d pixel;
        for (int axis = 0; axis < 3; ++axis)
            pixel[axis] = (corner >> axis) & 1 ? dims[axis] - 0.5 : -0.5;
        Eigen::Vector3d const world = linear * spacing.cwiseProduct(pixel) + translation;
        low = low.cwiseMin(world);
        high = high.cwiseMax(world);
    }

    Eigen::Vector3d outSpacing;
    Eigen::Vector3i outDims;
    for (int j = 0; j < 3; ++j)
    {
        // Compares the cosines between world axis j and the input axes; a tie keeps the lower
        // index. For a 90 degree turn about z with spacing (1, 2, 3) and dimensions (10, 20, 30),
        // world x takes input y: spacing 2, extent 40, hence 20 voxels.
        int best = 0;
        for (int k = 1; k < 3; ++k)
            if (std::abs(linear(j, k)) / linear.col(k).norm() > std::abs(linear(j, best)) / linear.col(best).norm())
                best = k;
        outSpacing[j] = spacing[best] * linear.col(best).norm();
        // Rounding to nearest keeps noise such as 20.0000001 from adding a voxel. A 10 x 10 slice
        // turned by 45 degrees spans 14.14 voxels and gets 14.
        double const voxels = std::round((high[j] - low[j]) / outSpacing[j]);
        // Written as a negation so that NaN fails too, before the conversion to int, which is
        // undefined for values out of range.
        if (!(voxels < maxVoxelsPerAxis))
            return std::nullopt;
        outDims[j] = std::max(1, int(voxels));
    }
    // The origin is the centre of the first voxel, half of (dimension - 1) steps before the box's
    // centre. What rounding left over, such as 0.14 voxels, is thus split evenly between both
    // ends.
    Eigen::Vector3d const origin = (low + high) / 2 - outSpacing.cwiseProduct((outDims.cast<double>().array() - 1).matrix()) / 2;

    BakedGrid grid;
    // Starts from the input's descriptor so that pixel type and channels carry over; only the
    // geometry is replaced.
    grid.descriptor = input;
    grid.descriptor.setDimensions(outDims);
    grid.descriptor.setSpacing(outSpacing, input.isMetric());
    grid.matrix.col(3).head<3>() = origin;
    // input voxel = diag(1/spacing) * linear^-1 * (origin + diag(outSpacing) * q - translation)
    Eigen::Matrix3d const toInput = spacing.cwiseInverse().asDiagonal() * lu.inverse();
    // Folds the whole chain into one 3 x 4 matrix, so that `resample` needs a single product per
    // voxel.
    grid.outputToInput.leftCols<3>() = toInput * outSpacing.asDiagonal();
    grid.outputToInput.col(3) = toInput * (origin - translation);
    return grid;
}

/// An index along one axis after wrapping, or -1 for the border.
int wrapIndex(int index, int size, BakeTransformationAlgorithm::Wrapping wrapping)
{
    using Wrapping = BakeTransformationAlgorithm::Wrapping;
    switch (wrapping)
    {
    case Wrapping::ClampToEdge: return std::clamp(index, 0, size - 1);
    case Wrapping::MirroredRepeat:
    {
        int const period = 2 * size;
        // The second modulo is needed because % keeps the sign of a negative index. With size 4,
        // index -1 folds to 7 and then to 0, and index 4 maps to 3, so the outermost voxel appears
        // twice at each face.
        int const folded = ((index % period) + period) % period;
        return folded < size ? folded : period - 1 - folded;
    }
    case Wrapping::ClampToBorder: break;
    }
    return index >= 0 && index < size ? index : -1;
}

template <class T>
T toPixel(double value)
{
    if constexpr (std::is_integral_v<T>)
    {
        double const rounded = std::round(value);
        // Clamped before the cast, as converting a value out of range is undefined. A padding
        // value of -1000 becomes 0 in an unsigned image.
        return T(std::clamp(rounded, double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())));
    }
    else
        return T(value);
}

template <class T>
void resample(TypedImage<T> const& input, TypedImage<T>& output, BakedGrid const& grid, bool nearest,
              BakeTransformationAlgorithm::Wrapping wrapping, double padding)
{
    Eigen::Vector3i const inDims = input.dimensions();
    Eigen::Vector3i const outDims = output.dimensions();
    int const channels = input.channels();
    T const* in = input.pointer();
    T* out = output.pointer();
    std::ptrdiff_t const rows = std::ptrdiff_t(outDims.y()) * outDims.z();
#pragma omp parallel for schedule(static)
    // Rows of all slices form one loop, so that even a single slice is shared among the threads.
    // With 10 rows per slice, row 23 is y = 3, z = 2.
    for (std::ptrdiff_t row = 0; row < rows; ++row)
    {
        int const y = int(row % outDims.y());
        int const z = int(row / outDims.y());
        // Allocated inside the loop so that no two threads share the sums.
        std::vector<double> sums(static_cast<std::size_t>(channels));
        for (int x = 0; x < outDims.x(); ++x)
        {
            Eigen::Vector3d const p = grid.outputToInput * Eigen::Vector4d(x, y, z, 1);
            T* target = out + output.index(x, y, z);
            if (nearest)
            {
                int index[3];
                bool inside = true;
                for (int a = 0; a < 3; ++a)
                {
                    index[a] = wrapIndex(int(std::floor(p[a] + 0.5)), inDims[a], wrapping);
                    inside = inside && index[a] >= 0;
                }
                // One axis at the border is enough to give the whole voxel the padding value.
                for (int c = 0; c < channels; ++c)
                    target[c] = inside ? in[input.index(index[0], index[1], index[2], c)] : toPixel<T>(padding);
                continue;
            }
            int low[3][2];
            double weight[3][2];
            for (int a = 0; a < 3; ++a)
            {
                // The two neighbours on an axis are wrapped separately. With clamp to border, p =
                // -0.25 takes 0.25 of the padding and 0.75 of voxel 0, so the image fades into the
                // padding at its faces.
                double const floor = std::floor(p[a]);
                double const fraction = p[a] - floor;
                low[a][0] = wrapIndex(int(floor), inDims[a], wrapping);
                low[a][1] = wrapIndex(int(floor) + 1, inDims[a], wrapping);
                weight[a][0] = 1 - fraction;
                weight[a][1] = fraction;
            }
            std::fill(sums.begin(), sums.end(), 0.0);
            for (int corner = 0; corner < 8; ++corner)
            {
                int const i = corner & 1, j = (corner >> 1) & 1, k = (corner >> 2) & 1;
                double const w = weight[0][i] * weight[1][j] * weight[2][k];
                // At whole coordinates the upper neighbours weigh nothing. Skipping them saves the
                // reads and keeps a NaN neighbour or padding value from spoiling the sum through 0
                // * NaN.
                if (w == 0)
                    continue;
                bool const inside = low[0][i] >= 0 && low[1][j] >= 0 && low[2][k] >= 0;
                for (int c = 0; c < channels; ++c)
                    sums[std::size_t(c)] +=
                        w * (inside ? double(in[input.index(low[0][i], low[1][j], low[2][k], c)]) : padding);
            }
            for (int c = 0; c < channels; ++c)
                target[c] = toPixel<T>(sums[std::size_t(c)]);
        }
    }
}

}    // namespace

BakeTransformationAlgorithm::BakeTransformationAlgorithm(SharedImageSet* input) : m_input(input) {}

BakeTransformationAlgorithm::~BakeTransformationAlgorithm() = default;

bool BakeTransformationAlgorithm::hasRotation(SharedImageSet const& images)
{
    for (int i = 0; i < images.size(); ++i)
        if (hasLinearPart(images.matrix(i)))
            return true;
    return false;
}

void BakeTransformationAlgorithm::compute()
{
    // Drops an earlier result, so that a failed run leaves no stale output to take.
    m_output.reset();
    if (!m_input)
    {
        setStatus(InvalidInput);
        return;
    }
    std::vector<std::shared_ptr<SharedImage>> frames;
    for (int i = 0; i < m_input->size(); ++i)
    {
        SharedImage const& frame = *m_input->get(i);
        if (!hasLinearPart(frame.matrix()))
        {
            // An entry is pushed even for an unchanged frame, null when working in place, so that
            // list positions keep matching frame numbers.
            frames.push_back(m_createNew ? std::shared_ptr<SharedImage>(frame.clone()) : nullptr);
            continue;
        }
        auto const grid = bakedGrid(frame);
        if (!grid)
        {
            Log::error(bakeTransformationCategory, "Frame {} has a matrix that cannot be inverted or a degenerate spacing", i);
            setStatus(InvalidInput);
            return;
        }
        std::shared_ptr<MemImage> voxels = MemImage::create(grid->descriptor);
        if (!voxels)
        {
            Log::error(bakeTransformationCategory, "Frame {} does not fit into memory once baked", i);
            setStatus(Error);
            return;
        }
        visitTyped(*voxels, [&](auto& typed) {
            using T = std::decay_t<decltype(*typed.pointer())>;
            // The output's descriptor was copied from the input's, so both have pixel type T and
            // the typed view of the input matches.
            resample(*frame.mem()->typed<T>(), typed, *grid, m_nearest, m_wrapping, m_paddingValue);
        });
        frames.push_back(std::make_shared<SharedImage>(std::move(voxels), grid->matrix));
    }

    m_output = Seg::deliverFrames(*m_input, std::move(frames), m_createNew);
    setStatus(Success);
}

OwningDataList BakeTransformationAlgorithm::takeOutput()
{
    OwningDataList output;
    // The set is moved out, so a second call returns an empty list until `compute` runs again.
    if (m_output)
        output.add(std::move(m_output));
    return output;
}

}    // namespace Ombrelix
