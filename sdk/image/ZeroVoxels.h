#pragma once

namespace Ombrelix {

class MemImage;

/// Whether every byte of the image's voxels is 0, read now (`SharedImage::isAllZero` keeps the answer until the
/// voxels change).
bool voxelsAreAllZero(MemImage const& image);

}    // namespace Ombrelix
