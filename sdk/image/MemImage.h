#pragma once

#include "sdk/core/RawBuffer.h"
#include "sdk/image/ImageDescriptor.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace Ombrelix {

/// An image's geometry and element format (its descriptor), independent of where the voxels are kept.
class Image
{
public:
    explicit Image(ImageDescriptor descriptor) : m_descriptor(std::move(descriptor)) {}
    virtual ~Image();

    ImageDescriptor const& descriptor() const { return m_descriptor; }

    PixelType type() const { return m_descriptor.pixelType(); }
    int width() const { return m_descriptor.width(); }
    int height() const { return m_descriptor.height(); }
    int slices() const { return m_descriptor.slices(); }
    int channels() const { return m_descriptor.channels(); }
    Eigen::Vector3i const& dimensions() const { return m_descriptor.dimensions(); }
    int dimension() const { return m_descriptor.dimension(); }

    /// Geometry that does not change the voxel layout may change in place.
    void setSpacing(Eigen::Vector3d const& spacing, bool isMetric) { m_descriptor.setSpacing(spacing, isMetric); }
    void setShiftScale(double shift, double scale) { m_descriptor.setShiftScale(shift, scale); }

protected:
    Image(Image const&) = default;
    Image& operator=(Image const&) = default;

private:
    ImageDescriptor m_descriptor;
};

template <class T>
class TypedImage;

/// The voxels of a typed image: `size()` elements of T at an offset into a block of memory of their own, so that a
/// reader can fill a block with more than the voxels (a file header before them) and hand it over without a copy.
/// New blocks are left uninitialised unless asked for zeros; copies are deep.
template <class T>
class VoxelBlock
{
public:
    struct Zeros
    {
    };

    /// Throws std::bad_alloc when the memory cannot be had.
    explicit VoxelBlock(std::size_t count) : VoxelBlock(RawBuffer(bytesFor(count)), 0, count) {}
    /// Zero-valued elements (all seven element types are zero where their bytes are).
    VoxelBlock(std::size_t count, Zeros) : VoxelBlock(RawBuffer::zeros(bytesFor(count)), 0, count) {}
    /// The elements from `offset` bytes on; the caller has checked size and alignment.
    VoxelBlock(RawBuffer block, std::size_t offset, std::size_t count)
        : m_block(std::move(block)), m_data(reinterpret_cast<T*>(m_block.data() + offset)), m_size(count)
    {
    }
    VoxelBlock(VoxelBlock const& other) : VoxelBlock(other.m_size) { std::copy(other.m_data, other.m_data + m_size, m_data); }
    VoxelBlock(VoxelBlock&& other) noexcept = default;
    VoxelBlock& operator=(VoxelBlock const&) = delete;

    T* data() { return m_data; }
    T const* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    T* begin() { return m_data; }
    T* end() { return m_data + m_size; }
    T& operator[](std::size_t i) { return m_data[i]; }
    T operator[](std::size_t i) const { return m_data[i]; }

private:
    static std::size_t bytesFor(std::size_t count)
    {
        if (count > std::size_t(-1) / sizeof(T))
            throw std::bad_alloc();
        return count * sizeof(T);
    }

    RawBuffer m_block;
    T* m_data;
    std::size_t m_size;
};

/// An image whose voxels are held in main memory, in the layout that `ImageDescriptor` describes.
class MemImage : public Image
{
public:
    /// A zero-filled image of the descriptor's pixel type; null when the descriptor is invalid or memory runs out.
    static std::unique_ptr<MemImage> create(ImageDescriptor const& descriptor);
    /// The same with voxels left uninitialised, for readers that overwrite every voxel before the image is used.
    static std::unique_ptr<MemImage> createForOverwrite(ImageDescriptor const& descriptor);
    /// An image whose voxels are the bytes of `block` from `offset` on, taken over without a copy; null when the
    /// descriptor is invalid, the block is too short or the offset is not aligned for the pixel type.
    static std::unique_ptr<MemImage> adopt(ImageDescriptor const& descriptor, RawBuffer block, std::size_t offset);

    virtual void* data() = 0;
    virtual void const* data() const = 0;
    std::size_t elementCount() const { return descriptor().elementCount(); }
    std::size_t byteSize() const { return descriptor().byteSize(); }

