#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomInstance.h"

#include <memory>
#include <string>
#include <vector>

// Reading DICOM objects into `Instance` records (GDCM behind the scenes).
namespace Ombrelix::Dicom {

enum class ParseMode
{
    /// Identification and image attributes only; the pixel data is not read.
    Header,
    /// Also the decoded pixels of image objects (segmentations keep theirs for the segmentation reader).
    Full,
};

/// Reads a DICOM file. Fails with the reason when it is not DICOM, cut short or holds pixels we cannot decode.
Ombrelix::Utils::Expected<std::shared_ptr<Instance>> parseFile(std::string const& path, ParseMode mode);

/// Reads a DICOM object held in memory (a Part 10 file); `location` names where it came from. Segmentation objects
/// keep their bytes in `Instance::encoded`.
Ombrelix::Utils::Expected<std::shared_ptr<Instance>> parseBuffer(std::vector<char> bytes, std::string location, ParseMode mode);

}    // namespace Ombrelix::Dicom
