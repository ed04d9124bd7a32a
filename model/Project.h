#pragma once

#include "files/ImportEntry.h"
#include "model/DatasetLicenseSystem.h"
#include "model/LayerDefinitions.h"
#include "model/TagSystem.h"
#include "network/ProjectEndpoints.h"
#include "network/ServerCheck.h"
#include "sdk/core/Configurable.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Flags.h"
#include "sdk/core/Signal.h"

#include <QString>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

class QStringList;
class QWidget;

namespace Ombrelix {

class DataDescriptor;
class DataSet;
class DescriptorIndex;
class Experiments;
class Progress;
class SharedImageSet;
struct ImageMetadata;

namespace Dicom {
class DatasetCache;
}

namespace Network {
class AuthorizationProvider;
class QueuedRequests;
}

/// One external image store of a remote project; datasets in it name it by `id`.
struct ExternalDataStorage
{
    std::int32_t id = 0;
    ExternalDataStorageType type = ExternalDataStorageType::DicomWeb;
    Filesystem::Url url;
};

/// One annotation project: settings, layer definitions, tags, licences, the dataset records, the loaded working data
/// set and, for a server project, the user's rights.
///
/// A project is in memory, local (a folder with project.xml) or remote (kept on a labels server); the kind and the
/// read-only flag are fixed at construction. Every change is announced through the public signals. Members that
/// other parts of the model read and change directly are public; the project is held by std::unique_ptr and lives
/// on the GUI thread.
class Project : public SignalReceiver, public Configurable
{
public:
    enum Type : std::int32_t
    {
        InMemory = 0,
        Local = 1,
        Remote = 2
    };

    /// The annotation kinds of a project.
    enum ProjectType : std::int32_t
    {
        Pixelwise = 0x1,
        Classification = 0x2,
        GeometricAnnotations = 0x10
    };

    /// The images a project accepts.
    enum DataType : std::int32_t
    {
        Data2DSingleChannel = 1,
        Data2DMultiChannel = 2,
        Data3DSingleChannel = 4,
        Data3DMultiChannel = 8
    };

    /// The layers an import of label maps may write.
    enum LayersToModify : std::int32_t
    {
        AllPixelwiseLayers = 0,
        ActivePixelwiseLayer = 1
    };

    /// The failure callback's answer when layers could not be saved.
    enum FailureAction : std::int32_t
    {
        Discard = 0,
        Retry = 1,
        Export = 2
    };

    /// What an import from another project may do (the import dialog's check boxes).
    enum ImportProjectOption : std::int32_t
    {
        /// Datasets that this project lacks are added.
        AddNew = 0x1,
        /// An added dataset's image is copied into this project even when the other project only refers to it.
        ForceCopy = 0x2,
        /// Datasets of both projects take the other's name, comments, region of interest and display settings.
        UpdateExisting = 0x4,
        /// Label maps and geometric annotations are copied where both projects define the same labels and types.
        CopyLabelData = 0x8,
        /// Tag values are copied where both projects define the same tags.
        PreserveTags = 0x10
    };

    /// What an import from another project did, or would do in a dry run.
    struct ProjectImportResult
    {
        /// False when the import was refused; the counters are then 0.
        bool succeeded = false;
        int newDatasets = 0;
        int existingDatasets = 0;
        /// Existing datasets whose label data was (would be) overwritten.
        int labelDataUpdated = 0;
        /// Existing datasets whose tag values changed (differ).
        int tagsUpdated = 0;
        /// Datasets to add whose image could not be loaded, or not be saved into this project.
        int unloadableDatasets = 0;
        int unsavedDatasets = 0;
        /// Datasets to add whose kind of image this project does not accept.
        int incompatibleDatasets = 0;
        /// Which dataset each of `incompatibleDatasets` was and why (see leftOutKind), in the other project's order;
        /// only the real import names them, as only its report tells of them.
        std::vector<std::string> skipped;
        bool tagTypesDiffer = false;
        bool labelTypesDiffer = false;
        bool annotationTypesDiffer = false;
        /// Why the import was refused.
        std::string refusal;
        /// One message per dataset or file that was skipped because it could not be read or written; the dataset
        /// concerned keeps its previous data there.
        std::vector<std::string> failures;
    };

