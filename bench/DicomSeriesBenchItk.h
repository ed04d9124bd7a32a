#pragma once

#include <cstddef>
#include <string>

// ITK's DICOM series reading called directly, kept in its own file: ITK's bundled Eigen cannot meet ours in one
// translation unit.
namespace Ombrelix::Bench {

/// Reads every series of a folder as a user of ITK would: GDCMSeriesFileNames to group and sort the files, then
/// one ImageSeriesReader with GDCMImageIO per series. Returns the number of voxels read.
std::size_t readSeriesWithItk(std::string const& folder);

}    // namespace Ombrelix::Bench
