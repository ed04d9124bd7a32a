#pragma once

#include <memory>

class QImage;

namespace Ombrelix {

class SharedImageSet;

namespace IO {

/// A thumbnail of the set's image, `size` pixels on its longer side with the image's physical aspect ratio, rendered
/// on the CPU. An image shows its focused frame (the middle slice of a volume) with its 2D window and level (or
/// one fitted to its values); a single-channel image gives an 8-bit greyscale image, a multi-channel one colours.
/// A label map shows its middle frame with each label value as the grey level of that value. Null for a set without
/// voxels.
std::unique_ptr<QImage> generateThumbnail(SharedImageSet const& images, int size);

}    // namespace IO
}    // namespace Ombrelix
