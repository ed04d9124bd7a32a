#pragma once

#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Expected.h"

#include <cstdint>
#include <string>

namespace Ombrelix::ML {

/// What the central directory of a zip archive declares.
struct ZipDirectory
{
    std::uint64_t entries = 0;
    /// The sum of the entries' unpacked sizes.
    std::uint64_t unpackedBytes = 0;
};

/// Reads the central directory of a zip archive held in memory (ZIP64 too), from the end records libtorch's reader
/// takes (a ZIP64 end record whose locator lies just before the end record, whatever the end record holds); the
/// reason when the bytes are not a zip archive, could be read from another end record, hold end records that
/// describe different directories, or its directory does not lie within them.
Utils::Expected<ZipDirectory> readZipDirectory(ByteBufferView archive);

/// Checks a TorchScript model before libtorch opens it. libtorch unpacks the entries of the model's zip archive into
/// memory of the sizes the central directory declares, so a small archive of highly compressed entries would take
/// any amount of memory and time: the declared sizes must fit a budget that grows with the archive's size. PyTorch
/// stores its archives uncompressed; one compressed afterwards unpacks to a few times its size, not more.
Utils::Expected<void> checkTorchArchive(ByteBufferView archive);

/// What the first bytes of a file (a few dozen) tell at once: "it is not a zip archive" unless they begin the first
/// entry of one, as every archive PyTorch writes does.
Utils::Expected<void> checkTorchArchiveStart(ByteBufferView head);

}    // namespace Ombrelix::ML
