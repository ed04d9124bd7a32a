#include "sdk/seg/MeshRasterisation.h"

#include <itkImage.h>
#include <itkMesh.h>
#include <itkTriangleCell.h>
#include <itkTriangleMeshToBinaryImageFilter.h>

#include <algorithm>
#include <cstring>

namespace Ombrelix::Seg {

namespace {

using RasterMesh = itk::Mesh<double, 3>;
using RasterLabels = itk::Image<std::uint8_t, 3>;

/// ITK's filter leaves its output unwritten when no voxel centre lies inside the surface; this one tells.
class SurfaceRasteriser : public itk::TriangleMeshToBinaryImageFilter<RasterMesh, RasterLabels>
{
public:
    ITK_DISALLOW_COPY_AND_MOVE(SurfaceRasteriser);
    using Self = SurfaceRasteriser;
    using Pointer = itk::SmartPointer<Self>;
    itkNewMacro(Self)

    bool foundVoxels() const { return !this->m_StencilIndex.empty(); }

protected:
    SurfaceRasteriser() = default;
};

}    // namespace

void rasteriseSurface(std::vector<std::array<double, 3>> const& points, std::vector<std::array<std::uint32_t, 3>> const& triangles,
                      WorldGrid const& grid, std::uint8_t inside, std::uint8_t outside, std::uint8_t* output)
{
    using Mesh = RasterMesh;
    using Labels = RasterLabels;
    auto mesh = Mesh::New();
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        Mesh::PointType point;
        for (unsigned axis = 0; axis < 3; ++axis)
            point[axis] = points[i][axis];
        mesh->SetPoint(Mesh::PointIdentifier(i), point);
    }
    for (std::size_t t = 0; t < triangles.size(); ++t)
    {
        Mesh::CellAutoPointer cell;
        cell.TakeOwnership(new itk::TriangleCell<Mesh::CellType>);
        for (unsigned corner = 0; corner < 3; ++corner)
            cell->SetPointId(corner, triangles[t][corner]);
        mesh->SetCell(Mesh::CellIdentifier(t), cell);
    }
    auto filter = SurfaceRasteriser::New();
    filter->SetInput(mesh);
    Labels::SizeType size;
    Labels::SpacingType spacing;
    Labels::PointType origin;
    Labels::DirectionType direction;
    for (unsigned row = 0; row < 3; ++row)
    {
        size[row] = itk::SizeValueType(grid.dimensions[row]);
        spacing[row] = grid.spacing[row];
        origin[row] = grid.origin[row];
        for (unsigned column = 0; column < 3; ++column)
            direction(row, column) = grid.axes[row * 3 + column];
    }
    filter->SetSize(size);
    filter->SetSpacing(spacing);
    filter->SetOrigin(origin);
    filter->SetDirection(direction);
    filter->SetInsideValue(inside);
    filter->SetOutsideValue(outside);
    filter->Update();
    std::size_t const count = filter->GetOutput()->GetPixelContainer()->Size();
    if (filter->foundVoxels())
        std::memcpy(output, filter->GetOutput()->GetBufferPointer(), count);
    else
        std::fill(output, output + count, outside);
}

}    // namespace Ombrelix::Seg
