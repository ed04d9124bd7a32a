#include "sdk/dicom/ColourModels.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Ombrelix::Dicom {

Ombrelix::Utils::Expected<Palette> Palette::make(std::array<std::vector<std::uint16_t>, 3> const& descriptors, std::array<std::string, 3> tables,
                                                 bool signedIndices)
{
    for (auto const& descriptor : descriptors)
        if (descriptor.size() != 3 || descriptor != descriptors[0])
            return Ombrelix::Utils::makeUnexpected(std::string("its palette descriptors are not three equal sets of three values"));
    Palette palette;
    // 0 entries stands for 65536.
    palette.m_entries = descriptors[0][0] == 0 ? 65536 : descriptors[0][0];
    palette.m_firstMapped = signedIndices ? int(std::int16_t(descriptors[0][1])) : int(descriptors[0][1]);
    std::size_t const length = tables[0].size();
    if (tables[1].size() != length || tables[2].size() != length)
        return Ombrelix::Utils::makeUnexpected(std::string("its palette tables differ in length"));
    int const bits = descriptors[0][2];
    if (bits != 8 && bits != 16)
        return Ombrelix::Utils::makeUnexpected(fmt::format("its palette entries of {} bits are not supported (only 8 or 16 bits are)", bits));
    // Tables of another length than the descriptor gives (8-bit entries stored in 16 bits each, say) stop GDCM's
    // decoder on a failed assertion.
    palette.m_bytesPerEntry = bits / 8;
    std::size_t const declared = std::size_t(palette.m_entries) * std::size_t(palette.m_bytesPerEntry);
    if (length != declared)
        return Ombrelix::Utils::makeUnexpected(
            fmt::format("its palette tables hold {} bytes, not the {} of its {} entries of {} bits", length, declared, palette.m_entries, bits));
    palette.m_tables = std::move(tables);
    return palette;
}

void Palette::apply(char const* indices, int indexBytes, bool signedIndices, std::size_t count, char* target) const
{
    std::size_t const width = std::size_t(m_bytesPerEntry);
    for (std::size_t index = 0; index < count; ++index)
    {
        long stored = 0;
        if (indexBytes == 1)
            stored = signedIndices ? long(std::int8_t(indices[index])) : long(std::uint8_t(indices[index]));
        else
        {
            std::uint16_t value = 0;
            std::memcpy(&value, indices + 2 * index, 2);
            stored = signedIndices ? long(std::int16_t(value)) : long(value);
        }
        std::size_t const entry = std::size_t(std::clamp<long>(stored - m_firstMapped, 0, m_entries - 1));
        for (std::size_t channel = 0; channel < 3; ++channel)
            std::memcpy(target + (3 * index + channel) * width, m_tables[channel].data() + entry * width, width);
    }
}

void convertYbrFullToRgb(unsigned char* samples, std::size_t pixels)
{
    // In single precision, as pydicom converts, so that both give the same values.
    float const crToRed = 1.402f;
    float const cbToGreen = -0.114f * 1.772f / 0.587f;
    float const crToGreen = -0.299f * 1.402f / 0.587f;
    float const cbToBlue = 1.772f;
    auto const rounded = [](float value) { return static_cast<unsigned char>(std::clamp(std::floor(value + 0.5f), 0.0f, 255.0f)); };
    for (std::size_t pixel = 0; pixel < pixels; ++pixel)
    {
        unsigned char* sample = samples + 3 * pixel;
        float const y = sample[0];
        float const cb = float(sample[1]) - 128.0f;
        float const cr = float(sample[2]) - 128.0f;
        sample[0] = rounded(y + cr * crToRed);
        sample[1] = rounded(y + cb * cbToGreen + cr * crToGreen);
        sample[2] = rounded(y + cb * cbToBlue);
    }
}

}    // namespace Ombrelix::Dicom
