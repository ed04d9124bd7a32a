#pragma once

#include "sdk/core/Expected.h"

#include <memory>

class QImage;
class QString;

namespace Ombrelix {

class SharedImageSet;

namespace IO {

/// A thumbnail of the set's image, `size` pixels on its longer side with the image's physical aspect ratio, rendered
/// on the CPU. An image shows its focused frame (the middle slice of a volume) with its 2D window and level (or
/// one fitted to its values); a single-channel image gives an 8-bit greyscale image, a multi-channel one colours.
/// A label map shows its middle frame with each label value as the grey level of that value. Null for a set without
/// voxels.
std::unique_ptr<QImage> generateThumbnail(SharedImageSet const& images, int size);

/// Stores a thumbnail as a PNG file through a durable write: a full disk or a crash leaves the earlier thumbnail.
Utils::Expected<void> saveThumbnail(QImage const& thumbnail, QString const& path);

/// Whether `path` is a regular PNG file that was written to its end (signature and closing IEND chunk); read
/// cheaply enough to check every thumbnail of a project when it opens.
bool isCompletePng(QString const& path);

}    // namespace IO
}    // namespace Ombrelix
