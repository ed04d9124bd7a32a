#include "sdk/dicom/DicomParser.h"

#include "sdk/core/RegularFile.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/dicom/CodedFrames.h"
#include "sdk/dicom/ColourModels.h"
#include "sdk/image/ImageSizeLimit.h"

#include <gdcmDataSet.h>
#include <gdcmDicts.h>
#include <gdcmGlobal.h>
#include <gdcmImage.h>
#include <gdcmImageChangePlanarConfiguration.h>
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmSequenceOfFragments.h>
#include <gdcmSequenceOfItems.h>
#include <gdcmTrace.h>
#include <zlib.h>

#include <fmt/core.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <limits>
#include <mutex>
#include <optional>
#include <new>
#include <streambuf>
#include <string>
#include <type_traits>

namespace Ombrelix::Dicom {

namespace {

namespace Tag {
gdcm::Tag const SpecificCharacterSet(0x0008, 0x0005);
gdcm::Tag const RecognitionCode(0x0008, 0x0010);
gdcm::Tag const SopClassUid(0x0008, 0x0016);
gdcm::Tag const SopInstanceUid(0x0008, 0x0018);
gdcm::Tag const StudyDate(0x0008, 0x0020);
gdcm::Tag const SeriesDate(0x0008, 0x0021);
gdcm::Tag const AcquisitionTime(0x0008, 0x0032);
gdcm::Tag const Modality(0x0008, 0x0060);
gdcm::Tag const StudyDescription(0x0008, 0x1030);
gdcm::Tag const SeriesDescription(0x0008, 0x103e);
gdcm::Tag const PatientName(0x0010, 0x0010);
gdcm::Tag const PatientId(0x0010, 0x0020);
gdcm::Tag const PatientBirthDate(0x0010, 0x0030);
gdcm::Tag const PatientSex(0x0010, 0x0040);
gdcm::Tag const SliceThickness(0x0018, 0x0050);
gdcm::Tag const SpacingBetweenSlices(0x0018, 0x0088);
gdcm::Tag const TriggerTime(0x0018, 0x1060);
gdcm::Tag const ImagerPixelSpacing(0x0018, 0x1164);
gdcm::Tag const StudyInstanceUid(0x0020, 0x000d);
gdcm::Tag const SeriesInstanceUid(0x0020, 0x000e);
gdcm::Tag const SeriesNumber(0x0020, 0x0011);
gdcm::Tag const InstanceNumber(0x0020, 0x0013);
gdcm::Tag const ImagePosition(0x0020, 0x0032);
gdcm::Tag const ImageOrientation(0x0020, 0x0037);
gdcm::Tag const FrameOfReferenceUid(0x0020, 0x0052);
gdcm::Tag const TemporalPositionIdentifier(0x0020, 0x0100);
gdcm::Tag const FrameContentSequence(0x0020, 0x9111);
gdcm::Tag const PlanePositionSequence(0x0020, 0x9113);
gdcm::Tag const PlaneOrientationSequence(0x0020, 0x9116);
gdcm::Tag const TemporalPositionIndex(0x0020, 0x9128);
gdcm::Tag const PhotometricInterpretation(0x0028, 0x0004);
gdcm::Tag const NumberOfFrames(0x0028, 0x0008);
gdcm::Tag const PixelSpacing(0x0028, 0x0030);
gdcm::Tag const RescaleIntercept(0x0028, 0x1052);
gdcm::Tag const RescaleSlope(0x0028, 0x1053);
gdcm::Tag const PixelMeasuresSequence(0x0028, 0x9110);
gdcm::Tag const RedPaletteDescriptor(0x0028, 0x1101);
gdcm::Tag const GreenPaletteDescriptor(0x0028, 0x1102);
gdcm::Tag const BluePaletteDescriptor(0x0028, 0x1103);
gdcm::Tag const RedPalette(0x0028, 0x1201);
gdcm::Tag const GreenPalette(0x0028, 0x1202);
gdcm::Tag const BluePalette(0x0028, 0x1203);
gdcm::Tag const SegmentedRedPalette(0x0028, 0x1221);
gdcm::Tag const PixelValueTransformationSequence(0x0028, 0x9145);
gdcm::Tag const SharedFunctionalGroups(0x5200, 0x9229);
gdcm::Tag const PerFrameFunctionalGroups(0x5200, 0x9230);
gdcm::Tag const GridFrameOffsetVector(0x3004, 0x000c);
gdcm::Tag const DoseGridScaling(0x3004, 0x000e);
gdcm::Tag const FloatPixelData(0x7fe0, 0x0008);
gdcm::Tag const DoubleFloatPixelData(0x7fe0, 0x0009);
gdcm::Tag const PixelData(0x7fe0, 0x0010);
}    // namespace Tag

/// Bytes read first for a header; when the header reaches further, the whole file is read.
constexpr std::size_t headerReadLimit = 64 * 1024;

/// A read-only, seekable stream over bytes in memory, without copying them, that notices reads cut short by the
/// end of the data. GDCM reads a cut-off file as far as it goes and fills the rest of the pixel data itself, so the
/// stream has to tell: a large read (a value, not the next tag's few bytes) that finds fewer bytes than it wants.
class MemoryStreamBuffer : public std::streambuf
{
public:
    MemoryStreamBuffer(char* begin, std::size_t size) { setg(begin, begin, begin + size); }

    bool wasCutShort() const { return m_cutShort; }

protected:
    std::streamsize xsgetn(char* target, std::streamsize count) override
    {
        std::streamsize const available = std::min<std::streamsize>(count, egptr() - gptr());
        if (available < count && (available > 0 || count > 8))
            m_cutShort = true;
        if (available <= 0)
            return 0;    // an empty file has no buffer to copy from
        std::memcpy(target, gptr(), std::size_t(available));
        setg(eback(), gptr() + available, egptr());
        return available;
    }

    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode) override
    {
        char* base = direction == std::ios_base::beg ? eback() : direction == std::ios_base::cur ? gptr() : egptr();
        if (offset < eback() - base || offset > egptr() - base)
            return pos_type(off_type(-1));
        setg(eback(), base + offset, egptr());
        return pos_type(gptr() - eback());
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode mode) override
    {
        return seekoff(off_type(position), std::ios_base::beg, mode);
    }

private:
    bool m_cutShort = false;
};

/// The items of a sequence; holds the sequence so that its items stay valid.
class Items
{
public:
    Items(gdcm::DataSet const& dataSet, gdcm::Tag const& tag)
    {
        if (dataSet.FindDataElement(tag))
            m_sequence = dataSet.GetDataElement(tag).GetValueAsSQ();
    }
    std::size_t size() const { return m_sequence ? m_sequence->GetNumberOfItems() : 0; }
    /// Item `index`, counted from 0.
    gdcm::DataSet const& operator[](std::size_t index) const { return m_sequence->GetItem(index + 1).GetNestedDataSet(); }

private:
    gdcm::SmartPointer<gdcm::SequenceOfItems> m_sequence;
};

std::string rawValue(gdcm::DataSet const& dataSet, gdcm::Tag const& tag)
{
    if (!dataSet.FindDataElement(tag))
        return {};
    gdcm::ByteValue const* value = dataSet.GetDataElement(tag).GetByteValue();
    if (!value || !value->GetPointer())
        return {};
    return std::string(value->GetPointer(), value->GetLength());
}

std::string trimmed(std::string text)
{
    auto const end = text.find_last_not_of(std::string(" \0", 2));
    text.erase(end == std::string::npos ? 0 : end + 1);
    auto const begin = text.find_first_not_of(' ');
    return begin == std::string::npos ? std::string() : text.substr(begin);
}

std::string latin1ToUtf8(std::string const& text)
{
    std::string result;
    result.reserve(text.size());
    for (unsigned char c : text)
    {
        if (c < 0x80)
            result += char(c);
        else
        {
            result += char(0xc0 | (c >> 6));
            result += char(0x80 | (c & 0x3f));
        }
    }
    return result;
}

/// Text values in the character set of the object: Latin-1 is converted to UTF-8; UTF-8 and ASCII stay.
class TextReader
{
public:
    explicit TextReader(gdcm::DataSet const& dataSet) : m_dataSet(dataSet)
    {
        m_latin1 = trimmed(rawValue(dataSet, Tag::SpecificCharacterSet)).find("ISO_IR 100") != std::string::npos;
    }

