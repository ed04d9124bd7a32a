// A DICOMweb listing (a QIDO-RS answer in the DICOM JSON model), read as the DICOM browser reads the studies, series
// and instances a server lists: streamed, with the nesting and entry limits of a listing.
#include "sdk/dicom/DicomJsonListing.h"
#include "sdk/dicom/ListingBudget.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    using namespace Ombrelix;
    static std::vector<std::string> const tags{"0020000D", "0020000E", "00080018", "00100010", "00100020", "00080020",
                                               "00081030", "0008103E", "00080060", "00200011", "00201209"};
    Dicom::ListingBudget budget(nullptr);
    auto const entries = Dicom::parseJsonListing(std::string_view(reinterpret_cast<char const*>(data), size), tags, budget);
    if (entries && entries->size() > Dicom::ListingBudget::maximumEntries())
        __builtin_trap();
    return 0;
}