    using PixelwiseLabelType = Ombrelix::PixelwiseLabelType;
    using GeometricAnnotationType = Ombrelix::GeometricAnnotationType;
    template <class T>
    using TypeSpecificData = LayerDefinition<T>;
    using PixelwiseLayers = std::vector<std::unique_ptr<TypeSpecificData<PixelwiseLabelType>>>;
    using GeometricAnnotationLayers = std::vector<std::unique_ptr<TypeSpecificData<GeometricAnnotationType>>>;
    /// Given the error message, says whether to discard, retry or export (to the returned path).
    using FailureCallback = std::function<std::tuple<FailureAction, std::string>(std::string)>;
    /// What becomes of unsaved edits of a remote label map when another user saved a newer version than the one
    /// they started from.
    enum class NewerVersionChoice
    {
        /// Keep both: the voxels this user changed are applied on the newer version, which is then saved.
        RestoreIntoNewer,
        /// Keep both: this user's labels are saved as they are, as a version of their own named after the newer one,
        /// which stays in the history as its author saved it.
        SaveSeparately,
        /// The newer version replaces this user's edits.
        DiscardMine,
        /// Nothing is saved now; the edits stay on screen.
        Cancel
    };
    /// Given who saved what and when, says what to do.
    using NewerVersionCallback = std::function<NewerVersionChoice(std::string const& message)>;

    struct Settings
    {
        QString name;
        /// Local: the absolute project folder; remote: the project URL (server + "/api/v1/projects/" + number).
        QString path;
        Flags<ProjectType> projectType;
        Flags<DataType> dataType;
        /// Remote: the server keeps the dataset images itself; always true for local projects.
        bool internalDataStorage = true;
        /// Remote only.
        std::vector<ExternalDataStorage> externalDataStorages;
        /// Names of the grouping levels of the dataset list, outermost first.
        std::vector<std::string> groupingHierarchy{"Patient", "Study", "Series"};
        /// Identifiers of the tools switched off, separated by ";".
        QString disabledActions;
        /// Remote: the server's revision of the project.
        std::int32_t revision = 0;

        /// The server project number in `path`; -1 for every local path.
        int projectId() const;
    };

    /// The settings that the project settings dialog may change.
    struct SettingsUpdate
    {
        QString name;
        /// The project folder.
        QString path;
        QString disabledActions;
        Flags<DataType> dataType;
    };

    /// A null provider asks for the default one: an empty static provider.
    Project(bool readOnly, Type type, std::shared_ptr<Network::AuthorizationProvider> provider);
    /// Unloads the current data set (announced with dataSetAboutToBeUnloaded) and emits nothing else.
    ~Project() override;

    /// Opens a local project from the "project" group of its file (read and upgraded by the caller). A writable open
    /// first finishes what a crash interrupted (`finishInterruptedChanges`), reading the project file again when that
    /// replaced it; a read-only open refuses a project with an unfinished change of its layers.
    /// Throws std::runtime_error "Could not restore project: " + the reason.
    static std::unique_ptr<Project> loadLocalProject(QString path, Properties const& projectGroup, bool readOnly);
    /// Finishes what a crash interrupted in the local project `folder`: a change of its layers (whose label files and
    /// project.xml take effect together) and the hidden files of writes that were cut off, when they are older than
    /// this process. Only the holder of the project's lock calls it, before it reads project.xml. Returns whether
    /// project.xml was replaced. Throws std::runtime_error when an interrupted change cannot be finished.
    static bool finishInterruptedChanges(QString const& folder);
    /// Creates a local project in an empty or new folder with its folder structure; the caller adds tags and
    /// licences and writes the file. Throws std::runtime_error.
    static std::unique_ptr<Project> createNewLocalProject(Settings settings, PixelwiseLayers pixelwiseLayers, GeometricAnnotationLayers geometricAnnotationLayers);
    /// An in-memory project with the layers of the given kinds (a list whose flag is not set is dropped).
    static std::unique_ptr<Project> dummyProject(Flags<ProjectType> projectType, PixelwiseLayers pixelwiseLayers, GeometricAnnotationLayers geometricAnnotationLayers);
    /// An in-memory project with the layers and tag types of a project-file "project" group; everything else of
    /// the group is ignored. Throws the layer and tag readers' std::runtime_error.
    static std::unique_ptr<Project> dummyProject(Properties const& projectGroup);
    /// An in-memory project filled from a server record (fromJson). Null, with the fault logged, when the record is
    /// faulty; fromJson's exceptions pass through.
    static std::unique_ptr<Project> dummyProject(QJsonObject const& projectObject);