    std::string operator()(gdcm::Tag const& tag) const
    {
        std::string value = trimmed(rawValue(m_dataSet, tag));
        return m_latin1 ? latin1ToUtf8(value) : value;
    }

private:
    gdcm::DataSet const& m_dataSet;
    bool m_latin1 = false;
};

/// The numbers of a decimal or integer string value (DS, IS); unreadable items are left out.
std::vector<double> numberValues(gdcm::DataSet const& dataSet, gdcm::Tag const& tag)
{
    std::vector<double> numbers;
    std::string const text = rawValue(dataSet, tag);
    std::size_t start = 0;
    while (start <= text.size())
    {
        std::size_t end = text.find('\\', start);
        if (end == std::string::npos)
            end = text.size();
        std::string const item = trimmed(text.substr(start, end - start));
        if (!item.empty())
        {
            char* stop = nullptr;
            double const value = std::strtod(item.c_str(), &stop);
            if (stop && *stop == '\0' && std::isfinite(value))
                numbers.push_back(value);
        }
        start = end + 1;
    }
    return numbers;
}

std::optional<double> numberValue(gdcm::DataSet const& dataSet, gdcm::Tag const& tag)
{
    auto const numbers = numberValues(dataSet, tag);
    if (numbers.empty())
        return std::nullopt;
    return numbers.front();
}

template <std::size_t N>
std::optional<std::array<double, N>> vectorValue(gdcm::DataSet const& dataSet, gdcm::Tag const& tag)
{
    auto const numbers = numberValues(dataSet, tag);
    if (numbers.size() != N)
        return std::nullopt;
    std::array<double, N> result{};
    std::copy(numbers.begin(), numbers.end(), result.begin());
    return result;
}

int intValue(gdcm::DataSet const& dataSet, gdcm::Tag const& tag, int fallback = 0)
{
    auto const value = numberValue(dataSet, tag);
    if (!value || std::abs(*value) > double(std::numeric_limits<int>::max()))
        return fallback;
    return int(*value);
}

/// Seconds since midnight of a DICOM time (TM) "HHMMSS.FFFFFF"; 0 when absent or unreadable.
double secondsOfTime(std::string const& time)
{
    if (time.size() < 2 || time.find_first_not_of("0123456789.") != std::string::npos)
        return 0.0;
    double const hours = std::atof(time.substr(0, 2).c_str());
    double const minutes = time.size() >= 4 ? std::atof(time.substr(2, 2).c_str()) : 0.0;
    double const seconds = time.size() > 4 ? std::atof(time.substr(4).c_str()) : 0.0;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

/// The 16-bit values of a binary element as GDCM holds them (in the machine's order, little endian here).
std::vector<std::uint16_t> shortValues(gdcm::DataSet const& dataSet, gdcm::Tag const& tag)
{
    std::string const bytes = rawValue(dataSet, tag);
    std::vector<std::uint16_t> values(bytes.size() / 2);
    for (std::size_t index = 0; index < values.size(); ++index)
        values[index] = std::uint16_t(std::uint8_t(bytes[2 * index]) | (std::uint8_t(bytes[2 * index + 1]) << 8));
    return values;
}

/// An unsigned short element of one value; 0 when absent.
template <std::uint16_t Group, std::uint16_t Element>
int unsignedShortValue(gdcm::DataSet const& dataSet)
{
    auto const values = shortValues(dataSet, gdcm::Tag(Group, Element));
    return values.size() == 1 ? int(values.front()) : 0;
}

/// Orientation, spacing and value mapping found in a functional group item (or the object itself).
struct PlaneAttributes
{
    std::optional<std::array<double, 6>> orientation;
    std::optional<std::array<double, 2>> pixelSpacing;
    std::optional<double> sliceThickness;
    std::optional<double> spacingBetweenSlices;
    std::optional<double> rescaleSlope;
    std::optional<double> rescaleIntercept;

    void readFrom(gdcm::DataSet const& dataSet)
    {
        if (auto value = vectorValue<6>(dataSet, Tag::ImageOrientation))
            orientation = value;
        if (auto value = vectorValue<2>(dataSet, Tag::PixelSpacing))
            pixelSpacing = value;
        if (auto value = numberValue(dataSet, Tag::SliceThickness))
            sliceThickness = value;
        if (auto value = numberValue(dataSet, Tag::SpacingBetweenSlices))
            spacingBetweenSlices = value;
        if (auto value = numberValue(dataSet, Tag::RescaleSlope))
            rescaleSlope = value;
        if (auto value = numberValue(dataSet, Tag::RescaleIntercept))
            rescaleIntercept = value;
    }

    /// Reads the macros of a functional group item.
    void readFunctionalGroup(gdcm::DataSet const& group)
    {
        for (gdcm::Tag const& tag : {Tag::PlaneOrientationSequence, Tag::PixelMeasuresSequence, Tag::PixelValueTransformationSequence})
        {
            Items const items(group, tag);
            if (items.size() > 0)
                readFrom(items[0]);
        }
    }
};

std::optional<std::array<double, 3>> positionOfFunctionalGroup(gdcm::DataSet const& group)
{
    Items const items(group, Tag::PlanePositionSequence);
    return items.size() > 0 ? vectorValue<3>(items[0], Tag::ImagePosition) : std::nullopt;
}

double temporalIndexOfFunctionalGroup(gdcm::DataSet const& group)
{
    Items const items(group, Tag::FrameContentSequence);
    return items.size() > 0 ? numberValue(items[0], Tag::TemporalPositionIndex).value_or(0.0) : 0.0;
}

std::array<double, 3> normalOf(std::array<double, 6> const& orientation)
{
    return {orientation[1] * orientation[5] - orientation[2] * orientation[4], orientation[2] * orientation[3] - orientation[0] * orientation[5],
            orientation[0] * orientation[4] - orientation[1] * orientation[3]};
}

/// How far along the normal each frame of a multi-frame object without functional groups lies from its Image
/// Position (Patient). A dose grid lists its planes (Grid Frame Offset Vector: offsets from the first plane when the
/// first is 0, else the planes' own coordinates along the normal); other objects that say how far apart their frames
/// are (nuclear medicine, for example) stack them evenly. Empty when the frames lie at one place and follow each other
/// in time.
std::vector<double> frameOffsets(gdcm::DataSet const& dataSet, Instance const& instance)
{
    std::vector<double> offsets;
    std::vector<double> const grid = numberValues(dataSet, Tag::GridFrameOffsetVector);
    if (!grid.empty() && grid.size() >= std::size_t(instance.frames))
    {
        for (int frame = 0; frame < instance.frames; ++frame)
            offsets.push_back(grid[std::size_t(frame)] - grid.front());
        return offsets;
    }
    double const step = instance.spacingBetweenSlices > 0.0 ? instance.spacingBetweenSlices : instance.sliceThickness;
    if (instance.frames > 1 && step > 0.0)
        for (int frame = 0; frame < instance.frames; ++frame)
            offsets.push_back(frame * step);
    return offsets;
}

/// Fills identification, plane attributes and the per-frame information; `frames` must be set.
void readAttributes(gdcm::DataSet const& dataSet, Instance& instance)
{
    TextReader const text(dataSet);
    instance.sopClassUid = text(Tag::SopClassUid);
    instance.sopInstanceUid = text(Tag::SopInstanceUid);
    instance.studyInstanceUid = text(Tag::StudyInstanceUid);
    instance.seriesInstanceUid = text(Tag::SeriesInstanceUid);
    instance.frameOfReferenceUid = text(Tag::FrameOfReferenceUid);
    instance.modality = text(Tag::Modality);
    instance.photometricInterpretation = text(Tag::PhotometricInterpretation);
    instance.patientId = text(Tag::PatientId);
    instance.patientName = text(Tag::PatientName);
    instance.patientSex = text(Tag::PatientSex);
    instance.patientBirthDate = text(Tag::PatientBirthDate);
    instance.studyDescription = text(Tag::StudyDescription);
    instance.studyDate = text(Tag::StudyDate);
    instance.seriesDescription = text(Tag::SeriesDescription);
    instance.seriesDate = text(Tag::SeriesDate);
    instance.seriesNumber = intValue(dataSet, Tag::SeriesNumber);
    instance.instanceNumber = intValue(dataSet, Tag::InstanceNumber);

    PlaneAttributes plane;
    plane.readFrom(dataSet);
    if (!plane.pixelSpacing)
        plane.pixelSpacing = vectorValue<2>(dataSet, Tag::ImagerPixelSpacing);
    Items const shared(dataSet, Tag::SharedFunctionalGroups);
    if (shared.size() > 0)
        plane.readFunctionalGroup(shared[0]);
    Items const perFrame(dataSet, Tag::PerFrameFunctionalGroups);
    bool const hasPerFrameGroups = instance.frames > 0 && perFrame.size() == std::size_t(instance.frames);
    if (hasPerFrameGroups && !plane.orientation)
    {
        // Orientation given per frame only: the first frame's applies to the object.
        PlaneAttributes first;
        first.readFunctionalGroup(perFrame[0]);
        plane.orientation = first.orientation;
        if (!plane.pixelSpacing)
            plane.pixelSpacing = first.pixelSpacing;
    }

    instance.orientation = plane.orientation;
    instance.pixelSpacing = plane.pixelSpacing;
    instance.sliceThickness = plane.sliceThickness.value_or(0.0);
    instance.spacingBetweenSlices = plane.spacingBetweenSlices.value_or(0.0);

    double const objectTime = numberValue(dataSet, Tag::TemporalPositionIdentifier)
                                  .value_or(numberValue(dataSet, Tag::TriggerTime).value_or(secondsOfTime(text(Tag::AcquisitionTime))));
    // A dose grid's stored values are doses in units of its scaling.
    double const doseScaling = numberValue(dataSet, Tag::DoseGridScaling).value_or(0.0);
    if (doseScaling > 0.0)
        plane.rescaleSlope = plane.rescaleSlope.value_or(1.0) * doseScaling;
    instance.frameInfo.assign(std::size_t(instance.frames), FrameInfo());
    auto const topPosition = vectorValue<3>(dataSet, Tag::ImagePosition);
    std::vector<double> const offsets = hasPerFrameGroups || !topPosition || !plane.orientation ? std::vector<double>() : frameOffsets(dataSet, instance);
    for (int frame = 0; frame < instance.frames; ++frame)
    {
        FrameInfo& info = instance.frameInfo[std::size_t(frame)];
        info.rescaleSlope = plane.rescaleSlope.value_or(1.0);
        info.rescaleIntercept = plane.rescaleIntercept.value_or(0.0);
        info.timeKey = objectTime;
        if (hasPerFrameGroups)
        {
            gdcm::DataSet const& group = perFrame[std::size_t(frame)];
            PlaneAttributes own;
            own.readFunctionalGroup(group);
            info.rescaleSlope = own.rescaleSlope.value_or(info.rescaleSlope);
            info.rescaleIntercept = own.rescaleIntercept.value_or(info.rescaleIntercept);
            info.position = positionOfFunctionalGroup(group);
            info.timeKey = temporalIndexOfFunctionalGroup(group);
        }
        else if (!offsets.empty())
        {
            auto const normal = normalOf(*plane.orientation);
            double const offset = offsets[std::size_t(frame)];
            info.position = std::array<double, 3>{(*topPosition)[0] + offset * normal[0], (*topPosition)[1] + offset * normal[1],
                                                  (*topPosition)[2] + offset * normal[2]};
        }
        else
        {
            info.position = topPosition;
            if (instance.frames > 1)
                info.timeKey = frame;
        }
    }
}

PixelType pixelTypeOf(gdcm::PixelFormat const& format, bool& supported)
{
    supported = true;
    switch (format.GetScalarType())
    {
    case gdcm::PixelFormat::SINGLEBIT:
    case gdcm::PixelFormat::UINT8: return PixelType::UByte;
    case gdcm::PixelFormat::INT8: return PixelType::Byte;
    case gdcm::PixelFormat::UINT12:
    case gdcm::PixelFormat::UINT16: return PixelType::UShort;
    case gdcm::PixelFormat::INT12:
    case gdcm::PixelFormat::INT16: return PixelType::Short;
    case gdcm::PixelFormat::UINT32: return PixelType::UInt;
    case gdcm::PixelFormat::INT32: return PixelType::Int;
    case gdcm::PixelFormat::FLOAT32:
    case gdcm::PixelFormat::FLOAT64: return PixelType::Float;
    default: break;
    }
    supported = false;
    return PixelType::UByte;
}

/// Keeps the stored bits of integer values (the others may hold overlays) and extends the sign of signed ones.
template <class T>
void keepStoredBits(T* values, std::size_t count, int bitsStored, int highBit, bool isSigned)
{
    using U = std::make_unsigned_t<T>;
    if (bitsStored <= 0 || bitsStored >= int(8 * sizeof(T)))
        return;
    int const shift = std::max(0, highBit + 1 - bitsStored);
    U const mask = U((U(1) << bitsStored) - 1);
    U const signBit = U(U(1) << (bitsStored - 1));
    for (std::size_t index = 0; index < count; ++index)
    {
        U stored = U(U(values[index]) >> shift) & mask;
        if (isSigned && (stored & signBit))
            stored = U(stored | U(~mask));
        values[index] = T(stored);
    }
}

/// Converts GDCM's decoded buffer into our element types where they differ (single bits, doubles).
Ombrelix::Utils::Expected<void> convertPixels(std::vector<char> const& raw, gdcm::PixelFormat const& format, std::size_t elements, Instance& instance)
{
    bool const bits = format.GetScalarType() == gdcm::PixelFormat::SINGLEBIT;
    if (raw.size() < (bits ? (elements + 7) / 8 : elements * 8))
        return Ombrelix::Utils::makeUnexpected(std::string("the pixel data is cut short"));
    instance.pixels.resize(elements * pixelTypeSize(instance.pixelType));
    char* output = instance.pixels.data();
    for (std::size_t index = 0; index < elements; ++index)
    {
        if (bits)
            output[index] = char((std::uint8_t(raw[index / 8]) >> (index % 8)) & 1);
        else
        {
            double value;
            std::memcpy(&value, raw.data() + index * 8, 8);
            float const narrowed = float(value);
            std::memcpy(output + index * 4, &narrowed, 4);
        }
    }
    return {};
}

/// Keeps the stored bits of integer values read or decoded in place.
void keepStoredBits(PixelType type, int bitsStored, int highBit, bool isSigned, char* values, std::size_t elements)
{
    switch (type)
    {
    case PixelType::UByte:
    case PixelType::Byte: keepStoredBits(reinterpret_cast<std::uint8_t*>(values), elements, bitsStored, highBit, isSigned); break;
    case PixelType::UShort:
    case PixelType::Short: keepStoredBits(reinterpret_cast<std::uint16_t*>(values), elements, bitsStored, highBit, isSigned); break;
    case PixelType::UInt:
    case PixelType::Int: keepStoredBits(reinterpret_cast<std::uint32_t*>(values), elements, bitsStored, highBit, isSigned); break;
    case PixelType::Float: break;
    }
}

std::size_t elementCount(Instance const& instance)
{
    return std::size_t(instance.rows) * std::size_t(instance.columns) * std::size_t(instance.frames) * std::size_t(instance.samplesPerPixel);
}

/// Samples per pixel of a colour model; nothing for models we do not know.
std::optional<int> samplesOfPhotometric(std::string const& photometric)
{
    if (photometric == "MONOCHROME1" || photometric == "MONOCHROME2" || photometric == "PALETTE COLOR")
        return 1;
    if (photometric == "RGB" || photometric == "HSV" || photometric.rfind("YBR_", 0) == 0)
        return 3;
    if (photometric == "ARGB" || photometric == "CMYK")
        return 4;
    return std::nullopt;
}

/// The colour tables of a PALETTE COLOR image.
Ombrelix::Utils::Expected<Palette> paletteOf(gdcm::DataSet const& dataSet)
{
    if (dataSet.FindDataElement(Tag::SegmentedRedPalette))
        return Ombrelix::Utils::makeUnexpected(std::string("its colour palette is segmented, which is not supported"));
    bool const signedIndices = unsignedShortValue<0x0028, 0x0103>(dataSet) == 1;
    return Palette::make({shortValues(dataSet, Tag::RedPaletteDescriptor), shortValues(dataSet, Tag::GreenPaletteDescriptor),
                          shortValues(dataSet, Tag::BluePaletteDescriptor)},
                         {rawValue(dataSet, Tag::RedPalette), rawValue(dataSet, Tag::GreenPalette), rawValue(dataSet, Tag::BluePalette)}, signedIndices);
}

/// Decodes the indices of a PALETTE COLOR image and maps them through its tables to RGB.
Ombrelix::Utils::Expected<void> decodePalette(gdcm::Image const& image, gdcm::DataSet const& dataSet, Instance& instance)
{
    auto const palette = paletteOf(dataSet);
    if (!palette)
        return Ombrelix::Utils::makeUnexpected(palette.error());
    gdcm::PixelFormat const& format = image.GetPixelFormat();
    int const indexBytes = format.GetBitsAllocated() / 8;
    if ((format.GetBitsAllocated() != 8 && format.GetBitsAllocated() != 16) || format.GetSamplesPerPixel() != 1)
        return Ombrelix::Utils::makeUnexpected(fmt::format("its palette indices ({} bits allocated) are not supported", format.GetBitsAllocated()));
    instance.columns = int(image.GetDimension(0));
    instance.rows = int(image.GetDimension(1));
    instance.frames = image.GetNumberOfDimensions() > 2 ? int(image.GetDimension(2)) : 1;
    instance.samplesPerPixel = 3;
    instance.pixelType = palette->bytesPerEntry() == 1 ? PixelType::UByte : PixelType::UShort;
    if (instance.rows <= 0 || instance.columns <= 0 || instance.frames <= 0)
        return Ombrelix::Utils::makeUnexpected(std::string("its image size is invalid"));
    if (auto fits = ImageSizeLimit::check(instance.declaredBytes()); !fits)
        return Ombrelix::Utils::makeUnexpected(fits.error());
    std::size_t const pixels = std::size_t(instance.rows) * std::size_t(instance.columns) * std::size_t(instance.frames);
    std::vector<char> indices(image.GetBufferLength());
    if (indices.size() < pixels * std::size_t(indexBytes))
        return Ombrelix::Utils::makeUnexpected(std::string("the pixel data is cut short"));
    if (!image.GetBuffer(indices.data()))
        return Ombrelix::Utils::makeUnexpected(std::string("its pixel data cannot be decoded"));
    instance.pixels.resize(pixels * 3 * std::size_t(palette->bytesPerEntry()));
    palette->apply(indices.data(), indexBytes, format.GetPixelRepresentation() == 1, pixels, instance.pixels.data());
    return {};
}

/// Decodes the pixels of an image read by GDCM into `instance` (sets the image attributes too).
Ombrelix::Utils::Expected<void> decodeImage(gdcm::Image const& image, gdcm::DataSet const& dataSet, Instance& instance)
{
    // Colour models are brought to RGB with interleaved samples; the filter owns its output.
    gdcm::Image const* current = &image;
    gdcm::ImageChangePlanarConfiguration interleave;
    auto const photometric = current->GetPhotometricInterpretation();
    if (photometric == gdcm::PhotometricInterpretation::PALETTE_COLOR)
        return decodePalette(image, dataSet, instance);
    if (current->GetPlanarConfiguration() == 1)
    {
        interleave.SetInput(*current);
        interleave.SetPlanarConfiguration(0);
        if (!interleave.Change())
            return Ombrelix::Utils::makeUnexpected(std::string("its colour planes cannot be interleaved"));
        current = &interleave.GetOutput();
    }

    gdcm::PixelFormat const& format = current->GetPixelFormat();
    bool supported = false;
    instance.pixelType = pixelTypeOf(format, supported);
    if (!supported || format.GetBitsAllocated() == 12)
        return Ombrelix::Utils::makeUnexpected(fmt::format("its pixel format ({} bits allocated) is not supported", format.GetBitsAllocated()));
    instance.columns = int(current->GetDimension(0));
    instance.rows = int(current->GetDimension(1));
    instance.frames = current->GetNumberOfDimensions() > 2 ? int(current->GetDimension(2)) : 1;
    instance.samplesPerPixel = int(format.GetSamplesPerPixel());
    if (instance.rows <= 0 || instance.columns <= 0 || instance.frames <= 0 || (instance.samplesPerPixel != 1 && instance.samplesPerPixel != 3))
        return Ombrelix::Utils::makeUnexpected(std::string("its image size is invalid"));
    // GDCM may find another size than the header declared, which was charged before decoding.
    if (auto fits = ImageSizeLimit::check(instance.declaredBytes()); !fits)
        return Ombrelix::Utils::makeUnexpected(fits.error());

    std::size_t const elements = elementCount(instance);
    std::size_t const length = current->GetBufferLength();
    auto const scalar = format.GetScalarType();
    if (scalar == gdcm::PixelFormat::SINGLEBIT || scalar == gdcm::PixelFormat::FLOAT64)
    {
        std::vector<char> raw(length);
        if (!current->GetBuffer(raw.data()))
            return Ombrelix::Utils::makeUnexpected(std::string("its pixel data cannot be decoded"));
        return convertPixels(raw, format, elements, instance);
    }
    // Our element types match GDCM's here: decoded straight into place.
    std::size_t const bytes = elements * pixelTypeSize(instance.pixelType);
    if (length < bytes)
        return Ombrelix::Utils::makeUnexpected(std::string("the pixel data is cut short"));
    instance.pixels.resize(length);
    if (!current->GetBuffer(instance.pixels.data()))
    {
        instance.pixels.clear();
        return Ombrelix::Utils::makeUnexpected(std::string("its pixel data cannot be decoded"));
    }
    instance.pixels.resize(bytes);
    // GDCM swaps the bytes of big-endian pixel data as 16-bit words (the pixel data's VR, OW): 32-bit values come
    // with their two halves still in stored order.
    if (current->GetTransferSyntax() == gdcm::TransferSyntax::ExplicitVRBigEndian && format.GetBitsAllocated() == 32)
        for (std::size_t offset = 0; offset + 4 <= bytes; offset += 4)
            std::swap_ranges(instance.pixels.data() + offset, instance.pixels.data() + offset + 2, instance.pixels.data() + offset + 2);
    keepStoredBits(instance.pixelType, format.GetBitsStored(), format.GetHighBit(), format.GetPixelRepresentation() == 1, instance.pixels.data(), elements);
    // GDCM hands YBR samples over as they are (4:2:2 ones upsampled).
    bool const ybr = photometric == gdcm::PhotometricInterpretation::YBR_FULL || photometric == gdcm::PhotometricInterpretation::YBR_FULL_422;
    if (ybr && instance.pixelType == PixelType::UByte && instance.samplesPerPixel == 3)
        convertYbrFullToRgb(reinterpret_cast<unsigned char*>(instance.pixels.data()), elements / 3);
    return {};
}

/// Image attributes from the header alone (for scans that do not read the pixels): the image as it will be decoded
/// (a palette's colours, not its indices). Refuses attributes that contradict each other.
Ombrelix::Utils::Expected<void> readHeaderImageAttributes(gdcm::DataSet const& dataSet, Instance& instance)
{
    instance.rows = unsignedShortValue<0x0028, 0x0010>(dataSet);
    instance.columns = unsignedShortValue<0x0028, 0x0011>(dataSet);
    instance.samplesPerPixel = std::max(1, unsignedShortValue<0x0028, 0x0002>(dataSet));
    int const bitsAllocated = unsignedShortValue<0x0028, 0x0100>(dataSet);
    bool const isSigned = unsignedShortValue<0x0028, 0x0103>(dataSet) == 1;
    instance.pixelType = bitsAllocated > 16 ? (isSigned ? PixelType::Int : PixelType::UInt)
                         : bitsAllocated > 8 ? (isSigned ? PixelType::Short : PixelType::UShort)
                                             : (isSigned ? PixelType::Byte : PixelType::UByte);
    instance.frames = instance.rows > 0 && instance.columns > 0 && bitsAllocated > 0 ? std::max(1, intValue(dataSet, Tag::NumberOfFrames, 1)) : 0;
    // GDCM stops on a failed assertion at other samples per pixel than 1, 3 and 4, whatever the colour model, and at a
    // planar configuration other than 0 and 1, when it reads the object as an image (also one without the pixel data
    // we read); it takes the first of several values.
    if (auto const samples = shortValues(dataSet, gdcm::Tag(0x0028, 0x0002));
        !samples.empty() && samples.front() != 1 && samples.front() != 3 && samples.front() != 4)
        return Ombrelix::Utils::makeUnexpected(fmt::format("its {} samples per pixel are none that images have (1, 3 or 4)", samples.front()));
    if (auto const planar = shortValues(dataSet, gdcm::Tag(0x0028, 0x0006)); !planar.empty() && planar.front() > 1)
        return Ombrelix::Utils::makeUnexpected(
            fmt::format("its planar configuration {} is neither 0 (samples side by side) nor 1 (in planes)", planar.front()));
    // GDCM stops on failed assertions at these too: bits allocated that no pixel type has, a pixel representation or
    // photometric interpretation it does not know, an orientation of another number of values than six.
    if (bitsAllocated != 0 && bitsAllocated != 1 && bitsAllocated != 8 && bitsAllocated != 12 && bitsAllocated != 16 && bitsAllocated != 32 &&
        bitsAllocated != 64)
        return Ombrelix::Utils::makeUnexpected(fmt::format("its {} bits allocated are none that pixels have (1, 8, 12, 16, 32 or 64)", bitsAllocated));
    if (auto const representation = shortValues(dataSet, gdcm::Tag(0x0028, 0x0103)); !representation.empty() && representation.front() > 1)
        return Ombrelix::Utils::makeUnexpected(fmt::format("its pixel representation {} is neither 0 (unsigned) nor 1 (signed)", representation.front()));
    if (auto const photometric = trimmed(rawValue(dataSet, Tag::PhotometricInterpretation)); !photometric.empty() && !samplesOfPhotometric(photometric))
        return Ombrelix::Utils::makeUnexpected(fmt::format("its photometric interpretation {} is none that images have", photometric));
    // GDCM takes an object with a recognition code for one of ACR-NEMA, and stops on failed assertions at a code other
    // than that of its editions, compared as written (padding too).
    if (std::string const code = rawValue(dataSet, Tag::RecognitionCode); !code.empty() && code != "ACR-NEMA 1.0" && code != "ACR-NEMA 2.0")
    {
        std::string const shown = trimmed(code);
        if (shown == "ACR-NEMA 1.0" || shown == "ACR-NEMA 2.0")
            return Ombrelix::Utils::makeUnexpected(fmt::format("its recognition code (0008,0010) '{}' is written with padding around it", shown));
        return Ombrelix::Utils::makeUnexpected(fmt::format("its recognition code (0008,0010) '{}' is neither 'ACR-NEMA 1.0' nor 'ACR-NEMA 2.0'", shown));
    }
    if (auto const orientation = numberValues(dataSet, Tag::ImageOrientation); !orientation.empty() && orientation.size() != 6)
        return Ombrelix::Utils::makeUnexpected(fmt::format("its image orientation holds {} numbers, not 6", orientation.size()));
    if (Items const shared(dataSet, Tag::SharedFunctionalGroups); shared.size() > 0)
        if (Items const planes(shared[0], Tag::PlaneOrientationSequence); planes.size() > 0)
            if (auto const orientation = numberValues(planes[0], Tag::ImageOrientation); orientation.size() != 6)
                return Ombrelix::Utils::makeUnexpected(
                    fmt::format("the image orientation of its shared functional groups holds {} numbers, not 6", orientation.size()));
    // Each frame has one item of per-frame functional groups, which places it; with another count, frames would lose
    // their places (or take another frame's).
    if (Items const perFrame(dataSet, Tag::PerFrameFunctionalGroups);
        instance.frames > 0 && dataSet.FindDataElement(Tag::PerFrameFunctionalGroups) && perFrame.size() != std::size_t(instance.frames))
        return Ombrelix::Utils::makeUnexpected(fmt::format("its per-frame functional groups hold {} items, not one for each of its {} frame{}",
                                                           perFrame.size(), instance.frames, instance.frames == 1 ? "" : "s"));
    if (instance.frames == 0 || !dataSet.FindDataElement(Tag::PixelData))
        return {};

    std::string const photometric = trimmed(rawValue(dataSet, Tag::PhotometricInterpretation));
    if (auto const samples = samplesOfPhotometric(photometric); samples && *samples != instance.samplesPerPixel)
        return Ombrelix::Utils::makeUnexpected(fmt::format("its photometric interpretation {} needs {} sample{} per pixel, not {}", photometric, *samples,
                                                           *samples == 1 ? "" : "s", instance.samplesPerPixel));
    int const bitsStored = unsignedShortValue<0x0028, 0x0101>(dataSet);
    int const highBit = unsignedShortValue<0x0028, 0x0102>(dataSet);
    if (bitsStored > bitsAllocated || highBit >= bitsAllocated || highBit + 1 < bitsStored)
        return Ombrelix::Utils::makeUnexpected(
            fmt::format("its bits stored ({}) and high bit ({}) do not fit its {} bits allocated", bitsStored, highBit, bitsAllocated));
    if (photometric == "PALETTE COLOR")
    {
        auto const palette = paletteOf(dataSet);
        if (!palette)
            return Ombrelix::Utils::makeUnexpected(palette.error());
        instance.samplesPerPixel = 3;
        instance.pixelType = palette->bytesPerEntry() == 1 ? PixelType::UByte : PixelType::UShort;
    }
    return {};
}

struct Header
{
    std::shared_ptr<Instance> instance;
    /// Whether the header ended at the pixel data element (so that nothing of the header is missing).
    bool reachedPixelData = false;
    /// The length of the pixel data value when it is stored as we keep pixels.
    std::size_t nativeLength = 0;
};

std::uint32_t littleEndian32(char const* bytes)
{
    std::uint32_t value = 0;
    for (int index = 3; index >= 0; --index)
        value = (value << 8) | std::uint8_t(bytes[index]);
    return value;
}

std::uint16_t littleEndian16(char const* bytes)
{
    return std::uint16_t(std::uint8_t(bytes[0]) | (std::uint8_t(bytes[1]) << 8));
}

std::uint16_t bigEndian16(char const* bytes)
{
    return std::uint16_t((std::uint8_t(bytes[0]) << 8) | std::uint8_t(bytes[1]));
}

std::uint32_t bigEndian32(char const* bytes)
{
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index)
        value = (value << 8) | std::uint8_t(bytes[index]);
    return value;
}

constexpr char const* implicitLittleEndianSyntax = "1.2.840.10008.1.2";
constexpr char const* explicitBigEndianSyntax = "1.2.840.10008.1.2.2";
constexpr char const* deflatedSyntax = "1.2.840.10008.1.2.1.99";
/// Media Storage SOP Class of a DICOMDIR.
constexpr char const* mediaStorageDirectoryUid = "1.2.840.10008.1.3.10";
constexpr char const* directoryNote = "is a DICOMDIR, the index of a DICOM medium, not an image; the files it lists are read on their own";

/// How far the elements of an object are whole.
enum class ElementExtent
{
    Whole,
    /// The data ends inside an element (or inside the file meta information).
    CutShort,
    /// The walk does not understand the encoding; GDCM may still read it.
    NotUnderstood,
    /// An element has a value representation or length its tag cannot have (see `ElementWalker::problem`).
    Damaged,
};

/// The value representations an encoding can name.
bool isValueRepresentation(char const* vr)
{
    static constexpr char const* known[] = {"AE", "AS", "AT", "CS", "DA", "DS", "DT", "FD", "FL", "IS", "LO", "LT", "OB", "OD", "OF", "OL", "OV",
                                            "OW", "PN", "SH", "SL", "SQ", "SS", "ST", "SV", "TM", "UC", "UI", "UL", "UN", "UR", "US", "UT", "UV"};
    return std::any_of(std::begin(known), std::end(known), [vr](char const* candidate) { return std::memcmp(vr, candidate, 2) == 0; });
}

/// Bytes of one value of a binary value representation; 0 for the others.
std::size_t binaryValueSize(gdcm::VR const& vr)
{
    switch (gdcm::VR::VRType(vr))
    {
    case gdcm::VR::US:
    case gdcm::VR::SS:
    case gdcm::VR::OW: return 2;
    case gdcm::VR::UL:
    case gdcm::VR::SL:
    case gdcm::VR::FL:
    case gdcm::VR::AT:
    case gdcm::VR::OF:
    case gdcm::VR::OL: return 4;
    case gdcm::VR::FD:
    case gdcm::VR::OD:
    case gdcm::VR::SV:
    case gdcm::VR::UV:
    case gdcm::VR::OV: return 8;
    default: return 0;
    }
}

bool isBinaryOrSequence(gdcm::VR const& vr)
{
    return binaryValueSize(vr) > 0 || vr == gdcm::VR::OB || vr == gdcm::VR::SQ || vr == gdcm::VR::UN;
}

/// Numbers written as text.
bool isNumberString(gdcm::VR const& vr)
{
    return vr == gdcm::VR::DS || vr == gdcm::VR::IS;
}

/// Walks the elements of an encoding by their tags and lengths, without interpreting values.
class ElementWalker
{
public:
    ElementWalker(char const* data, std::size_t size) : m_data(data), m_size(size) {}

