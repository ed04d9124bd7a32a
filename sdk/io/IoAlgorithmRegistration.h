#pragma once

namespace Ombrelix::IO {

/// Enters the image readers and writers of this library into `FactoryRegistry` as the factory "IO"
/// ("IO.NiftiIo", "IO.MetaImageIo", "IO.NrrdIo", "IO.HDF5Io", "IO.ImageIo", "IO.OmbrelixFileIo"). The
/// application calls it at start-up; later calls do nothing.
void registerIoAlgorithms();

}    // namespace Ombrelix::IO
