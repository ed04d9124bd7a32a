#include "sdk/io/RasterFile.h"
#include "sdk/io/BitmapLayoutCheck.h"
#include "sdk/io/BitmapSamples.h"
#include "sdk/io/BitmapStreamCheck.h"
#include "sdk/io/DetachedDataFiles.h"
#include "sdk/io/GzipNiftiVoxels.h"
#include "sdk/io/Hdf5StructureCheck.h"
#include "sdk/io/ImagePlacement.h"
#include "sdk/io/NiftiPlacement.h"
#include "sdk/io/PrivateFileName.h"
#include "sdk/io/RasterFileLength.h"
#include "sdk/io/WideValues.h"

#include "sdk/core/AtomicFile.h"
#include "sdk/core/ContainedCall.h"
#include "sdk/core/RegularFile.h"
#include "sdk/image/ImageSizeLimit.h"

#include <itkBMPImageIO.h>
#include <itkHDF5ImageIO.h>
#include <itkJPEGImageIO.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>
#include <itkPNGImageIO.h>
#include <itkTIFFImageIO.h>

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <vector>


#include <fcntl.h>
#include <unistd.h>

namespace Ombrelix::IO {

namespace {

using ComponentType = itk::IOComponentEnum;

/// Room for a header beside the voxels, the largest being an HDF5 file's metadata.
constexpr std::uint64_t headerAllowance = 64 * 1024;

char const* formatName(RasterFileFormat format)
{
    switch (format)
    {
    case RasterFileFormat::Nifti: return "NIfTI";
    case RasterFileFormat::MetaImage: return "MetaImage";
    case RasterFileFormat::Nrrd: return "NRRD";
    case RasterFileFormat::Hdf5: return "HDF5";
    case RasterFileFormat::Png: return "PNG";
    case RasterFileFormat::Jpeg: return "JPEG";
    case RasterFileFormat::Bmp: return "BMP";
    case RasterFileFormat::Tiff: return "TIFF";
    }
    return "unknown";
}

/// HDF5's C++ interface, which ITK's reader uses, throws exceptions of its own kind on damaged files.
std::string libraryFailed(RasterFileFormat format, std::string const& path)
{
    return fmt::format("Cannot read '{}': the {} library failed on its content", path, formatName(format));
}

itk::ImageIOBase::Pointer createImageIo(RasterFileFormat format)
{
    switch (format)
    {
    case RasterFileFormat::Nifti: return itk::NiftiImageIO::New().GetPointer();
    case RasterFileFormat::MetaImage: return itk::MetaImageIO::New().GetPointer();
    case RasterFileFormat::Nrrd: return itk::NrrdImageIO::New().GetPointer();
    case RasterFileFormat::Hdf5: return itk::HDF5ImageIO::New().GetPointer();
    case RasterFileFormat::Png: return itk::PNGImageIO::New().GetPointer();
    case RasterFileFormat::Jpeg: return itk::JPEGImageIO::New().GetPointer();
    case RasterFileFormat::Bmp: return itk::BMPImageIO::New().GetPointer();
    case RasterFileFormat::Tiff: return itk::TIFFImageIO::New().GetPointer();
    }
    return nullptr;
}

ComponentType componentTypeOf(PixelType pixelType)
{
    switch (pixelType)
    {
    case PixelType::Byte: return ComponentType::CHAR;
    case PixelType::UByte: return ComponentType::UCHAR;
    case PixelType::Short: return ComponentType::SHORT;
    case PixelType::UShort: return ComponentType::USHORT;
    case PixelType::Int: return ComponentType::INT;
    case PixelType::UInt: return ComponentType::UINT;
    case PixelType::Float: return ComponentType::FLOAT;
    }
    return ComponentType::UNKNOWNCOMPONENTTYPE;
}

/// The GL type a file's component type is stored as; wider types are narrowed on reading.
std::optional<PixelType> storedPixelType(ComponentType type, std::size_t componentSize)
{
    switch (type)
    {
    case ComponentType::CHAR: return PixelType::Byte;
    case ComponentType::UCHAR: return PixelType::UByte;
    case ComponentType::SHORT: return PixelType::Short;
    case ComponentType::USHORT: return PixelType::UShort;
    case ComponentType::INT: return PixelType::Int;
    case ComponentType::UINT: return PixelType::UInt;
    case ComponentType::FLOAT:
    case ComponentType::DOUBLE: return PixelType::Float;
    case ComponentType::LONG:
    case ComponentType::LONGLONG: return componentSize <= 8 ? std::optional(PixelType::Int) : std::nullopt;
    case ComponentType::ULONG:
    case ComponentType::ULONGLONG: return componentSize <= 8 ? std::optional(PixelType::UInt) : std::nullopt;
    default: return std::nullopt;
    }
}

/// Narrows `count` values of the file's component type into the stored type; both sizes are known to differ. Gives
/// the largest amount by which a value changed.
Utils::Expected<double> narrowComponents(ComponentType type, std::size_t componentSize, void const* source, void* target, std::size_t count)
{
    if (type == ComponentType::DOUBLE)
        return narrowWideValues(WideValues::Float64, source, target, count);
    bool isSigned = type == ComponentType::LONG || type == ComponentType::LONGLONG;
    if (componentSize == 8)
        return narrowWideValues(isSigned ? WideValues::Int64 : WideValues::UInt64, source, target, count);
    return Utils::makeUnexpected(fmt::format("Unsupported channel type {}", itk::ImageIOBase::GetComponentTypeAsString(type)));
}

/// a * b, or nothing when the product overflows.
std::optional<std::size_t> checkedProduct(std::size_t a, std::size_t b)
{
    if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a)
        return std::nullopt;
    return a * b;
}

Utils::Expected<RasterHeader> headerOf(itk::ImageIOBase const& io)
{
    unsigned const dimensions = io.GetNumberOfDimensions();
    if (dimensions < 1 || dimensions > 4)
        return Utils::makeUnexpected(fmt::format("Images with {} dimensions are not supported", dimensions));

    auto pixel = io.GetPixelType();
    if (pixel != itk::IOPixelEnum::SCALAR && pixel != itk::IOPixelEnum::RGB && pixel != itk::IOPixelEnum::RGBA && pixel != itk::IOPixelEnum::VECTOR)
        return Utils::makeUnexpected(fmt::format("Pixels of kind {} are not supported", itk::ImageIOBase::GetPixelTypeAsString(pixel)));
    auto stored = storedPixelType(io.GetComponentType(), io.GetComponentSize());
    if (!stored)
        return Utils::makeUnexpected(fmt::format("Channels of type {} are not supported", itk::ImageIOBase::GetComponentTypeAsString(io.GetComponentType())));

    if (io.GetNumberOfComponents() > unsigned(maxImageChannels))
        return Utils::makeUnexpected(fmt::format("The image has {} channels; an image holds at most {}", io.GetNumberOfComponents(), maxImageChannels));

    RasterHeader header;
    header.pixelType = *stored;
    header.channels = static_cast<int>(io.GetNumberOfComponents());
    unsigned const spatial = std::min(dimensions, 3u);
    for (unsigned axis = 0; axis < spatial; ++axis)
    {
        header.size[axis] = io.GetDimensions(axis);
        header.spacing[axis] = io.GetSpacing(axis);
        header.origin[axis] = io.GetOrigin(axis);
        auto column = io.GetDirection(axis);
        for (unsigned row = 0; row < spatial; ++row)
            header.direction[row * 3 + axis] = column[row];
    }
    if (dimensions == 4)
    {
        header.frames = io.GetDimensions(3);
        if (double const frameSpacing = io.GetSpacing(3); std::isfinite(frameSpacing) && frameSpacing > 0)
            header.frameSpacing = frameSpacing;
    }
    // frameBytes() is 0 for an empty frame and for one whose size overflows.
    auto bytes = checkedProduct(header.frameBytes(), header.frames);
    if (!bytes || *bytes == 0)
        return Utils::makeUnexpected(std::string("The image is empty or too large"));
    return header;
}

/// The ITK writer of `path`, set up for the voxels described by `header`.
Utils::Expected<itk::ImageIOBase::Pointer> itkWriter(RasterFileFormat format, std::string const& path, RasterHeader const& header)
{
    auto componentType = componentTypeOf(header.pixelType);
    if (componentType == ComponentType::UNKNOWNCOMPONENTTYPE)
        return Utils::makeUnexpected(fmt::format("Pixel type {} cannot be written", int(header.pixelType)));

    unsigned dimensions = header.frames > 1 ? 4 : 3;
    if (!holdsGeometry(format))
    {
        if (header.frames > 1 || header.size[2] > 1)
            return Utils::makeUnexpected(fmt::format("{} files hold a single 2D image only", formatName(format)));
        dimensions = 2;
    }

    auto io = createImageIo(format);
    io->SetNumberOfDimensions(dimensions);
    itk::ImageIORegion region(dimensions);
    for (unsigned axis = 0; axis < dimensions; ++axis)
    {
        bool spatial = axis < 3;
        auto extent = spatial ? header.size[axis] : header.frames;
        io->SetDimensions(axis, extent);
        io->SetSpacing(axis, spatial ? header.spacing[axis] : header.frameSpacing);
        io->SetOrigin(axis, spatial ? header.origin[axis] : 0.0);
        std::vector<double> column(dimensions, 0.0);
        for (unsigned row = 0; row < dimensions; ++row)
            column[row] = (spatial && row < 3) ? header.direction[row * 3 + axis] : (row == axis ? 1.0 : 0.0);
        io->SetDirection(axis, column);
        region.SetIndex(axis, 0);
        region.SetSize(axis, extent);
    }
    io->SetComponentType(componentType);
    io->SetNumberOfComponents(static_cast<unsigned>(header.channels));
    // NIfTI's colours are unsigned bytes (RGB24, RGBA32); ITK gives wider colours those datatypes all the same, with a
    // "bitpix" they do not have, so they are written as vectors.
    bool const colour = format != RasterFileFormat::Nifti || header.pixelType == PixelType::UByte;
    if (header.channels == 1)
        io->SetPixelType(itk::IOPixelEnum::SCALAR);
    else if (colour && header.channels == 3)
        io->SetPixelType(itk::IOPixelEnum::RGB);
    else if (colour && header.channels == 4)
        io->SetPixelType(itk::IOPixelEnum::RGBA);
    else
        io->SetPixelType(itk::IOPixelEnum::VECTOR);
    if (auto* nifti = dynamic_cast<itk::NiftiImageIO*>(io.GetPointer()))
    {
        nifti->SetRescaleSlope(header.valueSlope);
        nifti->SetRescaleIntercept(header.valueIntercept);
    }
    io->SetFileName(path);
    io->SetIORegion(region);
    return io;
}

/// How long a writer in a child process may take: generous for a slow disk, but a child that hangs (a lock that
/// another thread held when it was forked) must not hang the application with it.
int writerTimeoutMs(std::uint64_t bytes)
{
    return int(std::min<std::uint64_t>(60000 + bytes / 10000, 3600000));
}

/// Writes through ITK in a child process: on a short write some of the libraries behind ITK abort, terminate or exit
/// the process (PNG, HDF5, JPEG), which must not take the application and its unsaved work with them. The writer is
/// made before the fork and handed over, so the child only writes and then destroys it; it sends its error text
/// through a pipe.
Utils::Expected<void> writeContained(itk::ImageIOBase::Pointer io, void const* buffer, std::uint64_t bytes)
{
    using Ending = Process::ContainedOutcome::Ending;
    auto const outcome = Process::runContained(
        [&io, buffer]() -> std::string {
            try
            {
                io->Write(buffer);
                // Some writers (HDF5, BMP) finish their file only when they are destroyed.
                io = nullptr;
            }
            catch (itk::ExceptionObject const& e)
            {
                return e.GetDescription();
            }
            return {};
        },
        writerTimeoutMs(bytes), ImageSizeLimit::maximumBytes());
    switch (outcome.ending)
    {
    case Ending::Returned:
        if (!outcome.text.empty())
            return Utils::makeUnexpected(outcome.text);
        return {};
    case Ending::NotStarted: return Utils::makeUnexpected(fmt::format("the writer could not be started: {}", outcome.text));
    case Ending::TimedOut: return Utils::makeUnexpected(std::string("the image library did not finish"));
    case Ending::Signaled: return Utils::makeUnexpected(fmt::format("the image library stopped with signal {}", outcome.code));
    case Ending::Exited: break;
    }
    return Utils::makeUnexpected(fmt::format("the image library ended with code {}", outcome.code));
}

bool startsAsGzip(std::string const& path)
{
    auto file = Filesystem::RegularFile::open(path);
    unsigned char magic[2] = {};
    return file && ::read(file->descriptor(), magic, 2) == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
}

/// The name ITK's writer is given for `path`, a file of a private staging folder: its NIfTI writer takes the
/// extensions in lower case only and cuts the name at an inner ".nii" or ".img" ("scan.img.nii.gz" was written as
/// another file, and the write failed), so NIfTI files are written under a plain name beside `path` and renamed
/// afterwards.
std::string itkWritableName(RasterFileFormat format, std::string const& path)
{
    if (format != RasterFileFormat::Nifti)
        return path;
    for (std::string const suffix : {".nii.gz", ".nii"})
        if (path.size() > suffix.size()
            && std::equal(suffix.begin(), suffix.end(), path.end() - std::ptrdiff_t(suffix.size()),
                          [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            return (std::filesystem::path(path).parent_path() / ("image" + suffix)).string();
    return path;
}

/// Reads a written file back: the header must describe the size of what was written and, where the format keeps
/// the pixels as given (lossless and of the same type), the voxels must be the ones given; gzip files must be whole.
/// Finds files that a library cut short without saying so.
Utils::Expected<void> verifyWritten(RasterFileFormat format, std::string const& path, RasterHeader const& header, void const* buffer)
{
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator(std::filesystem::path(path).parent_path(), error))
        if (startsAsGzip(entry.path().string()))
            if (auto complete = checkWholeGzipFile(entry.path().string()); !complete)
                return complete;
    auto reader = RasterFileReader::open(format, path);
    if (!reader)
        return Utils::makeUnexpected(reader.error());
    RasterHeader const& stored = (*reader)->header();
    if (stored.size != header.size || stored.frames != header.frames)
        return Utils::makeUnexpected(std::string("the written file does not describe the image that was written"));
    std::vector<char> voxels(stored.frames * stored.frameBytes());
    if (auto read = (*reader)->read(voxels.data()); !read)
        return read;
    bool const comparable = format != RasterFileFormat::Jpeg && stored.channels == header.channels && stored.pixelType == header.pixelType;
    if (comparable && std::memcmp(voxels.data(), buffer, voxels.size()) != 0)
        return Utils::makeUnexpected(std::string("the written file does not hold the voxels that were written"));
    return {};
}

std::uint64_t fileBytes(std::string const& path)
{
    std::error_code error;
    auto const size = std::filesystem::file_size(path, error);
    return error ? 0 : std::uint64_t(size);
}

/// The compressed voxels of a MetaImage file, which its reader loads whole before it inflates them: at most the file
/// that holds them. Nothing for uncompressed voxels, which are read in place.
std::uint64_t compressedMetaImageBytes(MetaImage const& header, std::string const& path)
{
    if (!header.CompressedData())
        return 0;
    std::string const dataFile = header.ElementDataFileName();
    bool const local = dataFile.empty() || dataFile == "LOCAL";
    return fileBytes(local ? path : (std::filesystem::path(path).parent_path() / dataFile).string());
}

/// What reading the voxels of `header` holds at its peak, the image's own bytes included: the voxels in the file's
/// type where they are narrowed afterwards, the block the NIfTI library decodes into before it copies out, the
/// compressed data MetaImage's reader loads whole, and one
/// frame of an image of several frames while the frames are split off. Reading gzip-compressed NIfTI ourselves
/// holds the compressed file beside the voxels, which is less than the NIfTI library's block.
std::uint64_t readingBytes(RasterFileFormat format, std::string const& path, itk::ImageIOBase const& io, RasterHeader const& header)
{
    std::uint64_t const image = std::uint64_t(header.frames) * header.frameBytes();
    std::uint64_t const decoded = io.GetImageSizeInBytes();
    std::uint64_t held = image + (decoded != image ? decoded : 0);
    if (format == RasterFileFormat::Nifti)
        held += decoded;
    if (auto const* metaImage = dynamic_cast<itk::MetaImageIO const*>(&io))
        held += compressedMetaImageBytes(*const_cast<itk::MetaImageIO*>(metaImage)->GetMetaImagePointer(), path);
    if (header.frames > 1)
        held += header.frameBytes();
    return held;
}

/// The voxel-to-world matrix of the header's spatial axes.
VoxelToWorld voxelToWorldOf(RasterHeader const& header)
{
    VoxelToWorld matrix{};
    for (int row = 0; row < 3; ++row)
    {
        for (int axis = 0; axis < 3; ++axis)
            matrix[std::size_t(row * 4 + axis)] = header.direction[std::size_t(row * 3 + axis)] * header.spacing[std::size_t(axis)];
        matrix[std::size_t(row * 4 + 3)] = header.origin[std::size_t(row)];
    }
    return matrix;
}

/// The lengths of the voxel axes of `matrix`; nothing where one is not above 0 or not finite.
std::optional<std::array<double, 3>> axisLengths(VoxelToWorld const& matrix)
{
    std::array<double, 3> lengths{};
    for (std::size_t axis = 0; axis < 3; ++axis)
        lengths[axis] = std::hypot(matrix[axis], matrix[4 + axis], matrix[8 + axis]);
    if (std::any_of(lengths.begin(), lengths.end(), [](double length) { return !(length > 0.0) || !std::isfinite(length); }))
        return std::nullopt;
    return lengths;
}

/// Reads the header through ITK. ITK's NIfTI reader refuses a file placed by its sform alone where it cannot split
/// the sform into unit directions and pixdim (a sheared sform, or columns of other lengths than pixdim), once it has
/// read everything else of the header; such a file is placed by its sform afterwards, as nibabel places it.
void readImageInformation(itk::ImageIOBase& io, std::optional<NiftiPlacement> const& placement)
{
    try
    {
        io.ReadImageInformation();
    }
    catch (itk::ExceptionObject const& e)
    {
        bool const placedBySform = placement && placement->fromSform && axisLengths(placement->voxelToWorld);
        if (!placedBySform || std::string(e.GetDescription()).find("orthonormal direction cosines") == std::string::npos)
            throw;
    }
}

/// The component type ITK reads a NIfTI "datatype" as (colour voxels as bytes); nothing for the others.
std::optional<ComponentType> niftiComponentType(int datatype)
{
    switch (datatype)
    {
    case 2:
    case 128:
    case 2304: return ComponentType::UCHAR;
    case 4: return ComponentType::SHORT;
    case 8: return ComponentType::INT;
    case 16: return ComponentType::FLOAT;
    case 64: return ComponentType::DOUBLE;
    case 256: return ComponentType::CHAR;
    case 512: return ComponentType::USHORT;
    case 768: return ComponentType::UINT;
    case 1024: return ComponentType::LONGLONG;
    case 1280: return ComponentType::ULONGLONG;
    default: return std::nullopt;
    }
}

/// Has ITK's NIfTI reader give the values as the NIfTI standard and nibabel mean them, and gives the file's stored type
/// and scaling. ITK takes a "scl_slope" of 0 (and one that is not finite, which the NIfTI library reads as 0) for 1,
/// so that every voxel moved by "scl_inter" and became a float; the standard scales nothing then. Scaled integers keep
/// their stored type here (see `keptScaling`); ITK scales floats itself.
std::optional<NiftiStoredValues> readNiftiValuesAsMeant(itk::ImageIOBase& io, std::string const& path)
{
    auto* nifti = dynamic_cast<itk::NiftiImageIO*>(&io);
    std::optional<NiftiStoredValues> const stored = nifti ? readNiftiStoredValues(path) : std::nullopt;
    std::optional<ComponentType> const storedType = stored ? niftiComponentType(stored->datatype) : std::nullopt;
    if (!storedType)
        return std::nullopt;
    bool const floating = *storedType == ComponentType::FLOAT || *storedType == ComponentType::DOUBLE;
    nifti->SetRescaleSlope(floating ? stored->scaling.slope : 1.0);
    nifti->SetRescaleIntercept(floating ? stored->scaling.intercept : 0.0);
    io.SetComponentType(*storedType);
    return stored;
}

/// The scaling that integers keep beside their stored values: floats would round integers of more than 24 bits and
/// hold no value past their range, and every format that keeps a scaling (NIfTI, DICOM, our own) keeps the voxels as
/// stored.
std::optional<NiftiValueScaling> keptScaling(std::optional<NiftiStoredValues> const& stored)
{
    bool const integers = stored && stored->datatype != 16 && stored->datatype != 64;
    if (!integers || !stored->scaling.scales())
        return std::nullopt;
    return stored->scaling;
}

/// The header field that places the voxel axes of a format that holds geometry.
std::optional<std::string> placementField(RasterFileFormat format, std::optional<NiftiPlacement> const& placement)
{
    switch (format)
    {
    case RasterFileFormat::Nifti: return std::string(placement && placement->fromSform ? "sform" : "qform");
    case RasterFileFormat::MetaImage: return std::string("TransformMatrix");
    case RasterFileFormat::Nrrd: return std::string("space directions");
    case RasterFileFormat::Hdf5: return std::string("Directions");
    default: return std::nullopt;
    }
}

/// Places the voxels where the file's sform puts them where it sets one (ITK's reader takes the qform first, and
/// cannot take a sheared sform at all), and notes when the file's two placements disagree. The voxel sizes are the
/// lengths of the placement's axes, whatever pixdim says.
void placeNiftiVoxels(RasterHeader& header, std::optional<NiftiPlacement> const& placement)
{
    if (!placement)
        return;
    VoxelToWorld const& matrix = placement->voxelToWorld;
    std::optional<std::array<double, 3>> const spacing = axisLengths(matrix);
    if (!spacing)
        return;
    for (std::size_t row = 0; row < 3; ++row)
    {
        for (std::size_t axis = 0; axis < 3; ++axis)
            header.direction[row * 3 + axis] = matrix[row * 4 + axis] / (*spacing)[axis];
        header.origin[row] = matrix[row * 4 + 3];
    }
    header.spacing = *spacing;
    if (placement->formsApart > 0.01)
        header.notes.push_back(fmt::format("its sform and qform place the voxels up to {:.1f} mm apart; the sform is used", placement->formsApart));
}

}    // namespace

bool holdsGeometry(RasterFileFormat format)
{
    switch (format)
    {
    case RasterFileFormat::Nifti:
    case RasterFileFormat::MetaImage:
    case RasterFileFormat::Nrrd:
    case RasterFileFormat::Hdf5: return true;
    default: return false;
    }
}

std::size_t RasterHeader::frameBytes() const
{
    std::optional<std::size_t> bytes = pixelTypeSize(pixelType);
    for (std::size_t factor : {size[0], size[1], size[2], static_cast<std::size_t>(std::max(channels, 0))})
        bytes = bytes ? checkedProduct(*bytes, factor) : bytes;
    return bytes.value_or(0);
}

struct RasterFileReader::Impl
{
    RasterFileFormat format;
    /// The path the file was asked for by, which messages name.
    std::string path;
    /// NIfTI files are read under a name of their own, so that the NIfTI library finds no other file beside them.
    std::optional<PrivateFileName> privateName;
    itk::ImageIOBase::Pointer io;
    /// Bitmaps whose samples ITK's readers get wrong are read by this instead.
    std::unique_ptr<BitmapSamples> samples;
    /// A NIfTI file's stored type and scaling.
    std::optional<NiftiStoredValues> niftiValues;
};

RasterFileReader::RasterFileReader(std::unique_ptr<Impl> impl, RasterHeader header) : m_impl(std::move(impl)), m_header(header) {}

RasterFileReader::~RasterFileReader() = default;

Utils::Expected<std::unique_ptr<RasterFileReader>> RasterFileReader::open(RasterFileFormat format, std::string const& path, std::uint64_t largestPictureBytes)
{
    std::error_code missing;
    if (!std::filesystem::exists(path, missing))
        return Utils::makeUnexpected(fmt::format("The file '{}' does not exist", path));
    if (auto regular = Filesystem::checkRegularFile(path); !regular)
        return Utils::makeUnexpected(regular.error());
    if (auto detached = checkDetachedDataFiles(path); !detached)
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, detached.error()));
    if (auto decodable = checkBitmapStream(format, path, largestPictureBytes); !decodable)
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, decodable.error()));
    if (auto contained = format == RasterFileFormat::Hdf5 ? checkHdf5Structure(path) : Utils::Expected<void>(); !contained)
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, contained.error()));
    try
    {
        auto impl = std::make_unique<Impl>();
        impl->format = format;
        impl->path = path;
        if (format == RasterFileFormat::Nifti)
        {
            auto privateName = PrivateFileName::create(path);
            if (!privateName)
                return Utils::makeUnexpected(privateName.error());
            impl->privateName.emplace(std::move(*privateName));
        }
        std::string const source = impl->privateName ? impl->privateName->path() : path;
        impl->io = createImageIo(format);
        auto samples = BitmapSamples::open(format, source);
        if (!samples)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, samples.error()));
        impl->samples = std::move(*samples);
        if (!impl->samples && !impl->io->CanReadFile(source.c_str()))
        {
            if (format == RasterFileFormat::Nifti && isNifti2(source))
                return Utils::makeUnexpected(fmt::format("The file '{}' is a NIfTI-2 file, which is not supported: save it as NIfTI-1", path));
            return Utils::makeUnexpected(fmt::format("The file '{}' is not a readable {} file", path, formatName(format)));
        }
        auto const geometry = format == RasterFileFormat::Nifti       ? checkNiftiGeometry(source)
                              : format == RasterFileFormat::MetaImage ? checkMetaImageGeometry(source)
                                                                      : Utils::Expected<void>();
        if (!geometry)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, geometry.error()));
        impl->io->SetFileName(source);
        if (format == RasterFileFormat::Bmp && hasGreyPalette(source))
            impl->io->SetExpandRGBPalette(false);
        std::optional<NiftiPlacement> const placement = format == RasterFileFormat::Nifti ? readNiftiPlacement(source) : std::nullopt;
        // Files read without ITK (every TIFF) need no image information from its reader.
        if (!impl->samples)
            readImageInformation(*impl->io, placement);
        if (format == RasterFileFormat::Nifti)
            impl->niftiValues = readNiftiValuesAsMeant(*impl->io, source);
        auto header = impl->samples ? Utils::Expected<RasterHeader>(impl->samples->layout()) : headerOf(*impl->io);
        if (!header)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, header.error()));
        if (format == RasterFileFormat::Nifti)
        {
            placeNiftiVoxels(*header, placement);
            header->storedPixelType = niftiStoredPixelType(source);
        }
        if (auto const kept = keptScaling(impl->niftiValues))
        {
            header->valueSlope = kept->slope;
            header->valueIntercept = kept->intercept;
        }
        // The field that places the axes is named where they do not span the space.
        if (auto field = placementField(format, placement))
            if (auto spans = checkAxesSpanSpace(*field, header->direction); !spans)
                return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, spans.error()));
        // NIfTI's placement is checked once the sform has placed the voxels.
        if (auto const nowhere = placementProblem(header->spacing, header->origin, header->direction))
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': The image has {}", path, *nowhere));
        std::uint64_t const imageBytes = std::uint64_t(header->frames) * header->frameBytes();
        std::uint64_t const reading = impl->samples ? imageBytes + impl->samples->workingBytes() : readingBytes(format, source, *impl->io, *header);
        if (auto fits = ImageSizeLimit::checkFrames(header->frames, header->frameBytes(), reading); !fits)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, fits.error()));
        if (auto complete = checkFileLength(format, source, impl->samples ? imageBytes : impl->io->GetImageSizeInBytes()); !complete)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, complete.error()));
        return std::unique_ptr<RasterFileReader>(new RasterFileReader(std::move(impl), *header));
    }
    catch (itk::ExceptionObject const& e)
    {
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, e.GetDescription()));
    }
    catch (std::exception const& e)
    {
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, e.what()));
    }
    catch (...)
    {
        return Utils::makeUnexpected(libraryFailed(format, path));
    }
}

