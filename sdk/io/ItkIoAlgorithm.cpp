#include "sdk/io/ItkIoAlgorithm.h"

#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/String.h"
#include "sdk/image/DataSourceComponent.h"
#include "sdk/image/FrameSpacing.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/NiftiIODataComponent.h"
#include "sdk/image/ReadingNotes.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/RasterFileJob.h"
#include "sdk/io/RasterFileLength.h"

#include <Eigen/LU>
#include <fmt/core.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace Ombrelix {

namespace {

using IO::RasterFileFormat;
using IO::RasterHeader;

/// A shift or a scale as a person reads it: headers hold them as single-precision floats (a slope of 0.01 is a scale of
/// 100.00000223517424), so a value within a float's precision of one is written as that float's shortest text.
std::string headerNumber(double value)
{
    float const single = static_cast<float>(value);
    if (std::isfinite(single) && std::abs(value - double(single)) <= 1e-7 * std::abs(value))
        return fmt::format("{}", single);
    return fmt::format("{}", value);
}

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

bool isLeftHanded(Eigen::Matrix4d const& matrix)
{
    return matrix.block<3, 3>(0, 0).determinant() < 0.0;
}

/// The finite values of every frame as the data means them (stored values with their shift and scale applied).
struct ValueRange
{
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    bool whole = true;
    /// The most by which a value changes when held as a 32-bit float.
    double floatRounding = 0.0;
};

ValueRange valueRangeOf(SharedImageSet const& images)
{
    ValueRange range;
    for (int i = 0; i < images.size(); ++i)
    {
        MemImage const& frame = *images.mem(i);
        visitTyped(frame, [&](auto const& typed) {
            for (std::size_t e = 0, n = typed.elementCount(); e < n; ++e)
            {
                double const value = frame.descriptor().storageToOriginal(double(typed[e]));
                if (!std::isfinite(value))
                    continue;
                range.low = std::min(range.low, value);
                range.high = std::max(range.high, value);
                range.whole = range.whole && value == std::floor(value);
                range.floatRounding = std::max(range.floatRounding, std::abs(value - double(float(value))));
            }
        });
    }
    return range;
}

template <class T>
std::pair<double, double> limitsOfNiftiType()
{
    return {double(std::numeric_limits<T>::lowest()), double(std::numeric_limits<T>::max())};
}

std::pair<double, double> limitsOfNiftiType(PixelType type)
{
    switch (type)
    {
    case PixelType::Byte: return limitsOfNiftiType<std::int8_t>();
    case PixelType::UByte: return limitsOfNiftiType<std::uint8_t>();
    case PixelType::Short: return limitsOfNiftiType<std::int16_t>();
    case PixelType::UShort: return limitsOfNiftiType<std::uint16_t>();
    case PixelType::Int: return limitsOfNiftiType<std::int32_t>();
    case PixelType::UInt: return limitsOfNiftiType<std::uint32_t>();
    case PixelType::Float: break;
    }
    return limitsOfNiftiType<float>();
}

/// Slope and intercept (value = stored * slope + intercept) under which `type` holds the values of `range`: none for
/// floats and for whole numbers that fit, else the range spread over the type's range.
std::pair<double, double> niftiScalingFor(PixelType type, ValueRange const& range)
{
    // Plain names rather than a structured binding, which the lambdas below could not capture before C++20.
    double const low = limitsOfNiftiType(type).first;
    double const high = limitsOfNiftiType(type).second;
    if (type == PixelType::Float || (range.whole && range.low >= low && range.high <= high))
        return {1.0, 0.0};
    double const slope = range.high > range.low ? (range.high - range.low) / (high - low) : 1.0;
    return {slope, range.low - low * slope};
}

/// The frame's values stored as `type` under the slope and intercept.
std::unique_ptr<MemImage> frameAs(MemImage const& frame, PixelType type, std::pair<double, double> scaling)
{
    ImageDescriptor descriptor = frame.descriptor();
    descriptor.setPixelType(type);
    descriptor.setShiftScale(-scaling.second, 1.0 / scaling.first);
    std::unique_ptr<MemImage> converted = MemImage::createForOverwrite(descriptor);
    if (!converted)
        throw std::bad_alloc();
    // Plain names rather than a structured binding, which the lambdas below could not capture before C++20.
    double const low = limitsOfNiftiType(type).first;
    double const high = limitsOfNiftiType(type).second;
    visitTyped(*converted, [&](auto& target) {
        using Target = std::remove_reference_t<decltype(target[0])>;
        visitTyped(frame, [&](auto const& source) {
            for (std::size_t e = 0, n = source.elementCount(); e < n; ++e)
            {
                double stored = (frame.descriptor().storageToOriginal(double(source[e])) - scaling.second) / scaling.first;
                if (type != PixelType::Float)
                    stored = std::clamp(std::round(stored), low, high);
                target[e] = Target(stored);
            }
        });
    });
    return converted;
}

/// The first of the format's pixel types that holds every value of the range as it is; nothing when none does (floats
/// hold none past the largest float, which they would make infinities of).
std::optional<PixelType> typeHolding(ValueRange const& range, IO::RasterFileFormat format)
{
    static PixelType const spatialTypes[] = {PixelType::UByte, PixelType::Byte, PixelType::UShort, PixelType::Short,
                                             PixelType::UInt,  PixelType::Int,  PixelType::Float};
    static PixelType const bitmapTypes[] = {PixelType::UByte, PixelType::UShort};
    bool const spatial = IO::holdsGeometry(format);
    for (PixelType type : spatial ? std::vector<PixelType>(std::begin(spatialTypes), std::end(spatialTypes))
                                  : std::vector<PixelType>(std::begin(bitmapTypes), std::end(bitmapTypes)))
    {
        auto const [low, high] = limitsOfNiftiType(type);
        if (type == PixelType::Float ? range.low >= low && range.high <= high : range.whole && range.low >= low && range.high <= high)
            return type;
    }
    return std::nullopt;
}

/// Reverses the slice order of the frame and turns its matrix so that every voxel keeps its world position; the
/// handedness of the voxel axes changes.
void reverseNiftiSlices(MemImage& frame, Eigen::Matrix4d& matrix)
{
    ImageDescriptor const& descriptor = frame.descriptor();
    int const slices = descriptor.slices();
    std::size_t const sliceBytes = descriptor.byteSize() / std::size_t(slices);
    auto* bytes = static_cast<char*>(frame.data());
    std::vector<char> swap(sliceBytes);
    for (int low = 0, high = slices - 1; low < high; ++low, --high)
    {
        std::memcpy(swap.data(), bytes + std::size_t(low) * sliceBytes, sliceBytes);
        std::memcpy(bytes + std::size_t(low) * sliceBytes, bytes + std::size_t(high) * sliceBytes, sliceBytes);
        std::memcpy(bytes + std::size_t(high) * sliceBytes, swap.data(), sliceBytes);
    }
    matrix.block<3, 1>(0, 3) += matrix.block<3, 1>(0, 2) * descriptor.spacing().z() * double(slices - 1);
    matrix.block<3, 1>(0, 2) = -matrix.block<3, 1>(0, 2);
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
        setMessage(fmt::format("{}: the file name of '{}' ends in none of the extensions {}", m_formatName, location(),
                               String::join(supportedFileExtensions(), ", ")));
        Log::warn("IO", "{}", message());
        setStatus(InvalidInput);
        return;
    }

