/*
 * Exports one dataset or image set to a file. Every public overload ends in `exportDataList`,
 * which creates the writer from the format's algorithm id, configures it by its concrete type,
 * runs it and turns its status into a bool. The label-map overloads first gather their input
 * through the loaders of an `ExportableDataset`, so the same path serves a `DataDescriptor` or any
 * other source of loaders. Loaded images are owned by the gathering function and lent to the
 * writer as raw pointers until it has run.
 */
#include "io/SingleDatasetExport.h"

#include "io/OutputFormats.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/core/Log.h"
#include "sdk/dicom/DicomIoAlgorithm.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFileIoAlgorithm.h"
#include "model/DisplayComponents.h"

namespace Ombrelix::IO {

namespace {

bool exportDataList(DataList const& data, SharedImageSet const* reference, OutputFormat const& format, QString const& path, Progress* progress)
{
    std::unique_ptr<IoAlgorithm> writer = FactoryRegistry::get().instantiateIoAlgorithm(format.ioAlgorithmId, data);
    if (!writer)
        return false;
    // `reference` reaches the DICOM writer only; with other formats it has no effect on the file.
    if (dynamic_cast<OmbrelixFileIoAlgorithm*>(writer.get()))
    {
        Properties options;
        options.setParam("compressionMode", 65);
        writer->configure(&options);
    }
    else if (auto* dicom = dynamic_cast<DicomIoAlgorithm*>(writer.get()))
    {
        dicom->setAutoCropSegmentations(false);
        if (reference)
            dicom->setReferencedImages({reference});
    }
    writer->setProgress(progress);
    writer->setLocation(path.toUtf8().toStdString());
    writer->compute();
    return writer->status() == Algorithm::Success;
}

}    // namespace

bool exportSharedImageSet(SharedImageSet const& image, OutputFormat const& format, QString const& path, Progress* progress)
{
    // The cast is needed because the data list takes non-const pointers.
    return exportDataList(DataList{const_cast<SharedImageSet*>(&image)}, nullptr, format, path, progress);
}

bool exportLabelmapLayers(std::vector<SharedImageSet*> const& labelMaps, SharedImageSet const* reference, OutputFormat const& format,
                          QString const& path, Progress* progress)
{
    return exportDataList(DataList(std::vector<Data*>(labelMaps.begin(), labelMaps.end())), reference, format, path, progress);
}

bool exportLabelmapLayers(ExportableDataset const& dataset, bool allLayers, OutputFormat const& format, QString const& path, Progress* progress)
{
    // The image is loaded before any label map and stays alive to the end of the function, because
    // the writer receives a raw pointer to it as reference.
    std::unique_ptr<SharedImageSet> const image = dataset.loadImage ? dataset.loadImage() : nullptr;
    if (!image)
    {
        Log::error("", "Could not load dataset for export.");
        return false;
    }

    std::vector<ExportableDataset::Layer const*> layers;
    // With `allLayers` false and no active layer, or an index past the end, the list stays empty
    // and the call fails at the empty check below.
    if (allLayers)
        for (ExportableDataset::Layer const& layer : dataset.layers)
            layers.push_back(&layer);
    else if (dataset.activeLayer && *dataset.activeLayer < dataset.layers.size())
        layers.push_back(&dataset.layers[*dataset.activeLayer]);

    std::vector<std::unique_ptr<SharedImageSet>> labelMaps;
    for (ExportableDataset::Layer const* layer : layers)
    {
        Utils::Expected<std::unique_ptr<SharedImageSet>> labelMap = layer->loadLabelMap();
        // A label map that cannot be read must not vanish from a file the user takes for the whole dataset.
        if (!labelMap)
        {
            Log::error("", "Could not load the label map of layer '{}' for export: {}", layer->definition->name().toStdString(), labelMap.error());
            return false;
        }
        // A null label map is no error: of three layers with an empty middle one, the first and
        // third are written, in that order.
        if (!*labelMap)
            continue;
        Utils::setLabelDataComponent(**labelMap, layer->definition->types(), true, true, {});
        labelMaps.push_back(std::move(labelMap).value());
    }
    if (labelMaps.empty())
    {
        Log::error("", "The dataset only contains empty layers which cannot be exported.");
        return false;
    }

    std::vector<SharedImageSet*> list;
    for (auto const& labelMap : labelMaps)
        list.push_back(labelMap.get());
    return exportLabelmapLayers(list, image.get(), format, path, progress);
}

// The loaders capture the descriptor by reference and its records by raw pointer, so the result
// must not outlive `dataset`. Each record yields one entry, even if its label map turns out to be
// null, which keeps positions in `layers` equal to record positions for `activeLayer`.
ExportableDataset exportableDataset(DataDescriptor const& dataset)
{
    ExportableDataset exportable;
    exportable.loadImage = [&dataset] { return dataset.loadImage(nullptr); };
    for (auto const& record : dataset.pixelwiseRecords)
    {
        DataDescriptor::PixelwiseData const* layer = record.get();
        exportable.layers.push_back({layer->layer, [layer] { return layer->loadLabelMap(nullptr); }});
    }
    exportable.activeLayer = dataset.project.activePixelwise;
    return exportable;
}

bool exportLabelmapLayers(DataDescriptor const& dataset, bool allLayers, OutputFormat const& format, QString const& path, Progress* progress)
{
    return exportLabelmapLayers(exportableDataset(dataset), allLayers, format, path, progress);
}

}    // namespace Ombrelix::IO
