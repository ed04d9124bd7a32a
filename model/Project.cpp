/*
 * Creates, opens, saves and queries a project with its layers, descriptors, tags, experiments and
 * licences. The factories construct a `Project`, fill it, usually activate its first layers, and
 * tell the plug-ins about it once the layers are in place. `configure` and `configuration` are a
 * pair that must agree on every key they share. The active layers are plain indices into the two
 * layer lists, so list order matters; `setActiveLayer` changes them with signals around the
 * change, while `configure` sets them silently. Opening a folder for writing first finishes any
 * interrupted `LayerFileRewrite`, because that can replace the files about to be read.
 */
#include "model/Project.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Experiments.h"
#include "model/Identifiers.h"
#include "model/ImageMetadata.h"
#include "model/LayerFileRewrite.h"
#include "model/ProjectHelpers.h"
#include "model/ProjectPluginNotice.h"
#include "model/RezudediDeruvuPlugin.h"
#include "network/QueuedRequests.h"
#include "network/Request.h"
#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/RegularFile.h"
#include "sdk/core/String.h"
#include "sdk/dicom/DefaultAuthorization.h"
#include "sdk/net/StaticAuthorizationProvider.h"
#include "sdk/plugin/PluginManager.h"
#include "utils/Utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Ombrelix {

namespace {

/// A colour component in [0, 1] as a byte: times `scale`, truncated toward zero, low 8 bits.
unsigned int colorByte(double component, double scale)
{
    double const value = component * scale;
    // Must come before the cast: `std::clamp` hands a NaN back unchanged, and converting a NaN to
    // an integer is undefined.
    if (!std::isfinite(value))
        return 0;
    // Clamping first keeps the conversion to `long long` defined. Values beyond the byte range
    // wrap instead of saturating: 1.0 * 255 gives 255, but 1.5 * 255 = 382.5 becomes 382, and 382
    // & 0xFF is 126.
    return static_cast<unsigned int>(static_cast<long long>(std::clamp(value, -1e15, 1e15)) & 0xFF);
}

// Appends one layer per child of the group named `key`, in the order the children are listed; the
// stored active index counts positions in that order. A missing group adds nothing and is no
// error.
template <class T>
void readLayerList(Properties const& projectGroup, char const* key, std::vector<std::unique_ptr<LayerDefinition<T>>>& layers)
{
    if (Properties const* group = projectGroup.subProperties(key))
        for (Properties const* child : group->subProperties())
            layers.push_back(std::make_unique<LayerDefinition<T>>(*child));
}

/// The stored active index when it names one of `count` layers.
std::optional<std::size_t> readActiveIndex(Properties const& projectGroup, char const* key, std::size_t count)
{
    // Starts at -1, so a missing parameter and the stored "no active layer" end the same way. With
    // two layers, 0 and 1 are accepted, while -1 and 2 give no active layer.
    std::int32_t index = -1;
    if (projectGroup.param(key, index) && index >= 0 && std::size_t(index) < count)
        return std::size_t(index);
    return std::nullopt;
}

// Counterpart of `readLayerList` and `readActiveIndex`: children are named by their position in
// the list, and the group is added even when there are no layers.
template <class T>
void writeLayerList(Properties& projectGroup, char const* key, std::vector<std::unique_ptr<LayerDefinition<T>>> const& layers, char const* activeKey,
                    std::optional<std::size_t> active)
{
    Properties* group = projectGroup.addSubProperties(key);
    for (std::size_t i = 0; i < layers.size(); ++i)
        layers[i]->configuration(group->addSubProperties(std::to_string(i)));
    // No active layer is written as -1, which `readActiveIndex` turns back into an empty optional.
    if (active)
        projectGroup.setParam(activeKey, std::uint64_t(*active));
    else
        projectGroup.setParam(activeKey, std::int32_t(-1));
}

// Turns a missing subgroup into an exception carrying `error`, so `configure` can work with
// references instead of testing each pointer. `loadLocalProject` puts its own prefix before the
// message.
Properties const& requireProjectGroup(Properties const& group, char const* key, char const* error)
{
    Properties const* child = group.subProperties(key);
    if (!child)
        throw std::runtime_error(error);
    return *child;
}

}    // namespace

