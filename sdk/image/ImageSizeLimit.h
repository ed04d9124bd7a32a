#pragma once

#include "sdk/core/Expected.h"

#include <cstdint>

// How much memory the images read from one file may take. A small file can declare images of any size and number (a
// compressed block of zeros, a damaged header, a million frames), so readers charge the voxels of everything a file
// declares, and what each of its frames costs beside them, against this limit before they allocate or decode any of it.
namespace Ombrelix::ImageSizeLimit {

/// The settings value (a whole number of MiB) that sets the limit; without it, or at 0, half of the machine's memory.
inline constexpr char const* settingKey = "maximumImageMiB";

/// What a frame costs beside its voxels, charged with every image: its image, placement and descriptor, and what the
/// application keeps for each frame it shows (about 540 bytes a frame were measured on a MetaImage of a million frames
/// of one voxel, read; the copies the command holds, a label map among them, are charged on top).
inline constexpr std::uint64_t frameCostBytes = 1024;

/// The most bytes of voxels the images of one file may take together, with their copies.
std::uint64_t maximumBytes();
/// Sets the limit of this process whatever the settings say (0: from the settings again): a reader process takes the
/// limit of the process it reads for.
void setMaximumBytes(std::uint64_t bytes);

/// How many times the size of an image the running command holds while it works on one (the image itself, the label
/// maps, converted and resampled copies, textures): 1 until the command says. Checks budget for all of them, so that
/// an image is refused before its memory is taken rather than the process killed by the system half-way.
void setCopiesHeld(unsigned copies);
unsigned copiesHeld();

/// Refuses an image of `bytes` bytes when it and its copies go beyond the limit, saying what they need and what is
/// allowed. `readingBytes` is what reading it holds at its peak, the image included, where the reader decodes into
/// buffers of its own besides the image (all frames at once before they are split, wider values before they are
/// narrowed, the compressed file); the command's copies come after the reading, so the larger of the two counts.
Utils::Expected<void> check(std::uint64_t bytes, std::uint64_t readingBytes = 0);
/// As `check`, for an image of `frames` frames of `frameBytes` bytes each (all frames of a file), each frame with its
/// frame cost.
Utils::Expected<void> checkFrames(std::uint64_t frames, std::uint64_t frameBytes, std::uint64_t readingBytes = 0);

/// The images of one file (or of one load of several files that become one result, such as the objects of a DICOM
/// series), charged one by one as the reader finds them in the header and before it allocates any: all frames and
/// all image sets count together, each with the copies the command holds.
class FileCharge
{
public:
    /// Adds an image of `bytes` bytes and its frame cost; refuses it, adding nothing, when the file's images and their
    /// copies, or the images read before it with what reading it takes (`readingBytes`, as for `check`), would go
    /// beyond the limit.
    Utils::Expected<void> add(std::uint64_t bytes, std::uint64_t readingBytes = 0) { return addFrames(1, bytes, readingBytes); }
    /// Adds one image of `frames` frames of `frameBytes` bytes each, each with its frame cost; `readingBytes` is what
    /// reading all of them holds at its peak.
    Utils::Expected<void> addFrames(std::uint64_t frames, std::uint64_t frameBytes, std::uint64_t readingBytes = 0);

    std::uint64_t bytes() const { return m_bytes; }

private:
    std::uint64_t m_bytes = 0;
    unsigned m_images = 0;
};

}    // namespace Ombrelix::ImageSizeLimit
