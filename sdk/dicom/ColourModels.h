#pragma once

#include "sdk/core/Expected.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Colour models of DICOM images brought to RGB as the DICOM standard defines them.
namespace Ombrelix::Dicom {

/// The red, green and blue lookup tables of a PALETTE COLOR image.
class Palette
{
public:
    /// From the three descriptors (entries, first mapped value, bits per entry) and the three tables' data as stored
    /// (in the machine's order). Entries are 8 or 16 bits wide as the descriptors say, and the tables must hold that
    /// many bytes; the three must agree. `signedIndices`: the first mapped value is signed (Pixel Representation 1).
    static Ombrelix::Utils::Expected<Palette> make(std::array<std::vector<std::uint16_t>, 3> const& descriptors, std::array<std::string, 3> tables,
                                                   bool signedIndices);

    /// Bytes of one output sample: 1 for 8-bit tables, 2 for 16-bit ones.
    int bytesPerEntry() const { return m_bytesPerEntry; }

    /// Maps `count` stored values (`indexBytes` wide, signed or not) to interleaved RGB samples of `bytesPerEntry`
    /// bytes in `target`. Values before the first mapped one take the first entry, values beyond the table the last.
    void apply(char const* indices, int indexBytes, bool signedIndices, std::size_t count, char* target) const;

private:
    int m_entries = 0;
    int m_firstMapped = 0;
    int m_bytesPerEntry = 1;
    std::array<std::string, 3> m_tables;
};

/// Converts interleaved 8-bit YBR_FULL samples (Y, Cb, Cr; also 4:2:2 ones once upsampled) of `pixels` pixels to RGB
/// in place, as the standard defines it (ITU-T T.871): R = Y + 1.402 Cr', G = Y - 0.344136 Cb' - 0.714136 Cr',
/// B = Y + 1.772 Cb', with Cb' and Cr' the samples less 128, rounded and clamped to 0-255.
void convertYbrFullToRgb(unsigned char* samples, std::size_t pixels);

}    // namespace Ombrelix::Dicom
