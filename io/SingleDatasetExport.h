#pragma once

#include "model/LayerDefinitions.h"
#include "sdk/core/Expected.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Progress;
class SharedImageSet;

namespace IO {

struct OutputFormat;

/// What the label-map export reads of one dataset: its image and the label map of each pixelwise layer of its
/// project, in project order. The dataset descriptor provides the loaders.
struct ExportableDataset
{
    struct Layer
    {
        PixelwiseLayer const* definition = nullptr;
        /// The layer's label map; null when the layer holds none.
        std::function<Utils::Expected<std::unique_ptr<SharedImageSet>>()> loadLabelMap;
    };

    /// Null when the image cannot be loaded.
    std::function<std::unique_ptr<SharedImageSet>()> loadImage;
    std::vector<Layer> layers;
    /// Position of the project's active pixelwise layer in `layers`; none when no layer is active.
    std::optional<std::size_t> activeLayer;
};

/// Writes the image set alone with the format's writer; false when the writer is missing, refuses the set or fails.
bool exportSharedImageSet(SharedImageSet const& image, OutputFormat const& format, QString const& path, Progress* progress);

/// Writes the label maps into one file, in the given order, with the image they belong to as reference (may be
/// null; the DICOM writer refers to it). False when the writer is missing, refuses the list or fails.
bool exportLabelmapLayers(std::vector<SharedImageSet*> const& labelMaps, SharedImageSet const* reference, OutputFormat const& format,
                          QString const& path, Progress* progress);

/// Writes the label maps of a dataset (every pixelwise layer, or only the active one), each with its layer's label
/// names and colours, with the dataset's image as reference. Layers without a label map are left out. Logs an error
/// and writes nothing (false) when the image cannot be loaded ("Could not load dataset for export."), when a
/// layer's label map fails to load (naming the layer and the reason), or when no layer holds a label map ("The
/// dataset only contains empty layers which cannot be exported.").
bool exportLabelmapLayers(ExportableDataset const& dataset, bool allLayers, OutputFormat const& format, QString const& path, Progress* progress);

/// The dataset's loaders: its image and one label-map loader per pixelwise layer of its project.
ExportableDataset exportableDataset(DataDescriptor const& dataset);

/// `exportLabelmapLayers` over the dataset's own image and layer records.
bool exportLabelmapLayers(DataDescriptor const& dataset, bool allLayers, OutputFormat const& format, QString const& path, Progress* progress);

}    // namespace IO
}    // namespace Ombrelix
