/*
 * Encodes one CT slice in memory as explicit VR little endian elements and writes it as a complete
 * DICOM file. writeCtSlice fills one DicomBytes with the file meta elements and another with the
 * data set, then a third with the meta group's length. DicomBytes only appends, so the caller has
 * to add elements in ascending tag order.
 */
#pragma once
// Plain CT slices written as DICOM files, for benchmarks that read DICOM series.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace BenchDicom {

/// A minimal Part 10 writer in explicit VR little endian: enough for plain CT slices.
class DicomBytes
{
public:
    void element(std::uint16_t group, std::uint16_t element, char const* vr, std::string value)
    {
        bool const binary = std::strcmp(vr, "OW") == 0 || std::strcmp(vr, "OB") == 0;
        // DICOM values have an even length: "BENCH" (5 bytes) becomes 6 with a trailing space,
        // while UIDs and binary values end in a zero byte. Padding comes first so that the length
        // written below includes it.
        if (value.size() % 2)
            value += std::strcmp(vr, "UI") == 0 || binary ? '\0' : ' ';
        put16(group);
        put16(element);
        m_bytes.append(vr, 2);
        // OB and OW carry two reserved bytes and a 32-bit length. The other VRs used here have a
        // 16-bit length, too small for a 512 x 512 slice of 524,288 bytes.
        if (binary)
        {
            put16(0);
            put32(std::uint32_t(value.size()));
        }
        else
            put16(std::uint16_t(value.size()));
        m_bytes += value;
    }
    void unsignedShort(std::uint16_t group, std::uint16_t element, std::uint16_t value)
    {
        this->element(group, element, "US", std::string(reinterpret_cast<char const*>(&value), 2));
    }
    std::string const& bytes() const { return m_bytes; }

private:
    void put16(std::uint16_t value) { m_bytes.append(reinterpret_cast<char const*>(&value), 2); }
    void put32(std::uint32_t value) { m_bytes.append(reinterpret_cast<char const*>(&value), 4); }

    std::string m_bytes;
};

inline std::string decimal(double value)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

/// Where a slice lies and how large it is.
struct SliceLayout
{
    int columns = 512;
    int rows = 512;
    double pixelSpacing = 0.78;
    double sliceSpacing = 1.25;
};

/// Writes slice `slice` (from 0) of a CT series of signed 16-bit values (`pixels`: rows of columns) with a rescale
/// intercept of -1024.
inline void writeCtSlice(std::string const& path, std::string const& study, std::string const& series, int seriesNumber, int slice,
                         std::string const& pixels, SliceLayout const& layout = {})
{
    std::string const ctStorage = "1.2.840.10008.5.1.4.1.1.2";
    std::string const instance = series + "." + std::to_string(slice + 1);
    DicomBytes meta;
    // The explicit length of 2 is needed because the literal starts with a zero byte, where a
    // plain C string would end.
    meta.element(0x0002, 0x0001, "OB", std::string("\0\1", 2));
    meta.element(0x0002, 0x0002, "UI", ctStorage);
    meta.element(0x0002, 0x0003, "UI", instance);
    meta.element(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    // Counts the bytes that follow the group length element, so it is taken once the meta elements
    // are complete.
    std::uint32_t const metaLength = std::uint32_t(meta.bytes().size());

    DicomBytes data;
    data.element(0x0008, 0x0016, "UI", ctStorage);
    data.element(0x0008, 0x0018, "UI", instance);
    data.element(0x0008, 0x0060, "CS", "CT");
    data.element(0x0010, 0x0010, "PN", "Bench^Patient");
    data.element(0x0010, 0x0020, "LO", "BENCH");
    data.element(0x0020, 0x000d, "UI", study);
    data.element(0x0020, 0x000e, "UI", series);
    data.element(0x0020, 0x0011, "IS", std::to_string(seriesNumber));
    data.element(0x0020, 0x0013, "IS", std::to_string(slice + 1));
    // Slices stack along z: with the default spacing, slice 4 lies at 4 * 1.25 = 5 mm.
    data.element(0x0020, 0x0032, "DS", "-200\\-180\\" + decimal(slice * layout.sliceSpacing));
    data.element(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    data.element(0x0020, 0x0052, "UI", study + ".9");
    data.unsignedShort(0x0028, 0x0002, 1);
    data.element(0x0028, 0x0004, "CS", "MONOCHROME2");
    data.unsignedShort(0x0028, 0x0010, std::uint16_t(layout.rows));
    data.unsignedShort(0x0028, 0x0011, std::uint16_t(layout.columns));
    data.element(0x0028, 0x0030, "DS", decimal(layout.pixelSpacing) + "\\" + decimal(layout.pixelSpacing));
    data.unsignedShort(0x0028, 0x0100, 16);
    // All 16 bits are stored, the highest is bit 15, and the 1 below marks the values as signed.
    data.unsignedShort(0x0028, 0x0101, 16);
    data.unsignedShort(0x0028, 0x0102, 15);
    data.unsignedShort(0x0028, 0x0103, 1);
    data.element(0x0028, 0x1052, "DS", "-1024");
    data.element(0x0028, 0x1053, "DS", "1");
    // `pixels` has to hold rows * columns * 2 bytes to agree with the size elements above.
    data.element(0x7fe0, 0x0010, "OW", pixels);

    std::ofstream file(path, std::ios::binary);
    file << std::string(128, '\0') << "DICM";
    DicomBytes group;
    group.element(0x0002, 0x0000, "UL", std::string(reinterpret_cast<char const*>(&metaLength), 4));
    file << group.bytes() << meta.bytes() << data.bytes();
}

}    // namespace BenchDicom
