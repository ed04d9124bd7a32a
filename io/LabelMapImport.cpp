#include "io/LabelMapImport.h"

#include "files/PathLoading.h"
#include "files/Saving.h"
#include "files/Thumbnails.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectFileAccess.h"
#include "model/RemoteDataLockGuard.h"
#include "model/UndefinedLabelValues.h"
#include "network/DatasetEndpoints.h"
#include "network/LayerDataEndpoints.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/dicom/DicomComponents.h"
#include "sdk/dicom/OverlapEncoder.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"
#include "sdk/seg/ImageUtils.h"
#include "utils/Utils.h"

#include <QImage>

#include <fmt/format.h>

#include <optional>

namespace Ombrelix {

namespace {

/// Pixels on the longer side of a label-map thumbnail.
constexpr int labelMapThumbnailSize = 200;

std::string toUtf8String(QString const& text)
{
    return text.toUtf8().toStdString();
}

/// The label map with unsigned 8-bit values; null when a value cannot be a label.
std::unique_ptr<SharedImageSet> toUnsignedBytes(std::unique_ptr<SharedImageSet> labelMap)
{
    switch (labelMap->img(-1)->type())
    {
    case PixelType::UShort: return Utils::convertLabelMapToUInt8(*labelMap);
    case PixelType::Byte:
    case PixelType::Short: return Utils::convertSignedLabelMap(*labelMap);
    default: return labelMap;
    }
}

/// The DICOM objects a dataset was read from: asked of the server for a remote dataset, else read from its image.
std::vector<Dicom::InstanceReference> sourceInstances(DataDescriptor const& descriptor)
{
    std::vector<Dicom::InstanceReference> instances;
    Project const& project = descriptor.project;
    if (project.type == Project::Remote)
    {
        for (auto& [sopClass, sopInstance] : Network::getDatasetDicomInstanceUids(Filesystem::Url(toUtf8String(project.settings.path)),
                                                                                  toUtf8String(descriptor.id), project.authProvider()))
            instances.push_back({std::move(sopClass), std::move(sopInstance), 0});
        return instances;
    }
    std::unique_ptr<SharedImageSet> const image = descriptor.loadImage(nullptr);
    if (!image)
        return instances;
    if (auto const* sources = image->components().get<Dicom::SourceInfoComponent>())
        for (auto const& frame : sources->frames())
            instances.insert(instances.end(), frame.begin(), frame.end());
    return instances;
}

/// Uploads the label map as the first layer of a server dataset, holding the dataset's lock for the upload.
Utils::Expected<void> uploadFirstLayerLabelMap(SharedImageSet const& labelMap, DataDescriptor const& descriptor, Progress* progress)
{
    Project const& project = descriptor.project;
    auto failure = [&](char const* reason) {
        return Utils::makeUnexpected(fmt::format("Could not upload label map {} for data {}: {}", labelMap.name(), toUtf8String(descriptor.name), reason));
    };
    std::string const token = Utils::randomString(14).toStdString();
    RemoteDataLockGuard lock;
    if (!lock.lock(Filesystem::Url(toUtf8String(project.settings.path)), toUtf8String(descriptor.id), token, project.authProviderShared()))
        return failure("could not acquire lock, data might be in use.");
    DataDescriptor::PixelwiseData const* record = descriptor.pixelwise(0);
    if (!record)
        return failure("layer 0 does not exist.");
    Filesystem::Url const layerUrl(fmt::format("{}/datasets/{}/layers/{}", toUtf8String(project.settings.path), toUtf8String(descriptor.id), toUtf8String(record->projectId())));
    if (!Network::saveLabelMap(layerUrl, labelMap, true, project.settings.revision, token, project.authProvider(), progress))
        return failure("Server did not accept label map.");
    return {};
}

}    // namespace

namespace IO {

Utils::Expected<LabelsOnLayer> readLabelMapForDataset(SharedImageSet const& image, DataDescriptor const& descriptor, QString const& labelMapPath)
{
    DataDescriptor::PixelwiseData const* record = descriptor.pixelwise(0);
    if (!record)
        return Utils::makeUnexpected(std::string("Pixelwise layer 0 does not exist."));
    std::unique_ptr<SharedImageSet> labelMap = loadSharedImageSetFromPath(labelMapPath, QString(), nullptr, nullptr);
    if (!labelMap || labelMap->empty())
        return Utils::makeUnexpected(fmt::format("Could not load label map from {}", toUtf8String(labelMapPath)));
    labelMap->setModality(Data::Modality::Label);

    bool const isSigned = labelMap->img(-1)->type() == PixelType::Byte || labelMap->img(-1)->type() == PixelType::Short;
    std::string const name = labelMap->name();
    labelMap = toUnsignedBytes(std::move(labelMap));
    if (!labelMap)
        return Utils::makeUnexpected(isSigned ? std::string("Label Map Conversion:failed to convert signed label map to unsigned char type")
                                              : std::string("Cannot load label maps due to invalid values (must be between 0 and 250)."));
    labelMap->setModality(Data::Modality::Label);
    labelMap->setName(name);

    if (Seg::isCompatibleLabelMap(image, *labelMap, false) != Seg::LabelValidity::Valid)
        return Utils::makeUnexpected(fmt::format("Could not upload label map {} for data {}: label map is incompatible with data.", name,
                                                 toUtf8String(descriptor.name)));
    std::vector<std::string> notes;
    auto placed = Seg::labelMapOnImageGrid(image, *labelMap, nullptr, &notes);
    if (!placed)
        return Utils::makeUnexpected(fmt::format("Could not upload label map {} for data {}: {}.", name, toUtf8String(descriptor.name), placed.error()));
    if (*placed)
        labelMap = std::move(placed).value();

    // A segmentation numbers its segments in its own order: its numbers are not the layer's values.
    auto onLabels = segmentsOnLayerLabels(std::move(labelMap), *record->layer, UnnamedSegments::Refused);
    if (!onLabels)
        return Utils::makeUnexpected(fmt::format("Could not upload label map {} for data {}: {}.", name, toUtf8String(descriptor.name), onLabels.error()));
    if (std::string const undefined = undefinedValuesRefusal("The label map " + toUtf8String(labelMapPath), *onLabels->labelMap, *record->layer);
        !undefined.empty())
        return Utils::makeUnexpected(undefined + ".");
    notes.insert(notes.end(), onLabels->notes.begin(), onLabels->notes.end());
    onLabels->notes = std::move(notes);
    return std::move(*onLabels);
}

Utils::Expected<void> storeFirstLayerLabelMap(SharedImageSet const& labelMap, DataDescriptor& descriptor, Progress* progress)
{
    if (descriptor.project.type == Project::Remote)
        return uploadFirstLayerLabelMap(labelMap, descriptor, progress);
    DataDescriptor::PixelwiseData* record = descriptor.pixelwise(0);
    if (!record)
        return Utils::makeUnexpected(std::string("Pixelwise layer 0 does not exist."));
    QString const path = record->dataPath();
    QString const projectFolder = descriptor.project.settings.path;
    // A project without a folder (in memory) keeps no files; writing would land in the file-system root. Files are
    // reached from the project folder without following links.
    std::optional<Filesystem::EntryBeneath> file;
    if (!projectFolder.isEmpty())
        if (auto inProject = ProjectHelpers::fileInProject(projectFolder, path))
            file = std::move(inProject).value();
    if (!file || !saveSharedImageSetToOxf(labelMap, ProjectHelpers::pathThroughHandle(*file), true, progress))
        return Utils::makeUnexpected(fmt::format("Label map {} could not be saved to {}", labelMap.name(), toUtf8String(path)));
    record->setHasData(true);
    record->fileTimestamp() = 1;
    if (auto thumbnail = generateThumbnail(labelMap, labelMapThumbnailSize))
        if (auto const thumbnailFile = ProjectHelpers::fileInProject(projectFolder, record->thumbnailPath()))
            if (auto saved = saveThumbnail(*thumbnail, ProjectHelpers::pathThroughHandle(*thumbnailFile)); !saved)
                Log::warn("", "{}", saved.error());
    return {};
}

}    // namespace IO

Utils::Expected<void> Project::addLabelMapToProject(SharedImageSet const& image, DataDescriptor* descriptor, QString const& labelMapPath,
                                                    Progress* progress)
{
    auto labelMap = IO::readLabelMapForDataset(image, *descriptor, labelMapPath);
    if (!labelMap)
        return Utils::makeUnexpected(labelMap.error());
    for (std::string const& note : labelMap->notes)
        Log::warn("", "The label map {}: {}", toUtf8String(labelMapPath), note);
    return IO::storeFirstLayerLabelMap(*labelMap->labelMap, *descriptor, progress);
}

bool Project::importLayers(std::vector<SharedImageSet*> labelMaps, LayersToModify layersToModify, Progress* progress)
{
    return bool(tryImportLayers(std::move(labelMaps), layersToModify, progress));
}

Utils::Expected<std::vector<std::string>> Project::tryImportLayers(std::vector<SharedImageSet*> labelMaps, LayersToModify layersToModify,
                                                                   Progress* progress)
{
    if (labelMaps.empty())
        return Utils::makeUnexpected(std::string("There is no label map to import."));
    Dicom::ReferencedInstancesComponent references;
    for (SharedImageSet const* labelMap : labelMaps)
    {
        auto const* referenced = labelMap->components().get<Dicom::ReferencedInstancesComponent>();
        if (!referenced)
        {
            Log::error("", "Labelmap does not reference any datasets!");
            return Utils::makeUnexpected(std::string("It names no series it was made for."));
        }
        for (auto const& [series, instances] : referenced->series())
            references.addSeries(series, instances);
    }
    if (references.series().size() >= 2)
    {
        Log::error("", "Labelmap layers reference multiple series. This is not supported at the moment.");
        return Utils::makeUnexpected(std::string("It refers to several series, which cannot be imported at once."));
    }
    if (references.series().empty())
        return Utils::makeUnexpected(std::string("It names no series it was made for."));

    std::string const& seriesUid = references.series().begin()->first;
    Progress::Task task(progress, int(descriptors.size()), "Importing label map...");
    Log::trace("", "Searching for dataset with SeriesInstanceUID of {}", seriesUid);
    for (auto const& descriptor : descriptors)
    {
        task.incrementStep();
        if (descriptor->imageMetadata.seriesInstanceUID != seriesUid)
            continue;
        Log::debug("", "Found dataset with matching SeriesInstanceUID, checking if SOPInstanceUIDs match as well");
        std::vector<Dicom::InstanceReference> const instances = sourceInstances(*descriptor);
        if (instances.empty())
            continue;
        if (!references.isReferencing(instances))
        {
            Log::debug("", "SOPInstanceUIDs didn't match");
            continue;
        }
        // Segments that overlap come as codes for their combinations, which no project label is named like: each
        // segment goes into a label map where it keeps all its voxels, and the dataset's import tells where they meet.
        std::vector<std::unique_ptr<SharedImageSet>> separated;
        std::vector<SharedImageSet*> segments;
        for (SharedImageSet* labelMap : labelMaps)
        {
            std::vector<std::unique_ptr<SharedImageSet>> layers = Dicom::convertOverlapEncoderToLayers(*labelMap);
            if (layers.empty())
                segments.push_back(labelMap);
            for (std::unique_ptr<SharedImageSet>& layer : layers)
                segments.push_back(separated.emplace_back(std::move(layer)).get());
        }
        return descriptor->tryImportPixelwiseLayers(segments, layersToModify, progress);
    }
    Log::info("", "Could not find a dataset that is referenced by the layers.");
    return Utils::makeUnexpected(fmt::format("No dataset of the project is the series it was made for ({}).", seriesUid));
}

}    // namespace Ombrelix
