#pragma once

#include "sdk/core/Expected.h"
#include "sdk/io/OmbrelixFileSections.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

/// Pixel blocks of the .oxf container: the pixel bytes of an image are cut into blocks of a fixed raw size, each
/// stored, or compressed as one zstd frame (optionally after splitting its samples into byte planes), so that blocks
/// are encoded and decoded on all cores.
namespace Ombrelix::Oxf {

/// Compression modes: the low six bits choose the codec, bit 6 asks for byte planes before compressing.
enum CompressionMode : std::uint32_t
{
    Stored = 0,
    Zstd = 1,
    /// zstd after byte planes: runs of label values and the slowly changing high bytes of CT values compress well.
    ZstdBytePlanes = 65
};

/// Whether this program can write and read a mode; the error names the mode.
Utils::Expected<void> checkMode(std::uint32_t mode);

constexpr std::uint32_t defaultBlockSize = std::uint32_t(1) << 20;
constexpr std::uint32_t minBlockSize = std::uint32_t(4) << 10;
constexpr std::uint32_t maxBlockSize = std::uint32_t(256) << 20;
/// A zstd block decodes to at most 128 KiB and takes at least 4 bytes, so no frame grows beyond this factor.
constexpr std::uint64_t maxZstdExpansion = 32768;

/// A block ready to be written: points either into the image (stored) or into `owned` (compressed).
struct EncodedBlock
{
    std::vector<std::byte> owned;
    std::byte const* data = nullptr;
    std::size_t size = 0;
    std::uint32_t crc = 0;
};

/// Encodes one block of `size` raw bytes made of samples of `sampleSize` bytes; `level` is zstd's level.
Utils::Expected<EncodedBlock> encodeBlock(std::byte const* raw, std::size_t size, std::size_t sampleSize, std::uint32_t mode,
                                          int level);

/// Checks, without decoding, that a block section can hold `rawSize` bytes in `mode`: the stored size matches, or the
/// zstd frame fills the section exactly and declares that size. Lets a reader refuse lying files before allocating.
Utils::Expected<void> checkBlock(Section const& block, std::uint32_t mode, std::uint64_t rawSize);

/// Verifies the block's checksum and decodes it into `destination` of exactly `rawSize` bytes.
Utils::Expected<void> decodeBlock(Section const& block, std::uint32_t mode, std::size_t sampleSize, std::byte* destination,
                                  std::size_t rawSize);

/// Runs `work(i)` for every i below `count` on up to `threads` worker threads (0: one per core) and `consume(i)` on
/// the calling thread in index order, each as soon as its work is done. The first failure of either stops the
/// remaining work and is returned.
Utils::Expected<void> runOrdered(std::size_t count, int threads, std::function<Utils::Expected<void>(std::size_t)> const& work,
                                 std::function<Utils::Expected<void>(std::size_t)> const& consume);

}    // namespace Ombrelix::Oxf
