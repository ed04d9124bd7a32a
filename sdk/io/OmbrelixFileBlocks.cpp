/*
 * Turns raw pixel bytes into storable blocks and back, and spreads such work over threads.
 * encodeBlock takes its checksum over the bytes as stored, so decodeBlock can verify a block and
 * run checkBlock on it before zstd sees the data. The zstd contexts and the plane buffer belong to
 * the thread, so blocks can be coded concurrently without locking. runOrdered gets the work as
 * callbacks: a pool runs `work` in whatever order threads become free, while `consume` sees the
 * indices in ascending order.
 */
#include "sdk/io/OmbrelixFileBlocks.h"

#include "sdk/core/ScopeGuard.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace Ombrelix::Oxf {

namespace {

// 65 & 63 is 1, so both zstd modes take the same branch wherever the mode is masked; only the bit
// below tells them apart.
constexpr std::uint32_t codecMask = 63;
constexpr std::uint32_t bytePlanesBit = 64;

// One-byte samples form a single plane equal to the input, so the split is skipped for them even
// in mode 65. Encoder and decoder both decide here, so a block must be decoded with the sampleSize
// it was encoded with.
bool usesBytePlanes(std::uint32_t mode, std::size_t sampleSize)
{
    return (mode & bytePlanesBit) != 0 && sampleSize > 1;
}

/// Byte k of every sample goes to plane k: [a0 a1 b0 b1 ...] becomes [a0 b0 ... a1 b1 ...].
void splitPlanes(std::byte const* samples, std::size_t size, std::size_t sampleSize, std::byte* planes)
{
    // `size` must be a multiple of `sampleSize`: the division drops a remainder, and those last
    // bytes would not be copied.
    std::size_t count = size / sampleSize;
    for (std::size_t plane = 0; plane < sampleSize; ++plane)
    {
        std::byte* out = planes + plane * count;
        std::byte const* in = samples + plane;
        for (std::size_t i = 0; i < count; ++i)
            out[i] = in[i * sampleSize];
    }
}

// Inverse of splitPlanes: with two samples of two bytes, plane 1 is read from offset 2 and lands
// at offsets 1 and 3. The buffers must not overlap, since early writes would destroy planes still
// to be read.
void joinPlanes(std::byte const* planes, std::size_t size, std::size_t sampleSize, std::byte* samples)
{
    std::size_t count = size / sampleSize;
    for (std::size_t plane = 0; plane < sampleSize; ++plane)
    {
        std::byte const* in = planes + plane * count;
        std::byte* out = samples + plane;
        for (std::size_t i = 0; i < count; ++i)
            out[i * sampleSize] = in[i];
    }
}

struct ZstdContexts
{
    // Creation can yield null, so encodeBlock and decodeBlock test their context before using it.
    std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> compress{ZSTD_createCCtx(), &ZSTD_freeCCtx};
    std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> decompress{ZSTD_createDCtx(), &ZSTD_freeDCtx};
    // Scratch space for both directions; its content is valid only until the next block coded on
    // the same thread.
    std::vector<std::byte> planes;
};

/// One set per thread: creating zstd contexts costs more than compressing a small block.
ZstdContexts& threadContexts()
{
    thread_local ZstdContexts contexts;
    return contexts;
}

std::string zstdError(std::size_t code)
{
    return ZSTD_getErrorName(code);
}

}    // namespace

// Compares the whole value, not the masked codec, so 64 is refused although its codec bits are 0.
// encodeBlock and decodeBlock treat every non-zero codec as zstd, so a mode has to pass here
// first.
Utils::Expected<void> checkMode(std::uint32_t mode)
{
    if (mode == Stored || mode == Zstd || mode == ZstdBytePlanes)
        return {};
    return Utils::makeUnexpected("Unsupported compression mode " + std::to_string(mode) + " (known modes: 0, 1, 65)");
}

