#pragma once

namespace Ombrelix {

class Data;

/// Property (a string) of an image set read from DICOM: the Photometric Interpretation of its grey values
/// ("MONOCHROME1" or "MONOCHROME2"). Colour images carry none.
inline constexpr char photometricInterpretationProperty[] = "photometricInterpretation";

/// Whether the image's high values are meant dark (DICOM MONOCHROME1): the views, thumbnails and pickers show its
/// window inverted, white at the lower end. The values themselves stay as they are stored.
bool showsHighValuesDark(Data const& data);

}    // namespace Ombrelix
