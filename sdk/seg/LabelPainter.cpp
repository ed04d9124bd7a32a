#include "sdk/seg/LabelPainter.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"

#include <Eigen/LU>

#include <cmath>
#include <deque>

namespace Ombrelix::Seg {

namespace {

/// Voxel index <-> world of one frame: world = linear * index + offset.
struct Grid
{
    explicit Grid(SharedImage const& frame)
    {
        Eigen::Matrix4d const& matrix = frame.matrix();
        linear = matrix.topLeftCorner<3, 3>() * frame.descriptor().spacing().asDiagonal();
        offset = matrix.block<3, 1>(0, 3);
        inverse = linear.inverse();
        dims = frame.descriptor().dimensions();
    }
    Eigen::Vector3d world(Eigen::Vector3d const& index) const { return linear * index + offset; }
    Eigen::Vector3d index(Eigen::Vector3d const& world) const { return inverse * (world - offset); }
    std::size_t flat(Eigen::Vector3i const& i) const { return std::size_t(i.x()) + std::size_t(dims.x()) * (std::size_t(i.y()) + std::size_t(dims.y()) * std::size_t(i.z())); }

    Eigen::Matrix3d linear;
    Eigen::Vector3d offset;
    Eigen::Matrix3d inverse;
    Eigen::Vector3i dims;
};

/// A box of voxels clamped to the grid, x fastest.
struct Box
{
    Eigen::Vector3i low;
    Eigen::Vector3i size;

