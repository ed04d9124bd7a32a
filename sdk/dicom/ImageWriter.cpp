/*
 * Turns one in-memory image into a multi-frame secondary-capture dataset and hands it to
 * `saveAtomically`. `writeImage` first runs the two refusal checks and the size limits, because
 * the pixel conversion and the 16-bit size elements rely on them. `storedPixels` then picks the
 * object class, bit depth and value offset, which must agree with the elements put afterwards and
 * with the rescale that undoes the offset. Elements go in through a chained helper that remembers
 * the first failure, so the status is examined once near the end, before anything is saved.
 */
#include "sdk/dicom/ImageWriter.h"

#include "sdk/dicom/DcmtkLogging.h"
#include "sdk/dicom/DcmtkWriting.h"
#include "sdk/image/ImagePlacement.h"
#include "sdk/image/SharedImage.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <fmt/core.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <vector>

namespace Ombrelix::Dicom {

namespace {

constexpr char const* byteImageStorage = UID_MultiframeGrayscaleByteSecondaryCaptureImageStorage;
constexpr char const* wordImageStorage = UID_MultiframeGrayscaleWordSecondaryCaptureImageStorage;
constexpr char const* colourImageStorage = UID_MultiframeTrueColorSecondaryCaptureImageStorage;

/// The modality of the series; secondary captures of anything else are "OT" (other).
char const* dicomModality(Data::Modality modality)
{
    // An enumerator without a case of its own is written as "OT", so a newly added modality needs
    // a case here to keep its identity.
    switch (modality)
    {
    case Data::Modality::CT: return "CT";
    case Data::Modality::MRI: return "MR";
    case Data::Modality::Ultrasound: return "US";
    case Data::Modality::NM: return "NM";
    default: return "OT";
    }
}

/// The stored values of one kind of object and how they map back to the image's values.
struct StoredPixels
{
    // The defaults describe 8-bit grey. `sopClass`, `bits` and `samples` must change together,
    // since `writeImage` copies each into the dataset without cross-checking them.
    char const* sopClass = byteImageStorage;
    int bits = 8;
    int samples = 1;
    /// Added to each value to bring it into the unsigned range.
    double offset = 0.0;
    // Just one of the two vectors is filled: `bytes` when `bits` is 8, `words` when it is 16.
    // `writeImage` chooses by `bits`, not by which one has content.
    std::vector<Uint8> bytes;
    std::vector<Uint16> words;
};

// Shifts values by the minimum of T so that the smallest becomes 0. For int16, -32768 is stored as
// 0 and 32767 as 65535, with offset 32768; for int8, -128 becomes 0 and 127 becomes 255. Unsigned
// types have minimum 0 and pass unchanged.
template <class T>
void storeWords(T const* values, std::size_t count, StoredPixels& stored)
{
    stored.offset = -double(std::numeric_limits<T>::min());
    stored.words.resize(count);
    for (std::size_t index = 0; index < count; ++index)
        stored.words[index] = Uint16(int(values[index]) - int(std::numeric_limits<T>::min()));
}

// Expects a type and channel count that `imageWriteRefusal` accepted; nothing is checked again
// here.
StoredPixels storedPixels(SharedImage const& image)
{
    ImageDescriptor const& descriptor = image.descriptor();
    std::size_t const count = image.mem()->elementCount();
    void const* data = image.mem()->data();
    StoredPixels stored;
    // Grey bytes stay 8-bit only when the rescale would be the identity. With any other shift or
    // scale they are widened to words, so the byte class never carries a real rescale. RGB bytes
    // skip this condition, as colour gets no rescale at all.
    bool const plainBytes = descriptor.shift() == 0.0 && descriptor.scale() == 1.0;
    if (descriptor.pixelType() == PixelType::UByte && (descriptor.channels() == 3 || plainBytes))
    {
        stored.sopClass = descriptor.channels() == 3 ? colourImageStorage : byteImageStorage;
        stored.samples = descriptor.channels();
        auto const* bytes = static_cast<Uint8 const*>(data);
        stored.bytes.assign(bytes, bytes + count);
        return stored;
    }
    stored.sopClass = wordImageStorage;
    stored.bits = 16;
    switch (descriptor.pixelType())
    {
    case PixelType::UByte: storeWords(static_cast<std::uint8_t const*>(data), count, stored); break;
    case PixelType::Byte: storeWords(static_cast<std::int8_t const*>(data), count, stored); break;
    case PixelType::Short: storeWords(static_cast<std::int16_t const*>(data), count, stored); break;
    // Of the accepted types only UShort is left for the default. A further type let through by the
    // refusal check would be read as uint16 here, so it needs its own case.
    default: storeWords(static_cast<std::uint16_t const*>(data), count, stored); break;
    }
    return stored;
}

// Formats the current local time. The result and its terminator must fit 16 characters; "%Y%m%d"
// takes 8 and "%H%M%S" takes 6.
std::string today(char const* format)
{
    std::time_t const now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16] = {};
    std::strftime(text, sizeof(text), format, &local);
    return text;
}

/// Puts every element; the first that cannot be put fails the object.
class Elements
{
public:
    // Keeps a reference, so the item must outlive this object.
    explicit Elements(DcmItem& item) : m_item(item) {}

