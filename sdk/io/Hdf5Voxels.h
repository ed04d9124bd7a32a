#pragma once

#include "sdk/io/BitmapSamples.h"

namespace Ombrelix::IO {

/// The reader of an HDF5 image of ITK's layout ("/ITKImage/<name>/" with "VoxelData", "Dimension", "Origin",
/// "Spacing" and "Directions") whose voxels are stored in big-endian order, as h5py writes arrays of such a type:
/// ITK's reader knows the voxel types of this machine's order only ("unsupported HDF5 data type with id ..."). The
/// HDF5 library converts the values on reading, as h5py gives them; 8-byte values are held as the 32-bit ones of their
/// kind, as other files' are. Null for every other file (ITK's reader reads it or says why); fails naming what is not
/// read.
Utils::Expected<std::unique_ptr<BitmapSamples>> openBigEndianHdf5(std::string const& path);

}    // namespace Ombrelix::IO
