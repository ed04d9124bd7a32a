// One mesh file format, read as the Import tool reads a mesh: our checks and parser, chosen by the file name's
// extension, in the reader's job run in this process. Every mesh format's target is this program: its name
// ("fuzz-<target>") gives the extension.
#include "tests/fuzz/FuzzSupport.h"

#include "sdk/image/Mesh.h"
#include "sdk/io/MeshIoAlgorithm.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

std::string g_meshFileName;

}    // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    g_meshFileName = Ombrelix::Fuzz::inputFileName(*argv, {{"stl", "stl"}, {"obj", "obj"}, {"ply", "ply"}, {"off", "off"}, {"vrml", "wrl"}},
                                                   "mesh formats");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    Fuzz::prepare();
    MeshIoAlgorithm reader;
    reader.setLocation(Fuzz::writeInput(data, size, g_meshFileName));
    reader.compute();
    std::unique_ptr<Data> const read = reader.takeOutput().extractFirst(Data::Kind::Mesh);
    if (read)
        Fuzz::touchMesh(static_cast<Mesh const&>(*read));
    return 0;
}
