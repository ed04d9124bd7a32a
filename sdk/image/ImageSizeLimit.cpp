/*
 * Decides whether the images declared by a file fit in memory. The limit comes from the process
 * override, then the setting, then half of physical memory. check and checkFrames judge one image
 * with a fresh FileCharge, whereas a reader that keeps a FileCharge accumulates its images. The
 * override and the copy count are process-wide atomics, read anew for each charge.
 */
#include "sdk/image/ImageSizeLimit.h"

#include "sdk/core/ByteSize.h"
#include "sdk/core/GlobalSettings.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>

#include <unistd.h>

namespace Ombrelix::ImageSizeLimit {

namespace {

std::atomic<unsigned> g_copiesHeld{1};
// 0 means that no override is set.
std::atomic<std::uint64_t> g_maximumBytes{0};

std::uint64_t halfOfPhysicalMemory()
{
    long const pages = ::sysconf(_SC_PHYS_PAGES);
    long const pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1; the largest value then stands in for the unknown memory size.
    if (pages <= 0 || pageSize <= 0)
        return std::numeric_limits<std::uint64_t>::max();
    return std::uint64_t(pages) * std::uint64_t(pageSize) / 2;
}

}    // namespace

std::uint64_t maximumBytes()
{
    if (std::uint64_t const set = g_maximumBytes; set > 0)
        return set;
    std::optional<int> const mebibytes = GlobalSettings::loadValue<int>(settingKey);
    if (mebibytes && *mebibytes > 0)
        return std::uint64_t(*mebibytes) << 20;
    return halfOfPhysicalMemory();
}

void setMaximumBytes(std::uint64_t bytes)
{
    g_maximumBytes = bytes;
}

void setCopiesHeld(unsigned copies)
{
    // At least one copy counts, since a factor of 0 would make every image appear to need nothing.
    g_copiesHeld = std::max(copies, 1u);
}

unsigned copiesHeld()
{
    return g_copiesHeld;
}

Utils::Expected<void> check(std::uint64_t bytes, std::uint64_t readingBytes)
{
    return FileCharge().add(bytes, readingBytes);
}

Utils::Expected<void> checkFrames(std::uint64_t frames, std::uint64_t frameBytes, std::uint64_t readingBytes)
{
    return FileCharge().addFrames(frames, frameBytes, readingBytes);
}

namespace {

// Sums and products stop at the largest value instead of wrapping round, so huge declared sizes
// cannot come out small.
std::uint64_t saturatedSum(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturatedProduct(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max() : a * b;
}

std::string readable(std::uint64_t count)
{
    // fromBytes is given a signed number, so larger counts are capped first.
    return ByteSize::fromBytes(std::int64_t(std::min<std::uint64_t>(count, std::numeric_limits<std::int64_t>::max()))).toString();
}

}    // namespace

Utils::Expected<void> FileCharge::addFrames(std::uint64_t frames, std::uint64_t frameBytes, std::uint64_t readingBytes)
{
    std::uint64_t const maximum = maximumBytes();
    unsigned const copies = copiesHeld();
    std::uint64_t const images = m_images + 1;
    std::uint64_t const frameCosts = saturatedProduct(frames, frameCostBytes);
    std::uint64_t const bytes = saturatedSum(saturatedProduct(frames, frameBytes), frameCosts);
    std::uint64_t const total = saturatedSum(m_bytes, bytes);
    // With a limit of 100 MiB and 3 copies, a 30 MiB image passes at about 90 MiB; another of 10
    // MiB makes about 120 MiB and is refused, leaving the charge at the first image.
    std::uint64_t const held = saturatedProduct(total, copies);
    // Earlier images count once here, as the copies are made after reading. Taking the maximum
    // covers callers that pass 0 for readingBytes.
    std::uint64_t const reading = saturatedSum(m_bytes, std::max(saturatedSum(readingBytes, frameCosts), bytes));
    if (held <= maximum && reading <= maximum)
    {
        m_bytes = total;
        m_images = images;
        return {};
    }
    std::string const allowed = fmt::format("more than the {} allowed for one file (setting \"{}\")", readable(maximum), settingKey);
    // The images and their copies fit, so it was the reading peak that failed.
    if (held <= maximum)
        return Utils::makeUnexpected(images == 1 ? fmt::format("reading the image takes {} of memory at once, {}", readable(reading), allowed)
                                                 : fmt::format("reading its {} images takes {} of memory at once, {}", images, readable(reading), allowed));
    std::string need = images == 1 ? fmt::format("the image needs {} of memory", readable(total))
                                   : fmt::format("its {} images need {} of memory together", images, readable(total));
    // The frame cost is mentioned when it outweighs the voxels, as with many one-voxel frames:
    // 1024 bytes against 1.
    if (frameCosts > bytes - frameCosts)
        need += fmt::format(" ({} a frame beside its voxels)", readable(frameCostBytes));
    if (copies == 1)
        return Utils::makeUnexpected(fmt::format("{}, {}", need, allowed));
    return Utils::makeUnexpected(fmt::format("{}, {} with the {} copies this command works on, {}", need, readable(held), copies, allowed));
}

}    // namespace Ombrelix::ImageSizeLimit