    /// The project's server record: settings, layers (pixelwise first) and tags. Throws std::runtime_error "Invalid
    /// project name" for an empty name.
    static QJsonObject toJson(Settings settings, std::vector<TagType> const& tags, PixelwiseLayers const& pixelwiseLayers,
                              GeometricAnnotationLayers const& geometricAnnotationLayers);
    /// Fills a newly constructed project from a server record. Returns the message of the first fault in the record
    /// (the project is then partly filled and to be discarded); throws std::runtime_error for faults in external
    /// storages, tags and repeated label values.
    static std::optional<std::string> fromJson(QJsonObject const& json, Project& project);

    /// Opens the server project at `url` (server + "/api/v1/projects/" + number) with its datasets, rights, lock
    /// states and the number of its latest event. Throws std::runtime_error with the text to show.
    static std::unique_ptr<Project> loadRemoteProject(std::string const& url, std::shared_ptr<Network::AuthorizationProvider> provider, Progress* progress);
    /// Creates a project on the server whose URL is `settings.path`, then opens it. Throws std::runtime_error.
    static std::unique_ptr<Project> createNewRemoteProject(Settings settings, std::vector<TagType> const& tags, PixelwiseLayers const& pixelwiseLayers,
                                                           GeometricAnnotationLayers const& geometricAnnotationLayers,
                                                           std::shared_ptr<Network::AuthorizationProvider> provider, Progress* progress);
    /// Creates a new project on the server at `serverUrl` with this project's layers and tags, then uploads the chosen
    /// datasets (all without a choice) with their images, label maps and annotations. A null provider asks the user
    /// to log in. The Export screen's `exportOptions`, when given, go along into the server project's metadata.
    /// Returns the new project as opened after its creation and a warning naming failed uploads and options that could
    /// not be stored (empty when everything was copied); the error side when the project could not be created or does
    /// not match, and when the user cancelled (`progress`): the project begun on the server is then deleted again, or,
    /// when it cannot be, the error names it and what it lacks.
    Utils::Expected<std::pair<std::unique_ptr<Project>, std::string>> copyToRemote(Filesystem::Url const& serverUrl,
                                                                                  std::optional<std::set<QString>> const& datasets,
                                                                                  std::shared_ptr<Network::AuthorizationProvider> provider,
                                                                                  Progress* progress, Properties const* exportOptions = nullptr) const;

