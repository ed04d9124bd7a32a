#include "model/DataDescriptor.h"

#include "model/LabelPlacement.h"

#include "network/DatasetEndpoints.h"
#include "sdk/algorithm/Algorithm.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"
#include "utils/Utils.h"

#include <QFile>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

namespace Ombrelix {

namespace {

/// The incoming maps on the image's grid, in input order; resampled copies are kept in `resampled`, and what maps that
/// lie partly outside the image leave out is added to `notes`.
Utils::Expected<std::vector<SharedImageSet const*>> fitToImage(std::vector<SharedImageSet const*> const& labelMaps, SharedImageSet const& image,
                                                                 std::vector<std::unique_ptr<SharedImageSet>>& resampled,
                                                                 std::vector<std::string>& notes, Progress* progress)
{
    std::vector<SharedImageSet const*> fitted;
    for (SharedImageSet const* labelMap : labelMaps)
    {
        SharedImageSet const* candidate = labelMap;
        Seg::LabelValidity const validity = Seg::isCompatibleLabelMap(image, *candidate, false);
        if ((validity == Seg::LabelValidity::Valid || validity == Seg::LabelValidity::ImageSizeMismatch) && !Seg::onImageGrid(image, *candidate))
        {
            Log::debug("", "Resampling layer to image size");
            auto placed = Seg::labelMapOnImageGrid(image, *labelMap, progress, &notes);
            if (!placed)
            {
                Log::warn("", "Resampling failed with {} or didn't produce any output.", int(Algorithm::Error));
                return Utils::makeUnexpected(placed.error());
            }
            resampled.push_back(std::move(placed).value());
            candidate = resampled.back().get();
        }
        if (Seg::isCompatibleLabelMap(image, *candidate, false) != Seg::LabelValidity::Valid)
        {
            Log::error("", "The labelmap is not compatible with the image (e.g. different size).");
            return Utils::makeUnexpected(std::string("it does not fit the image"));
        }
        if (candidate->size() >= 2)
        {
            Log::error("", "Importing labelmaps with multiple frames is currently not supported.");
            return Utils::makeUnexpected(std::string("it has several frames, which cannot be imported"));
        }
        fitted.push_back(candidate);
    }
    return fitted;
}

/// The layer's stored label map, or an empty one when it has none yet. A stored file that cannot be read is an
/// error: replacing it by an empty map would lose its labels.
Utils::Expected<std::unique_ptr<SharedImageSet>> workingLabelMap(DataDescriptor::PixelwiseData const& record, SharedImageSet const& image,
                                                                  Progress* progress)
{
    Utils::Expected<std::unique_ptr<SharedImageSet>> stored = record.loadLabelMap(progress);
    if (!stored)
        return stored;
    if (!*stored)
    {
        if (QFile::exists(record.dataPath()))
            return Utils::makeUnexpected(std::string("the stored label map could not be read"));
        return Seg::createCompatibleLabelMap(image);
    }
    Seg::LabelValidity const validity = Seg::isCompatibleLabelMap(image, **stored, false);
    if (validity != Seg::LabelValidity::Valid)
        return Utils::makeUnexpected("the stored label map does not fit the image: " + Utils::validityToError(validity).toStdString());
    return stored;
}

TypedImage<std::uint8_t>& frameVoxels(SharedImageSet const& labelMap)
{
    // Both the incoming and the working maps passed the compatibility check: one unsigned 8-bit frame of the image's size.
    return *labelMap.mem(0)->typed<std::uint8_t>();
}

/// Sets to 0 every voxel that holds one of the values.
void clearValues(TypedImage<std::uint8_t>& voxels, std::vector<std::uint8_t> const& values)
{
    bool cleared[256] = {};
    for (std::uint8_t value : values)
        cleared[value] = true;
    std::uint8_t* data = voxels.pointer();
    std::int64_t const count = std::int64_t(voxels.elementCount());
#pragma omp parallel for
    for (std::int64_t i = 0; i < count; ++i)
        if (cleared[data[i]])
            data[i] = 0;
}

/// Writes every labelled voxel of the incoming map over the layer's.
void writeLabels(TypedImage<std::uint8_t> const& incoming, TypedImage<std::uint8_t>& voxels)
{
    std::uint8_t const* in = incoming.pointer();
    std::uint8_t* data = voxels.pointer();
    std::int64_t const count = std::int64_t(voxels.elementCount());
#pragma omp parallel for
    for (std::int64_t i = 0; i < count; ++i)
        if (in[i] != 0)
            data[i] = in[i];
}

bool holdsLabels(TypedImage<std::uint8_t> const& voxels)
{
    std::uint8_t const* data = voxels.pointer();
    return std::any_of(data, data + voxels.elementCount(), [](std::uint8_t value) { return value != 0; });
}

}    // namespace

bool DataDescriptor::importPixelwiseLayers(std::vector<SharedImageSet*> labelMaps, Project::LayersToModify layers, Progress* progress)
{
    return bool(tryImportPixelwiseLayers(std::move(labelMaps), layers, progress));
}

Utils::Expected<std::vector<std::string>> DataDescriptor::tryImportPixelwiseLayers(std::vector<SharedImageSet*> labelMaps,
                                                                                   Project::LayersToModify layers, Progress* progress)
{
    using Utils::makeUnexpected;
    // A server dataset stays locked for the whole import; every upload carries the lock's token.
    std::string const lockToken = Utils::randomString(14).toStdString();
    Filesystem::Url const projectUrl(project.settings.path.toStdString());
    bool const remote = project.type == Project::Remote;
    if (remote && !Network::lockDataset(projectUrl, id.toStdString(), lockToken, project.authProvider()))
    {
        Log::error("", "Could not import labelmap because dataset could not be locked.");
        return makeUnexpected(std::string("The dataset could not be locked on the server."));
    }
    Utils::ScopeGuard const unlock([&] {
        if (remote && !Network::unlockDataset(projectUrl, id.toStdString(), lockToken, project.authProvider()))
            Log::warn("", "Could not unlock dataset.");
    });

    std::unique_ptr<SharedImageSet> const image = loadImage(progress);
    if (!image)
    {
        Log::error("", "Could not import labelmap because the dataset could not be loaded.");
        return makeUnexpected(std::string("The dataset's image could not be loaded."));
    }

    LabelTargets targets;
    if (layers == Project::ActivePixelwiseLayer)
    {
        if (!project.activePixelwise || !project.pixelwise())
        {
            Log::error("", "There is no current pixelwise layer. Labelmap cannot be imported.");
            return makeUnexpected(std::string("The project has no active label map layer."));
        }
        targets.addLayer(*project.activePixelwise, *project.pixelwise());
    }
    else
        for (std::size_t layer = 0; layer < project.pixelwiseLayers.size(); ++layer)
            targets.addLayer(layer, *project.pixelwiseLayers[layer]);

    // Each map on the layers by the one rule of every import; a map none of whose labels a layer names adds nothing.
    std::vector<LabelsPerLayer> placed;
    std::string unnamed;
    for (SharedImageSet const* labelMap : labelMaps)
    {
        if (!labelMap->components().get<LabelDataComponent>())
        {
            Log::error("", "Layers cannot be imported: Layer is missing a LabelDataComponent, cannot import");
            return makeUnexpected(std::string("It names no labels."));
        }
        Utils::Expected<LabelsPerLayer> onLayers = placeLabels(*labelMap, targets);
        if (onLayers)
            placed.push_back(std::move(*onLayers));
        else if (unnamed.empty())
            unnamed = onLayers.error();
    }
    if (placed.empty())
    {
        Log::error("", "Could not map any labelmap to the project.");
        return makeUnexpected(fmt::format("{}. Add labels of these names in the project's settings, or import the file with the Import tool of the "
                                          "Annotation screen, which maps each of its labels to one of the project's.",
                                          unnamed));
    }

    // The placed maps of each layer in the order they are written: later ones overwrite earlier ones.
    std::vector<SharedImageSet const*> incoming;
    std::vector<std::pair<std::size_t, std::vector<std::uint8_t> const*>> layerOfIncoming;
    std::vector<std::string> notes;
    for (LabelsPerLayer const& onLayers : placed)
        for (auto const& [layer, map] : onLayers.layers)
        {
            incoming.push_back(map.get());
            layerOfIncoming.emplace_back(layer, &onLayers.values.at(layer));
        }
    std::vector<std::unique_ptr<SharedImageSet>> resampled;
    Utils::Expected<std::vector<SharedImageSet const*>> const fitted = fitToImage(incoming, *image, resampled, notes, progress);
    if (!fitted)
        return makeUnexpected(fmt::format("The label map cannot be placed on the dataset's image: {}.", fitted.error()));
    for (LabelsPerLayer& onLayers : placed)
        notes.insert(notes.end(), onLayers.notes.begin(), onLayers.notes.end());

    std::vector<std::string> failures;
    std::map<std::size_t, std::unique_ptr<SharedImageSet>> working;
    for (auto const& [layer, values] : layerOfIncoming)
    {
        PixelwiseData const* record = pixelwise(layer);
        if (working.count(layer) || !record)
            continue;
        Utils::Expected<std::unique_ptr<SharedImageSet>> labels = workingLabelMap(*record, *image, progress);
        if (!labels)
        {
            Log::error("", "Could not import into layer {}: {}", layer, labels.error());
            failures.push_back(fmt::format("Layer {}: {}.", layer + 1, labels.error()));
            continue;
        }
        working.emplace(layer, std::move(*labels));
    }

    // All clearing before any writing: an imported label replaces that label's region instead of adding to it.
    for (auto const& [layer, values] : layerOfIncoming)
        if (auto found = working.find(layer); found != working.end())
            clearValues(frameVoxels(*found->second), *values);
    for (std::size_t index = 0; index < layerOfIncoming.size(); ++index)
        if (auto found = working.find(layerOfIncoming[index].first); found != working.end())
            writeLabels(frameVoxels(*(*fitted)[index]), frameVoxels(*found->second));

    for (auto const& [layer, labels] : working)
        if (!pixelwise(layer)->saveLabelMap(*labels, holdsLabels(frameVoxels(*labels)), lockToken, progress))
        {
            Log::error("", "Could not import into layer {}: the label map could not be saved.", layer);
            failures.push_back(fmt::format("Layer {}: the label map could not be saved.", layer + 1));
        }
    if (!failures.empty())
    {
        std::string joined;
        for (std::string const& failure : failures)
            joined += (joined.empty() ? "" : " ") + failure;
        return makeUnexpected(joined);
    }
    return notes;
}

}    // namespace Ombrelix
