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

std::unique_ptr<MemImage> makeImage(ImageDescriptor const& descriptor, bool zeroFilled)
{
    if (!descriptor.isValid())
        return nullptr;
    try
    {
        switch (descriptor.pixelType())
        {
        case PixelType::Byte: return makeTyped<std::int8_t>(descriptor, zeroFilled);
        case PixelType::UByte: return makeTyped<std::uint8_t>(descriptor, zeroFilled);
        case PixelType::Short: return makeTyped<std::int16_t>(descriptor, zeroFilled);
        case PixelType::UShort: return makeTyped<std::uint16_t>(descriptor, zeroFilled);
        case PixelType::Int: return makeTyped<std::int32_t>(descriptor, zeroFilled);
        case PixelType::UInt: return makeTyped<std::uint32_t>(descriptor, zeroFilled);
        case PixelType::Float: return makeTyped<float>(descriptor, zeroFilled);
        }
    }
    catch (std::bad_alloc const&)
    {
    }
    return nullptr;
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

namespace {

template <class T>
ImageDescriptor withType(ImageDescriptor descriptor)
{
    descriptor.setPixelType(PixelTypeOf<T>::value);
    if (!descriptor.isValid())
        throw std::invalid_argument("invalid image descriptor");
    return descriptor;
}

}    // namespace

template <class T>
TypedImage<T>::TypedImage(ImageDescriptor descriptor) : TypedImage(std::move(descriptor), Uninitialized())
{
    fill(T(0));
}

template <class T>
TypedImage<T>::TypedImage(ImageDescriptor descriptor, Uninitialized) : MemImage(withType<T>(std::move(descriptor)))
{
    m_data.resize(elementCount());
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
    return std::unique_ptr<TypedImage<T>>(new TypedImage<T>(descriptor, Uninitialized()));
}

template <class T>
void TypedImage<T>::fill(T value)
{
    std::fill(m_data.begin(), m_data.end(), value);
}

template <class T>
std::unique_ptr<MemImage> TypedImage<T>::clone() const
{
    return std::unique_ptr<MemImage>(new TypedImage<T>(*this));
}

template class TypedImage<std::int8_t>;
template class TypedImage<std::uint8_t>;
template class TypedImage<std::int16_t>;
template class TypedImage<std::uint16_t>;
template class TypedImage<std::int32_t>;
template class TypedImage<std::uint32_t>;
template class TypedImage<float>;

}    // namespace Ombrelix
