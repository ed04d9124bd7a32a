// One mesh file format, read as the Import tool reads a mesh: our checks and parser, chosen by the file name's
// extension, in the reader's job run in this process. Every mesh format's target is this program: its name
// ("fuzz-<target>") gives the extension.
#include "tests/fuzz/FuzzSupport.h"

#include "sdk/image/Mesh.h"
#include "sdk/io/MeshIoAlgorithm.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

std::string g_meshFileName;

}    // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static std::map<std::string, std::string> const extensions = {{"stl", "stl"}, {"obj", "obj"}, {"ply", "ply"}, {"off", "off"}, {"vrml", "wrl"}};
    std::string program = *argc > 0 ? (*argv)[0] : "";
    program = program.substr(program.rfind('/') + 1);
    auto const found = program.rfind("fuzz-", 0) == 0 ? extensions.find(program.substr(5)) : extensions.end();
    if (found == extensions.end())
    {
        std::fprintf(stderr, "%s: the program's name must be fuzz-<format> for one of the mesh formats\n", program.c_str());
        std::exit(2);
    }
    g_meshFileName = "input." + found->second;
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
    {
        // Every corner of every triangle, as the rasterisation takes them.
        auto const& mesh = static_cast<Mesh const&>(*read);
        double sum = 0.0;
        for (auto const& triangle : mesh.triangles)
            for (std::uint32_t corner : triangle)
                sum += mesh.vertices.at(corner).sum();
        static double volatile sink;
        sink = sum;
    }
    return 0;
}