    /// A deep copy of voxels and descriptor.
    virtual std::unique_ptr<MemImage> clone() const = 0;

    /// Element `index` converted to double (no shift or scale applied). `index` must be below `elementCount()`.
    virtual double valueAsDouble(std::size_t index) const = 0;

    /// The image as a typed image when its pixel type is T's, else null.
    template <class T>
    TypedImage<T>* typed()
    {
        return type() == PixelTypeOf<T>::value ? static_cast<TypedImage<T>*>(this) : nullptr;
    }
    template <class T>
    TypedImage<T> const* typed() const
    {
        return type() == PixelTypeOf<T>::value ? static_cast<TypedImage<T> const*>(this) : nullptr;
    }

protected:
    using Image::Image;
    MemImage(MemImage const&) = default;
};

/// A memory image of element type T (one of the seven pixel types).
template <class T>
class TypedImage final : public MemImage
{
public:
    /// A zero-filled image; the descriptor's pixel type is replaced by T's. Throws std::invalid_argument for an
    /// invalid descriptor and std::bad_alloc when memory runs out.
    explicit TypedImage(ImageDescriptor descriptor);
    explicit TypedImage(Eigen::Vector3i const& dimensions, int channels = 1);

    /// The same as the constructor, as an owning pointer.
    static std::unique_ptr<TypedImage> zeros(ImageDescriptor const& descriptor);
    /// An image whose voxels are left uninitialised, for callers that overwrite every voxel.
    static std::unique_ptr<TypedImage> forOverwrite(ImageDescriptor const& descriptor);
    /// An image over the voxels of `block` from `offset` on; see `MemImage::adopt`.
    static std::unique_ptr<TypedImage> adopt(ImageDescriptor const& descriptor, RawBuffer block, std::size_t offset);

    T* pointer() { return m_data.data(); }
    T const* pointer() const { return m_data.data(); }
    void* data() override { return m_data.data(); }
    void const* data() const override { return m_data.data(); }

    /// Position of an element; no bounds check.
    std::size_t index(int x, int y, int z = 0, int channel = 0) const
    {
        return std::size_t(channels()) * (std::size_t(x) + std::size_t(width()) * (std::size_t(y) + std::size_t(height()) * std::size_t(z))) + std::size_t(channel);
    }
    T getValue(int x, int y, int z = 0, int channel = 0) const { return m_data[index(x, y, z, channel)]; }
    void setValue(T value, int x, int y, int z = 0, int channel = 0) { m_data[index(x, y, z, channel)] = value; }
    T& operator[](std::size_t i) { return m_data[i]; }
    T operator[](std::size_t i) const { return m_data[i]; }

    void fill(T value);

    std::unique_ptr<MemImage> clone() const override;
    double valueAsDouble(std::size_t index) const override { return double(m_data[index]); }

private:
    struct Uninitialized
    {
    };
    TypedImage(ImageDescriptor descriptor, Uninitialized);
    TypedImage(ImageDescriptor descriptor, VoxelBlock<T> voxels);
    TypedImage(TypedImage const&) = default;

    VoxelBlock<T> m_data;
};

extern template class TypedImage<std::int8_t>;
extern template class TypedImage<std::uint8_t>;
extern template class TypedImage<std::int16_t>;
extern template class TypedImage<std::uint16_t>;
extern template class TypedImage<std::int32_t>;
extern template class TypedImage<std::uint32_t>;
extern template class TypedImage<float>;

/// Calls `function(typedImage)` with the image cast to its TypedImage<T>; returns what the function returns.
template <class ImageT, class Function>
decltype(auto) visitTyped(ImageT& image, Function&& function)
{
    auto call = [&](auto* typed) -> decltype(auto) { return function(*typed); };
    using std::int8_t, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t;
    switch (image.type())
    {
    case PixelType::Byte: return call(image.template typed<int8_t>());
    case PixelType::Short: return call(image.template typed<int16_t>());
    case PixelType::UShort: return call(image.template typed<uint16_t>());
    case PixelType::Int: return call(image.template typed<int32_t>());
    case PixelType::UInt: return call(image.template typed<uint32_t>());
    case PixelType::Float: return call(image.template typed<float>());
    case PixelType::UByte: break;
    }
    return call(image.template typed<uint8_t>());
}

}    // namespace Ombrelix
