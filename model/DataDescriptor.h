#pragma once

#include "model/DataSource.h"
#include "network/DatasetLock.h"
#include "model/DatasetLicenseSystem.h"
#include "files/GeometricAnnotation.h"
#include "model/ImageMetadata.h"
#include "model/LayerDefinitions.h"
#include "model/Project.h"
#include "model/TagValues.h"
#include "sdk/core/Configurable.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Signal.h"

#include <Eigen/Core>
#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QString>

class QImage;
class QJsonObject;

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace Ombrelix {

class Progress;
class Project;
class SharedImageSet;
namespace Filesystem {
class Url;
}

/// The persistent record of one dataset of a project: identity, image source and metadata, how it was last viewed,
/// tag values, comments, licence, flags, one record per project layer and links to related datasets.
///
/// The project owns its descriptors. Name, comments, tags, grouping, read-only flag and licence change only through
/// the request operations; the other fields are read (and written by the operations that own them) directly.
/// Project-file record: the group of one descriptor inside "descriptors" (configure / configuration).
class DataDescriptor : public Configurable
{
public:
    /// A dataset registered to this one.
    struct RelatedData
    {
        /// Identifier of the related descriptor in the same project.
        QString id;
        /// Pose of the related dataset relative to this one.
        std::optional<Eigen::Matrix4d> toWorld;

        bool operator==(RelatedData const& other) const { return id == other.id; }
        bool operator!=(RelatedData const& other) const { return !(*this == other); }
    };

    /// The record of one project layer for this dataset: whether the layer holds stored data and the time stamp
    /// of the working data it corresponds to.
    class TypeSpecificData
    {
    public:
        explicit TypeSpecificData(DataDescriptor* descriptor) : descriptor(descriptor) {}
        TypeSpecificData(TypeSpecificData const&) = delete;
        TypeSpecificData& operator=(TypeSpecificData const&) = delete;
        virtual ~TypeSpecificData();

        /// The stored file of the layer for this dataset; empty in a remote project.
        virtual QString dataPath() const = 0;
        /// The identifier of the project layer.
        virtual QString projectId() const = 0;

        bool hasData() const { return m_hasData; }
        /// Stores the flag; a change is announced with Project::descriptorChanged.
        void setHasData(bool hasData);
        std::uint64_t& fileTimestamp() { return m_fileTimestamp; }
        std::uint64_t const& fileTimestamp() const { return m_fileTimestamp; }
        /// Makes this record of a changed layer list continue `previous`, the record of the layer it replaces: the
        /// same data flag and a time stamp one higher. Announces nothing.
        void continueRecord(TypeSpecificData const& previous);

        /// The owning descriptor.
        DataDescriptor* const descriptor;

    protected:
        /// `pattern` ("{}/dadoru/{}/{}.oxf", ...) filled with the project folder, the layer and the dataset identifier.
        QString localLayerPath(char const* pattern) const;
        /// The layer's resource of this dataset on the server: "<project URL>/datasets/<id>/layers/<layer id>".
        QString remoteLayerUrl() const;

    private:
        friend class DataDescriptor;
        bool m_hasData = false;
        std::uint64_t m_fileTimestamp = 0;
    };

    class PixelwiseData : public TypeSpecificData
    {
    public:
        PixelwiseData(DataDescriptor* descriptor, LayerDefinition<PixelwiseLabelType> const* layer) : TypeSpecificData(descriptor), layer(layer) {}

        /// "<project>/dadoru/<layer id>/<dataset id>.oxf"
        QString dataPath() const override;
        QString projectId() const override;

        /// Stores the label map (with its thumbnail), or deletes both when `hasData` is false. Locally the record's
        /// flag follows `hasData` and Project::labelMapChanged is emitted; false when the label map was not written.
        bool saveLabelMap(SharedImageSet const& labelMap, bool hasData, std::string const& lockToken, Progress* progress);
        /// The stored label map; null when there is none (or, locally, when it cannot be read). Remotely a failed
        /// download or a file that does not unpack is an error, and the download shows in `progress`.
        Utils::Expected<std::unique_ptr<SharedImageSet>> loadLabelMap(Progress* progress) const;
        /// Remote projects only, for a version above 0: that stored version of the layer's label map as the server
        /// keeps it; null (the reason logged) in any other case or when the download fails.
        std::unique_ptr<SharedImageSet> loadLabelMapVersion(int version, Progress* progress) const;
        /// Remote projects only: the server's answer listing every stored version of the layer's label map for this
        /// dataset (the body as sent); none in a local project or when the request fails (logged).
        std::optional<QByteArray> labelMapVersionList() const;
        /// "<project>/thumbnails/dadoru/<layer id>/<dataset id>.png"; remote the server's thumbnail resource.
        QString thumbnailPath() const;

        LayerDefinition<PixelwiseLabelType> const* const layer;
        /// Remote: what the server said when it refused the last upload of this label map (it answered, so the
        /// connection is not to blame); empty when the upload went through or the server did not answer.
        std::string saveRefusal;
        /// Remote: the last upload of this label map got no answer, and whether the server stored it could not be
        /// found out: the next save asks the server before it sends the map again.
        bool saveUnconfirmed = false;

        /// Remote: one stored version of the label map as the server describes it.
        struct ServerVersion
        {
            int version = 0;
            /// The display name of the user who saved it.
            QString creator;
            /// The server's number of that user; -1 when it did not say.
            int creatorId = -1;
            /// ISO time stamp.
            QString lastModified;
        };
        /// Remote: the newest version the server keeps of this label map, nothing when it keeps none; the error
        /// when the server could not tell. The question shows in `within`, the progress of the opening or saving it
        /// belongs to, or without one in a busy dialog of its own.
        Utils::Expected<std::optional<ServerVersion>> latestServerVersion(Progress* within = nullptr) const;
        /// Remote: the server's version of the label map that the working copy started from (0 for none), so that
        /// a save never replaces a newer version unseen; -1 while it is not known (then nothing is checked).
        int baseVersion = -1;
        /// Remote: the versions of the label map that this window stored (told by the upload's answer, or found on the
        /// server after a lost one): this window's own work, whatever became of the lock meanwhile.
        std::set<int> versionsSavedHere;
        /// Remote: whether `labels` hold what the last upload of this record sent, when that upload got no answer and
        /// whether the server stored it could not be found out (`saveUnconfirmed`): a version holding them is this
        /// window's own.
        bool isUnconfirmedUpload(SharedImageSet const& labels) const;

    private:
        Utils::Expected<std::unique_ptr<SharedImageSet>> downloadLabelMap(Progress* progress) const;

        /// The voxels of the upload whose answer did not come, as a digest; empty otherwise.
        std::string m_unconfirmedUpload;
    };

    class GeometricAnnotationData : public TypeSpecificData
    {
    public:
        GeometricAnnotationData(DataDescriptor* descriptor, LayerDefinition<GeometricAnnotationType> const* layer)
            : TypeSpecificData(descriptor), layer(layer)
        {
        }

        /// "<project>/geometricAnnotations/<layer id>/<dataset id>.txt"
        QString dataPath() const override;
        QString projectId() const override;

        /// The stored annotations, one list per frame; nothing when there are none. Annotations that cannot be read
        /// (locally or from the server) are an error.
        Utils::Expected<std::optional<std::vector<std::vector<GeometricAnnotation>>>> loadAnnotations(Progress* progress) const;
        /// Writes the annotations, or deletes the file when `hasData` is false; locally the record's flag follows.
        bool saveAnnotations(std::vector<std::vector<GeometricAnnotation>> const& annotations, bool hasData,
                             std::string const& lockToken, Progress* progress);

        LayerDefinition<GeometricAnnotationType> const* const layer;
    };

    /// The most frames a record may announce: their per-frame flags are allocated when it is read.
    static constexpr std::int32_t maxFrameCount = 1 << 20;

    /// A descriptor of `project` with the given metadata and identifier: default tag values, one flag per frame,
    /// one record per project layer.
    DataDescriptor(Project const& project, ImageMetadata const& metadata, QString const& id);
    /// Emits `destroyed` first.
    ~DataDescriptor() override;

    /// A new dataset with a fresh identifier, import and edit time now. The source's path keeps a trailing "/" in
    /// `originalDataPath` only.
    static std::unique_ptr<DataDescriptor> create(Project const& project, QString const& name, ImageMetadata const& metadata, DataSource source);
    /// An empty descriptor of a server dataset, to be filled from its server record.
    static std::unique_ptr<DataDescriptor> fromRemoteDesc(Project const& project, QString const& id);
    /// A descriptor read from its project-file record; a layer record has data when its file is in `existingFiles`.
    /// Throws std::runtime_error for a bad record.
    static std::unique_ptr<DataDescriptor> load(Project const& project, Properties const& record, std::set<QString> const& existingFiles);

    /// Reads the record. Throws std::runtime_error ("Missing descriptor identifier", "Descriptor identifier is
    /// empty", "Invalid descriptor identifier", "Missing descriptor name", "Missing descriptor data path", "Missing
    /// data source", "Missing descriptor tags", "Missing data timestamps", "Invalid descriptor image size" for a
    /// negative size, "Invalid descriptor frame count" beyond maxFrameCount, "Invalid related data size",
    /// "Invalid descriptor value '<key>'", or the errors of the parts); values read before the fault stay.
    void configure(Properties const* record) override;
    void configuration(Properties* record) const override;

    /// Fills the descriptor from the server's record of its dataset. Throws std::runtime_error; "Unexpected descriptor
    /// fields" and "Invalid readOnly descriptor field" leave the descriptor untouched, later faults partly updated.
    /// Layer records' data flags change without signals.
    void configureFromRemote(QJsonObject const& dataset);
    /// Sends the window, level and presets to the server dataset; false in other projects, when the server does not
    /// accept them, and while the last reading of the server record failed part-way (its values would be sent).
    bool saveViewerMetadataRemote() const;
    /// The window, level and presets as the server's "viewer" metadata object.
    QJsonObject viewerMetadataJson() const;

    /// The record of a pixelwise layer; without an index the one of the project's active layer (null when none).
    PixelwiseData* pixelwise(std::optional<std::size_t> layer = std::nullopt);
    PixelwiseData const* pixelwise(std::optional<std::size_t> layer = std::nullopt) const;
    GeometricAnnotationData* geometricAnnotations(std::optional<std::size_t> layer = std::nullopt);
    GeometricAnnotationData const* geometricAnnotations(std::optional<std::size_t> layer = std::nullopt) const;
    /// Whether the record of the project's active pixelwise or geometric-annotation layer has data.
    bool hasData() const;
    /// Sets or clears the frame's considered-annotated flag; a change is announced with Project::descriptorChanged.
    /// A remote project refuses it (logged): its server keeps no such flags.
    void considerFrameAnnotated(std::size_t frame, bool considered);
    /// The frame's flag (false beyond the last frame); without a frame whether any frame is flagged.
    bool isConsideredAnnotated(std::optional<std::size_t> frame) const;

    /// For a dataset another user holds locked: "Locked by ben since 14:05" (with the date when not today), or
    /// "Locked by another user" when the server did not say who.
    QString lockDescription() const;
    /// Takes over the server's lock listing entry of this dataset; none: nobody else holds it. Announces a change.
    void setLockHolder(std::optional<DatasetLockHolder> const& holder);
    /// Asks the server who holds this dataset's lock and takes the answer over; when the server cannot tell, the
    /// dataset counts as locked by someone unknown.
    void refreshLockHolder();

    // Change requests. Locally they apply the change and emit Project::descriptorChanged; in a remote project they
    // only send it to the server (the descriptor follows the server's dataset event) and say whether it was
    // accepted. True also when there is nothing to change. A remote change that does not reach the server is told with
    // Project::datasetChangeFailed, and Project::descriptorChanged lets what shows the record show it again.
    /// False for an empty name.
    bool requestNameChange(QString const& name);
    bool requestCommentsChange(QString const& comments);
    /// False for a tag index out of range, a locked tag and an enum index without a choice.
    bool requestTagChange(std::size_t tagIndex, TagValue value);
    bool requestGroupingChange(std::vector<std::string> const& grouping);
    bool requestReadOnlyChange(bool readOnly);
    bool areTagValuesDefault() const { return tagValues.areValuesDefault(); }

    QString const& datasetLicenseId() const { return m_datasetLicenseId; }
    /// Empty for none; an identifier the project's catalogue does not know is ignored. A change is announced with
    /// Project::descriptorChanged.
    void setDatasetLicenseId(QString const& licenseId);

    /// Adds the link and the reverse link on the other dataset; false when the identifier is already linked, and in a
    /// remote project (logged), whose server keeps no links.
    bool addRelatedData(RelatedData entry);
    /// Removes the link and the reverse link; false when the identifier is not linked.
    bool removeRelatedData(QString const& id);
    /// The selected entry, or null.
    RelatedData* selectedRelatedData();
    /// The descriptor of the selected entry, or null.
    DataDescriptor* selectedRelatedDataDescriptor() const;
    /// Selects min(index, entries - 1); any negative index selects nothing.
    void setSelectedRelatedDataIndex(int index);
    int selectedRelatedDataIndex() const { return m_selectedRelatedData; }
    /// Whether this dataset and the selected related one are both 2D or both 3D with the same row order.
    bool isRelatedDimensionCompatible() const;

    /// Where the dataset's image is: a local file, the URL of its path, or the server's resource; empty when a
    /// remote dataset names an unknown external storage.
    Filesystem::Url absoluteDataSourcePath() const;
    /// The image with the descriptor's modality (when the image has none), licence, name, window and level applied
    /// (auto-windowed when none is stored); announced with Project::imageLoaded. Null on any failure.
    std::unique_ptr<SharedImageSet> loadImage(Progress* progress) const;
    /// As `loadImage`, failing with the reason (the reader's, for a file it could not decode).
    Utils::Expected<std::unique_ptr<SharedImageSet>> tryLoadImage(Progress* progress) const;
    /// Merges label maps (one frame of unsigned 8-bit values each, with label names) into the stored label maps of
    /// the pixelwise layers whose labels carry the same names; false when nothing could be mapped or a step failed.
    bool importPixelwiseLayers(std::vector<SharedImageSet*> labelMaps, Project::LayersToModify layers, Progress* progress);
    /// As `importPixelwiseLayers`, failing with a reason the user can act on. Where labels of two maps meet, the
    /// later map's label holds the voxels when both go into one layer, each its own when they go into two; each such
    /// overlap is named in the notes returned ("Liver and Spleen overlap in 84 voxels: ...").
    Utils::Expected<std::vector<std::string>> tryImportPixelwiseLayers(std::vector<SharedImageSet*> labelMaps, Project::LayersToModify layers,
                                                                       Progress* progress);
    /// Writes the image to the project's own container file; false in a remote project, for an image the project
    /// does not own, and when the write fails.
    bool saveImage(SharedImageSet const& image, Progress* progress) const;
    /// As `saveImage`, failing with the reason (the writer's, for a write that failed).
    Utils::Expected<void> trySaveImage(SharedImageSet const& image, Progress* progress) const;
    /// Copies an external image into the project's own container file; the data source is restored on failure.
    bool makeOwning();
    /// "<project>/thumbnails/data/<id>.png"; remote the server's thumbnail resource.
    QString thumbnailPath() const;
    /// Writes the dataset thumbnail and emits Project::thumbnailChanged.
    bool saveThumbnail(QImage const& image);
    /// The licence of `datasetLicenseId` in the project's catalogue, or null.
    DatasetLicenseSystem::DatasetLicense const* datasetLicense() const;
    /// Whether any stored window or level value is set.
    bool isWindowingInitialized() const;

    /// Emitted by the destructor, while every member is intact.
    Signal<DataDescriptor*> destroyed;
    /// A related-data entry was added or removed.
    Signal<> relatedDataChanged;

    Project const& project;
    QString id;
    QString name;
    /// Path or URL the dataset was imported from.
    QString originalDataPath;
    DataSource dataSource;
    /// Another user holds the server lock; set by the remote client only, never stored.
    bool lockedByOtherUser = false;
    /// Who holds that lock and since when, as far as the server told (empty and invalid when it did not).
    QString lockHolder;
    QDateTime lockedSince;
    /// The holder is this user, in another window or an earlier session that ended without giving the lock back:
    /// it cannot be taken over, only waited out until `lockedUntil` (invalid when the server did not tell).
    bool lockedBySameUser = false;
    QDateTime lockedUntil;
    /// A working copy of this dataset in this program holds the server lock: the server's lock events about the
    /// dataset are this program's own.
    bool lockHeldHere = false;
    bool readOnly = false;
    /// Milliseconds since the epoch (UTC).
    std::uint64_t importTime = 0;
    std::uint64_t latestEditTime = 0;
    /// The frame that had the focus, -1 for none.
    std::int32_t focus = -1;
    ImageMetadata imageMetadata;
    ViewerMetadata viewerMetadata;
    QString comments;
    TagValues tagValues;
    /// Frames that count as annotated although their label map is empty.
    std::vector<bool> consideredAnnotated;
    bool anyConsideredAnnotated = false;
    /// One record per layer of the project, in the project's layer order.
    std::vector<std::unique_ptr<PixelwiseData>> pixelwiseRecords;
    std::vector<std::unique_ptr<GeometricAnnotationData>> geometricRecords;
    std::vector<RelatedData> relatedData;

private:
    void readRelatedData(Properties const& group);
    void writeRelatedData(Properties& group) const;

    QString m_datasetLicenseId;
    std::int32_t m_selectedRelatedData = -1;
    /// The last reading of the server record completed; a remote descriptor starts unread.
    bool m_remoteRecordRead = false;
};

/// The size, pixel type, spacing, modality and byte size of the set, with the DICOM identification when the image has
/// it (patient name, series UID, default grouping).
ImageMetadata imageMetadataFromImageSet(SharedImageSet const& image);
/// The set's size and pixel properties with the identification stored in the descriptor.
ImageMetadata imageMetadataForDescriptor(DataDescriptor const& descriptor, SharedImageSet const& image);
/// The keys "<patient id>|||<patient name>", "<study uid>|||<study label>", "<series uid>|||<series label>".
std::vector<std::string> defaultDatasetGrouping(std::string const& patientId, std::string const& patientName,
                                                std::string const& studyInstanceUid, std::string const& studyDescription,
                                                std::string const& studyDate, std::string const& seriesInstanceUid,
                                                std::string const& seriesDescription, std::string const& seriesDate);

}    // namespace Ombrelix