// Derived from `path` on each call rather than stored, so it follows a change of the path.
int Project::Settings::projectId() const
{
    return ProjectHelpers::splitProjectPathIntoServerAndId(path.toStdString()).second;
}

// `m_hasOwnAuthorization` is set before the body installs its fallback, so it is false exactly
// when neither the caller nor the global default supplied a provider. This relies on
// `m_authorizationProvider` being initialised first.
Project::Project(bool readOnly, Type type, std::shared_ptr<Network::AuthorizationProvider> provider)
    : permissions(Network::ProjectPermissions::allRights())
    , readOnly(readOnly)
    , type(type)
    , experiments(std::make_unique<Experiments>(*this))
    , m_authorizationProvider(provider ? provider : Dicom::defaultAuthorizationProvider())
    , m_hasOwnAuthorization(m_authorizationProvider != nullptr)
{
    if (!provider && m_authorizationProvider)
        Log::debug("", "Using global default authorization provider");
    // Guarantees a provider object after construction, so later code need not test the pointer for
    // null.
    if (!m_authorizationProvider)
        m_authorizationProvider = std::make_shared<Network::StaticAuthorizationProvider>();
    datasetLicenses.licenseRemoved.connect(this, [this](DatasetLicenseSystem::DatasetLicense const& removed) { clearRemovedLicense(descriptors, removed); });
    tags.tagTypesAboutToChange.connect([this] { tagsAboutToChange.emitSignal(); });
    // The stored values of every descriptor are rewritten before `tagsChanged` goes out, so its
    // receivers see values that already match the new tag types. An empty `transform` means no
    // value needs rewriting, and only the signal is sent.
    tags.tagTypesChanged.connect([this](TagValueTransform const& transform) {
        if (transform)
            for (auto const& descriptor : descriptors)
                descriptor->tagValues.setValues(transform(descriptor->tagValues.values()));
        tagsChanged.emitSignal();
    });
}

Project::~Project()
{
    // No answer of a read still under way may reach a project that is going.
    m_backgroundReads.reset();
    // Moving the data set into a local variable means `currentDataSet` is already null while
    // receivers run. The data set dies at the end of this block, before the descriptors are
    // removed below; it refers to one of them through `descriptor`.
    if (std::unique_ptr<DataSet> const dataSet = std::move(currentDataSet))
    {
        dataSet->descriptor.setSelectedRelatedDataIndex(-1);
        // An exception that leaves a destructor ends the program, so a failing receiver is logged
        // and the teardown goes on.
        try
        {
            dataSetAboutToBeUnloaded.emitSignal(*dataSet);
        }
        catch (std::exception const& e)
        {
            Log::error("", "Unloading the data set while closing the project failed: {}", e.what());
        }
    }
    // Last dataset first, while the layers and licences their records point to still exist: receivers of a
    // descriptor's `destroyed` may still read its layer records.
    while (!descriptors.empty())
        descriptors.pop_back();
}

// The plug-ins are all collected first, so that a receiver that loads or removes plug-ins does not disturb the round.
void notifyPluginsProjectLoaded(Project& project)
{
    std::vector<RezudediDeruvuPlugin*> receivers;
    // Records that are not in the `Loaded` state are passed over, as are plug-ins of another kind.
    // A record without a plug-in object drops out too, since `dynamic_cast` of a null pointer
    // gives null.
    for (PluginManager::Record const& record : PluginManager::get().plugins())
        if (record.state == PluginManager::State::Loaded)
            if (auto* plugin = dynamic_cast<RezudediDeruvuPlugin*>(record.plugin.get()))
                receivers.push_back(plugin);
    for (RezudediDeruvuPlugin* plugin : receivers)
        plugin->projectLoaded(project);
}

