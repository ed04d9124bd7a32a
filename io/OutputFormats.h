#pragma once

#include "sdk/core/Properties.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace Ombrelix {

class DataDescriptor;
struct ImageMetadata;

namespace IO {

/// An image file format that the application writes.
struct OutputFormat
{
    /// Shown in file-dialog filters and in the Export screen's list.
    QString name;
    /// Without the leading dot.
    QString extension;
    /// Identifier of the writer.
    std::string ioAlgorithmId;
    /// The writer can put several image sets into one file.
    bool multipleImageSetsPerFile = false;
    /// The writer can store an image set of more than one image (frame) in one file.
    bool multipleImagesPerFile = false;
    /// The format keeps an image's intensity shift and scale.
    bool keepsShiftScale = false;
    /// The writer can hold several label-map layers in one file.
    bool multipleLayersPerFile = false;
    /// The writer's configuration for the training-data export.
    Properties options;
    /// Whether an image with this metadata can be written in the format.
    std::function<bool(ImageMetadata const&)> canExport;
    /// Why it cannot (what the format cannot hold); empty when it can.
    std::function<QString(ImageMetadata const&)> refusal;
};

/// The formats whose writer is available when first asked, in this order: "MetaImage", "DICOM File", "Ombrelix
/// File", "NIFTI", "NIFTI Compressed", "NRRD", "HDF5 File", "PNG". Built once; never changes afterwards.
std::vector<OutputFormat> const& outputFormats();

/// Why the format cannot write an image with this metadata as an image file (what the format cannot hold), although it
/// may write label maps of it ("DICOM File" writes label maps of any image, images only of 8 or 16 bits in one
/// channel or 8-bit RGB); empty when it can.
QString imageRefusal(OutputFormat const& format, ImageMetadata const& metadata);

/// Why the format cannot place the voxels of an image whose slices are sheared in their own plane (see
/// `ImageMetadata::slicesSheared`), its image and its label maps alike; empty when it can or they are not sheared.
QString gridRefusal(OutputFormat const& format, bool slicesSheared);

/// The formats a single dataset with this metadata can be saved in, in table order: those that take its number of
/// images (frames) and accept it.
std::vector<OutputFormat> saveFormatsFor(ImageMetadata const& metadata);

/// The filter of a save dialog over the formats: "name (*.extension)" entries joined with ";;".
QString saveFilter(std::vector<OutputFormat> const& formats);

/// What a save dialog's answer means: the format whose filter entry is `selectedFilter` (the last one when several
/// are) and the path, with "." and the format's extension appended unless it already ends so (in any case). Empty for an empty path (cancelled) or a filter that names none of the formats.
std::optional<std::pair<OutputFormat, QString>> saveTarget(std::vector<OutputFormat> const& formats, QString path, QString const& selectedFilter);
/// Asks where to save the dataset, offering the formats it can be saved in; the picker starts at `startPath` (a
/// folder or file; a bare name is proposed in the last folder of `key`) and remembers its folder under `key`. The
/// chosen format and the path (with the format's extension), or nothing when cancelled.
std::optional<std::pair<OutputFormat, QString>> getSaveFilename(DataDescriptor const& dataset, QString const& caption, QString const& key, QWidget* parent,
                                                                QString const& startPath = {});

}    // namespace IO
}    // namespace Ombrelix
