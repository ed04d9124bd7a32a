/*
 * Decodes a raster file in a reader process and brings the image back to the caller.
 * decodeRasterFile refuses missing and irregular files, sends the format and picture limit, and
 * waits for an answer. In the reader process decodeInTask opens the file, puts the voxels of every
 * frame in one block, and answers with the header followed by the voxels' offset in that block.
 * The caller reads these back in the same order and builds a result only once the header, offset
 * and block agree. Failures on either side come back as an error text, not as an exception.
 */
#include "sdk/io/RasterFileJob.h"

#include "sdk/core/RegularFile.h"
#include "sdk/io/DetachedDataFiles.h"
#include "sdk/image/ImageSizeLimit.h"
#include "sdk/io/ImagePlacement.h"

#include <fmt/core.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>

namespace Ombrelix::IO {

// The order and types of the puts are the message format: getHeader takes the same fields in the
// same order, so a field added, moved or retyped here must change there too.
void putRasterHeader(ReaderMessage& message, RasterHeader const& header)
{
    message.put(header.size).put(header.frames).put(header.channels).put(header.pixelType).put(header.spacing);
    message.put(header.frameSpacing).put(header.origin).put(header.direction).put(header.valueSlope).put(header.valueIntercept);
    // The count goes ahead of the notes because the receiver has no other way to tell how many
    // strings follow.
    message.put(header.storedPixelType).put<std::uint64_t>(header.notes.size());
    for (std::string const& note : header.notes)
        message.putString(note);
}

namespace {

/// Notes a header may carry (a NIfTI file whose placements disagree has one): more are not taken from a reader.
constexpr std::uint64_t mostNotes = 16;

/// What in the image a reader describes, with its voxels in a block of `blockSize` bytes from `offset` on, cannot be;
/// nothing when it can.
std::optional<std::string> impossibleIn(RasterHeader const& header, std::size_t offset, std::size_t blockSize)
{
    if (!isValidPixelType(int(header.pixelType)) || (header.storedPixelType && !isValidPixelType(int(*header.storedPixelType))))
        return std::string("a pixel type that no image has");
    if (header.channels < 1 || header.channels > maxImageChannels)
        return fmt::format("{} channels, where an image holds 1 to {}", header.channels, maxImageChannels);
    std::size_t const frameBytes = header.frameBytes();
    // Dividing instead of multiplying keeps the test itself from overflowing, and the zero test
    // comes first so that nothing is divided by 0. With a 64-bit size_t, 2^31 frames of 2^33 bytes
    // would wrap to 0 bytes and fit any block; here the quotient is 2^31 - 1, so they are refused.
    if (frameBytes == 0 || header.frames == 0 || header.frames > std::numeric_limits<std::size_t>::max() / frameBytes)
        return fmt::format("{} frames of {} x {} x {} voxels, none or more than memory holds", header.frames, header.size[0], header.size[1], header.size[2]);
    // The offset is compared first, as the unsigned subtraction would wrap if it were larger. In a
    // block of 1000 bytes, 2 frames of 400 fit from offset 200 on; from 201 on only 799 bytes are
    // left and they are refused.
    if (offset > blockSize || blockSize - offset < header.frames * frameBytes)
        return std::string("more voxels than its block holds");
    // NaN compares false with everything, so "<= 0" alone would let it through.
    if (!std::isfinite(header.frameSpacing) || header.frameSpacing <= 0)
        return fmt::format("a spacing of {} between its frames", header.frameSpacing);
    if (!std::isfinite(header.valueSlope) || !std::isfinite(header.valueIntercept))
        return std::string("a value mapping that is not finite");
    return placementProblem(header.spacing, header.origin, header.direction);
}

RasterHeader getHeader(ReaderMessageReader& message)
{
    RasterHeader header;
    header.size = message.get<decltype(header.size)>();
    header.frames = message.get<std::size_t>();
    header.channels = message.get<int>();
    header.pixelType = message.get<PixelType>();
    header.spacing = message.get<decltype(header.spacing)>();
    header.frameSpacing = message.get<double>();
    header.origin = message.get<decltype(header.origin)>();
    header.direction = message.get<decltype(header.direction)>();
    header.valueSlope = message.get<double>();
    header.valueIntercept = message.get<double>();
    header.storedPixelType = message.get<std::optional<PixelType>>();
    auto const notes = message.get<std::uint64_t>();
    // Checked before the loop, so that a wrong count can't make it run on: 16 notes pass, 17
    // throw. decodeRasterFile turns the exception into its error.
    if (notes > mostNotes)
        throw std::runtime_error(fmt::format("the reader's answer holds {} notes, more than the {} a header may carry", notes, mostNotes));
    for (std::uint64_t note = 0; note < notes; ++note)
        header.notes.push_back(readerText(message.getString(), longestReaderReason));
    return header;
}

Utils::Expected<void> decodeInTask(ReaderTask& task)
{
    ReaderMessageReader arguments(task.arguments());
    auto const format = arguments.get<RasterFileFormat>();
    // The limit may be left out of the arguments; 0 then stands for no limit.
    auto const largestPictureBytes = arguments.atEnd() ? 0 : arguments.get<std::uint64_t>();
    auto reader = RasterFileReader::open(format, task.path(), largestPictureBytes);
    if (!reader)
        return Utils::makeUnexpected(reader.error());
    RasterHeader const& header = (*reader)->header();
    auto const newBlock = [&task](std::size_t bytes) { return task.newBlock(bytes); };
    // The reader may supply a block that already holds the voxels, perhaps not from its first
    // byte. When it gives nothing, a block of exactly all frames is made and filled from offset 0.
    std::optional<VoxelsInBlock> voxels = (*reader)->readInBlock(newBlock);
    if (!voxels)
    {
        voxels = VoxelsInBlock{newBlock(header.frames * header.frameBytes()), 0};
        if (auto read = (*reader)->read(voxels->block.data()); !read)
            return read;
    }
    putRasterHeader(task.answer(), header);
    task.answer().put<std::uint64_t>(voxels->offset);
    // Exactly one block may be added: the caller refuses an answer with any other number.
    task.addBlock(std::move(voxels->block));
    return {};
}

}    // namespace

void addRasterFileJobs()
{
    addReaderJob(rasterFileJob, decodeInTask);
}

Utils::Expected<DecodedRasterFile> decodeRasterFile(RasterFileFormat format, std::string const& path, ReaderProcess* reader,
                                                    std::uint64_t largestPictureBytes, std::function<bool()> const& keepGoing,
                                                    std::vector<std::string> alsoReads)
{
    std::error_code missing;
    if (!std::filesystem::exists(path, missing))
        return Utils::makeUnexpected(fmt::format("The file '{}' does not exist", path));
    if (auto regular = Filesystem::checkRegularFile(path); !regular)
        return Utils::makeUnexpected(regular.error());
    std::error_code error;
    auto const fileBytes = std::filesystem::file_size(path, error);
    // A size that can't be read counts as 0, because file_size returns the largest possible value
    // on failure.
    auto const limits = ReaderLimits::forImageFile(error ? 0 : fileBytes);
    std::string const arguments = ReaderMessage().put(format).put(largestPictureBytes).take();
    // Held until the function returns, and null when the caller brought a reader, which is then
    // the one used.
    std::shared_ptr<ReaderProcess> borrowed = reader ? nullptr : borrowReader();
    std::function<bool(std::uint64_t)> progress;
    // Left empty without a keepGoing, since calling an empty std::function throws.
    if (keepGoing)
        progress = [&keepGoing](std::uint64_t) { return keepGoing(); };
    // A header's detached data is the one other file the reader reads (a bad header is refused there, by name).
    if (auto const detached = detachedDataFiles(path))
        alsoReads.insert(alsoReads.end(), detached->files.begin(), detached->files.end());
    auto answer = (reader ? *reader : *borrowed).run(rasterFileJob, path, arguments, limits, progress, -1, alsoReads);
    if (!answer)
        return Utils::makeUnexpected(answer.error());
    try
    {
        ReaderMessageReader message(answer->message);
        RasterHeader const header = getHeader(message);
        auto const offset = message.get<std::uint64_t>();
        // The block count is tested before front() is used. An offset that passes is no larger
        // than the block, so the later casts to std::size_t lose nothing.
        if (answer->blocks.size() != 1 || offset > answer->blocks.front().size())
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': the reader's answer does not hold the image it describes", path));
        if (auto const impossible = impossibleIn(header, std::size_t(offset), answer->blocks.front().size()))
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': the reader's answer describes an image with {}", path, *impossible));
        // The frames become images of this process: the reader's count is charged here too.
        if (auto fits = ImageSizeLimit::checkFrames(header.frames, header.frameBytes()); !fits)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, fits.error()));
        return DecodedRasterFile{header, std::move(answer->blocks.front()), std::size_t(offset)};
    }
    catch (std::runtime_error const& e)
    {
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, e.what()));
    }
}

}    // namespace Ombrelix::IO