// Opens a project from a folder whose project group the caller has already read. Every failure up
// to the ID check is rethrown as a `std::runtime_error` with a common prefix, and the half-filled
// project is destroyed on the way out.
std::unique_ptr<Project> Project::loadLocalProject(QString path, Properties const& projectGroup, bool readOnly)
{
    auto project = std::make_unique<Project>(readOnly, Local, nullptr);
    // An absolute path keeps the project usable when the working directory changes later.
    project->settings.path = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    try
    {
        // Only the holder of the project may finish a change that a crash interrupted; a reader would see old and
        // new label values side by side.
        std::optional<Properties> finishedGroup;
        if (readOnly && LayerFileRewrite::isPending(project->settings.path))
            throw std::runtime_error("A change of the project's layers was interrupted and is not finished yet. Open the project "
                                     "in the application (not read-only) to finish it.");
        // `projectGroup` was read before the recovery ran. If a journal was pending, the project
        // file may have been among the files replaced, so it is read again and the caller's group
        // is ignored.
        if (!readOnly && finishInterruptedChanges(project->settings.path))
            finishedGroup = ProjectHelpers::readProjectDB(ProjectHelpers::readRootProperties(project->settings.path)).project;
        project->configure(finishedGroup ? &*finishedGroup : &projectGroup);
        // Has to follow `configure`, because the folder names come from the loaded layers.
        project->ensureDirectoriesExist();
        // With several layers of a kind the file's choice of active layer stands.
        if (project->pixelwiseLayers.size() <= 1 && project->geometricAnnotationLayers.size() <= 1)
            project->activateFirstLayers();
        if (!project->checkIdsUniqueness())
            throw std::runtime_error("Non-unique IDs in project");
    }
    catch (std::exception const& e)
    {
        throw std::runtime_error(std::string("Could not restore project: ") + e.what());
    }
    // Runs outside the `try`, so plug-ins only hear of projects that loaded completely, and an
    // exception from one of them is not reported as a failed restore.
    notifyPluginsProjectLoaded(*project);
    return project;
}

// Returns whether a journal was pending on entry, which tells the caller that anything read from
// the folder before this call may be out of date.
bool Project::finishInterruptedChanges(QString const& folder)
{
    // Must be asked before `recover`, which removes the journal once it has finished the commit.
    bool const projectFileReplaced = LayerFileRewrite::isPending(folder);
    if (auto recovered = LayerFileRewrite::recover(folder); !recovered)
    {
        // A journal that is still there means old and new files may be mixed, so opening stops.
        // Without a journal the files are consistent and only leftovers could not be cleared away,
        // which is worth no more than a log entry.
        if (LayerFileRewrite::isPending(folder))
            throw std::runtime_error("The interrupted change of the project's layers cannot be finished: " + recovered.error());
        Log::error("", "{}", recovered.error());
    }
    ProjectHelpers::removeInterruptedWrites(folder);
    return projectFileReplaced;
}

