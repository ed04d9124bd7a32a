#include "model/DataDescriptor.h"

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

/// Where a label name of the project lives: the layer index and the label value.
using LabelTarget = std::pair<std::size_t, std::uint8_t>;
/// Normalised project label name to its target; the first layer that defines a name keeps it.
using LabelNameTable = std::map<std::string, LabelTarget>;
/// Per project layer, the (incoming value, project value) pairs of one incoming label map, by ascending incoming value.
using LabelMapping = std::map<std::size_t, std::vector<std::pair<std::uint8_t, std::uint8_t>>>;

void enterLayerLabels(LabelNameTable& table, Project const& project, std::size_t layerIndex)
{
    for (PixelwiseLabelType const& label : project.pixelwise(layerIndex)->types())
    {
        if (label.value == 0)
            continue;
        auto const [entry, inserted] = table.emplace(normalizedLabelName(label.name), LabelTarget{layerIndex, label.value});
        if (!inserted)
            Log::debug("", "Project contains duplicate label names. Label {} will only be imported to layer {}", label.name.toStdString(),
                        entry->second.first);
    }
}

LabelMapping mapLabels(SharedImageSet const& labelMap, LabelNameTable const& table)
{
    auto const* component = labelMap.components().get<LabelDataComponent>();
    if (!component)
        throw std::runtime_error("Layer is missing a LabelDataComponent, cannot import");
    LabelMapping mapping;
    for (auto const& [value, config] : component->labelConfigs())
    {
        // Label values of an 8-bit map; other keys can name no voxel.
        if (value <= 0 || value > 255)
            continue;
        auto const target = table.find(normalizedLabelName(QString::fromStdString(config.name)));
        if (target == table.end())
        {
            Log::debug("", "Could not find a label for '{}' in the project, ignoring.", config.name);
            continue;
        }
        mapping[target->second.first].emplace_back(std::uint8_t(value), target->second.second);
    }
    return mapping;
}