    std::size_t count() const { return size.x() > 0 && size.y() > 0 && size.z() > 0 ? size.cast<std::size_t>().prod() : 0; }
    std::size_t at(int x, int y, int z) const { return std::size_t(x) + std::size_t(size.x()) * (std::size_t(y) + std::size_t(size.y()) * std::size_t(z)); }
    Box grown(int margin, Eigen::Vector3i const& dims) const
    {
        Eigen::Vector3i const first = (low.array() - margin).max(0);
        Eigen::Vector3i const last = (low + size).array().operator+(margin).min(dims.array());
        return {first, last - first};
    }
};

/// The 1-2-1 kernel applied `iterations` times: the binomial row of 2 * iterations, cut at three standard
/// deviations and normalised.
std::vector<double> binomialKernel(int iterations)
{
    int const reach = std::min(iterations, int(std::ceil(3.0 * std::sqrt(iterations / 2.0))));
    std::vector<double> kernel(std::size_t(2 * reach + 1));
    double sum = 0.0;
    for (int j = -reach; j <= reach; ++j)
    {
        // C(2n, n + j) / C(2n, n) by the product formula, to stay finite for large n.
        double weight = 1.0;
        for (int k = 1; k <= std::abs(j); ++k)
            weight *= double(iterations - std::abs(j) + k) / double(iterations + k);
        kernel[std::size_t(j + reach)] = weight;
        sum += weight;
    }
    for (double& weight : kernel)
        weight /= sum;
    return kernel;
}

/// The image values (channel 0, real-value units) over `box`, smoothed with the kernel along each axis; voxels past
/// the image's border repeat the border voxel.
std::vector<double> valuesOver(MemImage const& image, Box const& box, std::vector<double> const& kernel)
{
    int const reach = int(kernel.size() / 2);
    Box const region = box.grown(reach, image.dimensions());
    std::vector<double> values(region.count());
    visitTyped(image, [&](auto const& typed) {
        for (int z = 0; z < region.size.z(); ++z)
            for (int y = 0; y < region.size.y(); ++y)
                for (int x = 0; x < region.size.x(); ++x)
                    values[region.at(x, y, z)] = image.descriptor().storageToOriginal(
                        double(typed[typed.index(region.low.x() + x, region.low.y() + y, region.low.z() + z)]));
    });
    if (reach > 0)
    {
        std::vector<double> scratch(values.size());
        for (int axis = 0; axis < 3; ++axis)
        {
            int const length = region.size[axis];
            for (int z = 0; z < region.size.z(); ++z)
                for (int y = 0; y < region.size.y(); ++y)
                    for (int x = 0; x < region.size.x(); ++x)
                    {
                        Eigen::Vector3i position(x, y, z);
                        int const centre = position[axis];
                        double sum = 0.0;
                        for (int j = -reach; j <= reach; ++j)
                        {
                            position[axis] = std::clamp(centre + j, 0, length - 1);
                            sum += kernel[std::size_t(j + reach)] * values[region.at(position.x(), position.y(), position.z())];
                        }
                        scratch[region.at(x, y, z)] = sum;
                    }
            values.swap(scratch);
        }
    }
    std::vector<double> inside(box.count());
    Eigen::Vector3i const shift = box.low - region.low;
    for (int z = 0; z < box.size.z(); ++z)
        for (int y = 0; y < box.size.y(); ++y)
            for (int x = 0; x < box.size.x(); ++x)
                inside[box.at(x, y, z)] = values[region.at(x + shift.x(), y + shift.y(), z + shift.z())];
    return inside;
}

/// The voxels a segment between two index points passes through, each sharing a face with the one before: a
/// stroke's centre line on the grid, without gaps however thin the brush.
std::vector<Eigen::Vector3i> voxelsAlong(Eigen::Vector3d const& from, Eigen::Vector3d const& to)
{
    Eigen::Vector3i current = from.array().round().cast<int>();
    std::vector<Eigen::Vector3i> path{current};
    // Quarter-voxel steps move the rounded voxel by at most one along each axis; stepping those axes one at a time
    // turns an edge or corner contact into face contacts.
    int const samples = 1 + int(std::ceil(4.0 * (to - from).cwiseAbs().maxCoeff()));
    for (int i = 1; i <= samples; ++i)
    {
        Eigen::Vector3i const next = (from + (to - from) * (double(i) / samples)).array().round().cast<int>();
        for (int axis = 0; axis < 3; ++axis)
            if (next[axis] != current[axis])
            {
                current[axis] = next[axis];
                path.push_back(current);
            }
    }
    return path;
}

bool sameGrid(SharedImage const& a, SharedImage const& b)
{
    return a.descriptor().dimensions() == b.descriptor().dimensions();
}

}    // namespace

bool LabelPainter::Footprint::empty() const
{
    return std::none_of(mask.begin(), mask.end(), [](std::uint8_t flag) { return flag != 0; });
}

void LabelPainter::setCurrent(SharedImageSet* image, SharedImageSet* labelMap)
{
    m_image = image;
    m_labelMap = labelMap;
    m_strokeValue.reset();
}

void LabelPainter::setAdaptiveness(double adaptiveness)
{
    m_adaptiveness = std::clamp(adaptiveness, 0.0, 1.0);
}

void LabelPainter::setFilterInputIterations(int iterations)
{
    m_filterIterations = std::clamp(iterations, 0, 100);
}

std::optional<double> LabelPainter::referenceValueAt(Eigen::Vector3d const& world) const
{
    if (!m_image || !m_labelMap || m_image->size() == 0 || m_labelMap->size() == 0)
        return std::nullopt;
    SharedImage const& frame = *m_image->get();
    if (!sameGrid(frame, *m_labelMap->get()))
        return std::nullopt;
    Grid const grid(frame);
    Eigen::Vector3i const voxel = grid.index(world).array().round().cast<int>();
    if ((voxel.array() < 0).any() || (voxel.array() >= grid.dims.array()).any())
        return std::nullopt;
    // The median of the voxel's 3 x 3 x 3 neighbourhood: one noisy voxel would make a poor reference for a stroke
    // over uniform tissue, and a median still keeps to the side of an edge the stroke began on.
    Box const neighbourhood = Box{voxel, Eigen::Vector3i::Ones()}.grown(1, grid.dims);
    std::vector<double> values = valuesOver(*frame.mem(), neighbourhood, binomialKernel(m_filterInput ? m_filterIterations : 0));
    auto const middle = values.begin() + std::ptrdiff_t(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void LabelPainter::beginStroke(Eigen::Vector3d const& world)
{
    m_strokeValue = referenceValueAt(world);
}

LabelPainter::Footprint LabelPainter::footprint(Eigen::Vector3d const& from, Eigen::Vector3d const& to, std::optional<Plane> const& plane) const
{
    Footprint result;
    if (!m_labelMap || m_labelMap->size() == 0)
        return result;
    SharedImage const& labels = *m_labelMap->get();
    Grid const grid(labels);

    // The index range of the segment's neighbourhood: a world offset of r moves index k by at most r |row k|.
    Eigen::Vector3d reach;
    for (int k = 0; k < 3; ++k)
        reach[k] = m_radius * grid.inverse.row(k).norm();
    Eigen::Vector3d const a = grid.index(from);
    Eigen::Vector3d const b = grid.index(to);
    // The box also holds the voxels under the segment's ends, which a radius below half a voxel may miss.
    Eigen::Vector3i const first = (a.cwiseMin(b) - reach).array().ceil().cast<int>().min(a.cwiseMin(b).array().round().cast<int>()).max(0);
    Eigen::Vector3i const last =
        (a.cwiseMax(b) + reach).array().floor().cast<int>().max(a.cwiseMax(b).array().round().cast<int>()).min(grid.dims.array() - 1);
    Box const box{first, (last - first).array() + 1};
    result.low = box.low;
    result.size = box.size.cwiseMax(0);
    result.mask.assign(box.count(), 0);
    if (box.count() == 0)
        return result;

    // A plane keeps the voxels whose slab along its normal holds it: one layer for planes along the grid.
    double halfThickness = 0.0;
    if (plane)
        for (int k = 0; k < 3; ++k)
            halfThickness = std::max(halfThickness, 0.5 * std::abs(plane->normal.dot(grid.linear.col(k))));

    Eigen::Vector3d const segment = to - from;
    double const lengthSquared = segment.squaredNorm();
    double const radiusSquared = m_radius * m_radius;
    auto const offsetFromPlane = [&](Eigen::Vector3d const& world) { return plane ? plane->normal.dot(world - plane->point) : 0.0; };
    auto const inPlane = [&](double offset) { return !plane || (offset >= -halfThickness && offset < halfThickness); };
    for (int z = 0; z < box.size.z(); ++z)
        for (int y = 0; y < box.size.y(); ++y)
            for (int x = 0; x < box.size.x(); ++x)
            {
                Eigen::Vector3d world = grid.world(Eigen::Vector3d(box.low.x() + x, box.low.y() + y, box.low.z() + z));
                double const offset = offsetFromPlane(world);
                if (!inPlane(offset))
                    continue;
                if (plane)
                    world -= offset * plane->normal;
                double const t = lengthSquared > 0.0 ? std::clamp((world - from).dot(segment) / lengthSquared, 0.0, 1.0) : 0.0;
                if ((world - (from + t * segment)).squaredNorm() <= radiusSquared)
                    result.mask[box.at(x, y, z)] = 1;
            }
    // A brush thinner than a voxel still paints where it is pressed and leaves no gap between its positions.
    std::vector<Eigen::Vector3i> const path = voxelsAlong(a, b);
    for (Eigen::Vector3i const& voxel : path)
    {
        Eigen::Vector3i const inBox = voxel - box.low;
        if ((inBox.array() >= 0).all() && (inBox.array() < box.size.array()).all() && inPlane(offsetFromPlane(grid.world(voxel.cast<double>()))))
            result.mask[box.at(inBox.x(), inBox.y(), inBox.z())] = 1;
    }

    bool const adaptive = m_adaptiveness > 0.0 && m_strokeValue && m_image && m_image->size() > 0 && sameGrid(*m_image->get(), labels);
    if (!adaptive)
        return result;

    // The image is judged over the dab's box and one voxel around it, so that a dab of a voxel or two has a value
    // range to compare with and its voxels have all their neighbours for the noise suppression, as inside a big dab.
    Box const around = box.grown(1, grid.dims);
    std::vector<double> const values = valuesOver(*m_image->get()->mem(), around, binomialKernel(m_filterInput ? m_filterIterations : 0));
    auto const [low, high] = std::minmax_element(values.begin(), values.end());
    double const tolerance = (1.0 - m_adaptiveness) * (*high - *low);
    std::vector<std::uint8_t> near(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        near[i] = std::abs(values[i] - *m_strokeValue) <= tolerance;

    auto const neighbours = [](Box const& in, std::vector<std::uint8_t> const& flags, Eigen::Vector3i const& centre, auto&& visit) {
        for (int axis = 0; axis < 3; ++axis)
            for (int step : {-1, 1})
            {
                Eigen::Vector3i n = centre;
                n[axis] += step;
                if (n[axis] >= 0 && n[axis] < in.size[axis])
                    visit(n, flags[in.at(n.x(), n.y(), n.z())]);
            }
    };
    Eigen::Vector3i const shift = box.low - around.low;
    for (int z = 0; z < box.size.z(); ++z)
        for (int y = 0; y < box.size.y(); ++y)
            for (int x = 0; x < box.size.x(); ++x)
            {
                Eigen::Vector3i const inAround = Eigen::Vector3i(x, y, z) + shift;
                int accepted = near[around.at(inAround.x(), inAround.y(), inAround.z())];
                if (m_filter)
                    neighbours(around, near, inAround, [&](Eigen::Vector3i const&, std::uint8_t flag) { accepted += flag; });
                std::uint8_t& flag = result.mask[box.at(x, y, z)];
                flag = flag && accepted >= (m_filter ? 4 : 1);
            }

    if (m_sampleOnPath)
    {
        // Seeds all along the segment: a noisy voxel at an end must not cut the stroke.
        std::vector<std::uint8_t> reached(result.mask.size(), 0);
        std::deque<Eigen::Vector3i> queue;
        for (Eigen::Vector3i const& voxel : path)
        {
            Eigen::Vector3i const seed = voxel - box.low;
            if ((seed.array() < 0).any() || (seed.array() >= box.size.array()).any())
                continue;
            std::size_t const at = box.at(seed.x(), seed.y(), seed.z());
            if (result.mask[at] && !reached[at])
            {
                reached[at] = 1;
                queue.push_back(seed);
            }
        }
        while (!queue.empty())
        {
            Eigen::Vector3i const voxel = queue.front();
            queue.pop_front();
            neighbours(box, result.mask, voxel, [&](Eigen::Vector3i const& n, std::uint8_t flag) {
                std::uint8_t& seen = reached[box.at(n.x(), n.y(), n.z())];
                if (flag && !seen)
                {
                    seen = 1;
                    queue.push_back(n);
                }
            });
        }
        result.mask.swap(reached);
    }
    return result;
}

LabelPainter::Result LabelPainter::paint(Eigen::Vector3d const& from, Eigen::Vector3d const& to, std::optional<Plane> const& plane)
{
    Result result;
    Footprint const dab = footprint(from, to, plane);
    if (dab.mask.empty())
        return result;
    SharedImage& frame = *m_labelMap->get();
    auto* const labels = static_cast<std::uint8_t*>(frame.mem()->data());
    Grid const grid(frame);
    for (int z = 0; z < dab.size.z(); ++z)
        for (int y = 0; y < dab.size.y(); ++y)
            for (int x = 0; x < dab.size.x(); ++x)
            {
                if (!dab.mask[std::size_t(x) + std::size_t(dab.size.x()) * (std::size_t(y) + std::size_t(dab.size.y()) * std::size_t(z))])
                    continue;
                std::uint8_t& voxel = labels[grid.flat(dab.low + Eigen::Vector3i(x, y, z))];
                if (voxel == m_label || m_preserved[voxel])
                    continue;
                voxel = m_label;
                ++result.changed;
            }
    result.labelWritten = result.changed > 0 && m_label != 0;
    if (result.changed > 0)
        frame.setDirtyMem(Eigen::AlignedBox3i(dab.low, dab.low + dab.size - Eigen::Vector3i::Ones()));
    return result;
}

}    // namespace Ombrelix::Seg
