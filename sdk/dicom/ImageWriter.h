#pragma once

#include "sdk/core/Expected.h"
#include "sdk/dicom/DicomInstance.h"
#include "sdk/image/Data.h"
#include "sdk/image/PixelType.h"

#include <Eigen/Core>

#include <string>

namespace Ombrelix {

class SharedImage;

namespace Dicom {

/// Why voxels of this type and number of channels cannot be written as a DICOM image; empty when they can. DICOM
/// images of any modality hold unsigned 8- or 16-bit grey values or 8-bit RGB (with a rescale for signed values).
std::string imageWriteRefusal(PixelType type, int channels);

/// The refusal of a grid whose slices are sheared in their own plane.
inline constexpr char const* shearedGridRefusal = "its grid is sheared; DICOM cannot hold it";
/// Why a grid with this image-to-world matrix cannot be written as a DICOM image or segmentation; empty when it can.
/// DICOM gives the rows and columns of its frames one orientation each, at right angles; the frames themselves may lie
/// anywhere (a tilted gantry's slices are offset along a tilted direction).
std::string gridWriteRefusal(Eigen::Matrix4d const& matrix);

/// Writes one frame of an image set as one multi-frame secondary-capture object (Multi-frame Grayscale Byte or
/// Word, or True Color): one DICOM frame per slice, each placed by its Plane Position, orientation and spacing
/// shared. Signed values are stored shifted into the unsigned range, and the rescale gives back the image's
/// original values (its shift and scale included). Patient, study and frame of reference come from
/// `identification` (new UIDs where it has none); series and object are new. The file is written beside the target
/// and renamed over it.
Ombrelix::Utils::Expected<void> writeImage(SharedImage const& image, Data::Modality modality, Instance const& identification, std::string const& path);

}    // namespace Dicom
}    // namespace Ombrelix
