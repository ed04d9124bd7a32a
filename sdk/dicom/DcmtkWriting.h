#pragma once

#include "sdk/core/Expected.h"

#include <Eigen/Core>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/ofstd/ofstring.h>

#include <string>

// What the writers of DICOM objects share (DCMTK; included by their .cpp files only).

namespace Ombrelix {

class SharedImage;

namespace Dicom {

/// A decimal string (DS) of at most 16 characters.
OFString decimal(double value);

/// A new UID under DCMTK's site root.
OFString newUid();

bool isAscii(std::string const& text);

/// Where the slices of a frame lie: the unit row and column directions and the distances between columns, rows and
/// slices in world units (the matrix columns may carry a length of their own).
struct PlaneGeometry
{
    Eigen::Vector3d rowDirection;
    Eigen::Vector3d columnDirection;
    Eigen::Vector3d spacing;

    /// Pixel Spacing: between rows, then between columns.
    OFString pixelSpacing() const;
    /// Image Orientation (Patient): row direction, then column direction.
    OFString orientation() const;
};
PlaneGeometry planeGeometryOf(SharedImage const& image);

/// Image Position (Patient) of the first pixel of a slice.
OFString slicePosition(SharedImage const& image, int slice);

/// Saves into a private folder beside the target, reads the file back and only then moves it over the target, so
/// that a failed or short write leaves the old file.
Ombrelix::Utils::Expected<void> saveAtomically(DcmDataset& dataset, std::string const& path);

}    // namespace Dicom
}    // namespace Ombrelix
