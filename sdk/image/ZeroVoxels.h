#pragma once

#include <cstddef>

namespace Ombrelix {

class MemImage;

/// Whether every byte of the image's voxels is 0, read now (`SharedImage::isAllZero` keeps the answer until the
/// voxels change).
bool voxelsAreAllZero(MemImage const& image);

/// Copies `size` bytes into memory that holds zeros already (fresh pages, `RawBuffer::zeros`), leaving out the pages
/// of the source that hold only zeros: the target's pages there are never touched, so the copy of a mostly empty
/// label map takes memory only where the map is painted. Every page of the source is read, though, and where the kernel
/// maps no shared zero page, reading a page that was never written costs memory too: a source known to hold only
/// zeros is better not copied at all.
void copyOverZeros(char* target, char const* source, std::size_t size);

}    // namespace Ombrelix
