/*
 * Builds triangle surfaces from label voxels and writes them to mesh files. ITK's marching cubes
 * runs on a padded copy of the labels, and its output is renumbered into plain point and triangle
 * lists. When writing, the path's extension selects the format: STL, PLY and VRML are assembled in
 * memory and written atomically, while OBJ and OFF go through ITK into a staged file. The staged
 * file is read back and compared with the mesh as part of the commit.
 */
#include "io/MeshFile.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/core/RegularFile.h"

#include <itkBinaryMask3DMeshSource.h>
#include <itkImage.h>
#include <itkMesh.h>
#include <itkMeshFileReader.h>
#include <itkMeshFileWriter.h>
#include <itkOBJMeshIO.h>
#include <itkOFFMeshIO.h>
#include <itkTriangleCell.h>

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

using LabelImage = itk::Image<unsigned char, 3>;
using Mesh = itk::Mesh<double, 3>;

enum class MeshFormat
{
    Stl,
    Obj,
    Off,
    Ply,
    Wrl,
};

// Compares the extension without regard to case, so "a.STL" is STL; an unknown or absent extension
// gives no value.
std::optional<MeshFormat> formatOf(std::string const& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    // The parameter is an unsigned char because `std::tolower` is undefined for negative values
    // other than EOF, which a plain char may hold.
    std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".stl")
        return MeshFormat::Stl;
    if (extension == ".obj")
        return MeshFormat::Obj;
    if (extension == ".off")
        return MeshFormat::Off;
    if (extension == ".ply")
        return MeshFormat::Ply;
    if (extension == ".wrl")
        return MeshFormat::Wrl;
    return std::nullopt;
}

/// The labels with one voxel of background around them, so that marching cubes closes the surface at the border.
LabelImage::Pointer paddedImage(std::uint8_t const* labels, std::array<int, 3> const& size, std::array<double, 3> const& spacing)
{
    LabelImage::SizeType paddedSize;
    LabelImage::SpacingType imageSpacing;
    LabelImage::PointType origin;
    for (unsigned axis = 0; axis < 3; ++axis)
    {
        // Two more voxels per axis, one on either side.
        paddedSize[axis] = itk::SizeValueType(size[axis]) + 2;
        imageSpacing[axis] = spacing[axis];
        // Shifts the origin back by one voxel to make up for the padding: with a spacing of 0.5 it
        // lies at -0.5, and the first real voxel, now at index 1, is centred on 0.
        origin[axis] = -spacing[axis];
    }
    auto image = LabelImage::New();
    image->SetRegions(LabelImage::RegionType(paddedSize));
    image->SetSpacing(imageSpacing);
    image->SetOrigin(origin);
    // `true` zero-fills the buffer, which makes the border background; the copy below does not
    // touch it.
    image->Allocate(true);
    unsigned char* padded = image->GetBufferPointer();
    std::size_t const rowLength = std::size_t(size[0]);
    for (int z = 0; z < size[2]; ++z)
        for (int y = 0; y < size[1]; ++y)
        {
            std::size_t const from = (std::size_t(z) * size[1] + y) * rowLength;
            // Skips one slice, one row and one voxel of padding. For size 4 x 3 x 2 the padded
            // size is 6 x 5 x 4, so row y = 0, z = 0 goes from offset 0 to (1 * 5 + 1) * 6 + 1 =
            // 37.
            std::size_t const to = ((std::size_t(z) + 1) * paddedSize[1] + y + 1) * paddedSize[0] + 1;
            std::memcpy(padded + to, labels + from, rowLength);
        }
    return image;
}

// Uses list positions as ITK identifiers for points and cells, which lets the read-back compare
// them index by index.
Mesh::Pointer itkMesh(TriangleMesh const& mesh)
{
    using Triangle = itk::TriangleCell<Mesh::CellType>;
    auto result = Mesh::New();
    for (std::size_t index = 0; index < mesh.points.size(); ++index)
    {
        Mesh::PointType point;
        for (unsigned axis = 0; axis < 3; ++axis)
            point[axis] = mesh.points[index][axis];
        result->SetPoint(index, point);
    }
    for (std::size_t index = 0; index < mesh.triangles.size(); ++index)
    {
        Mesh::CellAutoPointer cell;
        // The auto pointer owns the new cell until `SetCell` passes that ownership to the mesh, so
        // nothing here deletes it.
        cell.TakeOwnership(new Triangle);
        for (unsigned corner = 0; corner < 3; ++corner)
            cell->SetPointId(corner, mesh.triangles[index][corner]);
        result->SetCell(index, cell);
    }
    return result;
}