    Utils::Expected<std::string> result = std::string();
    if (ioMode() == IoMode::Input)
    {
        if (auto loaded = read(*format); !loaded)
            result = Utils::makeUnexpected(loaded.error());
    }
    else
        result = write(format->second);
    if (!result)
    {
        setMessage(fmt::format("{}: {}", m_formatName, result.error()));
        Log::warn("IO", "{}", message());
        setStatus(ioMode() == IoMode::Input ? InvalidInput : Error);
        return;
    }
    if (!result->empty())
    {
        setMessage(*result);
        Log::info("IO", "{}", *result);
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
    // The file's name says what is read: an image, a label map, a mask.
    Progress::Task const task(progress(), 0, fmt::format("Reading {}...", Filesystem::Path(location()).filename()));
    auto decoded = IO::decodeRasterFile(format, location(), nullptr, 0, IO::keepGoingUnlessCanceled(task, progress()));
    if (!decoded)
        return Utils::makeUnexpected(decoded.error());
    RasterHeader const& header = decoded->header;
    for (auto extent : header.size)
        if (extent > std::size_t(INT_MAX))
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': the image is too large", location()));

    ImageDescriptor descriptor(header.pixelType, Eigen::Vector3i(int(header.size[0]), int(header.size[1]), int(header.size[2])), header.channels);
    descriptor.setSpacing(Eigen::Vector3d(header.spacing[0], header.spacing[1], header.spacing[2]), IO::holdsGeometry(format));
    // Stored values keep the file's scaling (value = stored * slope + intercept) as the descriptor's shift and scale.
    if (header.valueSlope == 0.0)
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': the reader maps its values by a slope of 0", location()));
    if (header.valueSlope != 1.0 || header.valueIntercept != 0.0)
        descriptor.setShiftScale(-header.valueIntercept, 1.0 / header.valueSlope);
    if (!descriptor.isValid() || descriptor.byteSize() != header.frameBytes())
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': invalid size or spacing", location()));

    auto images = std::make_unique<SharedImageSet>();
    auto const matrix = matrixOf(header);
    try
    {
        // Each frame takes over its part of the reader's block without a copy where the block is shared memory; an
        // image of one frame takes over the whole block in any case. A copied block gives each frame's pages back as
        // the frame is copied out, so that a series is not held twice. Voxels that do not start on a boundary of their
        // type (an odd "vox_offset") are copied.
        bool const aligned = decoded->offset % pixelTypeSize(header.pixelType) == 0;
        for (std::size_t index = 0; index < header.frames; ++index)
        {
            std::size_t const start = decoded->offset + index * header.frameBytes();
            std::unique_ptr<MemImage> frame;
            if (aligned && header.frames == 1)
                frame = MemImage::adopt(descriptor, decoded->voxels.map(), start);
            else if (aligned)
                frame = MemImage::adopt(descriptor, decoded->voxels.take(start, header.frameBytes()), 0);
            else if ((frame = MemImage::createForOverwrite(descriptor)))
                std::memcpy(frame->data(), decoded->voxels.take(start, header.frameBytes()).data(), header.frameBytes());
            if (!frame)
                return Utils::makeUnexpected(fmt::format("Cannot read '{}': not enough memory", location()));
            images->add(std::move(frame), matrix);
        }
    }
    catch (std::bad_alloc const&)
    {
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': not enough memory", location()));
    }

    // Integers keep their stored values beside the scaling; what it makes of them must still be a value an image holds.
    if (header.valueSlope != 1.0 || header.valueIntercept != 0.0)
    {
        ValueRange const range = valueRangeOf(*images);
        if (auto const past = IO::scaledPastLargestFloat(header.valueSlope, header.valueIntercept, range.low, range.high))
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", location(), *past));
    }
    if (header.frames > 1)
        images->properties().setParam(frameSpacingProperty, header.frameSpacing);
    auto const fileName = Filesystem::Path(location()).filename();
    images->setName(fileName.substr(0, fileName.size() - fileFormat.first.size() - 1));
    if (!header.notes.empty())
    {
        std::vector<std::string> notes;
        for (std::string const& note : header.notes)
            notes.push_back(fmt::format("'{}': {}", fileName, note));
        Log::warn("IO", "{}", String::join(notes, "; "));
        images->properties().setParam(readingNotesProperty, String::join(notes, "\n"));
    }
    recordSource(*images);
    describeRead(*images, header);
    m_output.add(std::move(images));
    return {};
}

Utils::Expected<std::string> ItkIoAlgorithm::write(RasterFileFormat format) const
{
    if (!m_input || m_input->empty())
        return Utils::makeUnexpected(fmt::format("Cannot write '{}': the image set holds no image", location()));
    std::unique_ptr<SharedImageSet> prepared;
    std::string note;
    try
    {
        prepared = preparedForWriting(*m_input);
        ImageDescriptor const& held = (prepared ? *prepared : *m_input).get(0)->descriptor();
        if ((held.shift() != 0.0 || held.scale() != 1.0) && !keepsValueScaling(held))
        {
            // A format that cannot say how stored values map to the values meant gets the values meant, so that every
            // format holds the same intensities.
            SharedImageSet const& source = prepared ? *prepared : *m_input;
            ValueRange const range = valueRangeOf(source);
            std::optional<PixelType> const type = typeHolding(range, format);
            if (!type)
                return Utils::makeUnexpected(fmt::format("Cannot write '{}': no pixel type of the format holds its values ({} to {})", location(),
                                                         range.low, range.high));
            auto valued = std::make_unique<SharedImageSet>();
            for (int i = 0; i < source.size(); ++i)
                valued->add(frameAs(*source.mem(i), *type, {1.0, 0.0}), source.matrix(i));
            note = fmt::format("{} holds the values with their shift {} and scale {} applied, as {}", Filesystem::Path(location()).filename(),
                               headerNumber(held.shift()), headerNumber(held.scale()), pixelTypeName(*type));
            if (*type == PixelType::Float && range.floatRounding > 0.0)
                note += fmt::format(", which rounds them by up to {:.2g}", range.floatRounding);
            prepared = std::move(valued);
        }
    }
    catch (std::bad_alloc const&)
    {
        return Utils::makeUnexpected(fmt::format("Cannot write '{}': not enough memory", location()));
    }
    SharedImageSet const& input = prepared ? *prepared : *m_input;
    auto const& first = *input.get(0);
    for (int index = 1; index < input.size(); ++index)
        if (!sameGrid(first, *input.get(index)))
            return Utils::makeUnexpected(fmt::format("Cannot write '{}': frames of different size, type or placement cannot share one file", location()));

    auto const& descriptor = first.descriptor();
    RasterHeader header;
    if (descriptor.shift() != 0.0 || descriptor.scale() != 1.0)
    {
        header.valueSlope = 1.0 / descriptor.scale();
        header.valueIntercept = -descriptor.shift();
    }
    header.size = {std::size_t(descriptor.width()), std::size_t(descriptor.height()), std::size_t(descriptor.slices())};
    header.frames = std::size_t(input.size());
    header.channels = descriptor.channels();
    header.pixelType = descriptor.pixelType();
    setGeometry(header, descriptor, first.matrix());
    (void)m_input->properties().param(frameSpacingProperty, header.frameSpacing);

    auto noted = [&note](Utils::Expected<void> written) -> Utils::Expected<std::string> {
        if (!written)
            return Utils::makeUnexpected(written.error());
        return note;
    };
    if (header.frames == 1)
        return noted(IO::writeRasterFile(format, location(), header, first.mem()->data()));
    try
    {
        std::vector<char> voxels(header.frames * header.frameBytes());
        for (std::size_t index = 0; index < header.frames; ++index)
            std::memcpy(voxels.data() + index * header.frameBytes(), input.get(int(index))->mem()->data(), header.frameBytes());
        return noted(IO::writeRasterFile(format, location(), header, voxels.data()));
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

void NiftiIoAlgorithm::describeRead(SharedImageSet& images, IO::RasterHeader const& header) const
{
    PixelType const stored = header.storedPixelType.value_or(header.pixelType);
    images.components().add(std::make_unique<NiftiIODataComponent>(isLeftHanded(matrixOf(header)), stored));
}

std::unique_ptr<SharedImageSet> NiftiIoAlgorithm::preparedForWriting(SharedImageSet const& input) const
{
    bool const convert = m_exportPixelType && input.mem(0)->type() != *m_exportPixelType;
    bool const reverse = m_exportLeftHanded && isLeftHanded(input.matrix(0)) != *m_exportLeftHanded;
    if (!convert && !reverse)
        return nullptr;
    std::pair<double, double> const scaling = convert ? niftiScalingFor(*m_exportPixelType, valueRangeOf(input)) : std::pair{1.0, 0.0};
    auto prepared = std::make_unique<SharedImageSet>();
    for (int i = 0; i < input.size(); ++i)
    {
        std::unique_ptr<MemImage> frame = convert ? frameAs(*input.mem(i), *m_exportPixelType, scaling) : input.mem(i)->clone();
        Eigen::Matrix4d matrix = input.matrix(i);
        if (reverse)
            reverseNiftiSlices(*frame, matrix);
        prepared->add(std::move(frame), matrix);
    }
    return prepared;
}

// Unsigned bytes of 3 and 4 channels are stored as RGB and RGBA voxels, which NIfTI does not scale (and ITK's reader
// overran the image on a file that asked it to).
bool NiftiIoAlgorithm::keepsValueScaling(ImageDescriptor const& held) const
{
    return !(held.pixelType() == PixelType::UByte && (held.channels() == 3 || held.channels() == 4));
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