Utils::Expected<EncodedBlock> encodeBlock(std::byte const* raw, std::size_t size, std::size_t sampleSize, std::uint32_t mode,
                                          int level)
{
    EncodedBlock block;
    if ((mode & codecMask) == Stored)
    {
        // Nothing is copied: `raw` must stay alive and unchanged until the block has been written.
        block.data = raw;
        block.size = size;
        block.crc = sectionCrc(blockTag, raw, size);
        return block;
    }
    ZstdContexts& contexts = threadContexts();
    if (!contexts.compress)
        return Utils::makeUnexpected(std::string("Could not create a zstd compression context"));
    std::byte const* input = raw;
    if (usesBytePlanes(mode, sampleSize))
    {
        contexts.planes.resize(size);
        splitPlanes(raw, size, sampleSize, contexts.planes.data());
        input = contexts.planes.data();
    }
    // The bound is zstd's worst case for this input size, so incompressible data still fits; the
    // vector is cut to the real length afterwards.
    block.owned.resize(ZSTD_compressBound(size));
    // The level is forced into zstd's range, so 0 becomes 1. This call writes one frame that
    // declares its content size, which checkBlock insists on.
    std::size_t written = ZSTD_compressCCtx(contexts.compress.get(), block.owned.data(), block.owned.size(), input, size,
                                            std::clamp(level, 1, ZSTD_maxCLevel()));
    if (ZSTD_isError(written))
        return Utils::makeUnexpected("zstd could not compress a pixel block: " + zstdError(written));
    block.owned.resize(written);
    // The pointer stays valid when the block is moved, as a moved vector keeps its buffer; in a
    // copy it would still point into the original.
    block.data = block.owned.data();
    block.size = written;
    block.crc = sectionCrc(blockTag, block.data, block.size);
    return block;
}

Utils::Expected<void> checkBlock(Section const& block, std::uint32_t mode, std::uint64_t rawSize)
{
    auto fail = [&](std::string const& why) {
        return Utils::makeUnexpected("The pixel block at byte " + std::to_string(block.offset) + " is corrupted: " + why);
    };
    if ((mode & codecMask) == Stored)
    {
        if (block.size != rawSize)
            return fail("it holds " + std::to_string(block.size) + " bytes instead of " + std::to_string(rawSize));
        return {};
    }
    // A 10-byte section, for example, may claim at most 327680 raw bytes.
    if (rawSize > block.size * maxZstdExpansion)
        return fail(std::to_string(block.size) + " compressed bytes cannot hold " + std::to_string(rawSize) + " bytes");
    unsigned long long declared = ZSTD_getFrameContentSize(block.payload, block.size);
    if (declared == ZSTD_CONTENTSIZE_ERROR || declared == ZSTD_CONTENTSIZE_UNKNOWN)
        return fail("it does not start with a zstd frame that declares its size");
    if (declared != rawSize)
        return fail("its zstd frame declares " + std::to_string(declared) + " bytes instead of " + std::to_string(rawSize));
    // This measures the first frame only, so a second frame or trailing bytes make the sizes
    // differ. The size declared above thus speaks for the whole block.
    std::size_t frameSize = ZSTD_findFrameCompressedSize(block.payload, block.size);
    if (ZSTD_isError(frameSize) || frameSize != block.size)
        return fail("its zstd frame does not fill the block exactly");
    return {};
}

