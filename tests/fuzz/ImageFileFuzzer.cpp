// One image file format, decoded as the application has a file the user imports decoded: the raster formats by the
// job the reader process runs (the format's checks, then its decoder), here in this process where the sanitizers see
// it; our own container `.oxf`, which the application reads in its own process, by the file loader. Every image
// format's target is this program: its name ("fuzz-<target>") gives the format.
#include "tests/fuzz/FuzzSupport.h"

#include "sdk/algorithm/FileLoader.h"
#include "sdk/core/Filesystem.h"
#include "sdk/image/DataList.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/RasterFileJob.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <string>

namespace {

struct Format
{
    std::string extension;
    std::optional<Ombrelix::IO::RasterFileFormat> raster;    ///< none: read by the file loader
};

Format g_format;

}    // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    using Ombrelix::IO::RasterFileFormat;
    static std::map<std::string, Format> const formats = {
        {"png", {"png", RasterFileFormat::Png}},          {"jpeg", {"jpg", RasterFileFormat::Jpeg}},
        {"bmp", {"bmp", RasterFileFormat::Bmp}},          {"tiff", {"tif", RasterFileFormat::Tiff}},
        {"nifti", {"nii", RasterFileFormat::Nifti}},      {"nifti-gz", {"nii.gz", RasterFileFormat::Nifti}},
        {"nrrd", {"nrrd", RasterFileFormat::Nrrd}},       {"metaimage", {"mha", RasterFileFormat::MetaImage}},
        {"hdf5", {"h5", RasterFileFormat::Hdf5}},         {"oxf", {"oxf", std::nullopt}}};
    std::string program = *argc > 0 ? (*argv)[0] : "";
    program = program.substr(program.rfind('/') + 1);
    auto const found = program.rfind("fuzz-", 0) == 0 ? formats.find(program.substr(5)) : formats.end();
    if (found == formats.end())
    {
        std::fprintf(stderr, "%s: the program's name must be fuzz-<format> for one of the image formats\n", program.c_str());
        std::exit(2);
    }
    g_format = found->second;
    if (g_format.raster)
        Ombrelix::IO::addRasterFileJobs();
    return 0;
}

namespace {

using namespace Ombrelix;

/// The reader's job on the file, as the reader process runs it: a std::bad_alloc is the reader's memory limit, a
/// refusal like any other.
void decodeAsTheReader(std::string const& path)
{
    IO::ReaderTask task(path, IO::ReaderMessage().put(*g_format.raster).take(), false);
    IO::ReaderJob const* job = IO::findReaderJob(IO::rasterFileJob);
    try
    {
        if (!(*job)(task))
            return;
    }
    catch (std::bad_alloc const&)
    {
        return;
    }
    catch (std::exception const&)
    {
        return;
    }
    // Every byte the job hands back is read, as the caller copies or maps it.
    unsigned char seen = 0;
    for (RawBuffer const& block : task.blocks())
        for (std::size_t i = 0; i < block.size(); ++i)
            seen |= static_cast<unsigned char>(block.data()[i]);
    volatile unsigned char kept = seen;
    (void)kept;
}

}    // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    Fuzz::prepare();
    std::string const path = Fuzz::writeInput(data, size, "input." + g_format.extension);
    if (g_format.raster)
    {
        decodeAsTheReader(path);
        return 0;
    }
    IO::FileLoader loader;
    OwningDataList read = loader.load(Filesystem::Path(path));
    for (auto const& images : read.extractAllImages())
        Fuzz::touchVoxels(*images);
    return 0;
}
