#pragma once

#include "sdk/core/Expected.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the compressed frames of an object declare, read from their own headers before any decoder sees them: a
// decoder fills a frame smaller than the image with whatever it finds, so a frame must declare the object's image
// exactly.
namespace Ombrelix::Dicom {

/// The image one compressed frame declares.
struct CodedFrameSize
{
    /// JPEG 2000 declares 32-bit sizes.
    std::int64_t columns = 0;
    std::int64_t rows = 0;
    int components = 0;
    /// Bits of each sample.
    int precision = 0;
};

/// The size a JPEG (any process), JPEG-LS or JPEG 2000 codestream, or a JP2 file, declares in its frame header when
/// `data` begins one; nothing otherwise.
std::optional<CodedFrameSize> codedFrameSize(char const* data, std::size_t size);

/// How many bytes an RLE segment (runs as the DICOM RLE encoding writes them) decodes to.
std::size_t rleDecodedLength(unsigned char const* segment, std::size_t size);

/// One fragment of encapsulated pixel data.
struct Fragment
{
    char const* data = nullptr;
    std::size_t size = 0;
};

/// The image every frame must hold.
struct DeclaredImage
{
    int columns = 0;
    int rows = 0;
    /// Samples per pixel as stored (1 for palette indices).
    int samples = 1;
    int bitsAllocated = 8;
    int frames = 1;
};

/// Checks that the fragments (the basic offset table left out) hold `image.frames` frames of exactly the declared
/// image in the encoding of `transferSyntax`: RLE frames (of 1 or 3 samples, at most 15 segments) one fragment each
/// with one segment per byte of every sample, each decoding to a whole plane; JPEG, JPEG-LS and JPEG 2000 frames each
/// beginning with a header of the declared size. Other encodings are not checked. The reason names the first frame
/// that differs.
Ombrelix::Utils::Expected<void> checkCodedFrames(std::vector<Fragment> const& fragments, std::string const& transferSyntax, DeclaredImage const& image);

}    // namespace Ombrelix::Dicom
