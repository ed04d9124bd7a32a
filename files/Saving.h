#pragma once

#include <QString>

namespace Ombrelix {

class Progress;
class Properties;
class SharedImageSet;

namespace IO {

/// Writes the tree as a property-tree XML file (docs/properties-xml.md), creating missing parent folders. The file
/// is written beside the target and renamed over it, so readers never see a half-written file; on failure (false)
/// an existing file stays as it was.
bool atomicWrite(QString const& path, Properties const& tree);

/// Writes the image set as an OmbrelixFile (.oxf), compressed for label maps when `compress` is set. Creates no
/// folders. The container is written beside the target and renamed over it, so a failed write (false) leaves an
/// existing file as it was.
bool saveSharedImageSetToOxf(SharedImageSet const& image, QString const& path, bool compress, Progress* progress);

}    // namespace IO
}    // namespace Ombrelix
