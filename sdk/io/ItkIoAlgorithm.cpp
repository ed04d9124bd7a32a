#include "sdk/io/ItkIoAlgorithm.h"

#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/SharedImageSet.h"

#include <fmt/core.h>

#include <climits>
#include <cstring>
#include <new>

namespace Ombrelix {

namespace {

using IO::RasterFileFormat;
using IO::RasterHeader;

/// Whether a lower-case file name is a name, a dot and the extension.
bool hasExtension(std::string const& fileName, std::string const& extension)
{
    auto const suffix = "." + extension;
    return fileName.size() > suffix.size() && fileName.compare(fileName.size() - suffix.size(), suffix.size(), suffix) == 0;
}

/// The geometry of a frame: world = matrix * (spacing .* pixel) is split into unit directions, origin and a spacing
/// that absorbs the lengths of the matrix columns.
void setGeometry(RasterHeader& header, ImageDescriptor const& descriptor, Eigen::Matrix4d const& matrix)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        Eigen::Vector3d column = matrix.block<3, 1>(0, axis);
        double length = column.norm();
        if (length > 0.0)
            column /= length;
        else
            length = 1.0;
        header.spacing[axis] = descriptor.spacing()[axis] * length;
        header.origin[axis] = matrix(axis, 3);
        for (int row = 0; row < 3; ++row)
            header.direction[row * 3 + axis] = column[row];
    }
}

Eigen::Matrix4d matrixOf(RasterHeader const& header)
{
    Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
    for (int row = 0; row < 3; ++row)
    {
        for (int column = 0; column < 3; ++column)
            matrix(row, column) = header.direction[row * 3 + column];
        matrix(row, 3) = header.origin[row];
    }
    return matrix;
}

bool sameGrid(SharedImage const& a, SharedImage const& b)
{
    return a.descriptor().isApprox(b.descriptor(), ImageDescriptor::CompareAll, 1e-6) && a.matrix().isApprox(b.matrix(), 1e-9);
}

}    // namespace

ItkIoAlgorithm::ItkIoAlgorithm(std::string formatName, FormatTable formats, SharedImageSet const* input)
    : IoAlgorithm(input ? IoMode::Output : IoMode::Input, File), m_formatName(std::move(formatName)), m_formats(std::move(formats)), m_input(input)
{
}

ItkIoAlgorithm::~ItkIoAlgorithm() = default;

std::vector<std::string> ItkIoAlgorithm::supportedFileExtensions() const
{
    std::vector<std::string> extensions;
    for (auto const& format : m_formats)
        extensions.push_back(format.first);
    return extensions;
}

OwningDataList ItkIoAlgorithm::takeOutput()
{
    return std::move(m_output);
}

void ItkIoAlgorithm::compute()
{
    m_output = OwningDataList();
    auto const* format = matchingFormat();
    if (!format)
    {
        Log::warn("IO", "{}: the file name of '{}' ends in none of the extensions {}", m_formatName, location(),
                  String::join(supportedFileExtensions(), ", "));
        setStatus(InvalidInput);
        return;
    }

    auto result = ioMode() == IoMode::Input ? read(*format) : write(format->second);
    if (!result)
    {
        Log::warn("IO", "{}: {}", m_formatName, result.error());
        setStatus(ioMode() == IoMode::Input ? InvalidInput : Error);
        return;
    }
    setStatus(Success);
}

ItkIoAlgorithm::FormatTable::value_type const* ItkIoAlgorithm::matchingFormat() const
{
    auto const fileName = String::toLowerCopy(Filesystem::Path(location()).filename());
    for (auto const& entry : m_formats)
        if (hasExtension(fileName, entry.first))
            return &entry;
    return nullptr;
}