/// The incoming maps on the image's grid, in input order; resampled copies are kept in `resampled`, and what maps that
/// lie partly outside the image leave out is added to `notes`.
Utils::Expected<std::vector<SharedImageSet const*>> fitToImage(std::vector<SharedImageSet*> const& labelMaps, SharedImageSet const& image,
                                                                 std::vector<std::unique_ptr<SharedImageSet>>& resampled,
                                                                 std::vector<std::string>& notes, Progress* progress)
{
    std::vector<SharedImageSet const*> fitted;
    for (SharedImageSet* labelMap : labelMaps)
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

/// Writes `target` wherever the incoming map holds `source`.
void writeValue(TypedImage<std::uint8_t> const& incoming, std::uint8_t source, TypedImage<std::uint8_t>& voxels, std::uint8_t target)
{
    std::uint8_t const* in = incoming.pointer();
    std::uint8_t* data = voxels.pointer();
    std::int64_t const count = std::int64_t(voxels.elementCount());
#pragma omp parallel for
    for (std::int64_t i = 0; i < count; ++i)
        if (in[i] == source)
            data[i] = target;
}

bool holdsLabels(TypedImage<std::uint8_t> const& voxels)
{
    std::uint8_t const* data = voxels.pointer();
    return std::any_of(data, data + voxels.elementCount(), [](std::uint8_t value) { return value != 0; });
}

/// The names of the labels of the incoming maps, quoted and listed ("Liver", "Spleen").
std::string incomingLabelNames(std::vector<SharedImageSet*> const& labelMaps)
{
    std::vector<std::string> names;
    for (SharedImageSet const* labelMap : labelMaps)
        if (auto const* component = labelMap->components().get<LabelDataComponent>())
            for (auto const& entry : component->labelConfigs())
                if (entry.first > 0 && std::find(names.begin(), names.end(), entry.second.name) == names.end())
                    names.push_back(entry.second.name);
    std::string list;
    for (std::string const& name : names)
        list += (list.empty() ? "\"" : ", \"") + name + "\"";
    return list;
}

/// The name the map gives `value`; the value itself when it names none.
std::string labelName(SharedImageSet const& labelMap, std::uint8_t value)
{
    if (auto const* component = labelMap.components().get<LabelDataComponent>())
        if (auto const found = component->labelConfigs().find(value); found != component->labelConfigs().end())
            return found->second.name;
    return std::to_string(value);
}

/// What becomes of the voxels that labels of two incoming maps both hold (segments of one object that overlap): one
/// line for each pair of labels, naming them, their voxels and the label that holds those voxels in each layer.
std::vector<std::string> overlapNotes(std::vector<SharedImageSet*> const& labelMaps, std::vector<SharedImageSet const*> const& fitted,
                                      std::vector<LabelMapping> const& mappings, Project const& project)
{
    std::vector<std::string> notes;
    auto const layerName = [&](std::size_t layer) { return project.pixelwiseLayers[layer]->name().toStdString(); };
    for (std::size_t first = 0; first < fitted.size(); ++first)
        for (std::size_t second = first + 1; second < fitted.size(); ++second)
        {
            // The layer each value of the two maps goes into (-1: none).
            std::array<std::array<int, 256>, 2> layerOf{};
            for (std::size_t which : {std::size_t(0), std::size_t(1)})
            {
                layerOf[which].fill(-1);
                for (auto const& [layer, pairs] : mappings[which ? second : first])
                    for (auto const& pair : pairs)
                        layerOf[which][pair.first] = int(layer);
            }
            std::map<std::pair<std::uint8_t, std::uint8_t>, std::int64_t> shared;
            TypedImage<std::uint8_t> const& a = frameVoxels(*fitted[first]);
            std::uint8_t const* b = frameVoxels(*fitted[second]).pointer();
            for (std::size_t index = 0, count = a.elementCount(); index < count; ++index)
                if (layerOf[0][a.pointer()[index]] >= 0 && layerOf[1][b[index]] >= 0)
                    ++shared[{a.pointer()[index], b[index]}];
            for (auto const& [values, voxels] : shared)
            {
                std::string const earlier = labelName(*labelMaps[first], values.first);
                std::string const later = labelName(*labelMaps[second], values.second);
                int const earlierLayer = layerOf[0][values.first];
                int const laterLayer = layerOf[1][values.second];
                std::string const overlap = fmt::format("{} and {} overlap in {} voxel{}", earlier, later, voxels, voxels == 1 ? "" : "s");
                notes.push_back(earlierLayer == laterLayer
                                    ? fmt::format("{}; the layer \"{}\" holds one label a voxel, so {} holds them there", overlap,
                                                  layerName(std::size_t(laterLayer)), later)
                                    : fmt::format("{}, which keep both: {} in the layer \"{}\", {} in the layer \"{}\"", overlap, earlier,
                                                  layerName(std::size_t(earlierLayer)), later, layerName(std::size_t(laterLayer))));
            }
        }
    return notes;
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

    LabelNameTable table;
    if (layers == Project::ActivePixelwiseLayer)
    {
        if (!project.activePixelwise || !project.pixelwise())
        {
            Log::error("", "There is no current pixelwise layer. Labelmap cannot be imported.");
            return makeUnexpected(std::string("The project has no active label map layer."));
        }
        enterLayerLabels(table, project, *project.activePixelwise);
    }
    else
        for (std::size_t layer = 0; layer < project.pixelwiseLayers.size(); ++layer)
            enterLayerLabels(table, project, layer);

    std::vector<LabelMapping> mappings;
    try
    {
        for (SharedImageSet const* labelMap : labelMaps)
            mappings.push_back(mapLabels(*labelMap, table));
    }
    catch (std::runtime_error const& error)
    {
        Log::error("", "Layers cannot be imported: {}", error.what());
        return makeUnexpected(std::string("It names no labels."));
    }
    if (std::all_of(mappings.begin(), mappings.end(), [](LabelMapping const& mapping) { return mapping.empty(); }))
    {
        Log::error("", "Could not map any labelmap to the project.");
        std::string const names = incomingLabelNames(labelMaps);
        return makeUnexpected(fmt::format(
            "No label of {} is named {}. Add labels of these names in the project's settings, or import the file with "
            "the Import tool of the Annotation screen, which maps each of its labels to one of the project's.",
            layers == Project::ActivePixelwiseLayer ? "the active layer" : "the project", names.empty() ? "like its labels" : names));
    }

    std::vector<std::unique_ptr<SharedImageSet>> resampled;
    std::vector<std::string> notes;
    Utils::Expected<std::vector<SharedImageSet const*>> const fitted = fitToImage(labelMaps, *image, resampled, notes, progress);
    if (!fitted)
        return makeUnexpected(fmt::format("The label map cannot be placed on the dataset's image: {}.", fitted.error()));

    std::vector<std::string> failures;
    std::map<std::size_t, std::unique_ptr<SharedImageSet>> working;
    for (LabelMapping const& mapping : mappings)
        for (auto const& entry : mapping)
        {
            std::size_t const layer = entry.first;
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
    for (LabelMapping const& mapping : mappings)
        for (auto const& [layer, pairs] : mapping)
            if (auto found = working.find(layer); found != working.end())
            {
                std::vector<std::uint8_t> targets;
                for (auto const& pair : pairs)
                    targets.push_back(pair.second);
                clearValues(frameVoxels(*found->second), targets);
            }
    for (std::size_t i = 0; i < mappings.size(); ++i)
        for (auto const& [layer, pairs] : mappings[i])
            if (auto found = working.find(layer); found != working.end())
                for (auto const& [source, target] : pairs)
                    writeValue(frameVoxels(*(*fitted)[i]), source, frameVoxels(*found->second), target);

    for (std::string& overlap : overlapNotes(labelMaps, *fitted, mappings, project))
        notes.push_back(std::move(overlap));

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
