#include "sdk/io/MeshFileJob.h"

#include "sdk/core/RegularFile.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/io/MeshFileDecoding.h"

#include <fmt/core.h>

#include <cstring>
#include <filesystem>

namespace Ombrelix::IO {

namespace {

constexpr std::size_t meshJobVertexBytes = 3 * sizeof(double);
constexpr std::size_t meshJobTriangleBytes = 3 * sizeof(std::uint32_t);

Utils::Expected<void> decodeMeshInTask(ReaderTask& task)
{
    auto const format = ReaderMessageReader(task.arguments()).get<MeshFileFormat>();
    std::uint64_t const budget = ImageSizeLimit::maximumBytes();
    // The file is held whole while it is decoded: it counts against the memory allowed as the mesh does.
    auto bytes = Filesystem::readRegularFile(task.path(), budget);
    if (!bytes)
        return Utils::makeUnexpected(bytes.error());
    auto mesh = decodeMeshFile(format, *bytes, budget);
    if (!mesh)
        return Utils::makeUnexpected(fmt::format("Cannot read the mesh '{}': {}", task.path(), mesh.error()));
    bytes->clear();
    bytes->shrink_to_fit();

    std::vector<Eigen::Vector3d> const& vertices = (*mesh)->vertices;
    std::vector<std::array<std::uint32_t, 3>> const& triangles = (*mesh)->triangles;
    RawBuffer block = task.newBlock(vertices.size() * meshJobVertexBytes + triangles.size() * meshJobTriangleBytes);
    auto* out = static_cast<char*>(block.data());
    for (Eigen::Vector3d const& vertex : vertices)
    {
        std::memcpy(out, vertex.data(), meshJobVertexBytes);
        out += meshJobVertexBytes;
    }
    std::memcpy(out, triangles.data(), triangles.size() * meshJobTriangleBytes);
    task.answer().put<std::uint64_t>(vertices.size()).put<std::uint64_t>(triangles.size());
    task.addBlock(std::move(block));
    return {};
}

/// The mesh a reader sent, checked as outside input.
Utils::Expected<std::unique_ptr<Mesh>> meshFromAnswer(ReaderAnswer const& answer, std::string const& path)
{
    auto refused = [&path](char const* why) { return Utils::makeUnexpected(fmt::format("Cannot read the mesh '{}': the reader's answer {}", path, why)); };
    ReaderMessageReader message(answer.message);
    auto const vertexCount = message.get<std::uint64_t>();
    auto const triangleCount = message.get<std::uint64_t>();
    // Taking the mesh over holds the block and the mesh together.
    if (meshReadingBytes(vertexCount, triangleCount) > ImageSizeLimit::maximumBytes())
        return Utils::makeUnexpected(
            fmt::format("Cannot read the mesh '{}': {}", path, meshMemoryRefusal(vertexCount, triangleCount, ImageSizeLimit::maximumBytes())));
    if (vertexCount > std::numeric_limits<std::uint32_t>::max())
        return refused("holds more vertices than a mesh can hold");
    std::size_t const bytes = vertexCount * meshJobVertexBytes + triangleCount * meshJobTriangleBytes;
    if (answer.blocks.size() != 1 || answer.blocks.front().size() != bytes || triangleCount == 0)
        return refused("does not hold the mesh it describes");
    RawBuffer const block = answer.blocks.front().map();
    auto const* in = static_cast<char const*>(block.data());
    auto mesh = std::make_unique<Mesh>();
    mesh->vertices.resize(vertexCount);
    for (Eigen::Vector3d& vertex : mesh->vertices)
    {
        std::memcpy(vertex.data(), in, meshJobVertexBytes);
        in += meshJobVertexBytes;
        if (!vertex.allFinite())
            return refused("holds coordinates that are not finite numbers");
    }
    mesh->triangles.resize(triangleCount);
    std::memcpy(mesh->triangles.data(), in, triangleCount * meshJobTriangleBytes);
    for (auto const& triangle : mesh->triangles)
        if (triangle[0] >= vertexCount || triangle[1] >= vertexCount || triangle[2] >= vertexCount)
            return refused("holds a face naming a vertex it does not hold");
    return mesh;
}

}    // namespace

void addMeshFileJobs()
{
    addReaderJob(meshFileJob, decodeMeshInTask);
}

Utils::Expected<std::unique_ptr<Mesh>> readMeshFile(std::string const& path, std::function<bool()> const& keepGoing, ReaderProcess* reader)
{
    std::optional<MeshFileFormat> const format = meshFileFormat(path);
    if (!format)
        return Utils::makeUnexpected(std::string("No mesh reader for this file type"));
    if (auto regular = Filesystem::checkRegularFile(path); !regular)
        return Utils::makeUnexpected(regular.error());
    std::error_code error;
    auto const fileBytes = std::filesystem::file_size(path, error);
    std::function<bool(std::uint64_t)> progress;
    if (keepGoing)
        progress = [&keepGoing](std::uint64_t) { return keepGoing(); };
    std::shared_ptr<ReaderProcess> borrowed = reader ? nullptr : borrowReader();
    auto answer = (reader ? *reader : *borrowed)
                      .run(meshFileJob, path, ReaderMessage().put(*format).take(), ReaderLimits::forImageFile(error ? 0 : fileBytes), progress);
    if (!answer)
        return Utils::makeUnexpected(answer.error());
    try
    {
        return meshFromAnswer(*answer, path);
    }
    catch (std::exception const& e)
    {
        return Utils::makeUnexpected(fmt::format("Cannot read the mesh '{}': {}", path, e.what()));
    }
}

}    // namespace Ombrelix::IO
