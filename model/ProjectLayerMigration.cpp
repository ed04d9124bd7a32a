/*
 * Carries a project's stored label maps and annotation files over to changed layers and, for a
 * whole new layer list, replaces the project's layers in the same operation. Layers are matched by
 * identifier, and a mapping row gives for each new label or type the index of the old one it
 * continues. Converted files are staged in a LayerFileRewrite and take effect at its commit, so a
 * failure before that leaves the project's layers in place. applyNewLayers prepares the new lists
 * and records in a LayerState, commits the label files together with the project file, then
 * exchanges that state with the project's. migrateData converts the files of one layer only.
 */
#include "model/Project.h"

#include "files/GeometricAnnotationFiles.h"
#include "files/Saving.h"
#include "files/Thumbnails.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Experiments.h"
#include "model/Identifiers.h"
#include "model/LayerFileRewrite.h"
#include "model/ProjectHelpers.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/ReplaceValuesAlgorithm.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

namespace Ombrelix {

// Lets a rebuilt record take over from the one it replaces: the data flag is copied and the stamp
// is one higher, so the two can be told apart. The dataset and the layer are not taken over, since
// the new record got its own from its constructor.
void DataDescriptor::TypeSpecificData::continueRecord(TypeSpecificData const& previous)
{
    m_hasData = previous.m_hasData;
    m_fileTimestamp = previous.m_fileTimestamp + 1;
}

namespace {

using Mapping = std::vector<std::optional<std::size_t>>;
using Mappings = std::vector<Mapping>;
/// The dataset records whose stored file a rewrite replaces.
using RewrittenRecords = std::set<DataDescriptor::TypeSpecificData const*>;
/// For each layer of a new list, the index of the old layer with its identifier.
using Origins = std::vector<std::optional<std::size_t>>;

constexpr int migratedThumbnailSize = 200;

Utils::Unexpected<std::string> fault(std::string message)
{
    return Utils::makeUnexpected(std::move(message));
}

// Matches by identifier alone, not by position or content, so a layer that was moved or renamed is
// still continued. For old layers a, b, c and new layers c, x the result is {2, nothing}: c
// continues index 2 and x is new.
template <class Layers>
Origins originsOf(Layers const& oldLayers, Layers const& newLayers)
{
    Origins origins;
    for (auto const& layer : newLayers)
    {
        auto const old = std::find_if(oldLayers.begin(), oldLayers.end(), [&](auto const& candidate) { return candidate->id() == layer->id(); });
        origins.push_back(old == oldLayers.end() ? std::nullopt : std::optional<std::size_t>(std::size_t(old - oldLayers.begin())));
    }
    return origins;
}

/// Whether every entry of the mapping row names a label or type of the old layer and the row covers the new one.
template <class Layer>
bool mappingFits(Layer const& oldLayer, Layer const& newLayer, Mapping const& mapping)
{
    // The row is indexed by new label and holds old indices, so its length is tested against the
    // new layer and its entries against the old one. With 3 old and 2 new labels, {2, nothing}
    // fits, {3, 0} fails because 3 is out of range, and {0, 1, 2} has one entry too many. An empty
    // entry marks a label without a predecessor.
    return mapping.size() == newLayer.types().size() &&
           std::all_of(mapping.begin(), mapping.end(), [&](auto const& entry) { return !entry || *entry < oldLayer.types().size(); });
}

/// Why a new layer list cannot be taken as it is given, or nothing.
template <class Layers>
std::optional<std::string> listFault(Layers const& layers, Mappings const& mappings, bool kindSelected)
{
    if (mappings.size() != layers.size())
        return std::string("the mappings do not have one row per layer");
    // One comparison catches both mismatches: a kind that is selected but has no layers (true ==
    // true) and a kind that is not selected but has some (false == false).
    if (kindSelected == layers.empty())
        return std::string("the project type does not fit the layers given");
    // Null entries have to be ruled out here, because originsOf, matchingFault and the steps after
    // them dereference the new layers without a test.
    if (std::any_of(layers.begin(), layers.end(), [](auto const& layer) { return !layer; }))
        return std::string("a layer is missing");
    return std::nullopt;
}

/// Why the layers of a list cannot name their folders or cannot be matched to the old list, or nothing.
template <class Layers>
std::optional<std::string> matchingFault(Layers const& oldLayers, Layers const& newLayers, Mappings const& mappings, std::set<QString>& ids)
{
    Origins const origins = originsOf(oldLayers, newLayers);
    for (std::size_t i = 0; i < newLayers.size(); ++i)
    {
        std::string const id = newLayers[i]->id().toStdString();
        if (!isFileSafeIdentifier(newLayers[i]->id()))
            return "the layer identifier '" + id + "' cannot name a folder";
        // The set comes from the caller and is shared by the calls for both kinds, so a pixelwise
        // and a geometric-annotation layer cannot use the same identifier either.
        if (!ids.insert(newLayers[i]->id()).second)
            return "the layer identifier '" + id + "' is used twice";
        // Only a continued layer has its row checked against the old labels; a new layer has no
        // old data to convert, so its row is not used.
        if (origins[i] && !mappingFits(*oldLayers[*origins[i]], *newLayers[i], mappings[i]))
            return "the mapping of layer " + id + " does not fit its labels";
    }
    return std::nullopt;
}

/// Stages the migrated label maps (and their thumbnails) of pixelwise layer `oldIndex`; false when no value changes.
Utils::Expected<bool> stageMigration(Project& project, std::size_t oldIndex, PixelwiseLayer const& newLayer, Mapping const& mapping,
                                     LayerFileRewrite& rewrite, RewrittenRecords& rewritten)
{
    // The index is tested first because mappingFits is given the dereferenced old layer. The test
    // is needed although applyNewLayers made it already: migrateData passes its caller's arguments
    // straight through to here.
    if (oldIndex >= project.pixelwiseLayers.size() || !mappingFits(*project.pixelwiseLayers[oldIndex], newLayer, mapping))
        return fault("The label mapping does not fit the layers");
    std::vector<PixelwiseLabelType> const& oldLabels = project.pixelwiseLayers[oldIndex]->types();

    // A label that held Background's value owns no voxels: its new value must not take every unlabelled voxel.
    std::array<std::uint16_t, 256> table{};
    // Builds old value -> new value; what no row names keeps the table's initial 0. With old
    // values 1, 2, 3, new values 1, 2, 3 and the row {2, nothing, 0}, and no label holding
    // Background's value, table[3] = 1 and table[1] = 3 while table[2] stays 0, so the voxels of
    // the second old label are cleared. When two rows name the same old label, the later one wins.
    for (std::size_t j = 0; j < mapping.size(); ++j)
        if (mapping[j] && !holdsBackgroundValue(*project.pixelwiseLayers[oldIndex], *mapping[j]))
            table[oldLabels[*mapping[j]].value] = newLayer.types()[j].value;
    std::vector<std::uint16_t> oldValues;
    std::vector<std::uint16_t> newValues;
    for (PixelwiseLabelType const& label : oldLabels)
    {
        oldValues.push_back(label.value);
        newValues.push_back(table[label.value]);
    }
    // Equal lists mean that each stored voxel value stays valid, for example when labels were only
    // renamed or added, so no label map has to be loaded or written.
    if (oldValues == newValues)
        return false;

    for (auto const& descriptor : project.descriptors)
    {
        DataDescriptor::PixelwiseData* record = descriptor->pixelwise(oldIndex);
        if (!record || !record->hasData())
            continue;
        QString const path = record->dataPath();
        auto loaded = record->loadLabelMap(nullptr);
        if (!loaded)
            return fault("Could not read the label map " + path.toStdString() + ": " + loaded.error());
        // A load can succeed without giving an image. If the file is there, that counts as a
        // failure, since going on would leave old values under the new labels; if there is no
        // file, there is nothing to migrate and the dataset is skipped.
        if (!*loaded)
        {
            if (QFileInfo::exists(path))
                return fault("Could not read the label map " + path.toStdString());
            continue;
        }
        SharedImageSet& labelMap = **loaded;
        labelMap.setModality(Data::Modality::Label);
        ReplaceValuesAlgorithm replace(&labelMap);
        replace.setReplaceValues(oldValues, newValues);
        replace.compute();
        if (replace.status() != Algorithm::Success)
            return fault("Could not change the label values of " + path.toStdString());
        // The changed image is written to the staged path, not over the original, so the stored
        // label map keeps its old values until the rewrite is committed.
        if (!rewrite.stage(path, [&](QString const& staged) { return IO::saveSharedImageSetToOxf(labelMap, staged, true, nullptr); }))
            return fault("Could not write the migrated label map " + path.toStdString());
        // A thumbnail that cannot be generated or staged does not stop the migration, unlike the
        // label map itself: it holds no data that the label map lacks.
        if (auto thumbnail = IO::generateThumbnail(labelMap, migratedThumbnailSize))
        {
            QString const thumbnailPath = record->thumbnailPath();
            if (!rewrite.stage(thumbnailPath, [&](QString const& staged) { return bool(IO::saveThumbnail(*thumbnail, staged)); }))
                Log::warn("", "Could not write the label-map thumbnail {}", thumbnailPath.toStdString());
        }
        // Reached only when the label map was staged. Records skipped above stay out of the set
        // and so do not get the extra time-stamp step of a rewritten file.
        rewritten.insert(record);
    }
    return true;
}

/// Stages the migrated annotation files of geometric-annotation layer `oldIndex`.
Utils::Expected<bool> stageMigration(Project& project, std::size_t oldIndex, GeometricAnnotationLayer const& newLayer, Mapping const& mapping,
                                     LayerFileRewrite& rewrite, RewrittenRecords& rewritten)
{
    // As for pixelwise layers, the index has to be checked before the old layer is dereferenced,
    // because migrateData hands its arguments on unchecked.
    if (oldIndex >= project.geometricAnnotationLayers.size() || !mappingFits(*project.geometricAnnotationLayers[oldIndex], newLayer, mapping))
        return fault("The annotation type mapping does not fit the layers");
    std::vector<GeometricAnnotationType> const& oldTypes = project.geometricAnnotationLayers[oldIndex]->types();

    // The inverse of the mapping, indexed by old type, because each stored annotation carries its
    // old index. With three old types and the row {2, 0}, newTypeOf becomes {1, nothing, 0}: type
    // 0 turns into 1, type 2 into 0, and annotations of type 1 are dropped. If two rows name one
    // old type, the later row wins.
    std::vector<std::optional<unsigned long>> newTypeOf(oldTypes.size());
    for (std::size_t i = 0; i < mapping.size(); ++i)
        if (mapping[i])
            newTypeOf[*mapping[i]] = i;
    // An old type without a successor compares unequal to its index, so a removed type counts as a
    // change even when the others keep their places. Types added at the end leave the files as
    // they are.
    bool unchanged = true;
    for (std::size_t k = 0; k < newTypeOf.size(); ++k)
        unchanged = unchanged && newTypeOf[k] == k;
    if (unchanged)
        return true;

    for (auto const& descriptor : project.descriptors)
    {
        DataDescriptor::GeometricAnnotationData* record = descriptor->geometricAnnotations(oldIndex);
        if (!record || !record->hasData())
            continue;
        QString const path = record->dataPath();
        if (!QFileInfo::exists(path))
            continue;
        // The loader needs the number of frames, which comes from the dataset's metadata. Without
        // it the whole migration fails rather than skipping this dataset, whose annotations would
        // otherwise keep indices into the old type list.
        std::int32_t const frames = descriptor->imageMetadata.images;
        if (frames <= 0)
            return fault("The frame count of dataset " + descriptor->id.toStdString() + " is unknown, its annotations cannot be migrated");
        auto annotations = IO::loadGeometricAnnotations(path, unsigned(frames), oldTypes);
        if (!annotations)
            return fault("Could not read the annotations " + path.toStdString() + ": " + annotations.error());
        IO::FrameAnnotations migrated(annotations->size());
        for (std::size_t frame = 0; frame < annotations->size(); ++frame)
        {
            // Each annotation is copied, so it can be changed and moved into the new list while
            // the loaded one stays intact. The frame index is kept, and a frame whose annotations
            // are all dropped remains as an empty entry.
            for (GeometricAnnotation annotation : (*annotations)[frame])
            {
                // An index beyond the old types is dropped like a removed type; the size test has
                // to come first, as it guards the lookup.
                if (annotation.type >= newTypeOf.size() || !newTypeOf[annotation.type])
                    continue;
                // The new index is looked up once per annotation from its old one, so types that
                // trade places (0 -> 1 and 1 -> 0) do not run into each other.
                annotation.type = *newTypeOf[annotation.type];
                migrated[frame].push_back(std::move(annotation));
            }
        }
        if (!rewrite.stage(path, [&](QString const& staged) { return IO::saveGeometricAnnotations(migrated, staged); }))
            return fault("Could not write the migrated annotations " + path.toStdString());
        rewritten.insert(record);
    }
    return true;
}

// Shared by both migrateData overloads; the type of the new layer picks the stageMigration that
// runs. False does not only mean failure: a pixelwise migration that changes no stored value
// returns it too.
template <class Layer>
bool migrateNow(Project& project, std::size_t oldIndex, Layer const& newLayer, Mapping const& mapping)
{
    if (project.readOnly)
        return false;
    if (project.type == Project::Remote)
    {
        Log::info("", "The layer data of a remote project is migrated by its server");
        return false;
    }
    LayerFileRewrite rewrite(project.settings.path);
    RewrittenRecords rewritten;
    auto const staged = stageMigration(project, oldIndex, newLayer, mapping, rewrite, rewritten);
    if (!staged)
    {
        Log::error("", "The layer data stays as it was: {}", staged.error());
        return false;
    }
    // The records stay in use here, unlike in applyNewLayers, which builds new ones, so their own
    // stamps have to move on. The step is handed to the rewrite as a commit action, which keeps
    // the stamps untouched when staging fails. The set holds const pointers because it otherwise
    // serves only for lookups, hence the cast.
    for (auto const* record : rewritten)
        rewrite.onCommit([record] { ++const_cast<DataDescriptor::TypeSpecificData*>(record)->fileTimestamp(); });
    if (auto committed = rewrite.commit(); !committed)
    {
        Log::error("", "The layer data stays as it was: {}", committed.error());
        return false;
    }
    return *staged;
}

/// Stages the migration of every layer of a new list that continues an old one.
template <class Layers>
Utils::Expected<void> stageMigrations(Project& project, Layers const& newLayers, Origins const& origins, Mappings const& mappings, LayerFileRewrite& rewrite,
                                      RewrittenRecords& rewritten)
{
    // The first failure ends the loop, and the caller gives up the whole rewrite, including files
    // already staged for other layers. Whether a layer had anything to change does not matter
    // here, so that result is not passed on.
    for (std::size_t i = 0; i < newLayers.size(); ++i)
        if (origins[i])
            if (auto staged = stageMigration(project, *origins[i], *newLayers[i], mappings[i], rewrite, rewritten); !staged)
                return Utils::makeUnexpected(staged.error());
    return {};
}

/// The folders of a layer relative to the project folder, thumbnails first.
template <class Layer>
std::vector<QString> layerFolders(Layer const& layer)
{
    std::vector<QString> folders;
    if (layer.hasThumbnail())
        folders.push_back("thumbnails/" + layer.directoryName());
    folders.push_back(layer.directoryName());
    return folders;
}

/// Creates the folders of new layers and removes those of old layers that no new one continues.
template <class Layers>
void updateLayerFolders(Project const& project, Layers const& oldLayers, Layers const& newLayers, Origins const& origins)
{
    // Runs after the files are committed and the project holds its new layers, so a folder that
    // cannot be created or removed is only logged: the layer change is no longer called off at
    // this point.
    QString const& root = project.settings.path;
    std::vector<bool> kept(oldLayers.size(), false);
    for (std::size_t i = 0; i < newLayers.size(); ++i)
    {
        std::string const id = newLayers[i]->id().toStdString();
        if (origins[i])
        {
            Log::info("", "Layer {} is migrated", id);
            kept[*origins[i]] = true;
            continue;
        }
        Log::info("", "Layer {} is created", id);
        for (QString const& folder : layerFolders(*newLayers[i]))
            if (!QDir(root).mkpath(folder))
                Log::warn("", "Could not create the layer folder {}", folder.toStdString());
    }
    // What is left unmarked has no successor in the new list, so its folders go, with the data in
    // them. For old layers a, b and new layers b, c, only a is removed: b was marked through its
    // origin and c had its folders created above.
    for (std::size_t k = 0; k < oldLayers.size(); ++k)
    {
        if (kept[k])
            continue;
        Log::info("", "Layer {} is removed", oldLayers[k]->id().toStdString());
        for (QString const& folder : layerFolders(*oldLayers[k]))
            if (auto removed = ProjectHelpers::removeFolderInsideProject(root, root + "/" + folder); !removed)
                Log::warn("", "Could not remove the layer folder {}: {}", folder.toStdString(), removed.error());
    }
}

/// The dataset's records for a new layer list: continued layers keep their data flag and take a new time stamp (two
/// steps on when their file was rewritten), new ones start empty.
template <class Record, class Layers>
std::vector<std::unique_ptr<Record>> recordsFor(DataDescriptor& descriptor, std::vector<std::unique_ptr<Record>> const& records, Layers const& newLayers,
                                                Origins const& origins, RewrittenRecords const& rewritten)
{
    std::vector<std::unique_ptr<Record>> rebuilt;
    for (std::size_t i = 0; i < newLayers.size(); ++i)
    {
        auto record = std::make_unique<Record>(&descriptor, newLayers[i].get());
        // A dataset may hold fewer records than there were layers; the size test then lets the
        // record start empty instead of reading past the end.
        if (origins[i] && *origins[i] < records.size())
        {
            Record const& previous = *records[*origins[i]];
            record->continueRecord(previous);
            // The lookup is by the address of the old record, so the old records must still be
            // alive and in place when the new ones are built. From a previous stamp of 4,
            // continueRecord gives 5 and a rewritten file 6.
            if (rewritten.count(&previous))
                ++record->fileTimestamp();
        }
        rebuilt.push_back(std::move(record));
    }
    return rebuilt;
}

template <class Layers>
std::optional<std::size_t> indexOfId(Layers const& layers, QString const& id)
{
    for (std::size_t i = 0; i < layers.size(); ++i)
        if (layers[i]->id() == id)
            return i;
    return std::nullopt;
}

/// What a change of layers replaces as a whole: the project type, the layer lists, the active layers and every
/// dataset's layer records.
struct LayerState
{
    Flags<Project::ProjectType> projectType;
    Project::PixelwiseLayers pixelwise;
    Project::GeometricAnnotationLayers geometric;
    // Refers to the layer list in the same LayerState. Index and list therefore have to be swapped
    // together, or the index would point into the wrong list.
    std::optional<std::size_t> activePixelwise;
    std::optional<std::size_t> activeGeometric;
    // Declared after the layers: the records, which point to them, go first.
    std::vector<std::vector<std::unique_ptr<DataDescriptor::PixelwiseData>>> pixelwiseRecords;
    // The outer index is the dataset's position in project.descriptors, the inner one the layer's
    // position in its list.
    std::vector<std::vector<std::unique_ptr<DataDescriptor::GeometricAnnotationData>>> geometricRecords;
};

/// The state after the change: each layer that stays active keeps that role, else the first of its kind.
LayerState stateAfterChange(Project const& project, Flags<Project::ProjectType> projectType, Project::PixelwiseLayers newPixelwise,
                            Origins const& pixelwiseOrigins, Project::GeometricAnnotationLayers newGeometric, Origins const& geometricOrigins,
                            RewrittenRecords const& rewritten)
{
    // Only builds the new state: the project and its old records are read but not changed, so the
    // caller can still give up by dropping the result.
    LayerState state;
    state.projectType = projectType;
    for (auto const& descriptor : project.descriptors)
    {
        state.pixelwiseRecords.push_back(recordsFor(*descriptor, descriptor->pixelwiseRecords, newPixelwise, pixelwiseOrigins, rewritten));
        state.geometricRecords.push_back(recordsFor(*descriptor, descriptor->geometricRecords, newGeometric, geometricOrigins, rewritten));
    }
    // Finds the active layer by identifier, since its position may differ in the new list. With b
    // active, the new list a, b gives 1 and the list a, c falls back to 0; an empty list gives no
    // active layer.
    auto activeAfter = [](auto const* active, auto const& layers) -> std::optional<std::size_t> {
        if (layers.empty())
            return std::nullopt;
        return indexOfId(layers, active ? active->id() : QString()).value_or(0);
    };
    state.activePixelwise = activeAfter(project.pixelwise(), newPixelwise);
    state.activeGeometric = activeAfter(project.geometricAnnotations(), newGeometric);
    // The lists are moved only now, after the records and active indices were worked out from
    // them. The layer objects stay where they are, so the pointers that the new records hold
    // remain valid.
    state.pixelwise = std::move(newPixelwise);
    state.geometric = std::move(newGeometric);
    return state;
}

/// Puts `state` into the project and what the project held into `state`, without a signal.
void exchange(Project& project, LayerState& state)
{
    // Swapping makes this its own inverse: a second call with the same state restores the project,
    // which stageProjectFile uses to show the new state for a moment. The members must change
    // together, because the records point to the layers and the active indices count in the lists.
    std::swap(project.settings.projectType, state.projectType);
    std::swap(project.pixelwiseLayers, state.pixelwise);
    std::swap(project.geometricAnnotationLayers, state.geometric);
    std::swap(project.activePixelwise, state.activePixelwise);
    std::swap(project.activeGeometricAnnotations, state.activeGeometric);
    // The state needs one entry per dataset in the same order, so no dataset may be added, removed
    // or moved between stateAfterChange and this call.
    for (std::size_t d = 0; d < project.descriptors.size(); ++d)
    {
        std::swap(project.descriptors[d]->pixelwiseRecords, state.pixelwiseRecords[d]);
        std::swap(project.descriptors[d]->geometricRecords, state.geometricRecords[d]);
    }
}

/// Stages the project file as it will be once `state` is in place, so that the label table changes with the files it
/// describes. The window's own settings are taken from the file as it is.
bool stageProjectFile(Project& project, LayerState& state, LayerFileRewrite& rewrite)
{
    QString const path = ProjectHelpers::projectFilePath(project.settings.path);
    ProjectHelpers::ProjectDB db;
    if (QFileInfo::exists(path))
    {
        try
        {
            // An unreadable project file does not stop the change: the settings then stay empty
            // and the "project" group is written from the project in memory anyway.
            db.uiSettings = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(project.settings.path)).uiSettings;
        }
        catch (std::exception const& e)
        {
            Log::warn("", "The window settings of the project file are not kept: {}", e.what());
        }
    }
    // configuration() writes what the project holds, so the new state is put in for that call. The
    // guard swaps it back at the end of the block, also when configuration() throws; the real
    // exchange follows only after the commit.
    exchange(project, state);
    {
        Utils::ScopeGuard const back([&] { exchange(project, state); });
        project.configuration(&db.project);
    }
    return rewrite.stage(path, [&](QString const& staged) { return ProjectHelpers::writeProjectFile(staged, std::move(db)); });
}

/// Makes a data set that was taken out for a layer change current again, with its working layers rebuilt from the
/// stored data.
void reattachDataSet(Project& project, std::unique_ptr<DataSet> dataSet)
{
    // Null means that no data set was open when the layers changed, so there is nothing to
    // announce or restore.
    if (!dataSet)
        return;
    project.dataSetAboutToBeLoaded.emitSignal(dataSet->descriptor);
    // A failure is only logged and the data set still becomes current, so the user keeps the
    // dataset open with the layers that could be rebuilt.
    if (std::optional<std::string> const error = dataSet->recreateLayerData(nullptr))
        Log::warn("", "The open dataset's layers could not all be loaded again: {}", *error);
    // A handler of the signals sent since the data set was taken out may have made another one
    // current. That one is announced as unloading while it still exists, and is destroyed at the
    // end of this block before the returning data set takes its place.
    if (std::unique_ptr<DataSet> const installedMeanwhile = std::move(project.currentDataSet))
        project.dataSetAboutToBeUnloaded.emitSignal(*installedMeanwhile);
    project.currentDataSet = std::move(dataSet);
    project.dataSetLoaded.emitSignal(*project.currentDataSet);
}

}    // namespace

