#pragma once

#include "sdk/core/Expected.h"

#include <string>

namespace Ombrelix::IO {

/// Inspects an HDF5 file through the HDF5 library before ITK's reader opens it, reading no data.
///
/// HDF5 follows links and storage into other files by itself: an external link opens the file it names (a FIFO
/// there blocks for good), a dataset with external storage reads raw files such as /etc/passwd as its values and a
/// virtual dataset maps other files' datasets. All three are refused, naming the object. ITK's reader loads the
/// small datasets beside the voxels (dimensions, origin, spacing, directions, metadata) whole, so each dataset and
/// attribute other than "VoxelData" must declare at most 16 MiB, all of them together too; a file of a few
/// kilobytes can declare gigabytes. More than 100,000 links are refused as well.
Utils::Expected<void> checkHdf5Structure(std::string const& path);

}    // namespace Ombrelix::IO
