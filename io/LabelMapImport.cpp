/*
 * Brings label maps into the datasets of a project along two routes. Project::addLabelMapToProject
 * reads a file, fits it to a known dataset and stores it as layer 0, either in the project folder
 * or, for a remote project, by an upload under the dataset's lock. Project::tryImportLayers gets
 * label maps already in memory, finds the one dataset they were made for by series, instances and
 * patient, and leaves the storing to that dataset. Failures travel back as readable text in
 * Utils::Expected, while a thumbnail that cannot be saved is only logged.
 */
#include "io/LabelMapImport.h"

#include "files/PathLoading.h"
#include "files/Saving.h"
#include "files/Thumbnails.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "model/ProjectFileAccess.h"
#include "model/RemoteDataLockGuard.h"
#include "network/DatasetEndpoints.h"
#include "network/LayerDataEndpoints.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/String.h"
#include "sdk/dicom/DicomComponents.h"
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

/// A dataset's DICOM objects and, when its image was read for them, the image (for the patient it names).
struct DatasetSources
{
    std::vector<Dicom::InstanceReference> instances;
    // Null for a remote dataset and when the image could not be loaded. In the second case
    // instances is empty too, so a filled list without an image means a remote dataset.
    std::unique_ptr<SharedImageSet> image;
};

/// The DICOM objects a dataset was read from: asked of the server for a remote dataset, else read from its image.
DatasetSources sourcesOf(DataDescriptor const& descriptor)
{
    DatasetSources sources;
    Project const& project = descriptor.project;
    if (project.type == Project::Remote)
    {
        for (auto& [sopClass, sopInstance] : Network::getDatasetDicomInstanceUids(Filesystem::Url(toUtf8String(project.settings.path)),
                                                                                  toUtf8String(descriptor.id), project.authProvider()))
            sources.instances.push_back({std::move(sopClass), std::move(sopInstance), 0});
        return sources;
    }
    // A failed load is not reported as an error: the result simply has no instances, and
    // tryImportLayers then passes over the dataset.
    sources.image = descriptor.loadImage(nullptr);
    if (!sources.image)
        return sources;
    // The source information lists instances for each frame, and they are flattened into one list:
    // frames with {a} and {b, c} give a, b, c. An image without this component leaves the list
    // empty.
    if (auto const* frames = sources.image->components().get<Dicom::SourceInfoComponent>())
        for (auto const& frame : frames->frames())
            sources.instances.insert(sources.instances.end(), frame.begin(), frame.end());
    return sources;
}

/// Uploads the label map as the first layer of a server dataset, holding the dataset's lock for the upload.
Utils::Expected<void> uploadFirstLayerLabelMap(SharedImageSet const& labelMap, DataDescriptor const& descriptor, Progress* progress)
{
    Project const& project = descriptor.project;
    // Gives every failure of the upload the same beginning, with the names of the label map and
    // the dataset, so that only the reason differs.
    auto failure = [&](char const* reason) {
        return Utils::makeUnexpected(fmt::format("Could not upload label map {} for data {}: {}", labelMap.name(), toUtf8String(descriptor.name), reason));
    };
    // The same token goes to the lock and to the upload, which ties the upload to the lock taken
    // here.
    std::string const token = Utils::randomString(14).toStdString();
    // Declared at function level so that the guard outlives the upload; in a narrower scope it
    // would be destroyed before saveLabelMap runs.
    RemoteDataLockGuard lock;
    if (!lock.lock(Filesystem::Url(toUtf8String(project.settings.path)), toUtf8String(descriptor.id), token, project.authProviderShared()))
        return failure("could not acquire lock, data might be in use.");
    DataDescriptor::PixelwiseData const* record = descriptor.pixelwise(0);
    if (!record)
        return failure("layer 0 does not exist.");
    // For server path S, dataset d1 and layer record r7 this gives S/datasets/d1/layers/r7.
    Filesystem::Url const layerUrl(fmt::format("{}/datasets/{}/layers/{}", toUtf8String(project.settings.path), toUtf8String(descriptor.id), toUtf8String(record->projectId())));
    if (!Network::saveLabelMap(layerUrl, labelMap, true, project.settings.revision, token, project.authProvider(), progress))
        return failure("Server did not accept label map.");
    return {};
}

}    // namespace

