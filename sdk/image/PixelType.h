#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Ombrelix {

/// The element type of an image, named by its OpenGL code.
enum class PixelType : int
{
    Byte = 5120,             ///< signed 8-bit
    UByte = 5121,            ///< unsigned 8-bit (label maps)
    Short = 5122,            ///< signed 16-bit
    UShort = 5123,           ///< unsigned 16-bit
    Int = 5124,              ///< signed 32-bit
    UInt = 5125,             ///< unsigned 32-bit
    Float = 5126,            ///< 32-bit floating point
};

/// True for the seven codes above.
bool isValidPixelType(int code);

/// Bytes of one element; 0 for an invalid code.
std::size_t pixelTypeSize(PixelType type);

/// Short readable name ("uint8", "float", ...), "invalid" for an unknown code.
std::string pixelTypeName(PixelType type);

/// The pixel type of a C++ element type.
template <class T>
struct PixelTypeOf;
template <>
struct PixelTypeOf<std::int8_t>
{
    static constexpr PixelType value = PixelType::Byte;
};
template <>
struct PixelTypeOf<std::uint8_t>
{
    static constexpr PixelType value = PixelType::UByte;
};
template <>
struct PixelTypeOf<std::int16_t>
{
    static constexpr PixelType value = PixelType::Short;
};
template <>
struct PixelTypeOf<std::uint16_t>
{
    static constexpr PixelType value = PixelType::UShort;
};
template <>
struct PixelTypeOf<std::int32_t>
{
    static constexpr PixelType value = PixelType::Int;
};
template <>
struct PixelTypeOf<std::uint32_t>
{
    static constexpr PixelType value = PixelType::UInt;
};
template <>
struct PixelTypeOf<float>
{
    static constexpr PixelType value = PixelType::Float;
};

}    // namespace Ombrelix
