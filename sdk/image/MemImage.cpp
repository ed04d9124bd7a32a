/*
 * Creates images whose pixel type is known only at run time by mapping the descriptor's type to a
 * C++ element type and handing over to `TypedImage<T>`. The `MemImage` factories answer an invalid
 * descriptor or exhausted memory with null, while the typed constructors throw. Each path ends in
 * a `VoxelBlock` that owns the memory, either newly allocated or taken over from the caller.
 */
#include "sdk/image/MemImage.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace Ombrelix {

Image::~Image() = default;

namespace {

template <class T>
std::unique_ptr<MemImage> makeTyped(ImageDescriptor const& descriptor, bool zeroFilled)
{
    if (zeroFilled)
        return TypedImage<T>::zeros(descriptor);
    return TypedImage<T>::forOverwrite(descriptor);
}

/// Calls `make.template operator()<T>()` with T the descriptor's element type; null for an invalid descriptor or
/// when memory runs out.
template <class Make>
std::unique_ptr<MemImage> makeOfType(ImageDescriptor const& descriptor, Make&& make)
{
    if (!descriptor.isValid())
        return nullptr;
    try
    {
        // The value passed on only carries its type, which the callable recovers with
        // `decltype(element)`.
        switch (descriptor.pixelType())
        {
        case PixelType::Byte: return make(std::int8_t());
        case PixelType::UByte: return make(std::uint8_t());
        case PixelType::Short: return make(std::int16_t());
        case PixelType::UShort: return make(std::uint16_t());
        case PixelType::Int: return make(std::int32_t());
        case PixelType::UInt: return make(std::uint32_t());
        case PixelType::Float: return make(float());
        }
    }
    catch (std::bad_alloc const&)
    {
    }
    return nullptr;
}

std::unique_ptr<MemImage> makeImage(ImageDescriptor const& descriptor, bool zeroFilled)
{
    return makeOfType(descriptor, [&](auto element) { return makeTyped<decltype(element)>(descriptor, zeroFilled); });
}

}    // namespace

std::unique_ptr<MemImage> MemImage::create(ImageDescriptor const& descriptor)
{
    return makeImage(descriptor, true);
}

std::unique_ptr<MemImage> MemImage::createForOverwrite(ImageDescriptor const& descriptor)
{
    return makeImage(descriptor, false);
}

std::unique_ptr<MemImage> MemImage::adopt(ImageDescriptor const& descriptor, RawBuffer block, std::size_t offset)
{
    return makeOfType(descriptor, [&](auto element) -> std::unique_ptr<MemImage> {
        // Only one case of the switch runs, so the block is moved at most once.
        return TypedImage<decltype(element)>::adopt(descriptor, std::move(block), offset);
    });
}

namespace {

template <class T>
ImageDescriptor withType(ImageDescriptor descriptor)
{
    // Set before the check, so a descriptor of another pixel type is converted to T's and not
    // refused for the difference.
    descriptor.setPixelType(PixelTypeOf<T>::value);
    if (!descriptor.isValid())
        throw std::invalid_argument("invalid image descriptor");
    return descriptor;
}

/// Whether `count` elements of T fit into a block of `blockBytes` from `offset` on, aligned.
template <class T>
bool voxelsFit(std::size_t blockBytes, std::size_t offset, std::size_t count)
{
    // Dividing the remaining bytes avoids the overflow that `count * sizeof(T)` could have, and
    // the test before it keeps the subtraction from wrapping. A block of 100 bytes with offset 20
    // has room for 80 / 4 = 20 floats.
    return offset % alignof(T) == 0 && offset <= blockBytes && (blockBytes - offset) / sizeof(T) >= count;
}

}    // namespace

// The base is initialised before `m_data`, so `elementCount()` already reads the checked
// descriptor.
template <class T>
TypedImage<T>::TypedImage(ImageDescriptor descriptor)
    : MemImage(withType<T>(std::move(descriptor))), m_data(elementCount(), typename VoxelBlock<T>::Zeros())
{
}

template <class T>
TypedImage<T>::TypedImage(ImageDescriptor descriptor, Uninitialized) : MemImage(withType<T>(std::move(descriptor))), m_data(elementCount())
{
}

// Takes the descriptor as it is, without conversion or check; `adopt` has run `withType` and
// `voxelsFit` by then.
template <class T>
TypedImage<T>::TypedImage(ImageDescriptor descriptor, VoxelBlock<T> voxels) : MemImage(std::move(descriptor)), m_data(std::move(voxels))
{
}

template <class T>
TypedImage<T>::TypedImage(Eigen::Vector3i const& dimensions, int channels)
    : TypedImage(ImageDescriptor(PixelTypeOf<T>::value, dimensions, channels))
{
}

template <class T>
std::unique_ptr<TypedImage<T>> TypedImage<T>::zeros(ImageDescriptor const& descriptor)
{
    return std::make_unique<TypedImage<T>>(descriptor);
}

template <class T>
std::unique_ptr<TypedImage<T>> TypedImage<T>::forOverwrite(ImageDescriptor const& descriptor)
{
    // `std::make_unique` cannot reach the private constructor, hence the direct `new`.
    return std::unique_ptr<TypedImage<T>>(new TypedImage<T>(descriptor, Uninitialized()));
}

template <class T>
std::unique_ptr<TypedImage<T>> TypedImage<T>::adopt(ImageDescriptor const& descriptor, RawBuffer block, std::size_t offset)
{
    // An invalid descriptor throws here, whereas a block that is too short or misaligned gives
    // null below.
    ImageDescriptor typed = withType<T>(descriptor);
    std::size_t const count = typed.elementCount();
    if (!voxelsFit<T>(block.size(), offset, count))
        return nullptr;
    VoxelBlock<T> voxels(std::move(block), offset, count);
    return std::unique_ptr<TypedImage<T>>(new TypedImage<T>(std::move(typed), std::move(voxels)));
}

template <class T>
void TypedImage<T>::fill(T value)
{
    std::fill(m_data.begin(), m_data.end(), value);
}

template <class T>
std::unique_ptr<MemImage> TypedImage<T>::clone() const
{
    // The copy constructor of `VoxelBlock` allocates a block for the elements alone, so bytes
    // before the offset of an adopted block are not copied.
    return std::unique_ptr<MemImage>(new TypedImage<T>(*this));
}

// The member templates are defined in this file, so other files can link only against the types
// listed here. A new element type also needs the `extern template` line, a `PixelTypeOf`
// specialisation and a case in `makeOfType`.
template class TypedImage<std::int8_t>;
template class TypedImage<std::uint8_t>;
template class TypedImage<std::int16_t>;
template class TypedImage<std::uint16_t>;
template class TypedImage<std::int32_t>;
template class TypedImage<std::uint32_t>;
template class TypedImage<float>;

}    // namespace Ombrelix