    /// Applies one event of the project's server event stream; only the event after `latestEventTimestamp` is taken.
    /// False when it was refused or could not be applied (a taken event counts as consumed either way). A changed
    /// configuration is read from the server and adopted where it can be (adoptServerConfiguration); what cannot
    /// be adopted is reported through `synchronizationLost`, changed rights through `rightsChanged`. GUI thread.
    /// `configurationRecord` is the project record read already for a changed configuration, by a window that read it
    /// on a thread of its own and went on meanwhile; without it the record is read here behind a busy dialog.
    bool applyRemoteEvent(int timestamp, QJsonObject const& event,
                          std::optional<Utils::Expected<QJsonObject>> const& configurationRecord = std::nullopt);
    /// Takes the server's project record (after another user changed the configuration) into this open remote project
    /// in place, when the loaded work stays valid with it: the same layers, every label keeping its value (labels may
    /// be added, renamed or recoloured), annotation types only added. Name, revision, storages, grouping, labels and
    /// tags then follow the server, and the layer and tag signals are emitted, then `configurationAdopted` says what
    /// changed, naming `changedBy` (who made the change, when the server said). Otherwise nothing changes and the
    /// reason is returned.
    std::optional<std::string> adoptServerConfiguration(QJsonObject const& record, QString const& changedBy = {});
    /// Why the server refuses label maps of the pixelwise layer from this window: its labels changed on the server in
    /// a way this window could not follow (adoptServerConfiguration refused), so that the server takes only label maps
    /// made with its new labels. Empty while it takes them.
    std::string labelsNotFollowed(QString const& layerId) const;
    /// Asks the server once (without waiting) for newer events and applies them; the number applied, or nothing for
    /// a project that is not remote and when the query failed.
    std::optional<int> queryAndApplyNewerEvents();
    /// Reads this user's rights from the server again after they were changed there, on a thread of its own, and
    /// says what changed (`rightsChanged`) once the answer is back on the GUI thread; returns at once.
    void readRightsAgain();
    /// The server refuses this user the project (removed from it): no right is left, at once.
    void loseAccess();
    /// Asked when the open dataset was deleted on the server: the message for the user and whether there are unsaved
    /// edits; returns the file to keep the edits in, or nothing to let them go.
    using DeletedDataSetCallback = std::function<std::optional<std::string>(std::string const& message, bool hasEdits)>;
    void setDeletedDataSetCallback(DeletedDataSetCallback callback) { m_deletedDataSetCallback = std::move(callback); }

    /// Reads the "project" group into a newly constructed project. Throws std::runtime_error.
    void configure(Properties const* group) override;
    /// Writes the "project" group.
    void configuration(Properties* group) const override;
    /// Creates the folders of a local project; true without doing anything for other kinds and read-only projects.
    bool ensureDirectoriesExist();

    /// Merges the datasets of another local project into this local one, matched by identifier: adds the missing
    /// ones, updates the common ones and copies tag values and label data where both define the same tags and
    /// labels. A dry run only counts. Refused for remote, in-memory or read-only projects and for the same folder.
    ProjectImportResult importDescriptorsFromProject(Project const& other, Flags<ImportProjectOption> options, bool dryRun, Progress* progress);
    /// Appends a descriptor made for this project and returns its identifier; a remote project takes none ("").
    std::string addDummyDescriptor(std::unique_ptr<DataDescriptor> descriptor);
    /// The first descriptor with that identifier, or null.
    DataDescriptor* findDescriptorFromID(QString const& id) const;
    /// True when layer identifiers (both kinds together) and descriptor identifiers are non-empty and unique and
    /// the tag definitions are consistent.
    bool checkIdsUniqueness() const;

    /// The pixelwise layer at `index`, without one the active layer; null when there is no such layer.
    TypeSpecificData<PixelwiseLabelType>* pixelwise(std::optional<std::size_t> index = std::nullopt) const;
    TypeSpecificData<GeometricAnnotationType>* geometricAnnotations(std::optional<std::size_t> index = std::nullopt) const;
    /// Changing the index emits activeLayerAboutToChange, activePixelwiseChanged, activeLayerChanged.
    void setActivePixelwise(std::optional<std::size_t> index);
    void setActiveGeometricAnnotations(std::optional<std::size_t> index);
    /// Two or more layers of one kind.
    bool hasMultipleLayers() const;
    /// The 256-entry ARGB table of a pixelwise layer (without index: the active one, else layer 0), at half the
    /// label alpha; built once per layer. Valid until the cache grows or is emptied.
    QVector<unsigned int> const& pixelwiseColorTable(std::optional<std::size_t> layerIndex = std::nullopt) const;

