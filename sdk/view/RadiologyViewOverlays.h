#pragma once

#include <Eigen/Core>

#include <string>

namespace Ombrelix {

namespace GUI {
class RadiologyDisplay;
}

/// The text overlays of the radiology display's views.
class RadiologyViewOverlays
{
public:
    /// Overlay types, as bits of a flag set. Bits of other values are ignored.
    enum Type : int
    {
        Orientation = 1,           ///< slice and volume views: the patient's side at the middle of each edge, by the
                                   ///< anatomical axis nearest to the screen's direction ("R"/"L", "A"/"P", "S"/"I")
        SlicePosition = 2,         ///< slice views: "Slice k/n" along the image axis closest to the plane's normal
        DataName = 4,              ///< the first image's name
        WindowLevel = 8,           ///< "W: … L: …" of the 2D (slice views) or 3D (volume view) display options
        Zoom = 16,                 ///< slice views: "Zoom: …%"
        PatientInformation = 32,   ///< the first image's properties "PatientName" and "PatientID"
        Frame = 64,                ///< "Frame i/n" for images of several frames
        ViewName = 256,            ///< "Axial", "Coronal", "Sagittal", "2D", "3D"
        ViewOptions = 1024         ///< the display-options entry (`InteractiveViewOptionsOverlay`), drawn as nothing
    };

    /// Adds the overlays of the types in `flags` to every view of the display, shown. This display has no overlays
    /// of the bits 128 and 512 that others' flag sets name (2043, for instance): they are accepted and ignored.
    static void addOverlays(GUI::RadiologyDisplay& display, int flags);

    /// The letter of the patient's side a world direction points to (world coordinates are LPS): "L" or "R", "P" or
    /// "A", "S" or "I", by the axis along which the direction goes furthest.
    static std::string sideLetter(Eigen::Vector3d const& direction);
};

}    // namespace Ombrelix
