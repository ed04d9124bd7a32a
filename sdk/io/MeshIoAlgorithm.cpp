#include "sdk/io/MeshIoAlgorithm.h"

#include "sdk/core/RegularFile.h"
#include "sdk/image/Mesh.h"
#include "sdk/io/VrmlFaceSets.h"

#include <assimp/DefaultIOStream.h>
#include <assimp/DefaultIOSystem.h>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace Ombrelix {

namespace {

/// The file's last suffix in lower case ("STL" in "heart.final.STL" gives "stl").
std::string meshFileSuffix(std::string const& path)
{
    std::size_t const slash = path.find_last_of('/');
    std::size_t const dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    std::string suffix = path.substr(dot + 1);
    std::transform(suffix.begin(), suffix.end(), suffix.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return suffix;
}

/// A stream of the importer over a file opened by `RegularMeshFiles`.
class RegularMeshFileStream : public Assimp::DefaultIOStream
{
public:
    RegularMeshFileStream(FILE* file, std::string const& path) : DefaultIOStream(file, path) {}
};

/// The importer's own file access opens files by name, and would block forever on a FIFO given as a mesh or named
/// by one (an OBJ's material library): every file it reads is opened as a regular file only.
class RegularMeshFiles : public Assimp::DefaultIOSystem
{
public:
    bool Exists(char const* path) const override { return bool(Filesystem::checkRegularFile(path)); }

    Assimp::IOStream* Open(char const* path, char const* mode) override
    {
        if (std::strpbrk(mode, "wa+"))
            return nullptr;
        auto regular = Filesystem::RegularFile::open(path);
        if (!regular)
            return nullptr;
        FILE* file = ::fdopen(regular->descriptor(), "rb");
        if (!file)
            return nullptr;
        regular->release();
        return new RegularMeshFileStream(file, path);
    }
};

}    // namespace

MeshIoAlgorithm::MeshIoAlgorithm() : IoAlgorithm(IoMode::Input, File) {}

std::vector<std::string> MeshIoAlgorithm::supportedFileExtensions() const
{
    return {"stl", "ply", "obj", "off", "wrl"};
}

void MeshIoAlgorithm::compute()
{
    m_output = OwningDataList();
    m_error.clear();
    auto fail = [this](std::string message) {
        m_error = std::move(message);
        setStatus(InvalidInput);
    };
    std::vector<std::string> const known = supportedFileExtensions();
    if (std::find(known.begin(), known.end(), meshFileSuffix(location())) == known.end())
        return fail("No mesh reader for this file type");

    if (auto regular = Filesystem::checkRegularFile(location()); !regular)
        return fail(regular.error());
    // The importer has no VRML reader.
    if (meshFileSuffix(location()) == "wrl")
    {
        auto text = Filesystem::readRegularFile(location());
        if (!text)
            return fail(text.error());
        auto parsed = IO::parseVrmlFaceSets(*text);
        if (!parsed)
            return fail(parsed.error());
        return finish(std::move(parsed).value());
    }

    Assimp::Importer importer;
    importer.SetIOHandler(new RegularMeshFiles);
    // The validation runs before the other steps, which trust the indices of the faces.
    aiScene const* scene = importer.ReadFile(location(), aiProcess_ValidateDataStructure | aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
    if (!scene)
        return fail(importer.GetErrorString());

    auto mesh = std::make_unique<Mesh>();
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
    {
        aiMesh const& part = *scene->mMeshes[m];
        auto const offset = std::uint32_t(mesh->vertices.size());
        for (unsigned v = 0; v < part.mNumVertices; ++v)
        {
            aiVector3D const& p = part.mVertices[v];
            Eigen::Vector3d const point(p.x, p.y, p.z);
            if (!point.allFinite())
                return fail("The mesh has coordinates that are not numbers");
            mesh->vertices.push_back(point);
        }
        for (unsigned f = 0; f < part.mNumFaces; ++f)
        {
            aiFace const& face = part.mFaces[f];
            if (std::any_of(face.mIndices, face.mIndices + face.mNumIndices, [&part](unsigned index) { return index >= part.mNumVertices; }))
                return fail("The mesh has a face with a vertex index out of range");
            if (face.mNumIndices == 3)
                mesh->triangles.push_back({offset + face.mIndices[0], offset + face.mIndices[1], offset + face.mIndices[2]});
        }
    }
    finish(std::move(mesh));
}

void MeshIoAlgorithm::finish(std::unique_ptr<Mesh> mesh)
{
    if (mesh->triangles.empty())
    {
        m_error = "The file holds no triangles";
        return setStatus(InvalidInput);
    }
    mesh->setName(location());
    m_output.add(std::move(mesh));
    setStatus(Success);
}

OwningDataList MeshIoAlgorithm::takeOutput()
{
    return std::move(m_output);
}

}    // namespace Ombrelix