    bool allowsData2D() const;
    bool allowsData3D() const;
    bool allowsDataSingleChannel() const;
    bool allowsDataMultiChannel() const;
    static bool isDatasetCompatible(Flags<DataType> const& flags, ImageMetadata const& metadata);
    bool isDatasetCompatible(ImageMetadata const& metadata) const;
    /// Every image type, in the order the project settings list them.
    static constexpr DataType dataTypes[] = {Data2DSingleChannel, Data2DMultiChannel, Data3DSingleChannel, Data3DMultiChannel};
    /// The type a project must accept to hold the images `metadata` describes.
    static DataType dataTypeOf(ImageMetadata const& metadata);
    /// The name of an image type as the project settings show it ("Grayscale 2D Images", ...).
    static char const* dataTypeName(DataType type);
    /// Why an image this project does not accept is left out, for the user who changes the project's image types to
    /// take it: "<image>: <kind> (<w> x <h> x <slices>, <n> channels), which the project's image types (<types>) leave
    /// out", `image` naming the file or dataset.
    std::string leftOutKind(std::string const& image, ImageMetadata const& metadata) const;

    /// Applies the dialog's name, accepted image kinds, folder and disabled tools to a local or in-memory project:
    /// datasets whose image kind is no longer accepted are deleted (see descriptorsIncompatibleWith), and the folder
    /// moves whole, with the project file written at the new place before anything at the old one is removed; a
    /// move that fails leaves the project where it was. True when the name or the image kinds changed or the folder
    /// moved; false for a read-only or remote project, which stays as it is.
    bool applySettingsChange(SettingsUpdate const& update);
    /// The datasets that accepting only `dataType` would delete: those whose image kind is known and not in it. Lets
    /// the caller ask before it calls applySettingsChange.
    std::vector<DataDescriptor*> descriptorsIncompatibleWith(Flags<DataType> dataType) const;
    /// Replaces both layer lists of a local project and migrates the stored data of every dataset. A row of a mapping
    /// belongs to the new layer at the same position; for a layer that continues an old one (same identifier) it
    /// holds, per label or annotation type of the new layer, the index of the old one it continues, or nothing for a
    /// new one. The open dataset is saved first and reloaded afterwards; all rewritten files take effect together.
    /// False, with nothing changed, for arguments that do not fit, a project that is not local or is read-only, an
    /// open dataset that cannot be saved and stored data that cannot be migrated.
    bool applyNewLayers(Flags<ProjectType> projectType, PixelwiseLayers pixelwiseLayers, std::vector<std::vector<std::optional<std::size_t>>> const& pixelwiseMapping,
                        GeometricAnnotationLayers geometricAnnotationLayers, std::vector<std::vector<std::optional<std::size_t>>> const& geometricMapping,
                        Progress* progress);
    /// Rewrites the stored label maps of pixelwise layer `oldIndex` for the labels of `newLayer` (values of labels
    /// that no new label continues become 0) with their thumbnails; every record's time stamp rises by one. False
    /// when no value changes, and when a file cannot be read or written (then no file is changed).
    bool migrateData(std::size_t oldIndex, TypeSpecificData<PixelwiseLabelType> const& newLayer, std::vector<std::optional<std::size_t>> const& mapping);
    /// Rewrites the stored annotations of geometric-annotation layer `oldIndex` for the types of `newLayer`
    /// (annotations of types that no new type continues are dropped). False only when a file cannot be read or
    /// written (then no file is changed).
    bool migrateData(std::size_t oldIndex, TypeSpecificData<GeometricAnnotationType> const& newLayer, std::vector<std::optional<std::size_t>> const& mapping);

    TagSystem& tagSystem() { return tags; }
    TagSystem const& tagSystem() const { return tags; }
    std::vector<std::string> datasetGroupingHierarchy() const { return settings.groupingHierarchy; }
    void setDatasetGroupingHierarchy(std::vector<std::string> hierarchy);

