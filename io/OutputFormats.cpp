/*
 * Decides which image file formats can be offered for a dataset, and turns a save dialog's answer
 * into a format and a path. A fixed list of candidates, each carrying its own refusal function, is
 * reduced once to those whose writer can be instantiated, and selections for a dataset are drawn
 * from that table. For a dialog, the selection is turned into filter text, and the chosen filter
 * text is matched back against the same selection. Refusal functions give their reason as text,
 * and an empty string means that the image fits.
 */
#include "io/OutputFormats.h"

#include "model/DataDescriptor.h"
#include "model/ImageMetadata.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/dicom/ImageWriter.h"
#include "sdk/qt/QtHelpers.h"

#include <QStringList>

namespace Ombrelix::IO {

namespace {


// Codes compared with `ImageMetadata::type`, the same number that is cast to `PixelType` for
// display. pngRefusal relies on their numeric order as well as on their values.
constexpr std::int32_t SignedByte = 0x1400;
constexpr std::int32_t UnsignedByte = 0x1401;
constexpr std::int32_t UnsignedShort = 0x1403;
constexpr std::int32_t Float = 0x1406;
constexpr std::int32_t Double = 0x140A;
constexpr std::int32_t HalfFloat = 0x140B;

/// Why a format cannot write an image with some metadata (what the format cannot hold); empty when it can.
using Refusal = QString (*)(ImageMetadata const&);

QString typeName(ImageMetadata const& metadata)
{
    return QString::fromStdString(pixelTypeName(PixelType(metadata.type)));
}

QString channelsText(int channels)
{
    return QString("%1 channel%2").arg(channels).arg(channels == 1 ? "" : "s");
}

QString anyImage(ImageMetadata const&)
{
    return {};
}

/// DICOM writes label maps of any image that is not of floating point, and is offered for them; which images it
/// writes is its refusal.
bool dicomAccepts(ImageMetadata const& metadata)
{
    return metadata.type != Float && metadata.type != Double && metadata.type != HalfFloat;
}

QString dicomRefusal(ImageMetadata const& metadata)
{
    return QString::fromStdString(Dicom::imageWriteRefusal(PixelType(metadata.type), metadata.channels));
}

// One channel passes with any pixel type; otherwise only 3 or 4 channels of bytes do. So 3
// channels of UnsignedByte are accepted, while 3 of UnsignedShort or 2 of UnsignedByte are
// refused.
QString niftiRefusal(ImageMetadata const& metadata)
{
    if (metadata.channels == 1)
        return {};
    bool const bytes = metadata.type == SignedByte || metadata.type == UnsignedByte;
    if ((metadata.channels == 3 || metadata.channels == 4) && bytes)
        return {};
    return QString("a NIfTI image holds one channel, or 3 or 4 channels of 8 bits, not %1 of %2").arg(channelsText(metadata.channels), typeName(metadata));
}

QString nrrdRefusal(ImageMetadata const& metadata)
{
    // The frame count is tested first, so several frames are refused whatever the channels. The
    // channel rule then depends on depth: 3 channels pass with 1 slice but are refused with 20.
    if (metadata.images != 1)
        return QString("an NRRD file holds one frame, not %1").arg(metadata.images);
    if (metadata.slices > 1 && metadata.channels != 1)
        return QString("a 3D NRRD image holds one channel, not %1").arg(metadata.channels);
    if (metadata.slices <= 1 && metadata.channels != 1 && metadata.channels != 3 && metadata.channels != 4)
        return QString("a 2D NRRD image holds 1, 3 or 4 channels, not %1").arg(metadata.channels);
    return {};
}

QString pngRefusal(ImageMetadata const& metadata)
{
    if (metadata.images != 1)
        return QString("a PNG file holds one frame, not %1").arg(metadata.images);
    if (metadata.slices > 1)
        return QString("a PNG image is 2D, not of %1 slices").arg(metadata.slices);
    if (metadata.channels > 4)
        return QString("a PNG image holds at most 4 channels, not %1").arg(metadata.channels);
    // A range test on the codes: 0x1400 to 0x1403 pass, while Float at 0x1406 is refused. A
    // further pixel type with a code inside the range would be accepted without any change here.
    if (metadata.type < SignedByte || metadata.type > UnsignedShort)
        return QString("a PNG image holds 8- or 16-bit integers, not %1").arg(typeName(metadata));
    return {};
}

// Filled by position in candidates(), so the field order is part of each row there: {false, true,
// true, false} for NIFTI means several frames and shift and scale, but neither several image sets
// nor several layers.
struct Flags
{
    bool multipleImageSetsPerFile;
    bool multipleImagesPerFile;
    bool keepsShiftScale;
    bool multipleLayersPerFile;
};

template <class T>
Properties optionsWith(char const* name, T value)
{
    Properties options;
    options.setParam(name, value);
    return options;
}

/// A format that writes exactly the images it does not refuse, or, given `canExport`, is offered for those.
OutputFormat format(char const* name, char const* extension, char const* ioAlgorithmId, Flags flags, Properties options, Refusal refusal,
                    std::function<bool(ImageMetadata const&)> canExport = {})
{
    // The lambda holds the function pointer by value, so it stays valid in every copy of the
    // format. Only DICOM passes its own test, and can therefore be offered for an image that
    // imageRefusal still turns down.
    if (!canExport)
        canExport = [refusal](ImageMetadata const& metadata) { return refusal(metadata).isEmpty(); };
    // Fills OutputFormat by position, so this list must follow the order of its fields. Four
    // neighbours are bools, and swapping two of them would still compile.
    return {name,
            extension,
            ioAlgorithmId,
            flags.multipleImageSetsPerFile,
            flags.multipleImagesPerFile,
            flags.keepsShiftScale,
            flags.multipleLayersPerFile,
            std::move(options),
            std::move(canExport),
            refusal};
}

std::vector<OutputFormat> candidates()
{
    return {
        format("MetaImage", "mhd", "IO.MetaImageIo", {false, false, true, false}, optionsWith("compress", true), anyImage),
        format("DICOM File", "dcm", "DICOM.DicomIOAlgorithmFile", {false, false, true, true}, optionsWith("autoCropSegmentations", false),
               dicomRefusal, dicomAccepts),
        format("Ombrelix File", "oxf", "IO.OmbrelixFileIo", {true, true, true, true}, optionsWith("compressionMode", 65), anyImage),
        format("NIFTI", "nii", "IO.NiftiIo", {false, true, true, false}, Properties(), niftiRefusal),
        format("NIFTI Compressed", "nii.gz", "IO.NiftiIo", {false, true, true, false}, Properties(), niftiRefusal),
        format("NRRD", "nrrd", "IO.NrrdIo", {false, false, false, false}, Properties(), nrrdRefusal),
        format("HDF5 File", "h5", "IO.HDF5Io", {true, true, true, false}, Properties(), anyImage),
        format("PNG", "png", "IO.ImageIo", {false, false, false, false}, Properties(), pngRefusal),
    };
}

// saveFilter and saveTarget both build their entries here, because the answer is matched by exact
// text, such as "NIFTI Compressed (*.nii.gz)".
QString filterEntry(OutputFormat const& format)
{
    return format.name + " (*." + format.extension + ")";
}

}    // namespace

std::vector<OutputFormat> const& outputFormats()
{
    // A function-local static: the language runs the lambda once, even when threads arrive
    // together. A writer registered after that first call is not picked up.
    static std::vector<OutputFormat> const table = [] {
        std::vector<OutputFormat> available;
        for (OutputFormat& candidate : candidates())
            if (FactoryRegistry::get().instantiateIoAlgorithm(candidate.ioAlgorithmId, DataList()))
                available.push_back(std::move(candidate));
        return available;
    }();
    return table;
}

QString imageRefusal(OutputFormat const& format, ImageMetadata const& metadata)
{
    return format.refusal ? format.refusal(metadata) : QString();
}

// Recognises DICOM by its writer's identifier, not by name or extension, so the text compared here
// must stay equal to the one in candidates().
QString gridRefusal(OutputFormat const& format, bool slicesSheared)
{
    // The other formats keep a whole image-to-world matrix.
    if (!slicesSheared || format.ioAlgorithmId != "DICOM.DicomIOAlgorithmFile")
        return {};
    return Dicom::shearedGridRefusal;
}

std::vector<OutputFormat> saveFormatsFor(ImageMetadata const& metadata)
{
    std::vector<OutputFormat> formats;
    // With one frame the first test passes for every format. With 5 frames MetaImage, DICOM, NRRD
    // and PNG drop out by their flag, before their canExport is asked.
    for (OutputFormat const& format : outputFormats())
        if ((metadata.images < 2 || format.multipleImagesPerFile) && format.canExport(metadata))
            formats.push_back(format);
    return formats;
}

QString saveFilter(std::vector<OutputFormat> const& formats)
{
    QStringList entries;
    for (OutputFormat const& format : formats)
        entries << filterEntry(format);
    return entries.join(";;");
}

std::optional<std::pair<OutputFormat, QString>> saveTarget(std::vector<OutputFormat> const& formats, QString path, QString const& selectedFilter)
{
    if (path.isEmpty())
        return std::nullopt;
    OutputFormat const* chosen = nullptr;
    for (OutputFormat const& format : formats)
        if (filterEntry(format) == selectedFilter)
            chosen = &format;
    if (!chosen)
        return std::nullopt;
    // The whole extension is compared. For "nii.gz", "scan.NII.GZ" stays as it is, while
    // "scan.nii" becomes "scan.nii.nii.gz".
    if (!path.endsWith("." + chosen->extension, Qt::CaseInsensitive))
        path += "." + chosen->extension;
    return std::make_pair(*chosen, path);
}

std::optional<std::pair<OutputFormat, QString>> getSaveFilename(DataDescriptor const& dataset, QString const& caption, QString const& key, QWidget* parent,
                                                                QString const& startPath)
{
    std::vector<OutputFormat> const formats = saveFormatsFor(dataset.imageMetadata);
    QString selectedFilter;
    QString const path = QtHelpers::getSaveFilename(parent, caption, key, saveFilter(formats), &selectedFilter, startPath);
    return saveTarget(formats, path, selectedFilter);
}

}    // namespace Ombrelix::IO