    Elements& text(DcmTagKey const& tag, std::string const& value)
    {
        if (m_status.good())
            m_status = m_item.putAndInsertString(tag, value.c_str());
        return *this;
    }
    Elements& number(DcmTagKey const& tag, Uint16 value)
    {
        if (m_status.good())
            m_status = m_item.putAndInsertUint16(tag, value);
        return *this;
    }
    /// A sequence of one item, filled by `fill`.
    template <class Fill>
    Elements& item(DcmTagKey const& sequence, long index, Fill fill)
    {
        // Index 0 fetches or creates the first item of the sequence; passing the index one past
        // the last appends another.
        DcmItem* item = nullptr;
        if (m_status.good())
            m_status = m_item.findOrCreateSequenceItem(sequence, item, index);
        if (m_status.good() && item)
        {
            // The nested object starts with a good status of its own. Copying it back carries a
            // failure inside `fill` to the outer chain, which then skips its remaining puts.
            Elements inner(*item);
            fill(inner);
            m_status = inner.status();
        }
        return *this;
    }
    OFCondition status() const { return m_status; }

private:
    DcmItem& m_item;
    OFCondition m_status = EC_Normal;
};

}    // namespace

std::string imageWriteRefusal(PixelType type, int channels)
{
    // One-channel UShort passes, for example, while three-channel UShort is refused, because
    // colour is accepted as bytes only.
    bool const grey = channels == 1 && (type == PixelType::UByte || type == PixelType::Byte || type == PixelType::UShort || type == PixelType::Short);
    if (grey || (channels == 3 && type == PixelType::UByte))
        return {};
    return fmt::format("a DICOM image holds 8- or 16-bit integers in one channel or 8-bit RGB, not {} in {} channel{}",
                       pixelTypeName(type), channels, channels == 1 ? "" : "s");
}

std::string gridWriteRefusal(Eigen::Matrix4d const& matrix)
{
    return slicesSheared(matrix) ? shearedGridRefusal : "";
}