    Network::AuthorizationProvider& authProvider() const { return *m_authorizationProvider; }
    std::shared_ptr<Network::AuthorizationProvider> authProviderShared() const { return m_authorizationProvider; }
    /// The provider DICOM sources of this project's datasets use: the one the project was opened with, else the
    /// program's default login for DICOMweb servers as set when the project was made; none when there was neither.
    std::shared_ptr<Network::AuthorizationProvider> dicomSourceAuthorization() const
    {
        return m_hasOwnAuthorization ? m_authorizationProvider : nullptr;
    }
    int projectId() const { return settings.projectId(); }
    std::optional<ExternalDataStorage> findExternalDataStorage(int id) const;
    /// True while the server announced no loaders, or when it supports `id`.
    bool isSupportRemoteIoAlgorithm(std::string const& id) const;
    /// True for a path that starts with "http://" or "https://", in any letter case.
    static bool isRemoteProjectPath(QString const& path);
    /// The project's annotation instructions (HTML); empty when a local project has none, an "ERROR: ..." text
    /// when the server does not give them.
    QString loadInstructions() const;

    /// Makes `dataSet` current, unloading the previous one first; null changes nothing. When the previous one's
    /// edits cannot be saved it stays current, `dataSet` is dropped and the error says why.
    Utils::Expected<void> setCurrentDataSet(std::unique_ptr<DataSet> dataSet);
    /// Detaches and returns the current data set (announced as unloaded), or null.
    std::unique_ptr<DataSet> takeCurrentDataSet();
    /// Saves the current data set's edits, then destroys it; false when there is none or when its edits could not be
    /// saved (it then stays current).
    bool unloadCurrentDataSet(Progress* progress);
    /// Unloads the current data set (its edits saved first) and loads the dataset as the new current one. Errors:
    /// an unsaved current data set (which then stays), the load's own error, "INTERRUPTED" when the user cancelled,
    /// an image that cannot be loaded, and a dataset the project's data types do not accept (it is deleted).
    Utils::Expected<DataSet*> loadDataSet(DataDescriptor& descriptor, Progress* progress);
    /// loadDataSet under a modal progress dialog; shows failures other than a cancel in an error box.
    void switchDataSetWithProgress(DataDescriptor& descriptor, QWidget* parent);
    /// Removes the listed datasets of this project: locally with the files the project owns for them, remotely by a
    /// request to the server (the list then stays as it is until the server's events arrive; the datasets the server
    /// refused are logged by identifier, and told in `refusals` when given, one line each). True when at least one
    /// listed dataset belongs to the project and, remotely, the server deleted at least one; other pointers are skipped.
    bool deleteDescriptors(std::vector<DataDescriptor*> const& descriptors, QStringList* refusals = nullptr);
    /// Renders the dataset and label-map thumbnails missing from a local project folder; nothing for other kinds.
    void generateMissingThumbnails(Progress* progress) const;

    /// What an import did, counted per image.
    struct ImportResult
    {
        int importedDatasets = 0;
        /// Images whose kind the project's data types do not allow.
        int incompatibleDatasets = 0;
        /// Images the project already holds (same source path and image index).
        int existingDatasets = 0;
        int failedLabelMaps = 0;
        int importedLabelMaps = 0;
        bool canceled = false;
        /// One message per failure, in the order of occurrence.
        std::vector<std::string> errors;
        /// What the readers noted about the imported files for the user (see `readingNotesProperty`), one entry per
        /// dataset that has notes, and what became of the voxels that segments of an imported label map share.
        std::vector<std::string> notes;
        /// Which image each of `incompatibleDatasets` was and why it was skipped, in the order of occurrence.
        std::vector<std::string> skipped;
        /// The entries whose image is a label map, to be imported into the layers of the datasets they reference.
        std::vector<Import::Entry> labelMapEntries;
        /// Identifiers of the datasets added, in order.
        std::vector<std::string> importedIds;
    };