namespace IO {

// Loads the file and has labelsForDataset fit it to the image and to layer 0 of the dataset.
// Nothing is stored, so a caller can look at the notes before passing the result to
// storeFirstLayerLabelMap. An empty `what` makes messages speak of "The label map" and its path.
Utils::Expected<LabelsOnLayer> readLabelMapForDataset(SharedImageSet const& image, DataDescriptor const& descriptor, QString const& labelMapPath,
                                                      std::string const& what)
{
    DataDescriptor::PixelwiseData const* record = descriptor.pixelwise(0);
    if (!record)
        return Utils::makeUnexpected(std::string("Pixelwise layer 0 does not exist."));
    std::unique_ptr<SharedImageSet> labelMap = loadSharedImageSetFromPath(labelMapPath, QString(), nullptr, nullptr);
    if (!labelMap || labelMap->empty())
        return Utils::makeUnexpected(fmt::format("Could not load label map from {}", toUtf8String(labelMapPath)));
    // The loaded map is handed over here and must not be used afterwards. Unnamed segments and a
    // differing size are both set to be refused.
    auto placed = labelsForDataset(std::move(labelMap), image, *record->layer, what.empty() ? "The label map " + toUtf8String(labelMapPath) : what,
                                   UnnamedSegments::Refused, OtherSize::Refused);
    // Puts the remarks in `outside` before the other notes, so a caller that reads only the notes
    // sees them: outside {A} and notes {B} give notes {A, B}. As `outside` keeps its content,
    // reading both would repeat A.
    if (placed)
        placed->notes.insert(placed->notes.begin(), placed->outside.begin(), placed->outside.end());
    return placed;
}

// A remote project is handled entirely by the upload. For a local one the file is written first
// and the record changed only after that, so a failed save leaves the record as it was.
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
    // An empty project folder, a path that fileInProject rejects and a failed write all end in
    // this one message. The test of `file` must come first, because the second operand
    // dereferences it.
    if (!file || !saveSharedImageSetToOxf(labelMap, ProjectHelpers::pathThroughHandle(*file), true, progress))
        return Utils::makeUnexpected(fmt::format("Label map {} could not be saved to {}", labelMap.name(), toUtf8String(path)));
    record->setHasData(true);
    record->fileTimestamp() = 1;
    // The thumbnail is an extra: if it cannot be generated or has no usable path it is left out
    // silently, and a failed save gives a warning. The label map is stored by then, so the result
    // stays a success.
    if (auto thumbnail = generateThumbnail(labelMap, labelMapThumbnailSize))
        if (auto const thumbnailFile = ProjectHelpers::fileInProject(projectFolder, record->thumbnailPath()))
            if (auto saved = saveThumbnail(*thumbnail, ProjectHelpers::pathThroughHandle(*thumbnailFile)); !saved)
                Log::warn("", "{}", saved.error());
    return {};
}

}    // namespace IO

// The descriptor is dereferenced without a test and must not be null. Notes about the fitted map
// do not stop the import; they go to the log, as the return value has no place for them.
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

// For callers that need only success or failure: the error text and the strings of a successful
// import are dropped. Moving the vector moves pointers, not the label maps.
bool Project::importLayers(std::vector<SharedImageSet*> labelMaps, LayersToModify layersToModify, Progress* progress)
{
    return bool(tryImportLayers(std::move(labelMaps), layersToModify, progress));
}

