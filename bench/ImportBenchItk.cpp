#include "bench/ImportBenchItk.h"

#include <itkImage.h>
#include <itkMesh.h>
#include <itkTriangleCell.h>
#include <itkTriangleMeshToBinaryImageFilter.h>

#include <chrono>
#include <cstring>

namespace Ombrelix::Bench {

double itkSurfaceToImageSeconds(std::vector<std::array<double, 3>> const& points, std::vector<std::array<std::uint32_t, 3>> const& triangles,
                                WorldGrid const& grid, std::vector<std::uint8_t>& output)
{
    using Mesh = itk::Mesh<double, 3>;
    using Labels = itk::Image<std::uint8_t, 3>;
    auto const start = std::chrono::steady_clock::now();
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
    auto filter = itk::TriangleMeshToBinaryImageFilter<Mesh, Labels>::New();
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
    filter->SetInsideValue(1);
    filter->SetOutsideValue(0);
    filter->Update();
    output.resize(filter->GetOutput()->GetPixelContainer()->Size());
    std::memcpy(output.data(), filter->GetOutput()->GetBufferPointer(), output.size());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}    // namespace Ombrelix::Bench