    /// The offset of the top-level pixel data element of a little-endian encoding (as GDCM has just read it
    /// successfully), or nothing when the walk does not get there. GDCM does not tell, and reads past it.
    std::optional<std::size_t> pixelDataElement(bool explicitVr)
    {
        std::size_t position = 0;
        if (m_size >= 132 && std::memcmp(m_data + 128, "DICM", 4) == 0)
        {
            position = 132;
            // The meta information is always explicit VR little endian.
            while (position + 4 <= m_size && littleEndian16(m_data + position) == 0x0002)
                if (!skipElement(position, true, 0))
                    return std::nullopt;
        }
        while (position + 4 <= m_size)
        {
            if (isPixelData(position))
                return position;
            if (!skipElement(position, explicitVr, 0))
                return std::nullopt;
        }
        return std::nullopt;
    }

    /// The value of an element of the file meta information (group 0x0002), without padding; empty when the data has
    /// no meta information or not that element whole.
    std::string metaValue(std::uint16_t element)
    {
        if (m_size < 132 || std::memcmp(m_data + 128, "DICM", 4) != 0)
            return {};
        std::size_t position = 132;
        while (position + 4 <= m_size && littleEndian16(m_data + position) == 0x0002)
        {
            std::size_t const start = position;
            if (!skipElement(position, true, 0))
                return {};
            if (littleEndian16(m_data + start + 2) == element && position - start > 8)
                return trimmedValue(m_data + start + 8, position - start - 8);
        }
        return {};
    }

