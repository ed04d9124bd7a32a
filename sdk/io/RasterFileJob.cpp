#include "sdk/io/RasterFileJob.h"

#include "sdk/core/RegularFile.h"

#include <fmt/core.h>

#include <filesystem>

namespace Ombrelix::IO {

namespace {

void putHeader(ReaderMessage& message, RasterHeader const& header)
{
    message.put(header.size).put(header.frames).put(header.channels).put(header.pixelType).put(header.spacing);
    message.put(header.frameSpacing).put(header.origin).put(header.direction).put(header.valueSlope).put(header.valueIntercept);
    message.put(header.storedPixelType).put<std::uint64_t>(header.notes.size());
    for (std::string const& note : header.notes)
        message.putString(note);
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
    for (std::uint64_t note = 0; note < notes; ++note)
        header.notes.push_back(message.getString());
    return header;
}

Utils::Expected<void> decodeInTask(ReaderTask& task)
{
    auto const format = ReaderMessageReader(task.arguments()).get<RasterFileFormat>();
    auto reader = RasterFileReader::open(format, task.path());
    if (!reader)
        return Utils::makeUnexpected(reader.error());
    RasterHeader const& header = (*reader)->header();
    auto const newBlock = [&task](std::size_t bytes) { return task.newBlock(bytes); };
    std::optional<VoxelsInBlock> voxels = (*reader)->readInBlock(newBlock);
    if (!voxels)
    {
        voxels = VoxelsInBlock{newBlock(header.frames * header.frameBytes()), 0};
        if (auto read = (*reader)->read(voxels->block.data()); !read)
            return read;
    }
    putHeader(task.answer(), header);
    task.answer().put<std::uint64_t>(voxels->offset);
    task.addBlock(std::move(voxels->block));
    return {};
}

}    // namespace

void addRasterFileJobs()
{
    addReaderJob(rasterFileJob, decodeInTask);
}

Utils::Expected<DecodedRasterFile> decodeRasterFile(RasterFileFormat format, std::string const& path, ReaderProcess* reader)
{
    std::error_code missing;
    if (!std::filesystem::exists(path, missing))
        return Utils::makeUnexpected(fmt::format("The file '{}' does not exist", path));
    if (auto regular = Filesystem::checkRegularFile(path); !regular)
        return Utils::makeUnexpected(regular.error());
    std::error_code error;
    auto const fileBytes = std::filesystem::file_size(path, error);
    auto const limits = ReaderLimits::forImageFile(error ? 0 : fileBytes);
    std::string const arguments = ReaderMessage().put(format).take();
    std::shared_ptr<ReaderProcess> borrowed = reader ? nullptr : borrowReader();
    auto answer = (reader ? *reader : *borrowed).run(rasterFileJob, path, arguments, limits);
    if (!answer)
        return Utils::makeUnexpected(answer.error());
    try
    {
        ReaderMessageReader message(answer->message);
        RasterHeader const header = getHeader(message);
        auto const offset = std::size_t(message.get<std::uint64_t>());
        std::size_t const bytes = header.frames * header.frameBytes();
        if (answer->blocks.size() != 1 || bytes == 0 || offset > answer->blocks.front().size() || answer->blocks.front().size() - offset < bytes)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': the reader's answer does not hold the image it describes", path));
        return DecodedRasterFile{header, std::move(answer->blocks.front()), offset};
    }
    catch (std::runtime_error const& e)
    {
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, e.what()));
    }
}

}    // namespace Ombrelix::IO