Utils::Expected<void> ItkIoAlgorithm::read(FormatTable::value_type const& fileFormat)
{
    auto const format = fileFormat.second;
    auto reader = IO::RasterFileReader::open(format, location());
    if (!reader)
        return Utils::makeUnexpected(reader.error());
    RasterHeader const& header = (*reader)->header();
    for (auto extent : header.size)
        if (extent > std::size_t(INT_MAX))
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': the image is too large", location()));

    ImageDescriptor descriptor(header.pixelType, Eigen::Vector3i(int(header.size[0]), int(header.size[1]), int(header.size[2])), header.channels);
    descriptor.setSpacing(Eigen::Vector3d(header.spacing[0], header.spacing[1], header.spacing[2]), IO::holdsGeometry(format));
    if (!descriptor.isValid())
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': invalid size or spacing", location()));

    auto images = std::make_unique<SharedImageSet>();
    auto const matrix = matrixOf(header);
    try
    {
        // Voxels that the reader delivers in a block of their own become the image's without a copy.
        std::optional<IO::VoxelsInBlock> inBlock = (*reader)->readInBlock();
        if (header.frames == 1)
        {
            std::unique_ptr<MemImage> frame = inBlock ? MemImage::adopt(descriptor, std::move(inBlock->block), inBlock->offset) : nullptr;
            if (!frame)
            {
                frame = MemImage::createForOverwrite(descriptor);
                if (!frame)
                    return Utils::makeUnexpected(fmt::format("Cannot read '{}': not enough memory", location()));
                auto readResult = (*reader)->read(frame->data());
                if (!readResult)
                    return readResult;
            }
            images->add(std::move(frame), matrix);
        }
        else
        {
            RawBuffer voxels;
            char const* all = inBlock ? inBlock->block.data() + inBlock->offset : nullptr;
            if (!all)
            {
                voxels = RawBuffer(header.frames * header.frameBytes());
                auto readResult = (*reader)->read(voxels.data());
                if (!readResult)
                    return readResult;
                all = voxels.data();
            }
            for (std::size_t index = 0; index < header.frames; ++index)
            {
                auto frame = MemImage::createForOverwrite(descriptor);
                if (!frame)
                    return Utils::makeUnexpected(fmt::format("Cannot read '{}': not enough memory", location()));
                std::memcpy(frame->data(), all + index * header.frameBytes(), header.frameBytes());
                images->add(std::move(frame), matrix);
            }
        }
    }
    catch (std::bad_alloc const&)
    {
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': not enough memory", location()));
    }

    auto const fileName = Filesystem::Path(location()).filename();
    images->setName(fileName.substr(0, fileName.size() - fileFormat.first.size() - 1));
    recordSource(*images);
    m_output.add(std::move(images));
    return {};
}

Utils::Expected<void> ItkIoAlgorithm::write(RasterFileFormat format) const
{
    if (!m_input || m_input->empty())
        return Utils::makeUnexpected(fmt::format("Cannot write '{}': the image set holds no image", location()));
    auto const& first = *m_input->get(0);
    for (int index = 1; index < m_input->size(); ++index)
        if (!sameGrid(first, *m_input->get(index)))
            return Utils::makeUnexpected(fmt::format("Cannot write '{}': frames of different size, type or placement cannot share one file", location()));

    auto const& descriptor = first.descriptor();
    if (descriptor.shift() != 0.0 || descriptor.scale() != 1.0)
        Log::warn("IO", "{}: '{}' receives the stored values; their shift {} and scale {} are not kept", m_formatName, location(), descriptor.shift(),
                  descriptor.scale());

    RasterHeader header;
    header.size = {std::size_t(descriptor.width()), std::size_t(descriptor.height()), std::size_t(descriptor.slices())};
    header.frames = std::size_t(m_input->size());
    header.channels = descriptor.channels();
    header.pixelType = descriptor.pixelType();
    setGeometry(header, descriptor, first.matrix());

    if (header.frames == 1)
        return IO::writeRasterFile(format, location(), header, first.mem()->data());
    try
    {
        std::vector<char> voxels(header.frames * header.frameBytes());
        for (std::size_t index = 0; index < header.frames; ++index)
            std::memcpy(voxels.data() + index * header.frameBytes(), m_input->get(int(index))->mem()->data(), header.frameBytes());
        return IO::writeRasterFile(format, location(), header, voxels.data());
    }
    catch (std::bad_alloc const&)
    {
        return Utils::makeUnexpected(fmt::format("Cannot write '{}': not enough memory", location()));
    }
}

NiftiIoAlgorithm::NiftiIoAlgorithm(SharedImageSet const* input)
    : ItkIoAlgorithm("NIfTI", {{"nii.gz", RasterFileFormat::Nifti}, {"nii", RasterFileFormat::Nifti}}, input)
{
}

MetaImageIoAlgorithm::MetaImageIoAlgorithm(SharedImageSet const* input)
    : ItkIoAlgorithm("MetaImage", {{"mha", RasterFileFormat::MetaImage}, {"mhd", RasterFileFormat::MetaImage}}, input)
{
}

NrrdIoAlgorithm::NrrdIoAlgorithm(SharedImageSet const* input)
    : ItkIoAlgorithm("NRRD", {{"nrrd", RasterFileFormat::Nrrd}, {"nhdr", RasterFileFormat::Nrrd}}, input)
{
}

Hdf5IoAlgorithm::Hdf5IoAlgorithm(SharedImageSet const* input)
    : ItkIoAlgorithm("HDF5", {{"h5", RasterFileFormat::Hdf5}, {"hdf5", RasterFileFormat::Hdf5}}, input)
{
}

ImageIoAlgorithm::ImageIoAlgorithm(SharedImageSet const* input)
    : ItkIoAlgorithm("Image",
                     {{"png", RasterFileFormat::Png},
                      {"jpg", RasterFileFormat::Jpeg},
                      {"jpeg", RasterFileFormat::Jpeg},
                      {"bmp", RasterFileFormat::Bmp},
                      {"tif", RasterFileFormat::Tiff},
                      {"tiff", RasterFileFormat::Tiff}},
                     input)
{
}

}    // namespace Ombrelix
