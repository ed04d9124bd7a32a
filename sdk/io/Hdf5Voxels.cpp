#include "sdk/io/Hdf5Voxels.h"

#include "sdk/io/Hdf5Handle.h"
#include "sdk/io/WideValues.h"

#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace Ombrelix::IO {

namespace {

/// How voxels of an HDF5 type are read: the memory type the library converts them to and the channel type they are
/// held as; 8-byte values are read as this machine's and then narrowed.
struct ChannelReading
{
    PixelType pixelType;
    hid_t memoryType;
    std::optional<WideValues> wide;
};

/// The reading of voxels of the HDF5 type; nothing for types that are not integers or floats of 1 to 8 bytes.
std::optional<ChannelReading> channelReading(hid_t type)
{
    std::size_t const size = H5Tget_size(type);
    if (H5Tget_class(type) == H5T_FLOAT)
    {
        if (size == 4)
            return ChannelReading{PixelType::Float, H5T_NATIVE_FLOAT, std::nullopt};
        return size == 8 ? std::optional(ChannelReading{PixelType::Float, H5T_NATIVE_DOUBLE, WideValues::Float64}) : std::nullopt;
    }
    if (H5Tget_class(type) != H5T_INTEGER)
        return std::nullopt;
    bool const isSigned = H5Tget_sign(type) == H5T_SGN_2;
    switch (size)
    {
    case 1: return isSigned ? ChannelReading{PixelType::Byte, H5T_NATIVE_SCHAR, {}} : ChannelReading{PixelType::UByte, H5T_NATIVE_UCHAR, {}};
    case 2: return isSigned ? ChannelReading{PixelType::Short, H5T_NATIVE_SHORT, {}} : ChannelReading{PixelType::UShort, H5T_NATIVE_USHORT, {}};
    case 4: return isSigned ? ChannelReading{PixelType::Int, H5T_NATIVE_INT, {}} : ChannelReading{PixelType::UInt, H5T_NATIVE_UINT, {}};
    case 8:
        return isSigned ? ChannelReading{PixelType::Int, H5T_NATIVE_INT64, WideValues::Int64} : ChannelReading{PixelType::UInt, H5T_NATIVE_UINT64, WideValues::UInt64};
    default: return std::nullopt;
    }
}

/// The values of a small dataset of doubles (or the types HDF5 converts to them); nothing where it is missing.
std::optional<std::vector<double>> doubles(hid_t group, char const* name, hid_t memoryType = H5T_NATIVE_DOUBLE)
{
    if (H5Lexists(group, name, H5P_DEFAULT) <= 0)
        return std::nullopt;
    Hdf5Handle const dataset(H5Dopen2(group, name, H5P_DEFAULT), H5Dclose);
    Hdf5Handle const space(dataset ? H5Dget_space(dataset.get()) : -1, H5Sclose);
    hssize_t const count = space ? H5Sget_simple_extent_npoints(space.get()) : -1;
    if (count < 0 || count > 16)
        return std::nullopt;
    std::vector<double> values(std::size_t(count), 0.0);
    if (memoryType == H5T_NATIVE_DOUBLE)
        return H5Dread(dataset.get(), H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0 ? std::nullopt : std::optional(values);
    std::vector<unsigned long long> whole(values.size());
    if (H5Dread(dataset.get(), H5T_NATIVE_ULLONG, H5S_ALL, H5S_ALL, H5P_DEFAULT, whole.data()) < 0)
        return std::nullopt;
    for (std::size_t i = 0; i < whole.size(); ++i)
        values[i] = double(whole[i]);
    return values;
}

class BigEndianHdf5 final : public BitmapSamples
{
public:
    static Utils::Expected<std::unique_ptr<BitmapSamples>> open(std::string const& path)
    {
        QuietHdf5Errors const quiet;
        Hdf5Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
        if (!file || H5Lexists(file.get(), "/ITKImage", H5P_DEFAULT) <= 0)
            return std::unique_ptr<BitmapSamples>();
        Hdf5Handle const images(H5Gopen2(file.get(), "/ITKImage", H5P_DEFAULT), H5Gclose);
        H5G_info_t info{};
        if (!images || H5Gget_info(images.get(), &info) < 0 || info.nlinks != 1)
            return std::unique_ptr<BitmapSamples>();
        char name[256] = {};
        if (H5Lget_name_by_idx(images.get(), ".", H5_INDEX_NAME, H5_ITER_INC, 0, name, sizeof name, H5P_DEFAULT) <= 0
            || H5Lexists(images.get(), name, H5P_DEFAULT) <= 0)
            return std::unique_ptr<BitmapSamples>();
        Hdf5Handle const group(H5Gopen2(images.get(), name, H5P_DEFAULT), H5Gclose);
        if (!group || H5Lexists(group.get(), "VoxelData", H5P_DEFAULT) <= 0)
            return std::unique_ptr<BitmapSamples>();
        Hdf5Handle dataset(H5Dopen2(group.get(), "VoxelData", H5P_DEFAULT), H5Dclose);
        Hdf5Handle const type(dataset ? H5Dget_type(dataset.get()) : -1, H5Tclose);
        if (!type || H5Tget_order(type.get()) != H5T_ORDER_BE)
            return std::unique_ptr<BitmapSamples>();
        auto const channel = channelReading(type.get());
        if (!channel)
            return Utils::makeUnexpected(fmt::format("its voxels are big-endian {} of {} bytes, which are not read: big-endian voxels are read as integers "
                                                     "of 1, 2, 4 and 8 bytes and floats of 4 and 8",
                                                     H5Tget_class(type.get()) == H5T_FLOAT ? "floats" : "values", H5Tget_size(type.get())));

        auto const dimension = doubles(group.get(), "Dimension", H5T_NATIVE_ULLONG);
        if (!dimension || dimension->empty() || dimension->size() > 4)
            return Utils::makeUnexpected(std::string("its image has no \"Dimension\" of 1 to 4 axes"));
        std::size_t const axes = dimension->size();
        Hdf5Handle const space(H5Dget_space(dataset.get()), H5Sclose);
        int const rank = space ? H5Sget_simple_extent_ndims(space.get()) : -1;
        std::array<hsize_t, 5> extent{};
        if (rank < int(axes) || rank > int(axes) + 1 || H5Sget_simple_extent_dims(space.get(), extent.data(), nullptr) != rank)
            return Utils::makeUnexpected(fmt::format("its \"VoxelData\" has {} axes beside a \"Dimension\" of {}", rank, axes));
        // VoxelData's axes are the image's from the last to the first, then the channels.
        for (std::size_t axis = 0; axis < axes; ++axis)
            if (double(extent[axes - 1 - axis]) != (*dimension)[axis] || extent[axes - 1 - axis] == 0)
                return Utils::makeUnexpected(fmt::format("its \"VoxelData\" holds {} voxels on axis {} where \"Dimension\" gives {}", extent[axes - 1 - axis],
                                                         axis + 1, (*dimension)[axis]));
        hsize_t const channels = rank > int(axes) ? extent[axes] : 1;

        RasterHeader layout;
        layout.pixelType = channel->pixelType;
        if (channels == 0 || channels > hsize_t(maxImageChannels))
            return Utils::makeUnexpected(fmt::format("its voxels have {} channels; an image holds 1 to {}", channels, maxImageChannels));
        layout.channels = int(channels);
        auto const origin = doubles(group.get(), "Origin").value_or(std::vector<double>(axes, 0.0));
        auto const spacing = doubles(group.get(), "Spacing").value_or(std::vector<double>(axes, 1.0));
        auto const directions = doubles(group.get(), "Directions");
        if (origin.size() != axes || spacing.size() != axes || (directions && directions->size() != axes * axes))
            return Utils::makeUnexpected(fmt::format("its \"Origin\", \"Spacing\" and \"Directions\" do not all have the {} axes of its image", axes));
        std::size_t const spatial = std::min<std::size_t>(axes, 3);
        for (std::size_t axis = 0; axis < spatial; ++axis)
        {
            layout.size[axis] = std::size_t((*dimension)[axis]);
            layout.spacing[axis] = spacing[axis];
            layout.origin[axis] = origin[axis];
            // Row i of "Directions" is the direction of axis i.
            for (std::size_t row = 0; row < spatial && directions; ++row)
                layout.direction[row * 3 + axis] = (*directions)[axis * axes + row];
        }
        if (axes == 4)
        {
            layout.frames = std::size_t((*dimension)[3]);
            layout.frameSpacing = spacing[3] > 0.0 ? spacing[3] : 1.0;
        }
        return std::unique_ptr<BitmapSamples>(new BigEndianHdf5(std::move(file), std::move(dataset), *channel, layout));
    }

    /// 8-byte values are read whole before they are narrowed.
    std::uint64_t workingBytes() const override { return m_channel.wide ? valueCount() * 8 : 0; }

    Utils::Expected<void> read(void* buffer) const override
    {
        QuietHdf5Errors const quiet;
        std::vector<std::uint64_t> wide(m_channel.wide ? valueCount() : 0);
        if (H5Dread(m_dataset.get(), m_channel.memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, m_channel.wide ? static_cast<void*>(wide.data()) : buffer) < 0)
            return Utils::makeUnexpected(std::string("the HDF5 library failed on its voxels"));
        if (!m_channel.wide)
            return {};
        auto const narrowed = narrowWideValues(*m_channel.wide, wide.data(), buffer, wide.size());
        if (!narrowed)
            return Utils::makeUnexpected(narrowed.error());
        m_largestChange = *narrowed;
        return {};
    }

    std::vector<std::string> notesOfReading() const override
    {
        return m_largestChange > 0.0 ? std::vector<std::string>{roundedFloatsNote(m_largestChange)} : std::vector<std::string>{};
    }

private:
    BigEndianHdf5(Hdf5Handle file, Hdf5Handle dataset, ChannelReading channel, RasterHeader const& layout)
        : BitmapSamples(layout), m_file(std::move(file)), m_dataset(std::move(dataset)), m_channel(channel)
    {
    }

    /// Values of every voxel, channel and frame.
    std::size_t valueCount() const { return layout().frames * layout().frameBytes() / pixelTypeSize(layout().pixelType); }

    Hdf5Handle m_file;
    Hdf5Handle m_dataset;
    ChannelReading m_channel;
    /// How much narrowing changed a value at most, once read.
    mutable double m_largestChange = 0.0;
};

}    // namespace

Utils::Expected<std::unique_ptr<BitmapSamples>> openBigEndianHdf5(std::string const& path)
{
    return BigEndianHdf5::open(path);
}

}    // namespace Ombrelix::IO