Ombrelix::Utils::Expected<void> writeImage(SharedImage const& image, Data::Modality modality, Instance const& identification, std::string const& path)
{
    silenceDcmtk();
    ImageDescriptor const& descriptor = image.descriptor();
    // Must come before `storedPixels`, which trusts the type and channel count.
    if (std::string refusal = imageWriteRefusal(descriptor.pixelType(), descriptor.channels()); !refusal.empty())
        return Ombrelix::Utils::makeUnexpected(refusal);
    if (std::string refusal = gridWriteRefusal(image.matrix()); !refusal.empty())
        return Ombrelix::Utils::makeUnexpected(refusal);
    auto const& dimensions = descriptor.dimensions();
    // Rows and columns go into 16-bit elements, where 65536 would wrap to 0. The number of frames
    // is written as text and has no such bound.
    if (dimensions.x() <= 0 || dimensions.y() <= 0 || dimensions.z() <= 0 || dimensions.x() > 65535 || dimensions.y() > 65535)
        return Ombrelix::Utils::makeUnexpected(fmt::format("an image of {} x {} pixels cannot be a DICOM image", dimensions.x(), dimensions.y()));

    StoredPixels const stored = storedPixels(image);
    // Words count double, computed in 64 bits so the product cannot wrap. 2147483648 words make
    // 4294967296 bytes and are refused. The largest size let through, 4294967293, pads to
    // 4294967294 and stays below 0xFFFFFFFF, which DICOM reserves for undefined length.
    std::uint64_t const bytes = stored.bits == 8 ? stored.bytes.size() : 2 * std::uint64_t(stored.words.size());
    // The length of the pixel data element is a 32-bit number, and even.
    if (bytes >= std::numeric_limits<Uint32>::max() - 1)
        return Ombrelix::Utils::makeUnexpected(std::string("the image is too large for one DICOM object"));

    std::string const sopInstance = newUid().c_str();
    // Passing the same study and frame of reference UIDs for several images keeps them in one
    // study and one coordinate system; where they are empty, each call makes its own.
    std::string const study = identification.studyInstanceUid.empty() ? std::string(newUid().c_str()) : identification.studyInstanceUid;
    std::string const frameOfReference = identification.frameOfReferenceUid.empty() ? std::string(newUid().c_str()) : identification.frameOfReferenceUid;
    // Decides between plain ASCII and UTF-8 (ISO_IR 192) for the whole dataset, so non-ASCII text
    // has to arrive as UTF-8. Another free-text element taken from `identification` must join this
    // test.
    bool const ascii = isAscii(identification.patientName) && isAscii(identification.patientId) && isAscii(identification.studyDescription)
                       && isAscii(identification.seriesDescription);
    bool const grey = stored.samples == 1;
    PlaneGeometry const geometry = planeGeometryOf(image);
    std::string const date = today("%Y%m%d");
    std::string const time = today("%H%M%S");

    DcmDataset dataset;
    Elements elements(dataset);
    // Pixel representation 0 means unsigned, which holds because signed values were already
    // shifted. The high bit is 7 for bytes and 15 for words.
    elements.text(DCM_SpecificCharacterSet, ascii ? "ISO_IR 6" : "ISO_IR 192")
        .text(DCM_SOPClassUID, stored.sopClass)
        .text(DCM_SOPInstanceUID, sopInstance)
        .text(DCM_PatientName, identification.patientName)
        .text(DCM_PatientID, identification.patientId)
        .text(DCM_PatientBirthDate, identification.patientBirthDate)
        .text(DCM_PatientSex, identification.patientSex)
        .text(DCM_StudyInstanceUID, study)
        .text(DCM_StudyDate, identification.studyDate)
        .text(DCM_StudyTime, "")
        .text(DCM_StudyDescription, identification.studyDescription)
        .text(DCM_ReferringPhysicianName, "")
        .text(DCM_StudyID, "")
        .text(DCM_AccessionNumber, "")
        .text(DCM_Modality, dicomModality(modality))
        .text(DCM_SeriesInstanceUID, newUid().c_str())
        .text(DCM_SeriesNumber, "1")
        .text(DCM_SeriesDescription, identification.seriesDescription)
        .text(DCM_Laterality, "")
        .text(DCM_FrameOfReferenceUID, frameOfReference)
        .text(DCM_PositionReferenceIndicator, "")
        .text(DCM_Manufacturer, "Ombrelix")
        .text(DCM_ConversionType, "WSD")
        .text(DCM_InstanceNumber, "1")
        .text(DCM_PatientOrientation, "")
        .text(DCM_ContentDate, date)
        .text(DCM_ContentTime, time)
        .text(DCM_BurnedInAnnotation, "NO")
        .number(DCM_SamplesPerPixel, Uint16(stored.samples))
        .text(DCM_PhotometricInterpretation, grey ? "MONOCHROME2" : "RGB")
        .number(DCM_Rows, Uint16(dimensions.y()))
        .number(DCM_Columns, Uint16(dimensions.x()))
        .number(DCM_BitsAllocated, Uint16(stored.bits))
        .number(DCM_BitsStored, Uint16(stored.bits))
        .number(DCM_HighBit, Uint16(stored.bits - 1))
        .number(DCM_PixelRepresentation, 0)
        .text(DCM_NumberOfFrames, std::to_string(dimensions.z()));
    // Only grey objects carry a rescale. Colour instead states planar configuration 0, meaning the
    // samples of a pixel lie together as RGBRGB.
    if (grey)
    {
        // original = stored / scale - shift for the image; the stored DICOM value is the image's plus the offset.
        double const slope = 1.0 / descriptor.scale();
        // Undoes the offset first, then the image's scale and shift. With int16, scale 2 and shift
        // 10, the slope is 0.5 and the intercept -16384 - 10 = -16394. The value 100 is stored as
        // 32868, and 32868 * 0.5 - 16394 gives 40, the same as 100 / 2 - 10.
        double const intercept = -stored.offset * slope - descriptor.shift();
        elements.text(DCM_RescaleIntercept, decimal(intercept).c_str())
            .text(DCM_RescaleSlope, decimal(slope).c_str())
            .text(DCM_RescaleType, "US")
            .text(DCM_PresentationLUTShape, "IDENTITY");
    }
    else
        elements.number(DCM_PlanarConfiguration, 0);
    // What holds for all frames is written once here; only the position is repeated per frame
    // below.
    elements.item(DCM_SharedFunctionalGroupsSequence, 0, [&](Elements& shared) {
        shared
            .item(DCM_PixelMeasuresSequence, 0,
                  [&](Elements& measures) {
                      // Thickness and spacing both take the z spacing, so the slices are described
                      // as touching, without gap or overlap.
                      measures.text(DCM_PixelSpacing, geometry.pixelSpacing().c_str())
                          .text(DCM_SliceThickness, decimal(geometry.spacing.z()).c_str())
                          .text(DCM_SpacingBetweenSlices, decimal(geometry.spacing.z()).c_str());
                  })
            .item(DCM_PlaneOrientationSequence, 0,
                  [&](Elements& orientation) { orientation.text(DCM_ImageOrientationPatient, geometry.orientation().c_str()); });
    });
    // Item n describes frame n, so the items must follow the slice order of the pixel data.
    for (int slice = 0; slice < dimensions.z(); ++slice)
        elements.item(DCM_PerFrameFunctionalGroupsSequence, slice, [&](Elements& frame) {
            frame.item(DCM_PlanePositionSequence, 0,
                       [&](Elements& position) { position.text(DCM_ImagePositionPatient, slicePosition(image, slice).c_str()); });
        });
    // Read after the last item, so it covers every element put so far, nested ones included.
    OFCondition status = elements.status();
    // A single frame needs no pointer to what tells the frames apart (and may not have one).
    if (status.good() && dimensions.z() > 1)
        status = dataset.putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_PerFrameFunctionalGroupsSequence);
    // The length is a number of values, not bytes: for words it is the word count, without
    // doubling.
    if (status.good())
        status = stored.bits == 8 ? dataset.putAndInsertUint8Array(DCM_PixelData, stored.bytes.data(), static_cast<unsigned long>(stored.bytes.size()))
                                  : dataset.putAndInsertUint16Array(DCM_PixelData, stored.words.data(), static_cast<unsigned long>(stored.words.size()));
    if (status.bad())
        return Ombrelix::Utils::makeUnexpected(fmt::format("the image cannot be encoded ({})", status.text()));
    // The path is first used here, so each earlier return leaves an existing file at that path as
    // it was.
    return saveAtomically(dataset, path);
}

}    // namespace Ombrelix::Dicom
