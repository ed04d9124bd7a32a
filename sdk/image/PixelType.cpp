/*
 * Answers questions about the range, size and name of pixel type codes; a value outside the
 * enumeration passes the switches and gives 0 or "invalid".
 */
#include "sdk/image/PixelType.h"

namespace Ombrelix {

bool isValidPixelType(int code)
{
    // Relies on the codes running from 5120 to 5126 without a gap.
    return code >= int(PixelType::Byte) && code <= int(PixelType::Float);
}

std::size_t pixelTypeSize(PixelType type)
{
    switch (type)
    {
    case PixelType::Byte:
    case PixelType::UByte: return 1;
    case PixelType::Short:
    case PixelType::UShort: return 2;
    case PixelType::Int:
    case PixelType::UInt:
    case PixelType::Float: return 4;
    }
    return 0;
}

std::string pixelTypeName(PixelType type)
{
    switch (type)
    {
    case PixelType::Byte: return "int8";
    case PixelType::UByte: return "uint8";
    case PixelType::Short: return "int16";
    case PixelType::UShort: return "uint16";
    case PixelType::Int: return "int32";
    case PixelType::UInt: return "uint32";
    case PixelType::Float: return "float";
    }
    return "invalid";
}

}    // namespace Ombrelix
