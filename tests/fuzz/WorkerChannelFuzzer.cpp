// The worker channel as the application hears it from a reader that a file has taken over: every frame, block and
// answer comes from the fuzzer, through ombrelix-fuzz-replaying-worker (beside this program), which replays the
// input's frames as a reader process (ReplayingWorker.cpp says how they are written). The application reads the file
// as the Import tool does: the worker layer takes the frames, the raster or mesh road checks the answer and builds
// the image or mesh from the blocks. The input's first byte chooses the road (bit 0: a NIfTI image or an STL mesh)
// and how blocks come back (bit 1: memory files, else copied from the worker's memory).
#include "tests/fuzz/FuzzSupport.h"

#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/image/DataList.h"
#include "sdk/image/Mesh.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/MeshIoAlgorithm.h"
#include "sdk/io/ReaderProcess.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    using namespace Ombrelix;
    Fuzz::prepare();
    IO::runJobsInThisProcess(false);
    IO::setReaderProgram((std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ombrelix-fuzz-replaying-worker").string());
    // A worker that neither answers nor ends is given up soon.
    IO::ReaderLimits::setDefaultTimes(10, 10);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    if (size == 0)
        return 0;
    bool const mesh = data[0] & 1;
    ::setenv("OMBRELIX_READER_BLOCKS", data[0] & 2 ? "shared" : "copied", 1);
    std::string const path = Fuzz::writeInput(data, size, mesh ? "input.stl" : "input.nii");
    if (mesh)
    {
        MeshIoAlgorithm reader;
        reader.setLocation(path);
        reader.compute();
        std::unique_ptr<Data> const read = reader.takeOutput().extractFirst(Data::Kind::Mesh);
        if (read)
            Fuzz::touchMesh(static_cast<Mesh const&>(*read));
        return 0;
    }
    IO::FileLoader loader;
    OwningDataList read = loader.load(Filesystem::Path(path));
    for (auto const& images : read.extractAllImages())
        Fuzz::touchVoxels(*images);
    return 0;
}
