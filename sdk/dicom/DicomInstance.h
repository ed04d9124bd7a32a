#pragma once

#include "sdk/image/PixelType.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Ombrelix::Dicom {

/// SOP class of segmentation objects.
inline constexpr char const* segmentationStorageUid = "1.2.840.10008.5.1.4.1.1.66.4";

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
    /// Image Orientation (Patient): row direction, then column direction.
    std::optional<std::array<double, 6>> orientation;
    /// Pixel Spacing: distance between rows, then between columns, in millimetres.
    std::optional<std::array<double, 2>> pixelSpacing;
    double sliceThickness = 0.0;
    double spacingBetweenSlices = 0.0;
    /// One entry per frame.
    std::vector<FrameInfo> frameInfo;

    /// Decoded pixels of all frames (frame after frame, rows of columns, samples side by side); empty until read.
    std::vector<char> pixels;
    /// The whole object as received, kept for objects that another reader decodes later (segmentations received
    /// over the network); empty for files, which are read again from `location`.
    std::vector<char> encoded;

    bool isSegmentation() const { return sopClassUid == segmentationStorageUid; }
    bool isImage() const { return frames > 0 && !isSegmentation(); }
    bool hasPixels() const { return !pixels.empty(); }
    /// Bytes of one decoded frame.
    std::size_t frameBytes() const;
    /// Memory held, for the cache's budget.
    std::size_t byteSize() const;
};

using InstancePtr = std::shared_ptr<Instance const>;

}    // namespace Ombrelix::Dicom
