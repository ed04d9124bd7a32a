// The DICOM scan of a folder, as the DICOM tab of the import lists its series: headers only, no pixels, read by the
// reader's header job, run in this process. The input is the one file of the folder.
#include "tests/fuzz/DicomFuzzSupport.h"
#include "tests/fuzz/FuzzSupport.h"

#include "sdk/dicom/DicomLoader.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include <sys/stat.h>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    Fuzz::prepareDicom();
    static std::string const folder = [] {
        std::string path = Fuzz::workFolder() + "/series";
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Cannot make " + path);
        return path;
    }();
    Fuzz::writeInput(data, size, "series/slice.dcm");
    Dicom::DicomLoader loader(folder);
    auto series = loader.listSeries();
    return 0;
}