    /// Where the elements of the file meta information (group 0x0002) lie: [begin, end) of each, in order; empty when
    /// the data has no meta information or not all of it whole.
    std::vector<std::pair<std::size_t, std::size_t>> metaElements()
    {
        std::vector<std::pair<std::size_t, std::size_t>> elements;
        if (m_size < 132 || std::memcmp(m_data + 128, "DICM", 4) != 0)
            return elements;
        std::size_t position = 132;
        while (position + 4 <= m_size && littleEndian16(m_data + position) == 0x0002)
        {
            std::size_t const start = position;
            if (!skipElement(position, true, 0))
                return {};
            elements.emplace_back(start, position);
        }
        return elements;
    }

    /// Whether every element up to the pixel data element's header (or, with `throughPixelData`, up to the end of
    /// the pixel data) lies whole within the data. GDCM stops the whole process on a failed assertion when an
    /// element is cut short, and in the file meta information even when the data ends between two elements. The
    /// data may be the beginning of an object of `objectSize` bytes: the pixel data must fit into that.
    ElementExtent wholeElements(bool throughPixelData, std::size_t objectSize)
    {
        std::size_t position = 0;
        bool const preamble = m_size >= 132 && std::memcmp(m_data + 128, "DICM", 4) == 0;
        if (preamble)
            position = 132;
        std::string syntax;
        if (preamble || (m_size >= 4 && littleEndian16(m_data) == 0x0002))
        {
            while (position + 4 <= m_size && littleEndian16(m_data + position) == 0x0002)
            {
                std::size_t const element = position;
                if (!skipElement(position, true, 0))
                    return failure();
                if (littleEndian16(m_data + element + 2) == 0x0010 && position - element > 8)
                    syntax = trimmedValue(m_data + element + 8, position - element - 8);
            }
            if (position + 4 > m_size)
                return ElementExtent::CutShort;
            // GDCM guesses the encoding then, and stopped on failed assertions where the guess was wrong.
            if (syntax.empty())
            {
                m_problem = "its file meta information names no transfer syntax (0002,0010)";
                return ElementExtent::Damaged;
            }
        }
        if (syntax == deflatedSyntax)
            return ElementExtent::Whole;
        bool explicitVr = syntax != implicitLittleEndianSyntax;
        m_bigEndian = syntax == explicitBigEndianSyntax;
        if (syntax.empty() && position + 6 <= m_size)
        {
            // No meta information: the encoding is guessed as GDCM does, from the first element. Its group tells the
            // byte order when it is below 0100 one way only; GDCM guessed otherwise than we would at group 0000, took
            // the lengths the other way round, and allocated gigabytes for an object of a few hundred bytes.
            explicitVr = std::isupper(static_cast<unsigned char>(m_data[position + 4])) && std::isupper(static_cast<unsigned char>(m_data[position + 5]));
            bool const little = littleEndian16(m_data + position) <= 0x00ff;
            if (little == (bigEndian16(m_data + position) <= 0x00ff))
            {
                auto const byte = [&](std::size_t offset) { return std::uint8_t(m_data[position + offset]); };
                m_problem = fmt::format("it has no file meta information, and the tag it begins with ({:02X} {:02X} {:02X} {:02X}) does not tell its byte order",
                                        byte(0), byte(1), byte(2), byte(3));
                return ElementExtent::Damaged;
            }
            m_bigEndian = !little;
        }
        while (position < m_size)
        {
            if (position + 4 > m_size)
                return ElementExtent::CutShort;
            bool const pixelData = isPixelData(position);
            // GDCM reads the pixel data element's header even when it stops there.
            if (pixelData && !throughPixelData && position + 8 <= m_size && !checkValueRepresentation(position, explicitVr, 0))
                return ElementExtent::Damaged;
            if (pixelData && !throughPixelData)
            {
                if (pixelDataFits(position, explicitVr, objectSize))
                {
                    m_stoppedAtPixelData = true;
                    return ElementExtent::Whole;
                }
                return m_problem.empty() ? ElementExtent::CutShort : ElementExtent::Damaged;
            }
            std::size_t const start = position;
            if (!skipElement(position, explicitVr, 0))
                return failure();
            noteWantedValue(start, position, explicitVr);
            // What may follow the pixel data (padding, odd bytes) is not read (see `checkWholeObject`).
            if (pixelData)
            {
                m_pixelDataEnd = position;
                return ElementExtent::Whole;
            }
        }
        return ElementExtent::Whole;
    }