// `oldIndex` counts in the project's current pixelwise layers, and `mapping` has one entry per
// label of `newLayer`. Only files and time stamps change; the layer list and the project file are
// left to the caller.
bool Project::migrateData(std::size_t oldIndex, TypeSpecificData<PixelwiseLabelType> const& newLayer, std::vector<std::optional<std::size_t>> const& mapping)
{
    return migrateNow(*this, oldIndex, newLayer, mapping);
}

bool Project::migrateData(std::size_t oldIndex, TypeSpecificData<GeometricAnnotationType> const& newLayer, std::vector<std::optional<std::size_t>> const& mapping)
{
    return migrateNow(*this, oldIndex, newLayer, mapping);
}

// Returns true when the new layers are in place or equal the current ones, and false when the
// change was refused or failed, in which case the project keeps its old layers. The checks run
// from cheap to costly, and nothing is written before they have passed.
bool Project::applyNewLayers(Flags<ProjectType> projectType, PixelwiseLayers newPixelwise, std::vector<std::vector<std::optional<std::size_t>>> const& pixelwiseMapping,
                             GeometricAnnotationLayers newGeometric, std::vector<std::vector<std::optional<std::size_t>>> const& geometricMapping, Progress*)
{
    if (type == Remote)
    {
        Log::info("", "The layers of a remote project are changed on its server");
        return false;
    }
    // These checks come before the comparison with the current layers, so a malformed request is
    // refused even when its layers would be the same.
    std::optional<std::string> refusal = listFault(newPixelwise, pixelwiseMapping, projectType.test(Pixelwise));
    if (!refusal)
        refusal = listFault(newGeometric, geometricMapping, projectType.test(GeometricAnnotations));
    // Keeping the layers as they are changes nothing, in any project (the settings of an in-memory one accepted
    // unchanged among them).
    if (!refusal && projectType == settings.projectType && sameLayers(pixelwiseLayers, newPixelwise) && sameLayers(geometricAnnotationLayers, newGeometric))
    {
        Log::info("", "Layers are the same, exiting");
        return true;
    }
    if (!refusal && (type != Local || readOnly))
        refusal = "only a writable local project can change its layers here";
    std::set<QString> ids;
    if (!refusal)
        refusal = matchingFault(pixelwiseLayers, newPixelwise, pixelwiseMapping, ids);
    if (!refusal)
        refusal = matchingFault(geometricAnnotationLayers, newGeometric, geometricMapping, ids);
    if (refusal)
    {
        Log::error("", "The new layers are refused: {}", *refusal);
        return false;
    }

    // The migration reads the stored files, and the working layers are later dropped and rebuilt
    // from them, so edits that exist only in memory would be lost. They are saved under the old
    // labels first and then converted with the rest; they stay saved if a later step fails.
    if (currentDataSet && currentDataSet->hasUnsavedLayerEdits())
    {
        if (auto saved = currentDataSet->save(nullptr); !saved)
        {
            Log::error("", "The layers stay as they were: the open dataset could not be saved: {}", saved.error());
            return false;
        }
    }

    // Worked out while both lists are still here: the new ones are moved into the state below, and
    // the project's own are exchanged after the commit.
    Origins const pixelwiseOrigins = originsOf(pixelwiseLayers, newPixelwise);
    Origins const geometricOrigins = originsOf(geometricAnnotationLayers, newGeometric);
    LayerFileRewrite rewrite(settings.path);
    RewrittenRecords rewritten;
    auto staged = stageMigrations(*this, newPixelwise, pixelwiseOrigins, pixelwiseMapping, rewrite, rewritten);
    if (staged)
        staged = stageMigrations(*this, newGeometric, geometricOrigins, geometricMapping, rewrite, rewritten);
    if (!staged)
    {
        Log::error("", "The layers stay as they were: {}", staged.error());
        return false;
    }
    LayerState state =
        stateAfterChange(*this, projectType, std::move(newPixelwise), pixelwiseOrigins, std::move(newGeometric), geometricOrigins, rewritten);
    // The label table goes into the same rewrite as the label files: after a crash at any point both are old or both new.
    if (!stageProjectFile(*this, state, rewrite))
    {
        Log::error("", "The layers stay as they were: the project file could not be written");
        return false;
    }

    // The working layers go before the files change under them.
    std::unique_ptr<DataSet> detached = std::move(currentDataSet);
    // The data set is already out of the project when its handlers are told, so they find no
    // current one there, but the object stays alive for reattachDataSet on either outcome.
    if (detached)
    {
        dataSetAboutToBeUnloaded.emitSignal(*detached);
        detached->dropLayerData(nullptr);
    }
    // Up to here the project still has its old layers and records, so on failure it is enough to
    // give the data set back, which then rebuilds its working layers from them.
    if (auto committed = rewrite.commit(); !committed)
    {
        Log::error("", "The layers stay as they were: {}", committed.error());
        reattachDataSet(*this, std::move(detached));
        return false;
    }

    // The active layers are set again once the layers changed, each with its signals.
    std::optional<std::size_t> const activePixelwiseAfter = std::exchange(state.activePixelwise, std::nullopt);
    // Emptying both indices in the state makes exchange() put in no active layer, so none is
    // active until the new lists are in place and the setters below choose one.
    std::optional<std::size_t> const activeGeometricAfter = std::exchange(state.activeGeometric, std::nullopt);
    // Cleared while the old lists are still in the project, so handlers of these changes still
    // find the layers that are being deactivated.
    setActivePixelwise(std::nullopt);
    setActiveGeometricAnnotations(std::nullopt);
    layersAboutToChange.emitSignal();
    m_colorTableCache.clear();
    // From here `state` holds the old lists and records, which keeps them alive until the function
    // returns; updateLayerFolders needs the old lists to know which folders to remove.
    exchange(*this, state);
    updateLayerFolders(*this, state.pixelwise, pixelwiseLayers, pixelwiseOrigins);
    updateLayerFolders(*this, state.geometric, geometricAnnotationLayers, geometricOrigins);
    experiments->removeExperimentsOfDeletedLayers();
    layersChanged.emitSignal();
    setActivePixelwise(activePixelwiseAfter);
    setActiveGeometricAnnotations(activeGeometricAfter);

    // Comes last so that the working layers are rebuilt from the new records and the converted
    // files, once the new lists and active layers have been announced.
    reattachDataSet(*this, std::move(detached));
    return true;
}

}    // namespace Ombrelix