// All checks of the settings and layers come before the first write to disk, so a refused request
// leaves no folders behind.
std::unique_ptr<Project> Project::createNewLocalProject(Settings settings, PixelwiseLayers pixelwiseLayers, GeometricAnnotationLayers geometricAnnotationLayers)
{
    if (settings.name.isEmpty())
        throw std::runtime_error("Invalid project name");
    if (settings.path.isEmpty())
        throw std::runtime_error("Invalid project directory");
    settings.path = QDir::cleanPath(settings.path);
    QDir const folder(settings.path);
    // A folder that does not exist yet is accepted. `QDir::System` makes entries such as broken
    // links count on Unix, but hidden entries are not listed and so do not make the folder count
    // as filled.
    if (folder.exists() && !folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        throw std::runtime_error("Directory " + settings.path.toStdString() + " is not empty");
    settings.path = QDir::cleanPath(QFileInfo(settings.path).absoluteFilePath());
    // Each kind of layer must be present exactly when its type flag is set. With the `Pixelwise`
    // flag and no pixelwise layers both sides are true, and without the flag but with one layer
    // both are false; either way the sides are equal and the call is refused.
    if (pixelwiseLayers.empty() == settings.projectType.test(Pixelwise) ||
        geometricAnnotationLayers.empty() == settings.projectType.test(GeometricAnnotations))
        throw std::runtime_error("Invalid layers configuration");

    auto project = std::make_unique<Project>(false, Local, nullptr);
    project->settings = std::move(settings);
    project->pixelwiseLayers = std::move(pixelwiseLayers);
    project->geometricAnnotationLayers = std::move(geometricAnnotationLayers);
    if (!project->checkIdsUniqueness())
        throw std::runtime_error("Non-unique IDs in project");
    project->activateFirstLayers();
    // `mkpath` creates missing parents as well, so this also makes the project folder itself.
    if (!project->ensureDirectoriesExist())
        throw std::runtime_error("Could not create essential project directories");
    notifyPluginsProjectLoaded(*project);
    return project;
}

// Builds an `InMemory` project, for which `ensureDirectoriesExist` does nothing. Layers of a kind
// whose flag is not set in `projectType` are dropped.
std::unique_ptr<Project> Project::dummyProject(Flags<ProjectType> projectType, PixelwiseLayers pixelwiseLayers, GeometricAnnotationLayers geometricAnnotationLayers)
{
    auto project = std::make_unique<Project>(false, InMemory, nullptr);
    project->settings.projectType = projectType;
    if (projectType.test(Pixelwise))
        project->pixelwiseLayers = std::move(pixelwiseLayers);
    if (projectType.test(GeometricAnnotations))
        project->geometricAnnotationLayers = std::move(geometricAnnotationLayers);
    project->activateFirstLayers();
    notifyPluginsProjectLoaded(*project);
    return project;
}

std::unique_ptr<Project> Project::dummyProject(Properties const& projectGroup)
{
    PixelwiseLayers pixelwise;
    GeometricAnnotationLayers geometric;
    readLayerList(projectGroup, "pixelwiseLayers", pixelwise);
    readLayerList(projectGroup, "geometricAnnotationLayers", geometric);
    // The type is deduced from the layer lists that were found, not read from the group, so a
    // group holding just layers is enough.
    Flags<ProjectType> flags;
    if (!pixelwise.empty())
        flags |= Pixelwise;
    if (!geometric.empty())
        flags |= GeometricAnnotations;
    auto project = dummyProject(flags, std::move(pixelwise), std::move(geometric));
    if (Properties const* tagTypes = projectGroup.subProperties("tagTypes"))
        project->tags.configure(tagTypes);
    return project;
}

// Unlike the overloads above, this one reports bad input by logging it and returning null, so
// callers have to test the result.
std::unique_ptr<Project> Project::dummyProject(QJsonObject const& projectObject)
{
    auto project = std::make_unique<Project>(false, InMemory, nullptr);
    if (std::optional<std::string> const error = fromJson(projectObject, *project))
    {
        Log::error("", "Could not configure dummy project: {}", *error);
        return nullptr;
    }
    project->activateFirstLayers();
    notifyPluginsProjectLoaded(*project);
    return project;
}

// Expects a freshly constructed project, because layers and descriptors are appended to whatever
// is already there. The order matters: the type decides which layers are read, and the descriptors
// are loaded with a reference to this project after its layers and tags are in place. A null group
// changes nothing.
void Project::configure(Properties const* group)
{
    if (!group)
        return;
    Utils::paramToQString(*group, "name", settings.name);
    int projectType = 0;
    if (!group->param("projectType", projectType))
        throw std::runtime_error("Missing project type");
    settings.projectType = projectType;
    int dataType = 0;
    if (!group->param("dataType", dataType))
        throw std::runtime_error("Missing data type");
    settings.dataType = dataType;
    settings.groupingHierarchy.clear();
    // The key is spelled the same way in `configuration` and in stored projects; changing it here
    // alone would lose the hierarchy on the next load.
    group->param("groupingHierachy", settings.groupingHierarchy);
    settings.internalDataStorage = true;
    settings.externalDataStorages.clear();

    // The required groups are all looked up before any layer or descriptor is created, so a
    // missing one stops the load early.
    Properties const& descriptorsGroup = requireProjectGroup(*group, "descriptors", "Missing descriptors");
    Properties const& tagTypes = requireProjectGroup(*group, "tagTypes", "Missing tags");
    Properties const& experimentsGroup = requireProjectGroup(*group, "experiments", "Missing experiments");
    Properties const& licenses = requireProjectGroup(*group, "datasetLicenses", "Missing licenses");

    Utils::paramToQString(*group, "disabledActions", settings.disabledActions);
    if (settings.projectType.test(Pixelwise))
    {
        readLayerList(*group, "pixelwiseLayers", pixelwiseLayers);
        // The list has to be read first, since its size is the bound for the stored index. The
        // index is assigned without signals.
        activePixelwise = readActiveIndex(*group, "activePixelwise", pixelwiseLayers.size());
    }
    if (settings.projectType.test(GeometricAnnotations))
    {
        readLayerList(*group, "geometricAnnotationLayers", geometricAnnotationLayers);
        activeGeometricAnnotations = readActiveIndex(*group, "activeGeometricAnnotations", geometricAnnotationLayers.size());
    }
    tags.configure(&tagTypes);

    // The folders are listed once and the result is shared by all descriptors, which saves a disk
    // search for each of them.
    std::set<QString> const files = existingLayerFiles();
    for (Properties const* record : descriptorsGroup.subProperties())
        descriptors.push_back(DataDescriptor::load(*this, *record, files));

    experiments->configure(&experimentsGroup);
    datasetLicenses.configure(&licenses);

    // Relations are checked in a second pass because a descriptor may refer to one that is loaded
    // after it.
    QSet<QString> ids;
    for (auto const& descriptor : descriptors)
        ids.insert(descriptor->id);
    for (auto const& descriptor : descriptors)
    {
        // Unknown IDs are collected first, as `removeRelatedData` changes the very list the loop
        // is walking through.
        std::vector<QString> unknown;
        for (DataDescriptor::RelatedData const& entry : descriptor->relatedData)
            if (!ids.contains(entry.id))
                unknown.push_back(entry.id);
        for (QString const& id : unknown)
        {
            Log::warn("", "Unknown related dataset with ID {}, discarding entry", id.toStdString());
            descriptor->removeRelatedData(id);
        }
    }
}

// Writes what `configure` reads, under the same keys. The data storage settings are not written;
// `configure` resets them to fixed values. A null group is ignored.
void Project::configuration(Properties* group) const
{
    if (!group)
        return;
    group->setParam("name", settings.name.toStdString());
    group->setParam("projectType", settings.projectType.toInt());
    group->setParam("dataType", settings.dataType.toInt());
    group->setParam("groupingHierachy", settings.groupingHierarchy);
    if (!settings.disabledActions.isEmpty())
        group->setParam("disabledActions", settings.disabledActions.toStdString());

    Properties* descriptorsGroup = group->addSubProperties("descriptors");
    for (std::size_t i = 0; i < descriptors.size(); ++i)
        descriptors[i]->configuration(descriptorsGroup->addSubProperties(std::to_string(i)));
    tags.configuration(group->addSubProperties("tagTypes"));
    // Guarded by the same flags as in `configure`, so layers of a kind the project type does not
    // include are not saved.
    if (settings.projectType.test(Pixelwise))
        writeLayerList(*group, "pixelwiseLayers", pixelwiseLayers, "activePixelwise", activePixelwise);
    if (settings.projectType.test(GeometricAnnotations))
        writeLayerList(*group, "geometricAnnotationLayers", geometricAnnotationLayers, "activeGeometricAnnotations", activeGeometricAnnotations);
    experiments->configuration(group->addSubProperties("experiments"));
    datasetLicenses.configuration(group->addSubProperties("datasetLicenses"));
}

// Creates the data, thumbnail and layer folders. Remote, in-memory and read-only projects need
// none and report success. Nothing is created until the identifiers of both kinds of layer have
// passed, but folders made before a failing `mkpath` remain.
bool Project::ensureDirectoriesExist()
{
    if (type != Local || readOnly)
        return true;
    std::vector<QString> folders{"data", "thumbnails", "thumbnails/data"};
    auto addLayerFolders = [&folders](auto const& layers, std::vector<QString> kindFolders) {
        // A project without layers of a kind gets none of that kind's folders.
        if (layers.empty())
            return true;
        // Every identifier is checked before one is used, because it becomes part of a path below
        // the project folder.
        for (auto const& layer : layers)
        {
            if (!isFileSafeIdentifier(layer->id()))
            {
                Log::error("", "Layer identifier '{}' cannot name a folder", layer->id().toStdString());
                return false;
            }
        }
        folders.insert(folders.end(), kindFolders.begin(), kindFolders.end());
        for (auto const& layer : layers)
        {
            folders.push_back(layer->directoryName());
            if (layer->hasThumbnail())
                folders.push_back("thumbnails/" + layer->directoryName());
        }
        return true;
    };
    if (!addLayerFolders(pixelwiseLayers, {"dadoru", "thumbnails/dadoru"}) || !addLayerFolders(geometricAnnotationLayers, {"geometricAnnotations"}))
        return false;

    QDir const root(settings.path);
    // `mkpath` also succeeds for a folder that already exists, so calling this again on a complete
    // project is harmless.
    for (QString const& folder : folders)
        if (!root.mkpath(folder))
            return false;
    return true;
}

// Takes ownership of the descriptor and returns its ID. An empty string means it was refused,
// either because the project is remote or because the pointer is null.
std::string Project::addDummyDescriptor(std::unique_ptr<DataDescriptor> descriptor)
{
    if (type == Remote || !descriptor)
        return {};
    if (type == Local)
        Log::warn("", "Using addDescriptor without a dummy project. This might lead to invalid projects.");
    // Copied before the move, after which `descriptor` is null.
    std::string id = descriptor->id.toStdString();
    descriptors.push_back(std::move(descriptor));
    descriptorsAdded.emitSignal();
    return id;
}

// Searches the list in order and returns null when no ID matches. The project keeps ownership, so
// the pointer is valid only as long as the descriptor stays in the list.
DataDescriptor* Project::findDescriptorFromID(QString const& id) const
{
    for (auto const& descriptor : descriptors)
        if (descriptor->id == id)
            return descriptor.get();
    return nullptr;
}

bool Project::checkIdsUniqueness() const
{
    // Starting with an empty ID in the set makes a layer without an ID fail like a duplicate. Both
    // kinds of layer share one set, so a pixelwise and a geometric layer may not have the same ID
    // either.
    std::set<QString> seen{QString()};
    for (auto const& layer : pixelwiseLayers)
        if (!seen.insert(layer->id()).second)
            return false;
    for (auto const& layer : geometricAnnotationLayers)
        if (!seen.insert(layer->id()).second)
            return false;
    // Descriptors get a fresh set: they must differ among themselves, but one may share its ID
    // with a layer.
    seen = {QString()};
    for (auto const& descriptor : descriptors)
        if (!seen.insert(descriptor->id).second)
            return false;
    return tags.checkConsistency();
}

// Without an `index` the active layer is meant. No active layer or an index past the end gives
// null, so callers must test the result. The project keeps ownership of the layer.
Project::TypeSpecificData<Project::PixelwiseLabelType>* Project::pixelwise(std::optional<std::size_t> index) const
{
    std::optional<std::size_t> const chosen = index ? index : activePixelwise;
    return chosen && *chosen < pixelwiseLayers.size() ? pixelwiseLayers[*chosen].get() : nullptr;
}

Project::TypeSpecificData<Project::GeometricAnnotationType>* Project::geometricAnnotations(std::optional<std::size_t> index) const
{
    std::optional<std::size_t> const chosen = index ? index : activeGeometricAnnotations;
    return chosen && *chosen < geometricAnnotationLayers.size() ? geometricAnnotationLayers[*chosen].get() : nullptr;
}

// Shared by both kinds of layer. An empty `index` deactivates the kind, and choosing the layer
// that is already active sends no signals. An index past the end is logged and leaves the active
// layer as it was.
template <class Layers, class ChangedSignal>
void Project::setActiveLayer(std::optional<std::size_t>& active, std::optional<std::size_t> index, Layers const& layers, ChangedSignal const& changed)
{
    if (active == index)
        return;
    if (index && *index >= layers.size())
    {
        Log::error("", "There is no layer {} to activate", *index);
        return;
    }
    // Sent while `active` still holds the old index, so receivers can finish work on the layer
    // being left. The signal of the kind follows with the new layer, or null for none, and the
    // general one comes last.
    activeLayerAboutToChange.emitSignal();
    active = index;
    changed.emitSignal(index ? layers[*index].get() : nullptr);
    activeLayerChanged.emitSignal();
}

void Project::setActivePixelwise(std::optional<std::size_t> index)
{
    setActiveLayer(activePixelwise, index, pixelwiseLayers, activePixelwiseChanged);
}

void Project::setActiveGeometricAnnotations(std::optional<std::size_t> index)
{
    setActiveLayer(activeGeometricAnnotations, index, geometricAnnotationLayers, activeGeometricAnnotationsChanged);
}

// A kind without layers is left alone. Signals are sent only for a kind whose active index was not
// 0 already.
void Project::activateFirstLayers()
{
    if (!pixelwiseLayers.empty())
        setActivePixelwise(0);
    if (!geometricAnnotationLayers.empty())
        setActiveGeometricAnnotations(0);
}

// Counted per kind: one pixelwise and one geometric annotation layer together do not make multiple
// layers.
bool Project::hasMultipleLayers() const
{
    return pixelwiseLayers.size() >= 2 || geometricAnnotationLayers.size() >= 2;
}

// Maps each label value of a layer to a packed colour, built on first use and kept per layer
// index. A filled entry is returned as it is, so a change to the layer's labels shows only once
// its entry has been cleared. Copy the table rather than hold the reference, as a call for a
// higher index grows the cache and can move its entries.
QVector<unsigned int> const& Project::pixelwiseColorTable(std::optional<std::size_t> layerIndex) const
{
    // With neither an index nor an active layer, the first layer is used.
    std::size_t const index = layerIndex ? *layerIndex : activePixelwise.value_or(0);
    if (index >= pixelwiseLayers.size())
    {
        // Static, so that the returned reference outlives the call even though no cache entry
        // exists for such an index.
        static QVector<unsigned int> const transparent(256, 0u);
        return transparent;
    }
    if (m_colorTableCache.size() <= index)
        m_colorTableCache.resize(index + 1);
    std::optional<QVector<unsigned int>>& entry = m_colorTableCache[index];
    if (!entry)
    {
        QVector<unsigned int> table(256, 0u);
        PixelwiseLayer const& layer = *pixelwiseLayers[index];
        for (std::size_t k = 0; k < layer.types().size(); ++k)
        {
            // A label holding Background's value owns no voxels: the unlabelled ones keep Background's colour.
            if (holdsBackgroundValue(layer, k))
                continue;
            PixelwiseLabelType const& label = layer.types()[k];
            Eigen::Vector4d const& color = label.color;
            // Packed as alpha, red, green, blue from the high byte down. Alpha is halved so that a
            // fully opaque label still lets the image show through: opaque red (1, 0, 0, 1) gives
            // alpha 127 (127.5 truncated) and so 0x7FFF0000. Values without a label stay 0, fully
            // transparent.
            table[label.value] = (colorByte(color[3], 255.0 * 0.5) << 24) | (colorByte(color[0], 255.0) << 16) | (colorByte(color[1], 255.0) << 8) |
                                 colorByte(color[2], 255.0);
        }
        entry = std::move(table);
    }
    return *entry;
}

// One shared bit is enough for this and the three queries below. 0x3 and 0xC split the same four
// bits one way, 0x5 and 0xA another: a `dataType` of 0x1 passes here and in
// `allowsDataSingleChannel`, but not in the other two.
bool Project::allowsData2D() const
{
    return settings.dataType.testAny(0x3);
}

bool Project::allowsData3D() const
{
    return settings.dataType.testAny(0xC);
}

bool Project::allowsDataSingleChannel() const
{
    return settings.dataType.testAny(0x5);
}

bool Project::allowsDataMultiChannel() const
{
    return settings.dataType.testAny(0xA);
}

bool Project::isDatasetCompatible(Flags<DataType> const& flags, ImageMetadata const& metadata)
{
    return flags.test(dataTypeOf(metadata));
}

// Only exactly one slice counts as 2D and only exactly one channel as single-channel, so a count
// of 0 falls on the 3D or multi-channel side.
Project::DataType Project::dataTypeOf(ImageMetadata const& metadata)
{
    bool const is2D = metadata.slices == 1;
    bool const singleChannel = metadata.channels == 1;
    return is2D ? (singleChannel ? Data2DSingleChannel : Data2DMultiChannel) : (singleChannel ? Data3DSingleChannel : Data3DMultiChannel);
}

char const* Project::dataTypeName(DataType type)
{
    switch (type)
    {
    case Data2DSingleChannel: return "Grayscale 2D Images";
    case Data2DMultiChannel: return "Multi-Channel 2D Images";
    case Data3DSingleChannel: return "Grayscale 3D Images";
    case Data3DMultiChannel: return "Multi-Channel 3D Images";
    }
    // Reached only for a value that is none of the four enumerators, such as a combination of
    // flags.
    return "";
}

bool Project::isDatasetCompatible(ImageMetadata const& metadata) const
{
    return isDatasetCompatible(settings.dataType, metadata);
}

// Builds the message only; whether the image is really left out is for the caller to check. An
// example: "a: Grayscale 3D Images (512 x 512 x 40, 1 channel), which the project's image types
// (Grayscale 2D Images) leave out".
std::string Project::leftOutKind(std::string const& image, ImageMetadata const& metadata) const
{
    std::vector<std::string> accepted;
    for (DataType type : dataTypes)
        if (settings.dataType.test(type))
            accepted.push_back(dataTypeName(type));
    return fmt::format("{}: {} ({} x {} x {}, {} channel{}), which the project's image types ({}) leave out", image, dataTypeName(dataTypeOf(metadata)),
                       metadata.width, metadata.height, metadata.slices, metadata.channels, metadata.channels == 1 ? "" : "s",
                       accepted.empty() ? std::string("none") : String::join(accepted, ", "));
}

void Project::setDatasetGroupingHierarchy(std::vector<std::string> hierarchy)
{
    settings.groupingHierarchy = std::move(hierarchy);
}

// Returns a copy, so changing the result does not change the settings.
std::optional<ExternalDataStorage> Project::findExternalDataStorage(int id) const
{
    for (ExternalDataStorage const& storage : settings.externalDataStorages)
        if (storage.id == id)
            return storage;
    return std::nullopt;
}

bool Project::isSupportRemoteIoAlgorithm(std::string const& id) const
{
    auto const& loaders = serverInfo.supportedDataSourceLoaders;
    // An empty list counts as no restriction: every loader is then reported as supported.
    return loaders.empty() || std::find(loaders.begin(), loaders.end(), id) != loaders.end();
}

bool Project::isRemoteProjectPath(QString const& path)
{
    // Schemes compare without regard to case: "HTTPS://host/..." is the same address as "https://host/...".
    return path.startsWith("http://", Qt::CaseInsensitive) || path.startsWith("https://", Qt::CaseInsensitive);
}

// For a remote project this blocks the calling thread until the server answers. A failed request
// is not thrown but returned as text starting with "ERROR:", whereas a local project whose file
// cannot be opened gives an empty string.
QString Project::loadInstructions() const
{
    if (type == Remote)
    {
        Network::Response const response = Network::blockingRequest(Filesystem::Url(settings.path.toStdString() + "/instructions"), authProvider(), Network::Get,
                                                                     Network::NoContentType, ByteBufferView(), true, nullptr);
        if (!Network::isSuccessStatus(response.status))
            return QString("ERROR: Could not retrieve instructions (status: %1)").arg(int(response.status));
        return QString::fromUtf8(reinterpret_cast<char const*>(response.body.data()), int(response.body.size()));
    }
    QFile file;
    if (!Filesystem::openRegularFile(file, (settings.path + "/instructions.html").toStdString()))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Lists the files in both layer folders and their subfolders. The paths begin with `settings.path`
// exactly as it is stored, so "/p" yields entries like "/p/dadoru/...", and a lookup must build
// its path the same way to match. A missing folder adds nothing.
std::set<QString> Project::existingLayerFiles() const
{
    std::set<QString> files;
    for (char const* folder : {"/dadoru", "/geometricAnnotations"})
    {
        QDirIterator entries(settings.path + folder, QDir::Files, QDirIterator::Subdirectories);
        while (entries.hasNext())
            files.insert(entries.next());
    }
    return files;
}

}    // namespace Ombrelix
