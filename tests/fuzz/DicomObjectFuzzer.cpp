// One DICOM object read whole, as the import reads a file the user picks: the reader's jobs on it (the element walk,
// GDCM, the frame decoders; DCMTK for a segmentation), run in this process, and the series or label map built from
// their answers. The segmentation target is this program too, seeded with segmentation objects.
#include "tests/fuzz/DicomFuzzSupport.h"
#include "tests/fuzz/FuzzSupport.h"

#include "sdk/dicom/DicomLoader.h"
#include "sdk/image/SharedImageSet.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    Fuzz::prepareDicom();
    std::string const path = Fuzz::writeInput(data, size, "object.dcm");
    Dicom::DicomLoader loader(path);
    auto images = loader.loadImages();
    if (images)
        for (auto const& set : *images)
            Fuzz::touchVoxels(*set);
    return 0;
}
