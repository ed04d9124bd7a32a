#include "io/OutputFormats.h"

#include "model/DataDescriptor.h"
#include "model/ImageMetadata.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/dicom/ImageWriter.h"
#include "sdk/qt/QtHelpers.h"

#include <QStringList>

namespace Ombrelix::IO {

namespace {

constexpr char dicomFileWriter[] = "DICOM.DicomIOAlgorithmFile";

constexpr std::int32_t SignedByte = 0x1400;
constexpr std::int32_t UnsignedByte = 0x1401;
constexpr std::int32_t UnsignedShort = 0x1403;
constexpr std::int32_t Float = 0x1406;
constexpr std::int32_t Double = 0x140A;
constexpr std::int32_t HalfFloat = 0x140B;

bool anyImage(ImageMetadata const&)
{
    return true;
}

bool dicomAccepts(ImageMetadata const& metadata)
{
    return metadata.type != Float && metadata.type != Double && metadata.type != HalfFloat;
}

bool niftiAccepts(ImageMetadata const& metadata)
{
    if (metadata.channels == 1)
        return true;
    bool const bytes = metadata.type == SignedByte || metadata.type == UnsignedByte;
    return (metadata.channels == 3 || metadata.channels == 4) && bytes;
}

bool nrrdAccepts(ImageMetadata const& metadata)
{
    if (metadata.images != 1)
        return false;
    if (metadata.slices > 1)
        return metadata.channels == 1;
    return metadata.channels == 1 || metadata.channels == 3 || metadata.channels == 4;
}

bool pngAccepts(ImageMetadata const& metadata)
{
    return metadata.images == 1 && metadata.slices <= 1 && metadata.channels <= 4 && metadata.type >= SignedByte && metadata.type <= UnsignedShort;
}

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

OutputFormat format(char const* name, char const* extension, char const* ioAlgorithmId, Flags flags, Properties options,
                    std::function<bool(ImageMetadata const&)> canExport)
{
    return {name,
            extension,
            ioAlgorithmId,
            flags.multipleImageSetsPerFile,
            flags.multipleImagesPerFile,
            flags.keepsShiftScale,
            flags.multipleLayersPerFile,
            std::move(options),
            std::move(canExport)};
}

std::vector<OutputFormat> candidates()
{
    return {
        format("MetaImage", "mhd", "IO.MetaImageIo", {false, false, true, false}, optionsWith("compress", true), anyImage),
        format("DICOM File", "dcm", dicomFileWriter, {false, false, true, true}, optionsWith("autoCropSegmentations", false),
               dicomAccepts),
        format("Ombrelix File", "oxf", "IO.OmbrelixFileIo", {true, true, true, true}, optionsWith("compressionMode", 65), anyImage),
        format("NIFTI", "nii", "IO.NiftiIo", {false, true, true, false}, Properties(), niftiAccepts),
        format("NIFTI Compressed", "nii.gz", "IO.NiftiIo", {false, true, true, false}, Properties(), niftiAccepts),
        format("NRRD", "nrrd", "IO.NrrdIo", {false, false, false, false}, Properties(), nrrdAccepts),
        format("HDF5 File", "h5", "IO.HDF5Io", {true, true, true, false}, Properties(), anyImage),
        format("PNG", "png", "IO.ImageIo", {false, false, false, false}, Properties(), pngAccepts),
    };
}

QString filterEntry(OutputFormat const& format)
{
    return format.name + " (*." + format.extension + ")";
}

}    // namespace

std::vector<OutputFormat> const& outputFormats()
{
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
    if (format.ioAlgorithmId != dicomFileWriter)
        return {};
    return QString::fromStdString(Dicom::imageWriteRefusal(PixelType(metadata.type), metadata.channels));
}

std::vector<OutputFormat> saveFormatsFor(ImageMetadata const& metadata)
{
    std::vector<OutputFormat> formats;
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
