#pragma once

#include "export/ExportOptions.h"
#include "files/GeometricAnnotationType.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace Ombrelix::Export {

/// The encoding modes a geometric-annotation layer offers for the kinds of its annotation types, ascending: landmarks
/// 0, 1, 2; bounding boxes 3, 4; line measurements 5.
std::vector<std::int32_t> offeredEncodingModes(std::vector<GeometricAnnotationKind> const& kinds);
/// The annotation kind a mode encodes: 3 and 4 bounding boxes, 5 line measurements, any other number landmarks.
GeometricAnnotationKind kindOfEncodingMode(std::int32_t mode);
/// The item text of a mode in the "Encode" choice; empty for a number that is no mode.
QString encodingModeText(std::int32_t mode);
/// The description shown under the choice while the mode is selected (mode 0's for unknown numbers).
QString encodingModeDescription(std::int32_t mode);
/// The blob radius matters for modes 0 and 1, sharpness for mode 1 only.
inline bool radiusShown(std::int32_t mode) { return mode == 0 || mode == 1; }
inline bool sharpShown(std::int32_t mode) { return mode == 1; }

/// The initial value of the `position`-th row (0-based) of a value list: its 1-based number, at most 255.
std::uint8_t defaultRowValue(std::size_t position);

/// Fits stored encodings to the project's layers as the encoding pages show them: a layer keeps its encoding while it
/// holds one value per label or annotation type, any other gets the pages' initial encoding (label values as they
/// are; the first offered mode and the rows numbered from 1). Encodings of layers that no longer exist are dropped.
void fitToLayers(ExportOptions::LabelEncodingOptions& encoding, Project const& project);

}    // namespace Ombrelix::Export
