// One DICOM object read whole, as the import reads a file the user picks: the element walk, GDCM (in a child process
// where the object is not a plain slice), the frame decoders, and the series built from it.
#include "tests/fuzz/FuzzSupport.h"

#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/dicom/DicomLoader.h"
#include "sdk/image/SharedImageSet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    Fuzz::prepare();
    static bool const registered = (Dicom::registerDicomIoAlgorithms(), true);
    (void)registered;
    std::string const path = Fuzz::writeInput(data, size, "object.dcm");
    Dicom::DicomLoader loader(path);
    auto images = loader.loadImages();
    if (images)
        for (auto const& set : *images)
            Fuzz::touchVoxels(*set);
    return 0;
}