std::optional<VoxelsInBlock> RasterFileReader::readInBlock(BlockAllocator const& allocate) const
{
    if (m_impl->format != RasterFileFormat::Nifti)
        return std::nullopt;
    auto inBlock = inflateGzipNifti(m_impl->io->GetFileName(), m_header, allocate);
    if (inBlock && !*inBlock)
        inBlock = readPlainNifti(m_impl->io->GetFileName(), m_header, allocate);
    return inBlock ? std::move(*inBlock) : std::nullopt;
}

Utils::Expected<void> RasterFileReader::read(void* buffer)
{
    auto& io = *m_impl->io;
    std::string const& path = m_impl->path;
    if (m_impl->samples)
    {
        if (auto read = m_impl->samples->read(buffer); !read)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, read.error()));
        for (std::string& note : m_impl->samples->notesOfReading())
            m_header.notes.push_back(std::move(note));
        return {};
    }
    if (m_impl->format == RasterFileFormat::Nifti)
    {
        auto inBlock = inflateGzipNifti(io.GetFileName(), m_header);
        if (!inBlock)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, inBlock.error()));
        if (*inBlock)
        {
            std::memcpy(buffer, (*inBlock)->block.data() + (*inBlock)->offset, m_header.frames * m_header.frameBytes());
            return {};
        }
        if (auto whole = checkNiftiGzipStream(io.GetFileName(), io.GetImageSizeInBytes()); !whole)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, whole.error()));
    }
    try
    {
        unsigned const dimensions = io.GetNumberOfDimensions();
        itk::ImageIORegion region(dimensions);
        for (unsigned axis = 0; axis < dimensions; ++axis)
        {
            region.SetIndex(axis, 0);
            region.SetSize(axis, io.GetDimensions(axis));
        }
        io.SetIORegion(region);

        std::size_t const count = m_header.frames * m_header.frameBytes() / pixelTypeSize(m_header.pixelType);
        auto restoreNonFinite = [&](void* voxels) {
            return m_impl->niftiValues && m_impl->niftiValues->floats() ? restoreNonFiniteNiftiFloats(io.GetFileName(), voxels, count, m_header.channels, m_impl->niftiValues->scaling)
                                       : Utils::Expected<void>();
        };
        std::size_t const componentSize = io.GetComponentSize();
        if (componentSize == pixelTypeSize(m_header.pixelType))
        {
            io.Read(buffer);
            if (auto restored = restoreNonFinite(buffer); !restored)
                return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, restored.error()));
            return {};
        }
        std::vector<char> wide(count * componentSize);
        io.Read(wide.data());
        if (auto restored = restoreNonFinite(wide.data()); !restored)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, restored.error()));
        auto narrowed = narrowComponents(io.GetComponentType(), componentSize, wide.data(), buffer, count);
        if (!narrowed)
            return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, narrowed.error()));
        if (*narrowed > 0.0)
            m_header.notes.push_back(roundedFloatsNote(*narrowed));
        return {};
    }
    catch (itk::ExceptionObject const& e)
    {
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, e.GetDescription()));
    }
    catch (std::bad_alloc const&)
    {
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': not enough memory", path));
    }
    catch (std::exception const& e)
    {
        return Utils::makeUnexpected(fmt::format("Cannot read '{}': {}", path, e.what()));
    }
    catch (...)
    {
        return Utils::makeUnexpected(libraryFailed(m_impl->format, path));
    }
}

