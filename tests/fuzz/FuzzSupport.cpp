/*
 * Prepares a fuzz process and carries each input to the readers. The image and mesh targets call
 * prepare first, then writeInput, which puts the bytes in a folder of this process and returns the
 * path to read; touchVoxels or touchMesh then walks what was decoded. The setup and the folders
 * are made once through function-local statics, so these calls can stand in the function that runs
 * for each input.
 */
#include "tests/fuzz/FuzzSupport.h"

#include "sdk/core/GlobalSettings.h"
#include "sdk/core/Log.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/Mesh.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/IoAlgorithmRegistration.h"
#include "sdk/io/MeshFileJob.h"
#include "sdk/io/RasterFileJob.h"
#include "sdk/io/ReaderProcess.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace Ombrelix::Fuzz {

namespace {

/// Formats every message (formatting runs on outside text too) and keeps none of them.
class DroppingSink : public Log::Sink
{
public:
    void write(Log::Record const&) override {}
};

constexpr int imageLimitMiB = 256;

}    // namespace

void prepare()
{
    static bool const prepared = [] {
        Log::init(Log::Debug);
        Log::addSink(std::make_shared<DroppingSink>());
        // Fuzzing under another limit would change what counts as a finding, so the process ends
        // here.
        if (!GlobalSettings::init("OmbrelixFuzz", "fuzz") || !GlobalSettings::storeValue<int>(ImageSizeLimit::settingKey, imageLimitMiB))
        {
            std::fprintf(stderr, "The image memory limit cannot be set in %s\n", GlobalSettings::filePath().c_str());
            std::abort();
        }
        IO::registerIoAlgorithms();
        IO::addRasterFileJobs();
        IO::addMeshFileJobs();
        IO::runJobsInThisProcess(true);
        return true;
    }();
    (void)prepared;
}

std::string inputFileName(char** argv, std::map<std::string, std::string> const& extensions, char const* kind)
{
    // A path without a slash is kept whole, since npos + 1 is 0. "/x/fuzz-nifti-gz" becomes
    // "fuzz-nifti-gz", is looked up as "nifti-gz" and gives "input.nii.gz".
    std::string program = argv && argv[0] ? argv[0] : "";
    program = program.substr(program.rfind('/') + 1);
    auto const found = program.rfind("fuzz-", 0) == 0 ? extensions.find(program.substr(5)) : extensions.end();
    if (found == extensions.end())
    {
        std::fprintf(stderr, "%s: the program's name must be fuzz-<format> for one of the %s\n", program.c_str(), kind);
        std::exit(2);
    }
    return "input." + found->second;
}

std::string workFolder()
{
    static std::string const folder = [] {
        std::string path = "/dev/shm/ombrelix-fuzz-" + std::to_string(::getpid());
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Cannot make " + path);
        return path;
    }();
    return folder;
}

std::string projectFolder()
{
    static std::string const folder = [] {
        std::string path = workFolder() + "/project";
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Cannot make " + path);
        return path;
    }();
    return folder;
}

// A subfolder in `name`, as in "series/slice.dcm", must exist already: the stream makes no
// folders.
std::string writeInput(std::uint8_t const* data, std::size_t size, std::string const& name)
{
    std::string const path = workFolder() + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<char const*>(data), std::streamsize(size));
    // Flushing brings out a failed open or a full folder here, before a reader sees a partial
    // input.
    if (!out.flush())
        throw std::runtime_error("Cannot write " + path);
    return path;
}

void touchVoxels(SharedImageSet const& images)
{
    // The sum goes to a volatile, which keeps the compiler from dropping the reads.
    std::uint8_t sum = 0;
    for (int frame = 0; frame < images.size(); ++frame)
    {
        MemImage const* image = images.mem(frame);
        auto const* bytes = static_cast<std::uint8_t const*>(image->data());
        for (std::size_t i = 0, count = image->byteSize(); i < count; ++i)
            sum ^= bytes[i];
    }
    static std::uint8_t volatile sink;
    sink = sum;
}

void touchMesh(Mesh const& mesh)
{
    double sum = 0.0;
    // The checked access throws for a corner beyond the vertices, where plain indexing could read
    // on silently.
    for (auto const& triangle : mesh.triangles)
        for (std::uint32_t corner : triangle)
            sum += mesh.vertices.at(corner).sum();
    static double volatile sink;
    sink = sum;
}

}    // namespace Ombrelix::Fuzz