Utils::Expected<void> decodeBlock(Section const& block, std::uint32_t mode, std::size_t sampleSize, std::byte* destination,
                                  std::size_t rawSize)
{
    // The checksum comes first, so damage is reported as such and not as an odd size or a zstd
    // error.
    if (auto valid = block.verify(); !valid)
        return valid;
    if (auto plausible = checkBlock(block, mode, rawSize); !plausible)
        return plausible;
    if ((mode & codecMask) == Stored)
    {
        std::memcpy(destination, block.payload, rawSize);
        return {};
    }
    ZstdContexts& contexts = threadContexts();
    if (!contexts.decompress)
        return Utils::makeUnexpected(std::string("Could not create a zstd decompression context"));
    bool planes = usesBytePlanes(mode, sampleSize);
    std::byte* output = destination;
    if (planes)
    {
        // Planes cannot be joined in place, so zstd decodes into the scratch buffer and
        // `destination` is filled only after success.
        contexts.planes.resize(rawSize);
        output = contexts.planes.data();
    }
    std::size_t decoded = ZSTD_decompressDCtx(contexts.decompress.get(), output, rawSize, block.payload, block.size);
    // `rawSize` is only the capacity given to zstd, so a shorter result is no zstd error and needs
    // its own test.
    if (ZSTD_isError(decoded) || decoded != rawSize)
        return Utils::makeUnexpected("The pixel block at byte " + std::to_string(block.offset) +
                                     " is corrupted: " + (ZSTD_isError(decoded) ? zstdError(decoded) : "it decodes to the wrong size"));
    if (planes)
        joinPlanes(output, rawSize, sampleSize, destination);
    return {};
}

Utils::Expected<void> runOrdered(std::size_t count, int threads, std::function<Utils::Expected<void>(std::size_t)> const& work,
                                 std::function<Utils::Expected<void>(std::size_t)> const& consume)
{
    // hardware_concurrency() may return 0 when the core count is unknown; one worker is assumed
    // then.
    std::size_t workerCount = threads > 0 ? std::size_t(threads) : std::max(1u, std::thread::hardware_concurrency());
    // With `count` 0 this gives 0 workers, and the serial path below returns success at once.
    workerCount = std::min(workerCount, count);
    if (workerCount <= 1)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            if (auto done = work(i); !done)
                return done;
            if (auto consumed = consume(i); !consumed)
                return consumed;
        }
        return {};
    }

    std::mutex mutex;
    std::condition_variable finished;
    // An empty slot means "not done yet"; slots are filled and read under the mutex.
    std::vector<std::optional<Utils::Expected<void>>> results(count);
    std::atomic<std::size_t> nextIndex{0};
    std::atomic<bool> stop{false};

    auto worker = [&] {
        // The atomic increment gives each index to one worker. `stop` is looked at only between
        // items, so work already begun runs to its end.
        for (std::size_t i = nextIndex++; i < count && !stop; i = nextIndex++)
        {
            Utils::Expected<void> result = Utils::makeUnexpected(std::string("Unexpected failure while coding a pixel block"));
            // An exception leaving a thread function would terminate the program, so it becomes
            // the result of this index.
            try
            {
                result = work(i);
            }
            catch (std::exception const& error)
            {
                result = Utils::makeUnexpected(std::string("Could not code a pixel block: ") + error.what());
            }
            {
                std::lock_guard lock(mutex);
                results[i] = std::move(result);
            }
            finished.notify_all();
        }
    };
    std::vector<std::thread> pool;
    // Declared after the pool and the shared state, so it runs before they are destroyed, also
    // when `consume` throws. Destroying a thread that is still joinable would terminate the
    // program.
    Utils::ScopeGuard joinPool([&] {
        stop = true;
        for (std::thread& thread : pool)
            thread.join();
    });
    pool.reserve(workerCount);
    for (std::size_t t = 0; t < workerCount; ++t)
        pool.emplace_back(worker);

    Utils::Expected<void> outcome;
    // Results are examined by index, not by time: if block 5 fails before block 2 does, the error
    // of block 2 is returned. Leaving the loop lets the guard stop the workers.
    for (std::size_t i = 0; i < count && outcome; ++i)
    {
        Utils::Expected<void> result;
        {
            // The lock is released before `consume`, so workers can store results while a slow
            // write is going on.
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return results[i].has_value(); });
            result = std::move(*results[i]);
        }
        outcome = result ? consume(i) : result;
    }
    return outcome;
}

}    // namespace Ombrelix::Oxf
