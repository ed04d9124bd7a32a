#pragma once

#include "sdk/image/DisplayOptions.h"

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

namespace Ombrelix {

/// What a dataset's image looks like, known without loading it.
struct ImageMetadata
{
    /// Size of the focused image of the set; `slices` is 1 for 2D images.
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t slices = 0;
    /// Number of images (frames) in the set.
    std::int32_t images = 0;
    std::int32_t channels = 0;
    /// Pixel type code (0x1401 = unsigned 8-bit).
    std::int32_t type = 0x1401;
    /// Voxel spacing in millimetres.
    Eigen::Vector3d spacing = Eigen::Vector3d::Zero();
    /// Modality code, 0 = unknown.
    std::int32_t modality = 0;
    double shift = 0.0;
    double scale = 1.0;
    bool topDown = true;
    /// Bytes of all images of the set together.
    std::uint64_t byteSize = 0;
    std::string patientName;
    std::string seriesInstanceUID;
    /// The rows and columns of the focused image are not at right angles (its grid is sheared in the slices' plane),
    /// which formats that keep one orientation per slice (DICOM) cannot hold.
    bool slicesSheared = false;
    /// What the reader noted about the file for the user, one note a line (see `readingNotesProperty`).
    std::string readingNotes;
    /// One key per level of the project's grouping hierarchy, each "identifier|||display name".
    std::vector<std::string> grouping;
};

/// How a dataset was last viewed. Window and level values of 0 mean "not set".
struct ViewerMetadata
{
    double window2d = 0.0;
    double level2d = 0.0;
    double window3d = 0.0;
    double level3d = 0.0;
    std::vector<DisplayOptions2d::WindowLevelPreset> windowingPresets;
    /// Region of interest in voxel coordinates.
    Eigen::Vector3i roiLower = Eigen::Vector3i::Zero();
    Eigen::Vector3i roiUpper = Eigen::Vector3i::Zero();
};

}    // namespace Ombrelix
