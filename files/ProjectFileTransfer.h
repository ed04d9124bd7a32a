#pragma once

#include "sdk/core/Expected.h"

#include <QString>

namespace Ombrelix::IO {

/// The absolute, cleaned path with the links of its existing part resolved, so that paths yet to be made can be
/// compared with existing ones; empty when a link in it leads nowhere.
QString resolvedPath(QString const& path);

/// True when `path` names an entry strictly inside the existing `folder` once the links of the folders above the
/// entry are resolved (the entry's own name is not followed; the folders above it need not exist yet). Pass a
/// canonical path to have a link at the entry itself resolved too.
bool isInsideFolder(QString const& folder, QString const& path);

/// Copies the file `source` over `target`: the bytes go to a hidden temporary file beside the target, which is read
/// back and compared with what was read (size and SHA-256) before it is renamed over the target. So the target is
/// either left as it was or a complete copy; the error names the file. The parent folder must exist.
Utils::Expected<void> copyFileChecked(QString const& source, QString const& target);

}    // namespace Ombrelix::IO
