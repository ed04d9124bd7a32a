// One image file format, read as the application reads a file the user imports: the format's checks, then its
// decoder, chosen by the file name's extension (OMBRELIX_FUZZ_FILE_NAME, set per target).
#include "tests/fuzz/FuzzSupport.h"

#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/image/DataList.h"
#include "sdk/image/SharedImageSet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    Fuzz::prepare();
    std::string const path = Fuzz::writeInput(data, size, OMBRELIX_FUZZ_FILE_NAME);
    IO::FileLoader loader;
    OwningDataList read = loader.load(Filesystem::Path(path));
    for (auto const& images : read.extractAllImages())
        Fuzz::touchVoxels(*images);
    return 0;
}