// Naming the reader or writer explicitly keeps ITK from choosing one by file name, which during
// staging is the staged path. The formats written without ITK give null, and `writeMeshFile` has
// dealt with those before this is called.
itk::MeshIOBase::Pointer meshIo(MeshFormat format)
{
    switch (format)
    {
    case MeshFormat::Obj: return itk::OBJMeshIO::New().GetPointer();
    case MeshFormat::Off: return itk::OFFMeshIO::New().GetPointer();
    case MeshFormat::Stl:
    case MeshFormat::Ply:
    case MeshFormat::Wrl: break;
    }
    return nullptr;
}

/// ITK's mesh writers do not notice a short write: the file is read back and compared with the mesh, points to
/// the precision the text formats keep and triangles exactly.
/// Whether the text file ends with a line break, as every file of ITK's text mesh writers does when written whole:
/// a file cut within its last line break reads back the same mesh.
bool endsWithLineBreak(std::string const& path)
{
    auto file = Filesystem::RegularFile::open(path);
    struct stat status{};
    char last = 0;
    // The order of the conditions matters: the descriptor is used only once the file is open, and
    // the size is known to be positive before the offset `st_size - 1` is formed. A failure of any
    // step counts as no line break.
    return file && ::fstat(file->descriptor(), &status) == 0 && status.st_size > 0
           && ::pread(file->descriptor(), &last, 1, status.st_size - 1) == 1 && last == '\n';
}

// Checks the cheap sign of truncation first, then sizes, points and triangles. Exceptions from ITK
// become an error result, so the caller handles one kind of failure.
Utils::Expected<void> verifyWithItk(std::string const& path, TriangleMesh const& mesh, MeshFormat format)
{
    auto differs = [&](std::string const& what) { return Utils::makeUnexpected(fmt::format("{} read back from {} differ", what, path)); };
    if (!endsWithLineBreak(path))
        return Utils::makeUnexpected(fmt::format("{} was cut short", path));
    try
    {
        auto reader = itk::MeshFileReader<Mesh>::New();
        reader->SetMeshIO(meshIo(format));
        reader->SetFileName(path);
        reader->Update();
        Mesh const* read = reader->GetOutput();
        // Equal counts must be established first, since the loops below use the mesh's indices on
        // what was read.
        if (read->GetNumberOfPoints() != mesh.points.size() || read->GetNumberOfCells() != mesh.triangles.size())
            return differs("The sizes");
        for (std::size_t index = 0; index < mesh.points.size(); ++index)
        {
            Mesh::PointType const point = read->GetPoint(index);
            // The tolerance is absolute up to magnitude 1 and relative beyond it: a coordinate of
            // 0.3 may differ by 0.0001, one of 250 by 0.025.
            for (unsigned axis = 0; axis < 3; ++axis)
                if (std::abs(point[axis] - mesh.points[index][axis]) > 1e-4 * std::max(1.0, std::abs(mesh.points[index][axis])))
                    return differs("The points");
        }
        for (std::size_t index = 0; index < mesh.triangles.size(); ++index)
        {
            Mesh::CellAutoPointer cell;
            // The corner count is checked before the loop steps through three point identifiers.
            if (!read->GetCell(index, cell) || cell->GetNumberOfPoints() != 3)
                return differs("The triangles");
            auto id = cell->PointIdsBegin();
            // Corners are compared in order, so a triangle with the same points but reversed
            // winding counts as different.
            for (unsigned corner = 0; corner < 3; ++corner, ++id)
                if (*id != mesh.triangles[index][corner])
                    return differs("The triangles");
        }
    }
    catch (itk::ExceptionObject const& error)
    {
        return Utils::makeUnexpected(fmt::format("Could not read back {}: {}", path, error.GetDescription()));
    }
    return {};
}

Utils::Expected<void> writeWithItk(std::string const& path, TriangleMesh const& mesh, MeshFormat format)
{
    try
    {
        auto writer = itk::MeshFileWriter<Mesh>::New();
        writer->SetMeshIO(meshIo(format));
        writer->SetFileName(path);
        writer->SetInput(itkMesh(mesh));
        writer->Update();
    }
    catch (itk::ExceptionObject const& error)
    {
        return Utils::makeUnexpected(fmt::format("Could not write {}: {}", path, error.GetDescription()));
    }
    return {};
}

