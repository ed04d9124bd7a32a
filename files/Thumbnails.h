#pragma once

#include "sdk/core/Expected.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QImage;
class QString;

namespace Ombrelix {

class SharedImageSet;

namespace IO {

class ReaderProcess;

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

/// The most bytes the pixels of a picture from outside may take (grey 8192 x 8192, RGBA 4096 x 4096): pictures are
/// shown small, and a compressed file of a few hundred kilobytes can declare a gigabyte of pixels. Below the default
/// thumbnail cache, so that a thumbnail that passes can be kept.
inline constexpr std::uint64_t largestPictureBytes = std::uint64_t(64) << 20;

/// A PNG or JPEG picture from outside (a thumbnail, an image of the instructions) decoded in `reader`, or in one lent
/// by `IO::borrowReader` when null: 8-bit grey, RGB or RGBA pixels become a QImage of this process. The format is
/// told by the file's first bytes; anything else is refused, and so is whatever the reader refuses. A picture whose
/// pixels take more than `largestPictureBytes` is refused by its header, before it is decoded. `alsoReads`: what else
/// `reader` may read for later pictures (`decodeRasterFile`).
Utils::Expected<QImage> decodePicture(std::string const& path, ReaderProcess* reader = nullptr, std::vector<std::string> const& alsoReads = {});
/// The same for bytes received from outside (a server's answer): they go to the reader in a private temporary file.
Utils::Expected<QImage> decodePictureBytes(std::string_view bytes, ReaderProcess* reader = nullptr);

}    // namespace IO
}    // namespace Ombrelix