    /// Why the walk found the encoding damaged (`ElementExtent::Damaged`).
    std::string const& problem() const { return m_problem; }

    /// Where the top-level pixel data element ends, once `wholeElements(true, …)` has passed it.
    std::optional<std::size_t> pixelDataEnd() const { return m_pixelDataEnd; }

    /// How much of the data GDCM may read for the header, once `wholeElements(false, …)` found it whole.
    std::size_t readableEnd() const { return m_readableEnd.value_or(m_size); }

    /// Whether `wholeElements(false, …)` ended at the top-level pixel data element, its header whole in the data.
    bool stoppedAtPixelData() const { return m_stoppedAtPixelData; }

    /// The value of a top-level element, without padding, when the data holds it whole (also when the data ends
    /// later, inside another element); empty otherwise.
    std::string topLevelValue(std::uint16_t group, std::uint16_t element)
    {
        m_wantedTag = std::pair{group, element};
        m_wantedValue.clear();
        wholeElements(true, m_size);
        return m_wantedValue;
    }

private:
    void noteWantedValue(std::size_t start, std::size_t end, bool explicitVr)
    {
        if (!m_wantedTag || value16(m_data + start) != m_wantedTag->first || value16(m_data + start + 2) != m_wantedTag->second)
            return;
        std::size_t const headerLength = explicitVr && hasLongLength(m_data + start + 4) ? 12 : 8;
        if (end - start >= headerLength)
            m_wantedValue = trimmedValue(m_data + start + headerLength, end - start - headerLength);
    }

    std::uint16_t value16(char const* bytes) const { return m_bigEndian ? bigEndian16(bytes) : littleEndian16(bytes); }
    std::uint32_t value32(char const* bytes) const { return m_bigEndian ? bigEndian32(bytes) : littleEndian32(bytes); }

    bool isPixelData(std::size_t position) const { return value16(m_data + position) == 0x7fe0 && value16(m_data + position + 2) == 0x0010; }

    ElementExtent failure() const
    {
        return !m_problem.empty() ? ElementExtent::Damaged : m_ranOut ? ElementExtent::CutShort : ElementExtent::NotUnderstood;
    }

    /// Whether the header of the pixel data element at `position` is whole and its value ends within the object: a
    /// defined length, or each fragment's as far as the data holds them. GDCM may read the value even when asked to
    /// stop at the element, and would allocate (and clear) whatever length a header claims. It stopped on failed
    /// assertions where the data ends inside an item header, or before the offset table's is whole: a whole object's
    /// fragments end with their delimiter, and of the beginning of an object GDCM reads no further than the start of
    /// the item header the data ends in (`readableEnd`).
    bool pixelDataFits(std::size_t position, bool explicitVr, std::size_t objectSize)
    {
        std::size_t const headerLength = explicitVr ? 12 : 8;
        if (position + headerLength > m_size)
            return false;
        std::uint32_t const length = value32(m_data + position + headerLength - 4);
        if (length != 0xffffffffu)
            return length <= objectSize - (position + headerLength);
        std::size_t const pixelData = position;
        for (position += headerLength; position + 8 <= m_size;)
        {
            std::uint16_t const group = value16(m_data + position);
            std::uint16_t const element = value16(m_data + position + 2);
            if (group == 0xfffe && element == 0xe0dd)
                return delimiterIsEmpty(pixelData, position);
            // GDCM stops on a failed assertion at anything else, even when asked to stop at the element.
            if (group != 0xfffe || element != 0xe000)
                return damaged(fmt::format("its element (7FE0,0010) holds the element ({:04X},{:04X}) where an item must be", group, element));
            std::uint32_t const fragment = value32(m_data + position + 4);
            position += 8;
            if (fragment > objectSize - position)
                return false;
            position += fragment;
        }
        if (m_size == objectSize || position == pixelData + headerLength)
            return false;
        m_readableEnd = std::min(position, m_size);
        return true;
    }

    static std::string trimmedValue(char const* value, std::size_t length)
    {
        std::string text(value, length);
        text.erase(text.find_last_not_of(std::string(" \0", 2)) + 1);
        return text;
    }

    bool ranOut()
    {
        m_ranOut = true;
        return false;
    }

    bool damaged(std::string problem)
    {
        m_problem = std::move(problem);
        return false;
    }

    /// Whether the element at `start`, whose value is `length` bytes long, has a value representation and length its
    /// tag allows. GDCM stops the process on a failed assertion when the file meta information or an attribute it
    /// reads has another VR than the dictionary's, and a VR of the wrong kind makes it take the following bytes for a
    /// length; such elements are refused here by their tag. GDCM reads the numbers of a DS or IS attribute as such, and
    /// stops on a failed assertion at another VR there too. Among other texts (a name written as LO) nothing is at
    /// stake, and private and unknown elements have no VR to compare with.
    bool checkValueRepresentation(std::size_t start, bool explicitVr, std::uint32_t length)
    {
        std::uint16_t const group = value16(m_data + start);
        std::uint16_t const element = value16(m_data + start + 2);
        char const* vrText = m_data + start + 4;
        // Named only for a refusal: every element of every scanned file passes here.
        auto const tagText = [group, element] { return fmt::format("({:04X},{:04X})", group, element); };
        if (explicitVr && !isValueRepresentation(vrText))
            return damaged(fmt::format("its element {} has no valid value representation", tagText()));
        gdcm::VR const found = explicitVr ? gdcm::VR(gdcm::VR::GetVRType(std::string(vrText, 2).c_str())) : gdcm::VR(gdcm::VR::INVALID);
        gdcm::Dict const& dictionary = gdcm::Global::GetInstance().GetDicts().GetPublicDict();
        gdcm::Tag const tag(group, element);
        if (group % 2 == 1 || (element != 0 && !dictionary.GetKeywordFromTag(tag)))
            return true;
        gdcm::DictEntry const& entry = dictionary.GetDictEntry(tag);
        gdcm::VR const expected = element == 0 ? gdcm::VR(gdcm::VR::UL) : entry.GetVR();
        if (expected == gdcm::VR::INVALID || expected == gdcm::VR::UN)
            return true;
        bool const strict = group == 0x0002 || element == 0;
        if (explicitVr && found != gdcm::VR::UN && !expected.Compatible(found) &&
            (strict || isBinaryOrSequence(expected) || isBinaryOrSequence(found) || isNumberString(expected)))
            return damaged(fmt::format("its element {} has the value representation {}, not {}", tagText(), std::string(vrText, 2), expected.GetVRString(expected)));
        gdcm::VR const actual = explicitVr && found != gdcm::VR::UN ? found : expected;
        std::size_t const valueSize = actual.IsDual() ? 0 : binaryValueSize(actual);
        // Values of the O* representations are one block of any number of words.
        bool const block = gdcm::VR::VRType(actual) & (gdcm::VR::OB | gdcm::VR::OD | gdcm::VR::OF | gdcm::VR::OL | gdcm::VR::OV | gdcm::VR::OW);
        bool const single = element == 0 || (entry.GetVM() == gdcm::VM::VM1 && !block);
        if (valueSize > 0 && length != 0xffffffffu && (length % valueSize != 0 || (single && length > valueSize)))
            return damaged(fmt::format("its element {} holds {} bytes, not {}", tagText(), length, single ? "one value" : "whole values"));
        return true;
    }

    /// Whether the element at `start` may have an undefined length: sequences and UN values (sequences of unknown VR)
    /// other than the pixel data, and OB or OW pixel data (its fragments). GDCM stops on a failed assertion at an
    /// undefined length in the file meta information or of any other VR.
    bool checkUndefinedLength(std::size_t start, bool explicitVr)
    {
        std::uint16_t const group = value16(m_data + start);
        auto const tagText = [&] { return fmt::format("({:04X},{:04X})", group, value16(m_data + start + 2)); };
        if (group == 0x0002)
            return damaged(fmt::format("its element {} has an undefined length, which the file meta information cannot have", tagText()));
        if (!explicitVr)
            return true;
        std::string const vr(m_data + start + 4, 2);
        bool const pixelData = isPixelData(start);
        if (pixelData ? vr == "OB" || vr == "OW" : vr == "SQ" || vr == "UN")
            return true;
        return damaged(fmt::format("its element {} has an undefined length, which its value representation {} cannot have{}", tagText(), vr,
                                   vr == "OB" || vr == "OW" ? " outside the pixel data" : ""));
    }

