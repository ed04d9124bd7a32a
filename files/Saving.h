#pragma once

#include "sdk/core/Expected.h"

#include <QString>

namespace Ombrelix {

class Progress;
class Properties;
class SharedImageSet;

namespace IO {

class ExclusiveTemporaryFile;

/// Writes the tree as a property-tree XML file (docs/properties-xml.md), creating missing parent folders. The file
/// is written beside the target and renamed over it, so readers never see a half-written file; on failure (false)
/// an existing file stays as it was.
bool atomicWrite(QString const& path, Properties const& tree);

/// Writes the image set as an OmbrelixFile (.oxf), compressed for label maps when `compress` is set. Creates no
/// folders. The container is written beside the target and renamed over it, so a failed write (false) leaves an
/// existing file as it was.
bool saveSharedImageSetToOxf(SharedImageSet const& image, QString const& path, bool compress, Progress* progress);
/// The same write, failing with the writer's reason (a full disk, a folder that cannot be written).
Utils::Expected<void> writeSharedImageSetToOxf(SharedImageSet const& image, QString const& path, bool compress, Progress* progress);

/// The same two writes into a new exclusive file (see ExclusiveTemporaryFile), for files handed to another program.
Utils::Expected<void> writeProperties(Properties const& tree, ExclusiveTemporaryFile& file);
Utils::Expected<void> saveSharedImageSetToOxf(SharedImageSet const& image, ExclusiveTemporaryFile& file, bool compress);

}    // namespace IO
}    // namespace Ombrelix
