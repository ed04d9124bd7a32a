#pragma once

#include "files/GeometricAnnotation.h"
#include "files/GeometricAnnotationType.h"
#include "sdk/core/Expected.h"

#include <QString>

#include <map>
#include <vector>

namespace Ombrelix {

class Properties;
class SharedImageSet;

namespace IO {

/// The geometric annotations of one dataset and layer, one list per frame of the dataset's image.
using FrameAnnotations = std::vector<std::vector<GeometricAnnotation>>;

/// Reads the annotations of a property-tree XML file (see the tree form below). Fails with "The file <path> does not
/// seem to contain any Properties" when the file holds no property tree, and as the tree form does.
Utils::Expected<FrameAnnotations> loadGeometricAnnotations(QString const& path, unsigned frames,
                                                           std::vector<GeometricAnnotationType> const& types);

/// Reads the groups "0", "1", ... of the tree (a missing number ends the list), each with "type" (the index into
/// `types`), "frame" (0 when missing) and "points" (world coordinates, x y z per point: one for a landmark, the
/// lower-left-front and upper-right-back corners of a bounding box, start and end of a line measurement). The result
/// has exactly `frames` lists; annotations of frames beyond them are dropped. Fails, with the group's position
/// counted from 1, for a missing or unreadable "type" or "points", a type beyond the layer's types, a point count
/// that does not fit the type's kind, or an unreadable "frame".
Utils::Expected<FrameAnnotations> loadGeometricAnnotations(Properties const& tree, unsigned frames,
                                                           std::vector<GeometricAnnotationType> const& types);

/// Adds one group per annotation, numbered over all frames in order.
void saveGeometricAnnotations(FrameAnnotations const& annotations, Properties& tree);

/// Writes the tree form as XML, atomically; false (leaving an existing file as it was) when that fails.
bool saveGeometricAnnotations(FrameAnnotations const& annotations, QString const& path);

/// Writes the export form: {"mapping": {type name: number, ...}, "annotations": [{"coordinates": {"worldSpace": ...,
/// "imageSpace": ...}, "type": {"name", "color", "kind"}, "frame": f}, ...]}, image coordinates through the frame's
/// image of `image`. Annotations whose type name is not in `mapping` are left out. Written atomically; false (leaving
/// an existing file as it was) when the file cannot be written.
bool geometricAnnotationsToJson(QString const& path, FrameAnnotations const& annotations,
                                std::vector<GeometricAnnotationType> const& types, SharedImageSet const& image,
                                std::map<QString, int> mapping);

}    // namespace IO
}    // namespace Ombrelix
