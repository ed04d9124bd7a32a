// One image file format, read as the application reads a file the user imports: the format's checks, then its
// decoder, chosen by the file name's extension (the raster formats by the reader's job, run in this process). Every
// image format's target is this program: its name ("fuzz-<target>") gives the extension.
#include "tests/fuzz/FuzzSupport.h"

#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/image/DataList.h"
#include "sdk/image/SharedImageSet.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::string g_fileName;

}    // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv)
{
    g_fileName = Ombrelix::Fuzz::inputFileName(*argv,
                                               {{"png", "png"}, {"jpeg", "jpg"}, {"bmp", "bmp"}, {"tiff", "tif"}, {"nifti", "nii"},
                                                {"nifti-gz", "nii.gz"}, {"nrrd", "nrrd"}, {"metaimage", "mha"}, {"hdf5", "h5"}, {"oxf", "oxf"}},
                                               "image formats");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    Fuzz::prepare();
    std::string const path = Fuzz::writeInput(data, size, g_fileName);
    IO::FileLoader loader;
    OwningDataList read = loader.load(Filesystem::Path(path));
    for (auto const& images : read.extractAllImages())
        Fuzz::touchVoxels(*images);
    return 0;
}
