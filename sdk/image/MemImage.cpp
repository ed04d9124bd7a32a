#include "sdk/image/MemImage.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace Ombrelix {

Image::~Image() = default;

std::unique_ptr<MemImage> MemImage::create(ImageDescriptor const& descriptor)
{
    if (!descriptor.isValid())
        return nullptr;
    try
    {
        switch (descriptor.pixelType())
        {
        case PixelType::Byte: return TypedImage<std::int8_t>::zeros(descriptor);
        case PixelType::UByte: return TypedImage<std::uint8_t>::zeros(descriptor);
        case PixelType::Short: return TypedImage<std::int16_t>::zeros(descriptor);
        case PixelType::UShort: return TypedImage<std::uint16_t>::zeros(descriptor);
        case PixelType::Int: return TypedImage<std::int32_t>::zeros(descriptor);
        case PixelType::UInt: return TypedImage<std::uint32_t>::zeros(descriptor);
        case PixelType::Float: return TypedImage<float>::zeros(descriptor);
        }
    }
    catch (std::bad_alloc const&)
    {
    }
    return nullptr;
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
TypedImage<T>::TypedImage(ImageDescriptor descriptor)
    : MemImage(withType<T>(std::move(descriptor)))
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
