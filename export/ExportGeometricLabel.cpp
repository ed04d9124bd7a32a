/*
 * Turns the geometric annotations of one image into the label that is exported, either as a drawn
 * label map or as coordinates. The encoding mode decides, and a mode without a case gives an empty
 * label.
 */
#include "export/LabelGeneration.h"
#include "export/ExportPreparation.h"

#include "sdk/image/SharedImageSet.h"

namespace Ombrelix::Export {

namespace {

LandmarkExportOptions landmarkOptions(GeometricEncoding const& encoding, std::uint8_t multiChannel)
{
    LandmarkExportOptions options;
    options.multiChannel = multiChannel;
    options.radius = encoding.radius;
    options.sharp = encoding.sharp;
    return options;
}

}    // namespace

Label geometricLabel(SharedImageSet const& image, FrameAnnotations annotations, GeometricEncoding const& encoding,
                     std::vector<std::uint16_t> const& sourceValues, std::vector<std::uint16_t> const& targetValues)
{
    Label label;
    switch (encoding.mode)
    {
    case 0:
        label.labelMap = generateLabelsFromAnnotations(image, annotations, GeometricAnnotationKind::Landmark, landmarkOptions(encoding, 0));
        break;
    case 1:
        // The annotations were passed by value, so the remapping does not reach the caller's list.
        // It has to come before the drawing, which reads the types.
        if (sourceValues != targetValues)
            remapAnnotationTypes(annotations, sourceValues, targetValues);
        label.labelMap = generateLabelsFromAnnotations(image, annotations, GeometricAnnotationKind::Landmark, landmarkOptions(encoding, 1));
        break;
    case 3:
        label.labelMap = generateLabelsFromAnnotations(image, annotations, GeometricAnnotationKind::BoundingBox, landmarkOptions(encoding, 1));
        break;
    case 2:
    case 4:
    // Coordinates are handed over unchanged, even when no frame holds an annotation.
    case 5: label.annotations = std::move(annotations); break;
    default: break;
    }
    return label;
}

}    // namespace Ombrelix::Export