// Appends the bytes of a number lowest first on any host, reversing them on a big-endian one. A
// 32-bit 2 becomes 02 00 00 00.
void appendLittleEndian(std::string& out, void const* value, std::size_t size)
{
    auto const* bytes = static_cast<char const*>(value);
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
        out.append(bytes, size);
    else
        for (std::size_t index = size; index > 0; --index)
            out.push_back(bytes[index - 1]);
}

// Narrows to 32 bits because binary STL stores single-precision numbers; about seven significant
// digits survive.
void appendFloat(std::string& out, double value)
{
    float const narrowed = float(value);
    appendLittleEndian(out, &narrowed, sizeof narrowed);
}

/// Binary STL: an 80-byte header, the triangle count, then per triangle its unit normal, its corners and a zero
/// attribute word. ITK has no STL writer.
Utils::Expected<void> writeStl(std::string const& path, TriangleMesh const& mesh)
{
    std::string bytes(80, '\0');
    // The text must fit in the 80 bytes, or the count would no longer follow at offset 80. It must
    // also not begin with "solid", by which many readers recognise the text form of STL.
    std::string const header = "Ombrelix Dadoru label surface";
    bytes.replace(0, header.size(), header);
    std::uint32_t const count = std::uint32_t(mesh.triangles.size());
    appendLittleEndian(bytes, &count, sizeof count);
    for (auto const& triangle : mesh.triangles)
    {
        auto const& a = mesh.points[triangle[0]];
        auto const& b = mesh.points[triangle[1]];
        auto const& c = mesh.points[triangle[2]];
        std::array<double, 3> const u{b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        std::array<double, 3> const v{c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        // The cross product of two edges follows the winding by the right-hand rule: corners
        // (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
        std::array<double, 3> normal{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        double const length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        // A triangle without area has a cross product of length 0; it gets a zero normal instead
        // of a division by zero.
        for (double& component : normal)
            component = length > 0.0 ? component / length : 0.0;
        for (double component : normal)
            appendFloat(bytes, component);
        for (auto const* corner : {&a, &b, &c})
            for (double component : *corner)
                appendFloat(bytes, component);
        std::uint16_t const attribute = 0;
        // Completes a record of 50 bytes: twelve floats of 4 bytes and this word. Two triangles
        // thus make a file of 84 + 100 = 184 bytes.
        appendLittleEndian(bytes, &attribute, sizeof attribute);
    }
    return Filesystem::writeFileAtomically(path, bytes);
}

/// Binary little-endian PLY: vertices with double coordinates, faces as lists of three int indices. ITK has no PLY
/// writer.
Utils::Expected<void> writePly(std::string const& path, TriangleMesh const& mesh)
{
    // The header declares the layout of the bytes that follow, so the counts, types and order here
    // must change together with the loops below.
    std::string bytes = fmt::format("ply\nformat binary_little_endian 1.0\ncomment Ombrelix Dadoru label surface\nelement vertex {}\n"
                                    "property double x\nproperty double y\nproperty double z\nelement face {}\n"
                                    "property list uchar int vertex_indices\nend_header\n",
                                    mesh.points.size(), mesh.triangles.size());
    // A vertex takes three doubles of 8 bytes, 24 in all; a face takes one count byte and three
    // 4-byte indices, 13 in all.
    bytes.reserve(bytes.size() + mesh.points.size() * 24 + mesh.triangles.size() * 13);
    for (auto const& point : mesh.points)
        for (double component : point)
            appendLittleEndian(bytes, &component, sizeof component);
    for (auto const& triangle : mesh.triangles)
    {
        // The `uchar` length that precedes the indices of a face in a PLY list property.
        bytes.push_back(char(3));
        for (std::uint32_t corner : triangle)
        {
            // Converted to the signed 32-bit type that the header declares as `int`.
            auto const index = std::int32_t(corner);
            appendLittleEndian(bytes, &index, sizeof index);
        }
    }
    return Filesystem::writeFileAtomically(path, bytes);
}

/// VRML 2.0 (ISO/IEC 14772-1): one Shape holding an IndexedFaceSet, coordinates written so that they read back
/// exactly. ITK has no VRML writer.
Utils::Expected<void> writeWrl(std::string const& path, TriangleMesh const& mesh)
{
    // `solid TRUE` lets a viewer skip back faces, so the visible side depends on the winding of
    // the triangles.
    std::string text = "#VRML V2.0 utf8\n# Ombrelix Dadoru label surface\nShape {\n  geometry IndexedFaceSet {\n    solid TRUE\n"
                       "    coord Coordinate {\n      point [\n";
    for (auto const& point : mesh.points)
        text += fmt::format("        {} {} {},\n", point[0], point[1], point[2]);
    text += "      ]\n    }\n    coordIndex [\n";
    // The -1 ends a face; without it the indices of successive triangles would run together into
    // one polygon.
    for (auto const& triangle : mesh.triangles)
        text += fmt::format("      {} {} {} -1,\n", triangle[0], triangle[1], triangle[2]);
    text += "    ]\n  }\n}\n";
    return Filesystem::writeFileAtomically(path, text);
}

}    // namespace

// Returns an empty surface for missing labels, a size that is not positive, background or a value
// that does not occur. Points are in units of `spacing`, measured from the centre of the first
// voxel along the image axes; placing them in the world is left to the caller.
TriangleMesh labelSurface(std::uint8_t const* labels, std::array<int, 3> const& size, std::array<double, 3> const& spacing, std::uint8_t value)
{
    TriangleMesh surface;
    if (!labels || size[0] <= 0 || size[1] <= 0 || size[2] <= 0 || value == 0)
        return surface;
    std::size_t const voxels = std::size_t(size[0]) * std::size_t(size[1]) * std::size_t(size[2]);
    // Searching first spares an absent label the padded copy and the marching cubes run.
    if (std::find(labels, labels + voxels, value) == labels + voxels)
        return surface;

    auto source = itk::BinaryMask3DMeshSource<LabelImage, Mesh>::New();
    source->SetInput(paddedImage(labels, size, spacing));
    // Voxels of other labels count as outside, so two touching labels each get a closed surface of
    // their own.
    source->SetObjectValue(value);
    source->Update();
    Mesh const* mesh = source->GetOutput();

    // Point identifiers need not be contiguous: renumber them in the order they are listed.
    std::map<Mesh::PointIdentifier, std::uint32_t> renumbered;
    for (auto point = mesh->GetPoints()->Begin(); point != mesh->GetPoints()->End(); ++point)
    {
        // The new index is the list size before the point is added: identifiers 4, 7 and 9 become
        // 0, 1 and 2.
        renumbered.emplace(point->Index(), std::uint32_t(surface.points.size()));
        Mesh::PointType const& position = point->Value();
        surface.points.push_back({position[0], position[1], position[2]});
    }
    for (auto cell = mesh->GetCells()->Begin(); cell != mesh->GetCells()->End(); ++cell)
    {
        Mesh::CellType const* shape = cell->Value();
        // Cells that are not triangles have no place in the result and are passed over.
        if (shape->GetNumberOfPoints() != 3)
            continue;
        std::array<std::uint32_t, 3> triangle{};
        auto id = shape->PointIdsBegin();
        // `at` throws if a cell refers to a point that was not listed, where `operator[]` would
        // silently insert index 0.
        for (unsigned corner = 0; corner < 3; ++corner, ++id)
            triangle[corner] = renumbered.at(*id);
        surface.triangles.push_back(triangle);
    }
    return surface;
}

// An unknown extension is refused before anything is written. The formats without an ITK writer
// return early, so below this only OBJ and OFF remain.
Utils::Expected<void> writeMeshFile(std::string const& path, TriangleMesh const& mesh)
{
    std::optional<MeshFormat> const format = formatOf(path);
    if (!format)
        return Utils::makeUnexpected(fmt::format("No mesh format has the extension of {}", path));
    if (*format == MeshFormat::Stl)
        return writeStl(path, mesh);
    if (*format == MeshFormat::Ply)
        return writePly(path, mesh);
    if (*format == MeshFormat::Wrl)
        return writeWrl(path, mesh);
    auto staged = Filesystem::StagedFiles::create(path);
    if (!staged)
        return Utils::makeUnexpected(staged.error());
    // ITK writes to the staged path, not to `path`; if that fails, the function returns without
    // calling `commit`.
    if (auto written = writeWithItk(staged->path(), mesh, *format); !written)
        return written;
    // The check reads the staged path, so it depends on the writer above having finished.
    return staged->commit([&] { return verifyWithItk(staged->path(), mesh, *format); });
}

}    // namespace Ombrelix::IO
