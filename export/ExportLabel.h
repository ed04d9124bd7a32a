#pragma once

#include "files/GeometricAnnotation.h"
#include "sdk/image/SharedImageSet.h"

#include <memory>
#include <optional>
#include <vector>

namespace Ombrelix::Export {

/// One list of geometric annotations per frame of an image set.
using FrameAnnotations = std::vector<std::vector<GeometricAnnotation>>;

/// The labels of one image being exported, owned by the export run.
struct Label
{
    /// Null when the image has no label map.
    std::unique_ptr<SharedImageSet> labelMap;
    /// Present only when the annotations are written as coordinates: one entry per frame.
    std::optional<FrameAnnotations> annotations;

    bool empty() const { return !labelMap && !annotations; }
};

}    // namespace Ombrelix::Export