Utils::Expected<void> writeRasterFile(RasterFileFormat format, std::string const& path, RasterHeader const& header, void const* buffer)
{
    auto failed = [&](std::string const& reason) { return Utils::makeUnexpected(fmt::format("Cannot write '{}': {}", path, reason)); };
    // The voxels as they are bound what any format stores, compressed or not; headers add a little.
    std::uint64_t const expected = std::uint64_t(header.frames) * header.frameBytes() + headerAllowance;
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (auto room = Filesystem::checkRoomFor(folder.empty() ? "." : folder, expected); !room)
        return failed(room.error());
    auto staged = Filesystem::StagedFiles::create(path);
    if (!staged)
        return Utils::makeUnexpected(staged.error());
    try
    {
        std::string const writable = itkWritableName(format, staged->path());
        auto io = itkWriter(format, writable, header);
        if (!io)
            return failed(io.error());
        if (auto written = writeContained(std::move(*io), buffer, expected); !written)
            return failed(written.error());
        if (writable != staged->path())
        {
            std::error_code error;
            std::filesystem::rename(writable, staged->path(), error);
            if (error)
                return failed(error.message());
        }
        // ITK's writer keeps only the rigid part of a sheared placement (a tilted gantry's grid).
        if (format == RasterFileFormat::Nifti && isSheared(voxelToWorldOf(header)))
            if (auto placed = writeNiftiPlacement(staged->path(), voxelToWorldOf(header)); !placed)
                return failed(placed.error());
    }
    catch (itk::ExceptionObject const& e)
    {
        return failed(e.GetDescription());
    }
    return staged->commit([&] { return verifyWritten(format, staged->path(), header, buffer); });
}

}    // namespace Ombrelix::IO