    static bool hasLongLength(char const* vr)
    {
        static constexpr char const* longVrs[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
        return std::any_of(std::begin(longVrs), std::end(longVrs), [vr](char const* candidate) { return std::memcmp(vr, candidate, 2) == 0; });
    }

    /// Moves `position` past the element there; false when the encoding does not hold together or runs out.
    bool skipElement(std::size_t& position, bool explicitVr, int depth)
    {
        if (depth > 32)
            return false;
        if (position + 8 > m_size)
            return ranOut();
        std::size_t const start = position;
        std::uint16_t const group = value16(m_data + position);
        if (group == 0xfffe)
            return damaged(fmt::format("its element (FFFE,{:04X}) is an item tag outside any sequence", value16(m_data + start + 2)));
        std::uint32_t length = 0;
        if (!explicitVr)
        {
            length = value32(m_data + position + 4);
            position += 8;
        }
        else if (hasLongLength(m_data + position + 4))
        {
            if (position + 12 > m_size)
                return ranOut();
            // GDCM stops on a failed assertion at reserved bytes that are not zero.
            if (m_data[position + 6] != 0 || m_data[position + 7] != 0)
                return damaged(fmt::format("its element ({:04X},{:04X}) has reserved bytes that are not zero after its value representation", group,
                                           value16(m_data + position + 2)));
            length = value32(m_data + position + 8);
            position += 12;
        }
        else
        {
            length = value16(m_data + position + 6);
            position += 8;
        }
        if (!checkValueRepresentation(start, explicitVr, length))
            return false;
        if (length == 0xffffffffu && !checkUndefinedLength(start, explicitVr))
            return false;
        if (length != 0xffffffffu)
        {
            if (length > m_size - position)
                return ranOut();
            if (!holdsItems(start, explicitVr, position, length))
            {
                position += length;
                return true;
            }
            return walkWithin(position, length, [&] { return skipItem(position, explicitVr, depth + 1, start); });
        }
        // Undefined length: items (or fragments) up to the sequence delimiter.
        return skipItems(position, explicitVr, depth + 1, start);
    }

    /// Whether the value of defined length at `value` of the element at `start` is a sequence's items (implicit VR:
    /// it begins with an item tag).
    bool holdsItems(std::size_t start, bool explicitVr, std::size_t value, std::size_t length) const
    {
        if (explicitVr)
            return std::memcmp(m_data + start + 4, "SQ", 2) == 0;
        return !isPixelData(start) && length >= 8 && value16(m_data + value) == 0xfffe && value16(m_data + value + 2) == 0xe000;
    }

    /// Walks the parts of a value of defined length that GDCM parses too (the items of a sequence, the elements of an
    /// item) with `step` up to its end: none may reach past the data, or GDCM allocates what it claims (gigabytes for a
    /// file of a few hundred bytes). The value ends where its length says, as GDCM reads it, whatever its parts claim.
    template <class Step>
    bool walkWithin(std::size_t& position, std::size_t length, Step const& step)
    {
        std::size_t const end = position + length;
        while (position < end)
            if (!step())
                return false;
        position = end;
        return true;
    }

    /// Whether the delimiter at `delimiter`, which ends the items of the element at `owner`, has the length 0 it must
    /// have: GDCM stops on a failed assertion at another.
    bool delimiterIsEmpty(std::size_t owner, std::size_t delimiter)
    {
        std::uint32_t const length = value32(m_data + delimiter + 4);
        if (length == 0)
            return true;
        return damaged(fmt::format("its element ({:04X},{:04X}) ends with a delimiter of length {}, not 0", value16(m_data + owner), value16(m_data + owner + 2),
                                   length));
    }

    /// `owner`: where the element holding the items starts.
    bool skipItems(std::size_t& position, bool explicitVr, int depth, std::size_t owner)
    {
        while (position + 8 <= m_size)
        {
            if (value16(m_data + position) == 0xfffe && value16(m_data + position + 2) == 0xe0dd)
            {
                position += 8;
                return delimiterIsEmpty(owner, position - 8);
            }
            if (!skipItem(position, explicitVr, depth, owner))
                return false;
        }
        return ranOut();
    }

    /// Moves `position` past the item there, one of the element at `owner`. The elements of a sequence's items are
    /// walked (GDCM parses them); fragments of pixel data and the items of other values are passed over whole.
    bool skipItem(std::size_t& position, bool explicitVr, int depth, std::size_t owner)
    {
        if (position + 8 > m_size)
            return ranOut();
        std::uint16_t const group = value16(m_data + position);
        std::uint16_t const element = value16(m_data + position + 2);
        std::uint32_t const length = value32(m_data + position + 4);
        // GDCM reads on from such an element as it can, and took lengths of gigabytes from what followed.
        if (group != 0xfffe || element != 0xe000)
            return damaged(fmt::format("its element ({:04X},{:04X}) holds the element ({:04X},{:04X}) where an item must be",
                                       value16(m_data + owner), value16(m_data + owner + 2), group, element));
        position += 8;
        if (length != 0xffffffffu)
        {
            if (length > m_size - position)
                return ranOut();
            bool const elements = !isPixelData(owner) && (!explicitVr || std::memcmp(m_data + owner + 4, "SQ", 2) == 0);
            if (!elements)
            {
                position += length;
                return true;
            }
            return walkWithin(position, length, [&] { return skipElement(position, explicitVr, depth + 1); });
        }
        // An item of undefined length: its elements up to the item delimiter.
        while (true)
        {
            if (position + 8 > m_size)
                return ranOut();
            if (value16(m_data + position) == 0xfffe && value16(m_data + position + 2) == 0xe00d)
            {
                position += 8;
                return true;
            }
            if (!skipElement(position, explicitVr, depth + 1))
                return false;
        }
    }

    char const* m_data;
    std::size_t m_size;
    bool m_bigEndian = false;
    bool m_ranOut = false;
    std::string m_problem;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> m_wantedTag;
    std::string m_wantedValue;
    std::optional<std::size_t> m_pixelDataEnd;
    std::optional<std::size_t> m_readableEnd;
    bool m_stoppedAtPixelData = false;
};

/// What GDCM may read of a header found whole: how many of its bytes, and whether it ends at the top-level pixel data
/// element.
struct ReadableHeader
{
    std::size_t end = 0;
    bool pixelDataFollows = false;
};

/// Refuses an object that the walk of `walker` found to end inside an element or damaged.
Ombrelix::Utils::Expected<void> checkWalked(ElementWalker const& walker, ElementExtent extent, std::string const& location)
{
    if (extent == ElementExtent::CutShort)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' is cut short", location));
    if (extent == ElementExtent::Damaged)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", location, walker.problem()));
    return {};
}

/// Refuses objects that end inside an element before GDCM reads their header (see `ElementWalker::wholeElements`);
/// tells how much of the data GDCM may read and whether the header reaches the top-level pixel data element.
Ombrelix::Utils::Expected<ReadableHeader> checkWholeElements(char const* data, std::size_t size, std::size_t objectSize, std::string const& location)
{
    ElementWalker walker(data, size);
    if (auto checked = checkWalked(walker, walker.wholeElements(false, objectSize), location); !checked)
        return Ombrelix::Utils::makeUnexpected(checked.error());
    return ReadableHeader{walker.readableEnd(), walker.stoppedAtPixelData()};
}

/// Refuses a whole object as `checkWholeElements` does, through its pixel data, and leaves out what follows its
/// top-level pixel data element: GDCM reads that too (padding, odd bytes), takes bytes there that are no element for
/// one, with any four of them for a length, and allocates that.
Ombrelix::Utils::Expected<void> checkWholeObject(std::vector<char>& bytes, std::string const& location)
{
    ElementWalker walker(bytes.data(), bytes.size());
    if (auto checked = checkWalked(walker, walker.wholeElements(true, bytes.size()), location); !checked)
        return checked;
    bytes.resize(walker.pixelDataEnd().value_or(bytes.size()));
    return {};
}

/// Inflates the raw deflate stream `input` into `target`, which has room for `capacity` bytes, or only counts what
/// it inflates to when `target` is null; returns that count. Fails as soon as the stream inflates past `capacity`.
Ombrelix::Utils::Expected<std::size_t> inflateRaw(char const* input, std::size_t inputSize, char* target, std::size_t capacity,
                                                  std::string const& location)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: its deflated data cannot be inflated", location));
    auto const end = Ombrelix::Utils::ScopeGuard([&stream] { inflateEnd(&stream); });
    auto const tooLarge = [&] {
        return Ombrelix::Utils::makeUnexpected(
            fmt::format("'{}' cannot be read: its deflated data inflates to more than {} MiB", location, capacity >> 20));
    };
    std::vector<char> scratch(target ? 0 : std::size_t(1) << 20);
    constexpr std::size_t piece = std::numeric_limits<uInt>::max();
    std::size_t fed = 0;
    std::size_t produced = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END)
    {
        if (produced > capacity)
            return tooLarge();
        if (stream.avail_in == 0 && fed < inputSize)
        {
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input + fed));
            stream.avail_in = uInt(std::min(inputSize - fed, piece));
            fed += stream.avail_in;
        }
        // One byte of room beyond `capacity` tells a stream that ends there from one that goes on.
        std::size_t const room = target ? capacity + 1 - produced : scratch.size();
        stream.next_out = reinterpret_cast<Bytef*>(target ? target + produced : scratch.data());
        stream.avail_out = uInt(std::min(room, piece));
        uInt const offered = stream.avail_out;
        status = inflate(&stream, Z_NO_FLUSH);
        produced += offered - stream.avail_out;
        if (status == Z_BUF_ERROR && stream.avail_in == 0 && fed == inputSize)
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' is cut short", location));
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: its deflated data is damaged", location));
    }
    if (produced > capacity)
        return tooLarge();
    return produced;
}

/// A deflated object (Deflated Explicit VR Little Endian) as the same object in Explicit VR Little Endian: the data
/// set after the file meta information is inflated (a raw deflate stream) and the meta information names the new
/// encoding, so that everything after reads it as any other object. A small file can inflate to anything: the
/// inflated object may take no more than one image may. The stream is inflated twice, first only to count its size,
/// so that the object is allocated once at that size, and a stream that inflates past the limit is refused without
/// holding any of it.
Ombrelix::Utils::Expected<std::vector<char>> inflatedObject(std::vector<char> const& bytes, std::string const& location)
{
    auto const elements = ElementWalker(bytes.data(), bytes.size()).metaElements();
    if (elements.empty())
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' is cut short", location));
    // The preamble, "DICM" and the meta elements; the group length is set once the elements are in.
    std::vector<char> object(bytes.begin(), bytes.begin() + 132);
    std::optional<std::size_t> groupLength;
    for (auto const& [begin, end] : elements)
    {
        std::uint16_t const element = littleEndian16(bytes.data() + begin + 2);
        if (element == 0x0000 && end - begin == 12)
            groupLength = object.size() + 8;
        if (element != 0x0010)
        {
            object.insert(object.end(), bytes.begin() + long(begin), bytes.begin() + long(end));
            continue;
        }
        static constexpr char syntax[] = "\x02\x00\x10\x00UI\x14\x00" "1.2.840.10008.1.2.1";
        object.insert(object.end(), syntax, syntax + sizeof(syntax));    // with the terminating 0 as padding
    }
    if (groupLength)
    {
        std::uint32_t const length = std::uint32_t(object.size() - (*groupLength + 4));
        for (int index = 0; index < 4; ++index)
            object[*groupLength + std::size_t(index)] = char((length >> (8 * index)) & 0xff);
    }

    std::uint64_t const limit = ImageSizeLimit::maximumBytes();
    std::size_t const dataSet = elements.back().second;
    auto const size = inflateRaw(bytes.data() + dataSet, bytes.size() - dataSet, nullptr, std::size_t(limit), location);
    if (!size)
        return Ombrelix::Utils::makeUnexpected(size.error());
    std::size_t const metaSize = object.size();
    object.resize(metaSize + *size + 1);
    auto const inflated = inflateRaw(bytes.data() + dataSet, bytes.size() - dataSet, object.data() + metaSize, *size, location);
    if (!inflated)
        return Ombrelix::Utils::makeUnexpected(inflated.error());
    object.resize(metaSize + *inflated);
    return object;
}