    /// Imports the entries as datasets, then the label maps among them into the layers of the datasets they
    /// reference. Emits descriptorsAdded once (local and in-memory projects); per-dataset change notices are held
    /// back meanwhile. `copyData` stores a converted copy in the project instead of referencing the source.
    ImportResult import(std::vector<Import::Entry> const& entries, bool copyData, LayersToModify layersToModify, Progress* progress);
    /// Imports one entry (or, with `copyData`, the given `image`) without signals and without importing the label
    /// maps it yields (they are returned in `labelMapEntries`).
    ImportResult import(Import::Entry const& entry, bool copyData, SharedImageSet* image, std::shared_ptr<Dicom::DatasetCache> cache,
                        Progress* progress);
    /// Stores a label-map file as the first pixelwise layer's data of a dataset (which need not be in the project
    /// yet) whose image is `image`.
    Utils::Expected<void> addLabelMapToProject(SharedImageSet const& image, DataDescriptor* descriptor, QString const& labelMapPath,
                                               Progress* progress);
    /// Imports label maps that reference DICOM instances into the layers of the dataset they reference; false when
    /// none is found or its import fails.
    bool importLayers(std::vector<SharedImageSet*> labelMaps, LayersToModify layersToModify, Progress* progress);
    /// As `importLayers`, failing with a reason the user can act on. Segments that overlap (`Dicom::OverlapEncoderComponent`)
    /// are imported each with all its voxels; what became of the voxels they share is in the notes returned (see
    /// `DataDescriptor::tryImportPixelwiseLayers`).
    Utils::Expected<std::vector<std::string>> tryImportLayers(std::vector<SharedImageSet*> labelMaps, LayersToModify layersToModify,
                                                              Progress* progress);

    void setFailureCallback(FailureCallback callback) { m_failureCallback = std::move(callback); }
    FailureCallback failureCallback() const { return m_failureCallback; }
    /// Without one a save over a newer version is not made (the edits stay and the save says why).
    void setNewerVersionCallback(NewerVersionCallback callback) { m_newerVersionCallback = std::move(callback); }
    NewerVersionCallback const& newerVersionCallback() const { return m_newerVersionCallback; }

    Signal<> descriptorsAdded;
    Signal<DataDescriptor*> descriptorChanged;
    /// An external image was copied into the project: the project file has to be written again.
    Signal<> dataOwnershipChanged;
    /// The descriptor has left `descriptors` and is still valid during delivery.
    Signal<DataDescriptor const*> descriptorAboutToBeRemoved;
    Signal<> descriptorsRemoved;
    Signal<DataDescriptor const*> thumbnailChanged;
    /// The label map of the layer with that identifier changed.
    Signal<DataDescriptor const*, QString const&> labelMapChanged;
    /// The current data set is going; it is already detached from `currentDataSet`.
    Signal<DataSet&> dataSetAboutToBeUnloaded;
    Signal<DataDescriptor const&> dataSetAboutToBeLoaded;
    Signal<DataSet&> dataSetLoaded;
    /// A dataset image was loaded; receivers may still change it.
    Signal<SharedImageSet&, Progress*> imageLoaded;
    Signal<> nameChanged;
    /// Old and new folder.
    Signal<QString const&, QString const&> pathChanged;
    Signal<> tagsAboutToChange;
    /// Every descriptor's tag values are laid out for the new tag list.
    Signal<> tagsChanged;
    Signal<> layersAboutToChange;
    Signal<> layersChanged;
    /// Only the colours of labels of the pixelwise layers changed (another user's recolour): no layersChanged follows,
    /// so what shows a colour takes the new one where it stands.
    Signal<> labelColoursChanged;
    Signal<> activeLayerAboutToChange;
    Signal<> activeLayerChanged;
    /// The new active pixelwise layer, or null.
    Signal<TypeSpecificData<PixelwiseLabelType> const*> activePixelwiseChanged;
    Signal<TypeSpecificData<GeometricAnnotationType> const*> activeGeometricAnnotationsChanged;
    /// The local copy of a remote project no longer matches the server; the message says why.
    Signal<std::string> synchronizationLost;
    /// Another user's change of the configuration was taken in; the notice says what changed and who changed it.
    Signal<std::string> configurationAdopted;
    /// This user's rights in the remote project changed on the server and were read again (`permissions` follows);
    /// the text says which rights went or came and what that means for the open work.
    Signal<std::string> rightsChanged;
    /// A change of a dataset's record that this user asked for did not reach the server; the text says which and why,
    /// and what is shown instead.
    Signal<std::string> datasetChangeFailed;
    /// `permissions` changed while the project is open (read again, or the server refused this user the project);
    /// emitted before `rightsChanged`, so that the tools follow the rights before anyone is told.
    Signal<> permissionsChanged;

