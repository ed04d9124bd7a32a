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
    /// Identification, image attributes and where uncompressed pixels lie; the pixel data is not read. A file
    /// whose uncompressed pixel data is cut short is refused already.
    Header,
    /// Also the decoded pixels of image objects (segmentations keep theirs for the segmentation reader).
    Full,
};

/// Reads a DICOM file. Fails with the reason when it is not DICOM, cut short or holds pixels we cannot decode.
Ombrelix::Utils::Expected<std::shared_ptr<Instance>> parseFile(std::string const& path, ParseMode mode);

/// Reads one frame of an image object into `target` (`frameBytes()` bytes): from its decoded pixels, straight
/// from its file when they are stored as we keep them, or else by decoding the whole file.
Ombrelix::Utils::Expected<void> readFrame(Instance const& instance, int frame, char* target);

/// Copies one frame of `decoded`, the decoded pixels of the object `declared` describes, into `target`
/// (`declared.frameBytes()` bytes); fails when the two describe different images (the file changed in between).
Ombrelix::Utils::Expected<void> readDecodedFrame(Instance const& declared, Instance const& decoded, int frame, char* target);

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

}    // namespace Ombrelix::Dicom