bool isDeflated(char const* data, std::size_t size)
{
    return ElementWalker(data, size).metaValue(0x0010) == deflatedSyntax;
}

/// Whether the pixel data is stored as we keep pixels: little endian, 8, 16 or 32 bits, grey values or interleaved
/// RGB. Everything else (compressed, planar, palette, YBR, single bits) goes through GDCM's decoding.
void findNativePixels(gdcm::ImageReader const& reader, char const* data, std::size_t size, Header& header)
{
    gdcm::DataSet const& dataSet = reader.GetFile().GetDataSet();
    gdcm::TransferSyntax const syntax = reader.GetFile().GetHeader().GetDataSetTransferSyntax();
    if (syntax.GetSwapCode() != gdcm::SwapCode::LittleEndian || syntax == gdcm::TransferSyntax::DeflatedExplicitVRLittleEndian)
    {
        header.reachedPixelData = dataSet.FindDataElement(Tag::PixelData);
        return;
    }
    bool const explicitVr = syntax.IsExplicit();
    std::optional<std::size_t> const position = ElementWalker(data, size).pixelDataElement(explicitVr);
    header.reachedPixelData = position.has_value();
    if (syntax.IsEncapsulated())
        return;
    std::string const photometric = trimmed(rawValue(dataSet, Tag::PhotometricInterpretation));
    int const samples = std::max(1, unsignedShortValue<0x0028, 0x0002>(dataSet));
    int const bitsAllocated = unsignedShortValue<0x0028, 0x0100>(dataSet);
    bool const grey = (photometric == "MONOCHROME1" || photometric == "MONOCHROME2") && samples == 1;
    bool const rgb = photometric == "RGB" && samples == 3 && unsignedShortValue<0x0028, 0x0006>(dataSet) == 0;
    std::size_t const elementHeader = explicitVr ? 12 : 8;
    if (!position || !(grey || rgb) || (bitsAllocated != 8 && bitsAllocated != 16 && bitsAllocated != 32) || *position + elementHeader > size)
        return;
    std::uint32_t const length = littleEndian32(data + *position + elementHeader - 4);
    if (length == 0xffffffffu)
        return;
    NativePixels pixels;
    pixels.offset = *position + elementHeader;
    pixels.bitsStored = unsignedShortValue<0x0028, 0x0101>(dataSet);
    pixels.highBit = unsignedShortValue<0x0028, 0x0102>(dataSet);
    pixels.isSigned = unsignedShortValue<0x0028, 0x0103>(dataSet) == 1;
    header.instance->nativePixels = pixels;
    header.nativeLength = length;
}

/// GDCM reports problems on standard error; ours are reported with the file names instead.
void silenceGdcm()
{
    static std::once_flag once;
    std::call_once(once, [] {
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
    });
}

/// GDCM's part of `parseHeader`. `pixelDataFollows`: the header ends at the top-level pixel data element.
Ombrelix::Utils::Expected<Header> readHeaderWithGdcm(char* data, std::size_t size, std::string const& location, bool pixelDataFollows)
{
    silenceGdcm();
    MemoryStreamBuffer buffer(data, size);
    std::istream stream(&buffer);
    gdcm::ImageReader reader;
    reader.SetStream(stream);
    Header header;
    header.instance = std::make_shared<Instance>();
    header.instance->location = location;
    try
    {
        // Asked to stop at the pixel data, GDCM still reads its value: it allocates and zero-fills the whole of it,
        // most of which lies beyond the header's bytes. Skipped, the element is entered without its value, so
        // that the header tells that the object has pixel data.
        std::set<gdcm::Tag> const skipped = pixelDataFollows ? std::set<gdcm::Tag>{Tag::PixelData} : std::set<gdcm::Tag>{};
        if (!reader.ReadUpToTag(Tag::PixelData, skipped))
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' is not a readable DICOM file", location));
        if (pixelDataFollows)
            reader.GetFile().GetDataSet().Insert(gdcm::DataElement(Tag::PixelData));
        gdcm::DataSet const& dataSet = reader.GetFile().GetDataSet();
        if (auto attributes = readHeaderImageAttributes(dataSet, *header.instance); !attributes)
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", location, attributes.error()));
        readAttributes(dataSet, *header.instance);
        if (!header.instance->hasPlaneOrientation())
            return Ombrelix::Utils::makeUnexpected(
                fmt::format("'{}' cannot be read: its image orientation spans no plane (its row and column directions are zero or parallel)", location));
        findNativePixels(reader, data, size, header);
    }
    catch (std::exception const& e)
    {
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", location, e.what()));
    }
    if (header.instance->sopInstanceUid.empty())
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' has no SOP Instance UID", location));
    return header;
}

/// Reads everything before the pixel data from the first `size` bytes of an object of `objectSize` bytes.
Ombrelix::Utils::Expected<Header> parseHeader(char* data, std::size_t size, std::size_t objectSize, std::string const& location)
{
    // A DICOMDIR is passed over by its meta information alone: nothing else of it is read.
    if (ElementWalker(data, size).metaValue(0x0002) == mediaStorageDirectoryUid)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' {}", location, directoryNote));
    auto const readable = checkWholeElements(data, size, objectSize, location);
    if (!readable)
        return Ombrelix::Utils::makeUnexpected(readable.error());
    return readHeaderWithGdcm(data, readable->end, location, readable->pixelDataFollows);
}

std::string pixelDataMismatch(std::uint64_t held, std::uint64_t needed, int frames)
{
    return fmt::format("its pixel data holds {} bytes, not the {} of its {} frame{}", held, needed, frames, frames == 1 ? "" : "s");
}

/// Refuses pixel data that does not hold exactly the frames the header declares, before GDCM decodes it: decoders
/// fill what a frame lacks with whatever they find.
Ombrelix::Utils::Expected<void> checkPixelDataExtent(gdcm::File const& file)
{
    gdcm::DataSet const& dataSet = file.GetDataSet();
    if (!dataSet.FindDataElement(Tag::PixelData))
        return {};
    DeclaredImage image;
    image.columns = unsignedShortValue<0x0028, 0x0011>(dataSet);
    image.rows = unsignedShortValue<0x0028, 0x0010>(dataSet);
    image.samples = std::max(1, unsignedShortValue<0x0028, 0x0002>(dataSet));
    image.bitsAllocated = unsignedShortValue<0x0028, 0x0100>(dataSet);
    image.frames = std::max(1, intValue(dataSet, Tag::NumberOfFrames, 1));
    gdcm::DataElement const& pixels = dataSet.GetDataElement(Tag::PixelData);
    if (gdcm::SequenceOfFragments const* fragments = pixels.GetSequenceOfFragments())
    {
        std::vector<Fragment> list;
        for (std::size_t index = 0; index < fragments->GetNumberOfFragments(); ++index)
        {
            gdcm::ByteValue const* value = fragments->GetFragment(index).GetByteValue();
            list.push_back({value ? value->GetPointer() : nullptr, value ? std::size_t(value->GetLength()) : 0});
        }
        return checkCodedFrames(list, file.GetHeader().GetDataSetTransferSyntax().GetString(), image);
    }
    // Uncompressed: every frame whole; 4:2:2 subsampling keeps two of every three samples.
    std::uint64_t bits = std::uint64_t(image.columns) * std::uint64_t(image.rows) * std::uint64_t(image.samples) * std::uint64_t(image.bitsAllocated) *
                         std::uint64_t(image.frames);
    std::string const photometric = trimmed(rawValue(dataSet, Tag::PhotometricInterpretation));
    if (photometric == "YBR_FULL_422" || photometric == "YBR_PARTIAL_422")
        bits = bits / 3 * 2;
    gdcm::ByteValue const* value = pixels.GetByteValue();
    std::uint64_t const held = value ? std::uint64_t(value->GetLength()) : 0;
    std::uint64_t const needed = (bits + 7) / 8;
    if (held < needed || held > needed + 1)
        return Ombrelix::Utils::makeUnexpected(pixelDataMismatch(held, needed, image.frames));
    return {};
}

/// GDCM's image reader with the pixel data checked (`checkPixelDataExtent`) once the data set is read and before GDCM
/// takes it for an image: GDCM decodes RLE frames there already (to tell whether they are lossy), and reads an object
/// without pixel data as an image all the same (it stopped on failed assertions at its palette tables).
class CheckedImageReader : public gdcm::ImageReader
{
public:
    /// False also when the pixel data was refused (see `refusal`).
    bool Read() override
    {
        bool const read = gdcm::ImageReader::Read();
        if (read && !m_checked)
            check();
        return read && m_refusal.empty();
    }

    /// Why the pixel data was refused; empty when it was not.
    std::string const& refusal() const { return m_refusal; }

protected:
    /// GDCM places the image by elements that we read ourselves, and stops on failed assertions where they are not as
    /// it expects: it takes the distance between the frames of a dose grid from its frame offsets (a grid of one frame
    /// may leave out its number of frames or give one offset, as the standard allows), and that of an enhanced object
    /// or a segmentation from its functional groups (which may give no orientation, or a frame another orientation
    /// than the object's). Frames are placed by these elements as we read them, not by GDCM: it reads the pixels
    /// without them.
    bool ReadImage(gdcm::MediaStorage const& storage) override
    {
        if (!check())
            return false;
        gdcm::DataSet& dataSet = GetFile().GetDataSet();
        std::vector<gdcm::DataElement> placement;
        for (gdcm::Tag const& tag : {Tag::GridFrameOffsetVector, Tag::SharedFunctionalGroups, Tag::PerFrameFunctionalGroups})
            if (dataSet.FindDataElement(tag))
            {
                placement.push_back(dataSet.GetDataElement(tag));
                dataSet.Remove(tag);
            }
        auto const restore = Ombrelix::Utils::ScopeGuard([&] {
            for (gdcm::DataElement const& element : placement)
                dataSet.Insert(element);
        });
        return gdcm::ImageReader::ReadImage(storage);
    }
    bool ReadACRNEMAImage() override { return check() && gdcm::ImageReader::ReadACRNEMAImage(); }

private:
    bool check()
    {
        m_checked = true;
        gdcm::DataSet const& dataSet = GetFile().GetDataSet();
        if (!dataSet.FindDataElement(Tag::PixelData) && !dataSet.FindDataElement(Tag::FloatPixelData) &&
            !dataSet.FindDataElement(Tag::DoubleFloatPixelData))
            m_refusal = "it has no pixel data";
        else if (auto extent = checkPixelDataExtent(GetFile()); !extent)
            m_refusal = extent.error();
        return m_refusal.empty();
    }

    bool m_checked = false;
    std::string m_refusal;
};

