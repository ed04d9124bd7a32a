#pragma once

#include "sdk/core/Expected.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// NRRD and MetaImage headers may keep their voxels in other files: one ("data file: scan.raw",
// "ElementDataFile = scan.raw"), a list ("LIST", one name a line after it) or a numbered pattern ("slice%03d.raw 1 40
// 1"). The readers open them by name, so a FIFO there blocks for good and a device such as /dev/zero never ends;
// their pattern expansion takes the header's text as a printf format. These checks run before a reader sees the
// header.
namespace Ombrelix::IO {

/// The data files a header names besides itself, resolved against the header's folder.
struct DetachedData
{
    std::vector<std::string> files;
    /// The data is stored as it is (not compressed, not text), so its length is known.
    bool raw = true;
    /// The data is zlib- or gzip-compressed (MetaImage "CompressedData").
    bool compressed = false;
    /// The compressed bytes the header declares (MetaImage "CompressedDataSize"), where it does.
    std::optional<std::uint64_t> compressedBytes;
    /// Bytes before the data in each file; -1 puts the data at the end of the file.
    std::int64_t skip = 0;
    /// Where the data of the header's own file starts: the byte after the header.
    std::uint64_t headerBytes = 0;
};

/// Headers are read whole up to this many bytes; a longer one is refused, naming the cap.
inline constexpr std::size_t maximumHeaderBytes = std::size_t(16) << 20;

/// The lines of the NRRD or MetaImage header at `path` (told by its extension), without line ends: a NRRD header
/// runs to its first empty line, a MetaImage one to its "ElementDataFile" line and the list of names after it. Fails
/// when the header does not end within `maximumHeaderBytes`; other formats give no lines.
Utils::Expected<std::vector<std::string>> textHeaderLines(std::string const& path);

/// The data files of the NRRD (".nrrd", ".nhdr") or MetaImage (".mha", ".mhd") header at `path`, told by its
/// extension; no files for data in the header's own file and for other formats. Fails on a pattern that is not one
/// whole-number field, a step of 0 or more than 100,000 files, and on a list that names no file.
Utils::Expected<DetachedData> detachedDataFiles(std::string const& path);

/// Fails, naming the file, unless every data file the header at `path` names is a regular file.
Utils::Expected<void> checkDetachedDataFiles(std::string const& path);

/// Fails unless the data files of the header at `path` hold `voxelBytes` of uncompressed voxels between them; with
/// `exactly`, unless they hold those bytes and no more (data placed at the end of its files excepted).
Utils::Expected<void> checkDetachedDataLength(std::string const& path, std::uint64_t voxelBytes, bool exactly = false);

}    // namespace Ombrelix::IO
