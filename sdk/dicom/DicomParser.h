#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomInstance.h"

#include <memory>
#include <string>
#include <vector>

// Reading DICOM objects into `Instance` records (GDCM behind the scenes). GDCM stops the process on some objects
// and takes whatever a damaged length says, so `parseFile` and `parseBuffer` run in the reader process only: the
// application reads through `DicomReader.h`.
namespace Ombrelix::Dicom {

enum class ParseMode
{
    /// Identification, image attributes and where uncompressed pixels lie; the pixel data is not read. A file
    /// whose uncompressed pixel data is cut short is refused already.
    Header,
    /// Also the decoded pixels of image objects (segmentations keep theirs for the segmentation reader).
    Full,
};

/// Reads a DICOM file. Fails with the reason when it is not DICOM, cut short or holds pixels we cannot decode.
Ombrelix::Utils::Expected<std::shared_ptr<Instance>> parseFile(std::string const& path, ParseMode mode);

/// Copies one frame of an image object whose pixels are stored as we keep them (`Instance::nativePixels`) from its
/// file into `target` (`frameBytes()` bytes), keeping the stored bits: nothing is decoded, so any process may.
Ombrelix::Utils::Expected<void> readNativeFrame(Instance const& instance, int frame, char* target);

/// What identifies an object that cannot be read as a whole.
struct ObjectIdentity
{
    std::string seriesInstanceUid;
    std::string sopInstanceUid;
};

/// The Series and SOP Instance UIDs of a file that cannot be read as a whole (one cut short), each when the file holds
/// that element whole; empty otherwise. Tells which series lacks the file, or which object it is a damaged copy of.
ObjectIdentity identityOf(std::string const& path);

/// Reads a DICOM object held in memory (a Part 10 file); `location` names where it came from. Segmentation objects
/// keep their bytes in `Instance::encoded`.
Ombrelix::Utils::Expected<std::shared_ptr<Instance>> parseBuffer(std::vector<char> bytes, std::string location, ParseMode mode);

/// The bytes of a whole object (a file's content, or an object received), checked as objects are before GDCM decodes
/// them, for a library that reads them after (DCMTK reads segmentations): inflated when deflated, every element whole
/// with a value representation and length its tag can have, pixel data holding exactly the frames the header declares.
/// Fails with the reason naming `location`.
Ombrelix::Utils::Expected<std::vector<char>> checkedObject(std::vector<char> bytes, std::string const& location);

}    // namespace Ombrelix::Dicom