// Narrows the choice in steps: all label maps must name one common series, a dataset must hold
// that series and the referenced instances, and exactly one such dataset must be left after the
// patient check. Nothing is written before that is settled. The strings of a success are those of
// tryImportPixelwiseLayers.
Utils::Expected<std::vector<std::string>> Project::tryImportLayers(std::vector<SharedImageSet*> labelMaps, LayersToModify layersToModify,
                                                                   Progress* progress)
{
    if (labelMaps.empty())
        return Utils::makeUnexpected(std::string("There is no label map to import."));
    // Collects the references of all label maps, so the checks below apply to the set as a whole:
    // one map naming S1 and another naming S2 are refused together, though each could be imported
    // alone.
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
    // Reached when the maps do carry the component but it lists no series. Without this test,
    // begin() below would be dereferenced on an empty container.
    if (references.series().empty())
        return Utils::makeUnexpected(std::string("It names no series it was made for."));

    std::string const& seriesUid = references.series().begin()->first;
    Progress::Task task(progress, int(descriptors.size()), "Importing label map...");
    Log::trace("", "Searching for dataset with SeriesInstanceUID of {}", seriesUid);
    // Every dataset that holds the series; identifiers are meant to be unique, so where several do, the one of the
    // segmentation's own patient is meant, and a dataset of another patient is never written into.
    std::vector<std::pair<DataDescriptor*, std::string>> matching;
    // The part of `matching` whose patient check raised no objection; only these can be written
    // into.
    std::vector<DataDescriptor*> ofItsPatient;
    for (auto const& descriptor : descriptors)
    {
        task.incrementStep();
        // The series in the metadata is compared first because it costs little, whereas sourcesOf
        // loads an image or asks the server.
        if (descriptor->imageMetadata.seriesInstanceUID != seriesUid)
            continue;
        Log::debug("", "Found dataset with matching SeriesInstanceUID, checking if SOPInstanceUIDs match as well");
        // Lives for one pass of the loop, so an image loaded for the comparison is released before
        // the next dataset is examined.
        DatasetSources const sources = sourcesOf(*descriptor);
        if (sources.instances.empty())
            continue;
        if (!references.isReferencing(sources.instances))
        {
            Log::debug("", "SOPInstanceUIDs didn't match");
            continue;
        }
        // A server's dataset is known by its record's patient name.
        std::string otherPatient;
        // Stops comparing at the first objection, so the text kept is that of the first label map
        // refused. A single objecting map rules the dataset out for all of them.
        for (SharedImageSet const* labelMap : labelMaps)
            if (otherPatient.empty())
                otherPatient = sources.image ? otherPatientRefusal(*labelMap, *sources.image)
                                             : otherPatientRefusal(*labelMap, std::string(), descriptor->imageMetadata.patientName);
        matching.emplace_back(descriptor.get(), otherPatient);
        if (otherPatient.empty())
            ofItsPatient.push_back(descriptor.get());
    }
    // A cancel while the datasets were read (or while the dataset's image is read below) is no failure of the map.
    std::string const canceled = "The import was canceled before the label map was stored.";
    // Tested before the outcomes below, since after a cancel a missing match may only mean that a
    // dataset was not read.
    if (task.wasCanceled())
        return Utils::makeUnexpected(canceled);
    if (matching.empty())
    {
        Log::info("", "Could not find a dataset that is referenced by the layers.");
        return Utils::makeUnexpected(fmt::format("No dataset of the project is the series it was made for ({}).", seriesUid));
    }
    // Every match has an objection here, so the first one's text is not empty. With matches A and
    // B: both refused returns A's reason, only A refused imports into B, and neither refused is
    // reported as ambiguous with both names.
    if (ofItsPatient.empty())
        return Utils::makeUnexpected(matching.front().second);
    if (ofItsPatient.size() > 1)
    {
        std::vector<std::string> names;
        for (DataDescriptor const* descriptor : ofItsPatient)
            names.push_back("\"" + toUtf8String(descriptor->name) + "\"");
        return Utils::makeUnexpected(fmt::format("The datasets {} all hold the series it was made for ({}) and its patient: which one it is for is not known",
                                                 String::join(names, ", "), seriesUid));
    }
    auto imported = ofItsPatient.front()->tryImportPixelwiseLayers(labelMaps, layersToModify, progress);
    // Replaces the error only if the import failed and a cancel was requested; an import that
    // finished despite a late cancel still counts as a success.
    if (!imported && task.wasCanceled())
        return Utils::makeUnexpected(canceled);
    return imported;
}

}    // namespace Ombrelix