/// GDCM's part of `parseDecoding`.
Ombrelix::Utils::Expected<std::shared_ptr<Instance>> decodeWithGdcm(std::vector<char>& bytes, std::string const& location)
{
    silenceGdcm();
    MemoryStreamBuffer buffer(bytes.data(), bytes.size());
    std::istream stream(&buffer);
    CheckedImageReader reader;
    reader.SetStream(stream);
    auto instance = std::make_shared<Instance>();
    instance->location = location;
    try
    {
        bool const isImage = reader.Read();
        gdcm::DataSet const& dataSet = reader.GetFile().GetDataSet();
        if (!dataSet.FindDataElement(Tag::SopInstanceUid))
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' is not a readable DICOM file", location));
        if (buffer.wasCutShort())
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' is cut short", location));
        if (!reader.refusal().empty())
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", location, reader.refusal()));
        if (!isImage)
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' holds pixel data that cannot be read", location));
        if (auto decoded = decodeImage(reader.GetImage(), dataSet, *instance); !decoded)
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", location, decoded.error()));
        readAttributes(dataSet, *instance);
    }
    catch (std::bad_alloc const&)
    {
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: not enough memory", location));
    }
    catch (std::exception const& e)
    {
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", location, e.what()));
    }
    return instance;
}

/// Whether a decoded object holds the image its header declared (the frames it is read into are made for that).
Ombrelix::Utils::Expected<void> checkSameImage(Instance const& header, Instance const& decoded)
{
    if (decoded.rows == header.rows && decoded.columns == header.columns && decoded.frames == header.frames &&
        decoded.samplesPerPixel == header.samplesPerPixel && pixelTypeSize(decoded.pixelType) == pixelTypeSize(header.pixelType))
        return {};
    return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: it decodes to {} frame{} of {} x {} pixels of {} sample{}, not the {} of {} x {} of {} of its header",
                                                       header.location, decoded.frames, decoded.frames == 1 ? "" : "s", decoded.columns, decoded.rows,
                                                       decoded.samplesPerPixel, decoded.samplesPerPixel == 1 ? "" : "s", header.frames, header.columns,
                                                       header.rows, header.samplesPerPixel));
}

/// Reads the whole object with GDCM, which decodes any pixel data it knows, into the image `header` declares.
Ombrelix::Utils::Expected<std::shared_ptr<Instance>> parseDecoding(std::vector<char>& bytes, Instance const& header)
{
    std::string const& location = header.location;
    if (auto whole = checkWholeObject(bytes, location); !whole)
        return Ombrelix::Utils::makeUnexpected(whole.error());
    auto decoded = decodeWithGdcm(bytes, location);
    if (!decoded)
        return decoded;
    if (auto same = checkSameImage(header, **decoded); !same)
        return Ombrelix::Utils::makeUnexpected(same.error());
    return decoded;
}

/// Reads up to `count` bytes at `offset` of a file; returns how many it read.
std::size_t readAt(int file, char* target, std::size_t offset, std::size_t count)
{
    std::size_t filled = 0;
    while (filled < count)
    {
        ssize_t const read = ::pread(file, target + filled, count - filled, off_t(offset + filled));
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        filled += std::size_t(read);
    }
    return filled;
}

/// Refuses objects whose uncompressed pixel data does not fit the image they describe.
Ombrelix::Utils::Expected<void> checkNativeLength(Header const& header, std::size_t available)
{
    Instance const& instance = *header.instance;
    if (!instance.isImage() || !instance.nativePixels)
        return {};
    double const bytes = double(instance.frameBytes()) * instance.frames;
    // A pixel data length beyond the end of the data is refused as well: the file was cut, or its header lies.
    if (double(header.nativeLength) < bytes || double(available) < double(instance.nativePixels->offset) + double(header.nativeLength))
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' is cut short", instance.location));
    // One byte more pads an odd length; anything beyond belongs to no frame the header declares.
    if (double(header.nativeLength) > bytes + 1)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", instance.location, pixelDataMismatch(header.nativeLength, std::uint64_t(bytes), instance.frames)));
    return {};
}

/// Refuses, before anything is decoded or read, an image whose frames as the header declares them do not fit the
/// memory limit with the copies the command holds.
Ombrelix::Utils::Expected<void> checkDeclaredSize(Instance const& instance)
{
    if (!instance.isImage())
        return {};
    if (auto fits = ImageSizeLimit::check(instance.declaredBytes()); !fits)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", instance.location, fits.error()));
    return {};
}

}    // namespace

Ombrelix::Utils::Expected<std::shared_ptr<Instance>> parseFile(std::string const& path, ParseMode mode)
{
    auto regular = Ombrelix::Filesystem::RegularFile::open(path);
    if (!regular)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be opened: {}", path, regular.error()));
    int const file = regular->descriptor();
    struct stat status = {};
    if (::fstat(file, &status) != 0)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read", path));
    std::size_t const fileSize = std::size_t(status.st_size);

    // Headers are short: the beginning of the file is tried first, the whole file only when the header reaches
    // further (multi-frame objects with many functional groups, objects without pixel data).
    std::vector<char> bytes;
    auto readPrefix = [&](std::size_t wanted) {
        bytes.resize(wanted);
        bytes.resize(readAt(file, bytes.data(), 0, wanted));
    };
    try
    {
        readPrefix(std::min(fileSize, headerReadLimit));
        if (isDeflated(bytes.data(), bytes.size()))
        {
            // Nothing of a deflated object lies in its file as it is read: it is read whole, and its frames are
            // read again from the file when they are needed.
            readPrefix(fileSize);
            auto instance = parseBuffer(std::move(bytes), path, mode);
            if (instance && mode == ParseMode::Header)
                (*instance)->nativePixels.reset();
            return instance;
        }
        auto header = parseHeader(bytes.data(), bytes.size(), fileSize, path);
        if ((!header || !header->reachedPixelData) && bytes.size() < fileSize)
        {
            readPrefix(fileSize);
            header = parseHeader(bytes.data(), bytes.size(), fileSize, path);
        }
        if (!header)
            return Ombrelix::Utils::makeUnexpected(header.error());
        if (auto fits = checkNativeLength(*header, fileSize); !fits)
            return Ombrelix::Utils::makeUnexpected(fits.error());
        std::shared_ptr<Instance> instance = std::move(header->instance);
        if (mode == ParseMode::Header || !instance->isImage())
            return instance;
        if (auto fits = checkDeclaredSize(*instance); !fits)
            return Ombrelix::Utils::makeUnexpected(fits.error());
        if (instance->nativePixels)
        {
            instance->pixels.resize(instance->frameBytes() * std::size_t(instance->frames));
            for (int frame = 0; frame < instance->frames; ++frame)
                if (auto read = readNativeFrame(*instance, frame, instance->pixels.data() + std::size_t(frame) * instance->frameBytes()); !read)
                    return Ombrelix::Utils::makeUnexpected(read.error());
            return instance;
        }
        if (bytes.size() < fileSize)
            readPrefix(fileSize);
        return parseDecoding(bytes, *instance);
    }
    catch (std::bad_alloc const&)
    {
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: not enough memory", path));
    }
}

ObjectIdentity identityOf(std::string const& path)
{
    auto regular = Ombrelix::Filesystem::RegularFile::open(path);
    if (!regular)
        return {};
    std::vector<char> bytes(headerReadLimit);
    bytes.resize(readAt(regular->descriptor(), bytes.data(), 0, bytes.size()));
    ElementWalker walker(bytes.data(), bytes.size());
    ObjectIdentity identity;
    identity.seriesInstanceUid = walker.topLevelValue(Tag::SeriesInstanceUid.GetGroup(), Tag::SeriesInstanceUid.GetElement());
    identity.sopInstanceUid = walker.topLevelValue(Tag::SopInstanceUid.GetGroup(), Tag::SopInstanceUid.GetElement());
    return identity;
}

Ombrelix::Utils::Expected<std::shared_ptr<Instance>> parseBuffer(std::vector<char> bytes, std::string location, ParseMode mode)
{
    if (isDeflated(bytes.data(), bytes.size()))
    {
        auto inflated = inflatedObject(bytes, location);
        if (!inflated)
            return Ombrelix::Utils::makeUnexpected(inflated.error());
        bytes = std::move(*inflated);
    }
    auto header = parseHeader(bytes.data(), bytes.size(), bytes.size(), location);
    if (!header)
        return Ombrelix::Utils::makeUnexpected(header.error());
    if (auto fits = checkNativeLength(*header, bytes.size()); !fits)
        return Ombrelix::Utils::makeUnexpected(fits.error());
    std::shared_ptr<Instance> instance = std::move(header->instance);
    if (instance->isSegmentation())
        instance->encoded = std::move(bytes);
    if (mode == ParseMode::Header || !instance->isImage())
        return instance;
    if (auto fits = checkDeclaredSize(*instance); !fits)
        return Ombrelix::Utils::makeUnexpected(fits.error());
    if (!instance->nativePixels)
        return parseDecoding(bytes, *instance);
    // Objects in memory keep their pixels: there is no file to read them from later.
    std::size_t const total = instance->frameBytes() * std::size_t(instance->frames);
    instance->pixels.assign(bytes.data() + instance->nativePixels->offset, bytes.data() + instance->nativePixels->offset + total);
    NativePixels const native = *instance->nativePixels;
    keepStoredBits(instance->pixelType, native.bitsStored, native.highBit, native.isSigned, instance->pixels.data(), total / pixelTypeSize(instance->pixelType));
    instance->nativePixels.reset();
    return instance;
}

Ombrelix::Utils::Expected<std::vector<char>> checkedObject(std::vector<char> bytes, std::string const& location)
{
    try
    {
        if (isDeflated(bytes.data(), bytes.size()))
        {
            auto inflated = inflatedObject(bytes, location);
            if (!inflated)
                return Ombrelix::Utils::makeUnexpected(inflated.error());
            bytes = std::move(*inflated);
        }
        if (auto whole = checkWholeObject(bytes, location); !whole)
            return Ombrelix::Utils::makeUnexpected(whole.error());
        silenceGdcm();
        MemoryStreamBuffer buffer(bytes.data(), bytes.size());
        std::istream stream(&buffer);
        gdcm::Reader reader;
        reader.SetStream(stream);
        bool const read = reader.Read();
        if (buffer.wasCutShort())
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' is cut short", location));
        if (!read || !reader.GetFile().GetDataSet().FindDataElement(Tag::SopInstanceUid))
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' is not a readable DICOM file", location));
        if (auto extent = checkPixelDataExtent(reader.GetFile()); !extent)
            return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", location, extent.error()));
    }
    catch (std::bad_alloc const&)
    {
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: not enough memory", location));
    }
    catch (std::exception const& e)
    {
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be read: {}", location, e.what()));
    }
    return bytes;
}

Ombrelix::Utils::Expected<void> readNativeFrame(Instance const& instance, int frame, char* target)
{
    if (frame < 0 || frame >= instance.frames || !instance.nativePixels)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' has no frame {} stored as it is read", instance.location, frame + 1));
    auto regular = Ombrelix::Filesystem::RegularFile::open(instance.location);
    if (!regular)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' cannot be opened: {}", instance.location, regular.error()));
    int const file = regular->descriptor();
    std::size_t const bytes = instance.frameBytes();
    if (readAt(file, target, instance.nativePixels->offset + std::size_t(frame) * bytes, bytes) < bytes)
        return Ombrelix::Utils::makeUnexpected(fmt::format("'{}' is cut short", instance.location));
    NativePixels const& native = *instance.nativePixels;
    keepStoredBits(instance.pixelType, native.bitsStored, native.highBit, native.isSigned, target, bytes / pixelTypeSize(instance.pixelType));
    return {};
}


}    // namespace Ombrelix::Dicom
