/*
 * Turns a closed outline drawn in a slice view into a label volume. The spline samples and the
 * voxel positions are projected onto the plane of the slice's two axes, and each voxel whose
 * projection falls inside the outline is set to 1, so the shape is cut through the full depth of
 * the image. The polygon is filled into a grid once, which reduces the test for each voxel to a
 * lookup.
 */
#include "sdk/seg/CutVolume.h"

#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/image/Spline.h"
#include "sdk/view/GlSliceView.h"
#include "sdk/view/View.h"

#include <algorithm>
#include <cmath>

namespace Ombrelix::Seg {

namespace {

/// A closed polygon of the plane filled into a fine grid (even–odd rule), for quick inside tests.
class FilledPolygon
{
public:
    // Needs at least one corner and a positive cell size. The last corner is joined to the first,
    // so the outline need not repeat it.
    FilledPolygon(std::vector<Eigen::Vector2d> const& corners, double cellSize)
    {
        m_low = m_high = corners.front();
        for (Eigen::Vector2d const& corner : corners)
        {
            m_low = m_low.cwiseMin(corner);
            m_high = m_high.cwiseMax(corner);
        }
        // A grid of at most 4096 cells a side, however large the polygon.
        m_cell = std::max(cellSize, (m_high - m_low).maxCoeff() / 4096.0);
        // The additional cell gives a point on the upper bound a place in the grid: a width of 10
        // with cells of 0.5 makes 21 columns.
        m_columns = int(std::ceil((m_high.x() - m_low.x()) / m_cell)) + 1;
        m_rows = int(std::ceil((m_high.y() - m_low.y()) / m_cell)) + 1;
        m_inside.assign(std::size_t(m_columns) * std::size_t(m_rows), false);
        std::vector<double> crossings;
        for (int row = 0; row < m_rows; ++row)
        {
            double const v = m_low.y() + (row + 0.5) * m_cell;
            crossings.clear();
            for (std::size_t i = 0; i < corners.size(); ++i)
            {
                Eigen::Vector2d const& a = corners[i];
                Eigen::Vector2d const& b = corners[(i + 1) % corners.size()];
                // A corner exactly at `v` counts as below it, so a line passing through a corner
                // is not counted twice. Horizontal edges never pass the test, which keeps the
                // division from having a zero divisor.
                if ((a.y() <= v) != (b.y() <= v))
                    crossings.push_back(a.x() + (v - a.y()) / (b.y() - a.y()) * (b.x() - a.x()));
            }
            std::sort(crossings.begin(), crossings.end());
            // Fills between the crossings of a pair where the cell centre lies between them. With
            // cells of 0.5 and crossings 2.0 and 3.0 from the left bound, these are columns 4 and
            // 5, with centres 2.25 and 2.75.
            for (std::size_t k = 0; k + 1 < crossings.size(); k += 2)
                for (int column = std::max(0, int(std::ceil((crossings[k] - m_low.x()) / m_cell - 0.5)));
                     column < m_columns && m_low.x() + (column + 0.5) * m_cell <= crossings[k + 1]; ++column)
                    m_inside[std::size_t(row) * std::size_t(m_columns) + std::size_t(column)] = true;
        }
    }

    bool contains(Eigen::Vector2d const& point) const
    {
        Eigen::Vector2d const cell = (point - m_low) / m_cell;
        // Tested before the conversion to int, which rounds towards zero and would put -0.3 in
        // column 0. Written as a negation, it refuses NaN as well.
        if (!(cell.x() >= 0.0 && cell.y() >= 0.0))
            return false;
        int const column = int(cell.x()), row = int(cell.y());
        return column < m_columns && row < m_rows && m_inside[std::size_t(row) * std::size_t(m_columns) + std::size_t(column)];
    }

private:
    Eigen::Vector2d m_low, m_high;
    double m_cell = 1.0;
    int m_columns = 0, m_rows = 0;
    std::vector<bool> m_inside;
};

constexpr int samplesPerSplinePiece = 16;

}    // namespace

std::unique_ptr<SharedImageSet> cutVolume(SharedImageSet const& image, GUI::View const& view, std::vector<Eigen::Vector3d> const& splinePoints)
{
    auto const* const sliceView = dynamic_cast<GlSliceView const*>(&view.glView());
    SharedImage const* const frame = image.get(-1);
    if (!sliceView || !frame || splinePoints.size() < 3)
        return nullptr;
    Slice const& slice = sliceView->glSlice().slice();
    Eigen::Vector3d const xAxis = slice.xAxis(), yAxis = slice.yAxis();
    auto const inPlane = [&](Eigen::Vector3d const& world) { return Eigen::Vector2d(xAxis.dot(world), yAxis.dot(world)); };

    std::vector<Eigen::Vector2d> corners;
    // The sample count grows with the outline: 5 points give 80 samples.
    for (Eigen::Vector3d const& point : Spline(splinePoints).getParametricUniformSamples(int(splinePoints.size()) * samplesPerSplinePiece))
        corners.push_back(inPlane(point));
    ImageDescriptor descriptor = frame->descriptor();
    // Cells of half the smallest voxel spacing keep the stepped edge finer than a voxel, unless
    // the limit on the grid makes them larger.
    FilledPolygon const polygon(corners, descriptor.spacing().minCoeff() / 2.0);

    // World positions are linear in the voxel indices: an origin and one step per axis.
    Eigen::Vector2d const origin = inPlane(frame->pixelToWorld(Eigen::Vector3d::Zero()));
    std::array<Eigen::Vector2d, 3> steps;
    // Replaces a full transform per voxel by a few additions. An axis along the viewing direction
    // has a step of zero, so its voxels all get the same answer.
    for (int axis = 0; axis < 3; ++axis)
        steps[std::size_t(axis)] = inPlane(frame->pixelToWorld(Eigen::Vector3d::Unit(axis))) - origin;

    descriptor.setPixelType(PixelType::UByte);
    descriptor.setChannels(1);
    auto mask = TypedImage<std::uint8_t>::zeros(descriptor);
    Eigen::Vector3i const size = descriptor.dimensions();
    std::uint8_t* const voxels = mask->pointer();
#pragma omp parallel for schedule(static)
    // Threads need no lock: each z writes its own slice, and the polygon is only read.
    for (int z = 0; z < size.z(); ++z)
        for (int y = 0; y < size.y(); ++y)
        {
            Eigen::Vector2d const rowStart = origin + z * steps[2] + y * steps[1];
            std::size_t const row = std::size_t(size.x()) * (std::size_t(y) + std::size_t(size.y()) * std::size_t(z));
            for (int x = 0; x < size.x(); ++x)
                voxels[row + std::size_t(x)] = polygon.contains(rowStart + x * steps[0]) ? 1 : 0;
        }
    auto result = std::make_unique<SharedImageSet>();
    result->setModality(Data::Modality::Label);
    // The frame's matrix places the mask over the image in world space. `mask` is given away here,
    // after the last write through `voxels`.
    result->add(std::move(mask), frame->matrix());
    return result;
}

}    // namespace Ombrelix::Seg
