/*
 * Reshapes a rasterised contour to fit the image under it, working on a box of voxels.
 * `boxIntensities` gathers the image values of the box, then `snapToEdges` or `followIntensities`
 * rewrites the coverage mask in place. Both pick out the voxels near the line with
 * `markNearPolyline`, derive reference intensities from the voxels this selects, and use a flood
 * fill to drop pieces that have lost contact with the contour. No state is shared: mask,
 * intensities and outline must describe the same box, and a mask and intensities of different
 * length leave the mask unchanged.
 */
#include "sdk/seg/ContourRefinement.h"

#include "sdk/image/MemImage.h"

#include <algorithm>
#include <cmath>

namespace Ombrelix::Seg {

namespace {

// How near the line a voxel of an open contour's band counts as lying under it.
constexpr double refinementUnderLine = 0.75;

std::size_t refinementIndex(Eigen::Vector3i const& size, int x, int y, int z)
{
    // Each coordinate is widened before it is multiplied, so a large frame does not overflow int.
    // In a box of 4 x 3 x 2, voxel (1, 2, 1) gives (1 * 3 + 2) * 4 + 1 = 21.
    return (std::size_t(z) * std::size_t(size.y()) + std::size_t(y)) * std::size_t(size.x()) + std::size_t(x);
}

// Keeps the marked voxels of `covered` that are joined to a seed (face neighbours), clears the others.
void keepJoinedTo(std::vector<std::uint8_t>& covered, Eigen::Vector3i const& size, std::vector<std::uint8_t> const& seeds)
{
    std::vector<std::uint8_t> reached(covered.size(), 0);
    std::vector<std::size_t> pending;
    // A seed counts only where it is covered too; without such a seed nothing is reached and the
    // whole mask ends up cleared.
    for (std::size_t i = 0; i < covered.size(); ++i)
        if (seeds[i] && covered[i])
        {
            reached[i] = 1;
            pending.push_back(i);
        }
    std::size_t const row = std::size_t(size.x());
    std::size_t const slice = row * std::size_t(size.y());
    while (!pending.empty())
    {
        std::size_t const i = pending.back();
        pending.pop_back();
        auto const x = std::size_t(i % row);
        auto const y = std::size_t((i / row) % std::size_t(size.y()));
        auto const z = std::size_t(i / slice);
        auto visit = [&](std::size_t j) {
            if (covered[j] && !reached[j])
            {
                // Marked when pushed, not when popped, so that a voxel with several reached
                // neighbours enters the stack only once.
                reached[j] = 1;
                pending.push_back(j);
            }
        };
        // The coordinate tests stop a step from wrapping into the next row or slice. In a row of
        // 4, index 7 is x = 3, and index 8 is already the start of the next row, not a neighbour.
        if (x > 0)
            visit(i - 1);
        if (x + 1 < row)
            visit(i + 1);
        if (y > 0)
            visit(i - row);
        if (y + 1 < std::size_t(size.y()))
            visit(i + row);
        if (z > 0)
            visit(i - slice);
        if (z + 1 < std::size_t(size.z()))
            visit(i + slice);
    }
    covered = std::move(reached);
}

}    // namespace

void markNearPolyline(std::uint8_t* box, Eigen::Vector3i const& size, std::vector<Eigen::Vector3d> const& pixels, double radius)
{
    // The bound of at least 2 gives a single point one pass as a segment of zero length, which
    // marks a ball around it; an empty line marks nothing. Marks are only added, so the caller
    // hands in a cleared box.
    for (std::size_t s = 0; s + 1 < std::max<std::size_t>(pixels.size(), 2) && !pixels.empty(); ++s)
    {
        Eigen::Vector3d const a = pixels[s];
        Eigen::Vector3d const b = pixels.size() > 1 ? pixels[s + 1] : a;
        Eigen::Vector3d const low = a.cwiseMin(b).array() - radius;
        Eigen::Vector3d const high = a.cwiseMax(b).array() + radius;
        Eigen::Vector3d const direction = b - a;
        double const lengthSquared = direction.squaredNorm();
        // Rounding inwards and clamping to the box visits just the voxels that can be in reach,
        // and lets a line run partly or wholly outside the box.
        int const z0 = std::max(0, int(std::ceil(low.z()))), z1 = std::min(size.z() - 1, int(std::floor(high.z())));
        int const y0 = std::max(0, int(std::ceil(low.y()))), y1 = std::min(size.y() - 1, int(std::floor(high.y())));
        int const x0 = std::max(0, int(std::ceil(low.x()))), x1 = std::min(size.x() - 1, int(std::floor(high.x())));
        for (int z = z0; z <= z1; ++z)
            for (int y = y0; y <= y1; ++y)
                for (int x = x0; x <= x1; ++x)
                {
                    Eigen::Vector3d const p(x, y, z);
                    // The position of the nearest point along the segment, held to 0..1 so that
                    // the ends are rounded off; a zero length would divide by zero and uses the
                    // start point.
                    double const t = lengthSquared > 0 ? std::clamp((p - a).dot(direction) / lengthSquared, 0.0, 1.0) : 0.0;
                    if ((a + t * direction - p).squaredNorm() <= radius * radius)
                        box[refinementIndex(size, x, y, z)] = 1;
                }
    }
}

std::vector<double> boxIntensities(MemImage const& frame, Eigen::Vector3i const& frameSize, Eigen::Vector3i const& origin,
                                   Eigen::Vector3i const& size)
{
    // The empty result differs in length from a non-empty mask, which makes the refinement
    // functions leave that mask alone.
    if (frame.dimensions() != frameSize || frame.channels() < 1)
        return {};
    auto const channels = std::size_t(frame.channels());
    std::vector<double> values;
    values.reserve(size.cast<std::size_t>().prod());
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
            for (int x = 0; x < size.x(); ++x)
            {
                // The box must lie inside the frame, as the index is not checked here. The
                // channels of a voxel are stored side by side, hence the factor below.
                std::size_t const voxel = refinementIndex(frameSize, origin.x() + x, origin.y() + y, origin.z() + z);
                double sum = 0.0;
                for (std::size_t c = 0; c < channels; ++c)
                    sum += frame.valueAsDouble(voxel * channels + c);
                values.push_back(sum / double(channels));
            }
    return values;
}

void snapToEdges(std::vector<std::uint8_t>& covered, Eigen::Vector3i const& size, std::vector<double> const& intensities,
                 std::vector<Eigen::Vector3d> const& outline, int margin)
{
    if (margin < 1 || intensities.size() != covered.size())
        return;
    std::vector<std::uint8_t> band(covered.size(), 0), ring(covered.size(), 0);
    markNearPolyline(band.data(), size, outline, margin);
    // Twice the margin, so that the ring without the band is a strip one margin wide just beyond
    // the voxels whose side is still open.
    markNearPolyline(ring.data(), size, outline, 2.0 * margin);
    std::vector<std::uint8_t> core(covered.size(), 0);
    double inside = 0.0, outside = 0.0, insideAll = 0.0;
    std::size_t inCount = 0, outCount = 0, inAllCount = 0;
    for (std::size_t i = 0; i < covered.size(); ++i)
    {
        if (covered[i])
        {
            insideAll += intensities[i];
            ++inAllCount;
        }
        if (covered[i] && !band[i])
        {
            core[i] = 1;
            inside += intensities[i];
            ++inCount;
        }
        else if (!covered[i] && ring[i] && !band[i])
        {
            outside += intensities[i];
            ++outCount;
        }
    }
    // A contour no wider than the margin has no core: its inside is measured on all it covers.
    if (outCount == 0 || (inCount == 0 && inAllCount == 0))
        return;
    double const insideMean = inCount > 0 ? inside / double(inCount) : insideAll / double(inAllCount);
    double const outsideMean = outside / double(outCount);
    for (std::size_t i = 0; i < covered.size(); ++i)
        if (band[i])
        {
            // With means of 100 inside and 20 outside, a voxel of 70 is 30 and 50 away and becomes
            // covered, while one of 60 is equally far from both and keeps its side.
            double const toInside = std::abs(intensities[i] - insideMean);
            double const toOutside = std::abs(intensities[i] - outsideMean);
            if (toInside != toOutside)
                covered[i] = toInside < toOutside ? 1 : 0;
        }
    // Drops bright or dark specks in the band that match the inside but do not touch it. Without a
    // core there is no seed, and the fill would erase the contour.
    if (inCount > 0)
        keepJoinedTo(covered, size, core);
}

void followIntensities(std::vector<std::uint8_t>& covered, Eigen::Vector3i const& size, std::vector<double> const& intensities,
                       std::vector<Eigen::Vector3d> const& outline, int adaptiveness)
{
    if (adaptiveness <= 0 || intensities.size() != covered.size())
        return;
    std::vector<std::uint8_t> line(covered.size(), 0);
    markNearPolyline(line.data(), size, outline, refinementUnderLine);
    std::vector<double> underLine;
    for (std::size_t i = 0; i < covered.size(); ++i)
        if (line[i] && covered[i])
            underLine.push_back(intensities[i]);
    if (underLine.empty())
        return;
    // The median, so that a few outliers under the line do not shift the reference; for an even
    // count it is the upper of the two middle values.
    auto const middle = underLine.begin() + std::ptrdiff_t(underLine.size() / 2);
    std::nth_element(underLine.begin(), middle, underLine.end());
    double const reference = *middle;
    double largest = 0.0;
    for (std::size_t i = 0; i < covered.size(); ++i)
        if (covered[i])
            largest = std::max(largest, std::abs(intensities[i] - reference));
    // A largest difference of 80 and an adaptiveness of 75 give 80 * 25 / 100 = 20. Values above
    // 100 act as 100, which keeps the tolerance from going negative.
    double const tolerance = largest * double(100 - std::min(adaptiveness, 100)) / 100.0;
    // Voxels under the line stay whatever their intensity, as they are the seeds of the fill that
    // follows.
    for (std::size_t i = 0; i < covered.size(); ++i)
        if (covered[i] && !line[i] && std::abs(intensities[i] - reference) > tolerance)
            covered[i] = 0;
    keepJoinedTo(covered, size, line);
}

}    // namespace Ombrelix::Seg
