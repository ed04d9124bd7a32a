#pragma once

#include "sdk/core/UninitializedAllocator.h"
#include "sdk/image/PixelType.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Ombrelix::Dicom {

/// Pixel buffers are filled right after they grow.
using PixelBuffer = std::vector<char, UninitializedAllocator<char>>;

/// SOP class of segmentation objects.
inline constexpr char const* segmentationStorageUid = "1.2.840.10008.5.1.4.1.1.66.4";

/// Pixel data stored the way we keep pixels (uncompressed, little endian, 8, 16 or 32 bits, grey values or
/// interleaved RGB), which is read straight from the file.
struct NativePixels
{
    /// Offset of the first pixel in the file.
    std::size_t offset = 0;
    /// How the stored bits sit in the allocated ones.
    int bitsStored = 0;
    int highBit = 0;
    bool isSigned = false;
};

/// One frame of an image object: where it lies and how its stored values map to real values.
struct FrameInfo
{
    /// Image Position (Patient) of the frame's first pixel, in millimetres (LPS); absent for images without one.
    std::optional<std::array<double, 3>> position;
    double rescaleSlope = 1.0;
    double rescaleIntercept = 0.0;
    /// Orders frames taken at one position (temporal position, trigger or acquisition time); 0 when unknown.
    double timeKey = 0.0;
};

/// What the loaders know of one DICOM object (a file, or an object received over the network): its identification,
/// its image attributes and, once read, its decoded pixels.
///
/// Texts are UTF-8 without DICOM padding. Made by the parser, shared read-only (also through `DatasetCache`).
struct Instance
{
    /// The file path or URL it was read from.
    std::string location;

    std::string sopClassUid;
    std::string sopInstanceUid;
    std::string studyInstanceUid;
    std::string seriesInstanceUid;
    std::string frameOfReferenceUid;
    std::string modality;
    std::string patientId;
    std::string patientName;
    std::string patientSex;
    std::string patientBirthDate;
    std::string studyDescription;
    std::string studyDate;
    std::string seriesDescription;
    std::string seriesDate;
    int seriesNumber = 0;
    int instanceNumber = 0;

    /// Image attributes; `frames` is 0 for objects that hold no image (reports, segmentations).
    int rows = 0;
    int columns = 0;
    int frames = 0;
    int samplesPerPixel = 1;
    PixelType pixelType = PixelType::UByte;
    /// Photometric Interpretation as the object states it; decoded colour pixels are RGB whatever it says.
    std::string photometricInterpretation;
    /// Image Orientation (Patient): row direction, then column direction.
    std::optional<std::array<double, 6>> orientation;
    /// Pixel Spacing: distance between rows, then between columns, in millimetres.
    std::optional<std::array<double, 2>> pixelSpacing;
    double sliceThickness = 0.0;
    double spacingBetweenSlices = 0.0;
    /// One entry per frame.
    std::vector<FrameInfo> frameInfo;

    /// Decoded pixels of all frames (frame after frame, rows of columns, samples side by side); empty for files,
    /// whose frames are read when they are needed (see `readFrame`).
    PixelBuffer pixels;
    /// Where the pixels of a file lie when they can be read as they are; absent when they have to be decoded.
    std::optional<NativePixels> nativePixels;
    /// The whole object as received, kept for objects that another reader decodes later (segmentations received
    /// over the network); empty for files, which are read again from `location`.
    std::vector<char> encoded;

    bool isSegmentation() const { return sopClassUid == segmentationStorageUid; }
    bool isImage() const { return frames > 0 && !isSegmentation(); }
    bool hasPixels() const { return !pixels.empty(); }
    /// Whether the orientation, where the object gives one, spans a plane: finite row and column directions, neither
    /// of them zero, not parallel. An image without that has no place in the world.
    bool hasPlaneOrientation() const;
    /// Bytes of one decoded frame.
    std::size_t frameBytes() const;
    /// Bytes of all frames decoded, as the header declares them (the largest number where that does not fit).
    std::uint64_t declaredBytes() const;
    /// Memory held, for the cache's budget.
    std::size_t byteSize() const;
    /// The object as messages name it: its file ("'<path>'"), or, for an object received over the network, which
    /// shares its location with the rest of its series, its SOP instance UID and the address it came from.
    std::string name() const;
};

using InstancePtr = std::shared_ptr<Instance const>;

}    // namespace Ombrelix::Dicom