    Settings settings;
    /// The user's rights; all rights (user -1) unless a remote project read them from the server.
    Network::ProjectPermissions permissions;
    /// Why the server could not tell the user's rights (a remote project then grants none and opens read-only);
    /// nothing when it could.
    std::optional<std::string> permissionsProblem;
    /// A remote project: who it is open as, as the server names the user ("Ana Aubert (ana)"), else as the login's
    /// token names them; empty when neither can tell, and for other projects.
    std::string loggedInAs;
    /// Nothing of the project may be changed.
    bool const readOnly;
    Type const type;
    TagSystem tags;
    /// The datasets in project order.
    std::vector<std::unique_ptr<DataDescriptor>> descriptors;
    /// The loaded data set, or null.
    std::unique_ptr<DataSet> currentDataSet;
    std::unique_ptr<Experiments> experiments;
    /// Filled when a remote project is opened.
    Network::ServerInfo serverInfo;
    /// Remote: the number of the last server event applied (events are numbered 1, 2, ... per project).
    std::int32_t latestEventTimestamp = 0;
    std::optional<std::size_t> activePixelwise;
    PixelwiseLayers pixelwiseLayers;
    std::optional<std::size_t> activeGeometricAnnotations;
    GeometricAnnotationLayers geometricAnnotationLayers;
    DatasetLicenseSystem datasetLicenses;

private:
    /// Makes layer 0 of each non-empty list active (with the signals of a change).
    void activateFirstLayers();
    template <class Layers, class ChangedSignal>
    void setActiveLayer(std::optional<std::size_t>& active, std::optional<std::size_t> index, Layers const& layers, ChangedSignal const& changed);
    /// The full paths of the files below the pixelwise and geometric-annotation layer folders.
    std::set<QString> existingLayerFiles() const;
    /// Saves the current data set's edits; an error when they could not be saved and the user did not let them go.
    Utils::Expected<void> saveCurrentDataSetEdits(Progress* progress);
    /// Takes the current data set out, clears its related-data selection, announces and destroys it; nothing saved.
    void dropCurrentDataSet();

    FailureCallback m_failureCallback;
    NewerVersionCallback m_newerVersionCallback;
    std::shared_ptr<Network::AuthorizationProvider> m_authorizationProvider;
    bool m_hasOwnAuthorization = false;
    /// Indexed by pixelwise layer; emptied only when the layer lists are replaced.
    mutable std::vector<std::optional<QVector<unsigned int>>> m_colorTableCache;
    /// By pixelwise layer identifier: why the server refuses that layer's label maps from this window.
    std::map<QString, std::string> m_labelsNotFollowed;
    /// The descriptor with that identifier through an index kept beside `descriptors`, or null.
    DataDescriptor* findDescriptorIndexed(QString const& id);
    /// Removes the open dataset that the server deleted, keeping its edits where the user asks.
    void dropDeletedCurrentDataSet();
    std::shared_ptr<DescriptorIndex> m_descriptorIndex;
    DeletedDataSetCallback m_deletedDataSetCallback;
    /// Takes the rights read again from the server (or why they could not be read) and tells what changed.
    void takeRightsReadAgain(Utils::Expected<Network::ProjectPermissions, Network::HttpError> const& now);
    /// Reads the server answers without the GUI thread waiting; made on first use, gone (with its thread) first.
    std::unique_ptr<Network::QueuedRequests> m_backgroundReads;
};

}    // namespace Ombrelix
