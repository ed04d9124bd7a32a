#pragma once

#include "model/DataDescriptor.h"
#include "files/GeometricAnnotation.h"
#include "network/DatasetLock.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Progress.h"
#include "sdk/core/Signal.h"
#include "sdk/net/HttpStatus.h"

#include <chrono>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QImage;

namespace Ombrelix {

class CroppingMask;
class Progress;
class Project;
class SharedImageSet;
namespace Network {
class AuthorizationProvider;
}

/// The loaded working copy of one dataset; the project holds at most one, its current data set.
class DataSet : public SignalReceiver
{
public:
    /// The working data of one project layer: per-frame has-data flags and the edit counter that says whether the
    /// layer differs from its stored data (D is the descriptor's record type of the layer).
    template <class D>
    class TypeSpecificData
    {
    public:
        /// Flags sized to the owner's frames; the counter starts at the record's file time stamp.
        TypeSpecificData(DataSet* owner, D* record);
        TypeSpecificData(TypeSpecificData const&) = delete;
        TypeSpecificData& operator=(TypeSpecificData const&) = delete;
        virtual ~TypeSpecificData() = default;

        /// Sets the frame's flag (ignored beyond the last frame); `hasDataChanged` when it changed.
        virtual void setHasData(std::size_t frame, bool hasData, bool propagated);
        /// Writes the layer through its record.
        virtual bool saveData(Progress* progress) = 0;
        /// Writes the layer when it was edited since its last save; the record's time stamp follows a success.
        bool save(Progress* progress);

        std::vector<bool> const& hasData() const { return frameHasData; }
        std::uint64_t dataTimestamp() const { return timestamp; }
        /// Marks the layer edited: counter + 1, the dataset's edit time now, Project::descriptorChanged,
        /// `dataTimestampChanged`.
        void incrementDataTimestamp();
        D* descriptorData() { return record; }
        D const* descriptorData() const { return record; }

        Signal<> hasDataChanged;
        Signal<unsigned long long> dataTimestampChanged;

    protected:
        /// The lock token to send with uploads, empty without a lock.
        std::string lockToken() const;
        bool anyFrameHasData() const;

        DataSet* dataSet;
        D* record;
        std::uint64_t timestamp;
        std::vector<bool> frameHasData;
    };

    /// The working label map of a pixelwise layer: 8-bit, one image per frame.
    class PixelwiseData : public TypeSpecificData<DataDescriptor::PixelwiseData>
    {
    public:
        PixelwiseData(DataSet* owner, DataDescriptor::PixelwiseData* record);
        ~PixelwiseData() override;

        /// Also records the frame as propagated or drawn by hand (or removes it) in the label map's frame info.
        void setHasData(std::size_t frame, bool hasData, bool propagated) override;
        /// Writes nothing while the label map holds a value that no label of its layer defines, or while the server
        /// refuses the layer's label maps from this window (Project::labelsNotFollowed) (`saveBlocked`).
        bool saveData(Progress* progress) override;
        /// The values the label map holds that no label of its layer defines, named in a sentence for the user;
        /// empty when every value is defined.
        std::string undefinedValues() const;

        /// Copies a label map that fits the dataset image into the working one; false (and no change) otherwise.
        bool setLabelMap(SharedImageSet const& labels);
        /// Every frame's flag from the label map's value range.
        void refreshFlagsByHistogram();
        /// The frame's flag from its value range, recorded as drawn by hand; ignored beyond the last frame.
        void refreshFlagsByHistogram(int frame);
        /// Fills the label map with 0 and marks the layer edited.
        void clearLabels();
        /// The label map at 200 pixels; null while no frame has data.
        std::unique_ptr<QImage> getThumbnail();

        /// Shows the label map's frame of the image's focused frame, now and whenever the image's focus moves, so
        /// that edits land in the frame the user sees.
        void followFocusOf(SharedImageSet const& images);

        std::unique_ptr<SharedImageSet> labelMap;
        /// Why the last save did not write the label map; empty when it was not kept back.
        std::string saveBlocked;
        /// Keeps the label map's focus on the image's; ends with the layer.
        std::shared_ptr<SignalConnection> focusLink;
    };

    using FramePosition = std::pair<std::size_t, std::size_t>;
    using Annotations = std::vector<std::vector<GeometricAnnotation>>;

    /// The landmarks, boxes and line measurements of a geometric layer, one list per frame, and the focused one.
    /// Out-of-range frames and indices are ignored.
    class GeometricAnnotationData : public TypeSpecificData<DataDescriptor::GeometricAnnotationData>
    {
    public:
        GeometricAnnotationData(DataSet* owner, DataDescriptor::GeometricAnnotationData* record);

        bool saveData(Progress* progress) override;

        /// Replaces all lists (missing frames become empty; more frames than the image: ignored). With
        /// `markEdited` false only the focus is announced and the layer does not count as edited.
        void setData(Annotations data, bool markEdited = true);
        void setFrameData(unsigned long frame, std::vector<GeometricAnnotation> list);
        void add(unsigned long frame, GeometricAnnotation annotation);
        void change(unsigned long frame, unsigned long index, GeometricAnnotation annotation);
        void remove(unsigned long frame, unsigned long index);
        void clear(unsigned long frame);
        void clear();

        Annotations const& data() const { return annotations; }
        std::optional<FramePosition> focus() const { return m_focus; }
        /// True when the focus changed.
        bool setFocus(unsigned long frame, unsigned long index);
        void clearFocus();

        Signal<> dataChanged;
        Signal<GeometricAnnotation const&, unsigned long, unsigned long> annotationAdded;
        Signal<GeometricAnnotation const&, unsigned long, unsigned long> annotationChanged;
        Signal<GeometricAnnotation, unsigned long, unsigned long> annotationRemoved;
        Signal<> focusChanged;

    private:
        void setFlagDirectly(std::size_t frame, bool hasData) { frameHasData[frame] = hasData; }

        std::optional<FramePosition> m_focus;
        Annotations annotations;
    };

    /// The working copy of the dataset with its image uploaded to the GPU and all layers loaded; null (not an
    /// error) when the image cannot be loaded. Errors: "Could not upload dataset to GPU", the load error of a layer's
    /// label map or annotations, a stored label map that does not fit the image.
    static Utils::Expected<std::unique_ptr<DataSet>> load(DataDescriptor& descriptor, Progress* progress);
    /// Wraps data loaded elsewhere: entry i of `labelMaps` (when present) becomes pixelwise layer i, the others get
    /// empty label maps. With `ownsData` false the image and label maps survive the data set, also when none is
    /// made. Null for an image without frames.
    static std::unique_ptr<DataSet> load(DataDescriptor& descriptor, std::unique_ptr<SharedImageSet> image,
                                         std::vector<std::unique_ptr<SharedImageSet>> labelMaps, bool ownsData);

    /// An empty data set of the descriptor: no image, no layers.
    explicit DataSet(DataDescriptor& descriptor);
    /// Gives back the lock, then destroys the layers last first (keeping released data alive).
    ~DataSet() override;

    /// Detaches image, label maps and cropping mask without destroying them; the data set may only be destroyed.
    void release();
    /// Saves pending edits, then builds one working layer per project layer from the stored data. When a layer's
    /// stored data cannot be read or its label map does not fit the image, the error comes back and no layer is left.
    std::optional<std::string> recreateLayerData(Progress* progress);
    /// Saves pending edits and destroys all working layers.
    void dropLayerData(Progress* progress);
    /// Writes the edited layers; on a failure the project's failure callback decides on retry, export or discard.
    /// Edits of a remote dataset that was made read-only meanwhile go to the failure callback too, so that they can
    /// be exported.
    /// A save waits for the server with the window going on, so what the window asks meanwhile must leave this data
    /// set as it is: a second save of it is refused (it would send the same edits again), and so is replacing it.
    Utils::Expected<void> save(Progress* progress);
    /// Whether a save of this data set is running (it may be waiting for the server).
    bool saving() const { return m_saving; }

    /// The working layer at `index`, without one the project's active layer (null when there is none).
    PixelwiseData* pixelwise(std::optional<std::size_t> index = std::nullopt) const;
    GeometricAnnotationData* geometricAnnotations(std::optional<std::size_t> index = std::nullopt) const;
    /// Whether the frame has data in the active pixelwise or else the active geometric layer.
    bool hasData(std::size_t frame) const;
    /// Whether this user may change and save the layers: the project is writable, they may annotate, and the
    /// dataset is not read-only.
    bool isEditable() const;
    /// Stores the cropping mask's border in the descriptor and announces it.
    void setMaskChanged();
    /// The dataset image at 400 pixels.
    std::unique_ptr<QImage> getThumbnail() const;
    /// Number of frames (images) of the dataset image; 0 without image.
    std::size_t frameCount() const;

    /// Remote projects only: takes the server lock on the dataset unless a live one is held. The token is this
    /// copy's for its whole life, so that a lock it lost sight of (its renewal was refused while the server kept it)
    /// is taken up again rather than refused as another's.
    void tryToLock();
    /// Remote projects only: renews the held lock; when the server cannot be reached the lock is kept until it
    /// expires. A lock that the server refuses to renew is dropped and announced with `lockLost`. A lock that ran out
    /// is taken back with its token as soon as the server answers (`takingLockBack` meanwhile); every later call
    /// tries again until it is back, or until someone else has taken the dataset.
    void refreshLock();
    /// One lock request, with copies of what a request thread needs to send it.
    struct LockRequest
    {
        /// Takes back with its token a lock that ran out, instead of renewing the held one.
        bool takeBack = false;
        Filesystem::Url projectUrl;
        std::string datasetId;
        std::string token;
        std::shared_ptr<Network::AuthorizationProvider> provider;

        /// Sends it on the calling thread, never the GUI thread; `task` (may be null) ends it when cancelled.
        Utils::Expected<DatasetLock, Network::HttpStatus> send(Progress::Task* task) const;
    };
    /// What `refreshLock` sends now, for a caller that must not wait for the answer (the window's renewal timer): it
    /// sends the request elsewhere and hands the answer to `takeLockAnswer`. A lock that ran out is announced as not
    /// held from here on (`lockChanged`, `takingLockBack`). Nothing outside remote projects, or without a lock to renew
    /// or take back.
    std::optional<LockRequest> lockRenewal();
    /// Applies the answer to a request of `lockRenewal` as `refreshLock` does; an answer for a lock this copy no
    /// longer renews or takes back with that token is dropped.
    void takeLockAnswer(LockRequest const& request, Utils::Expected<DatasetLock, Network::HttpStatus> const& answer);
    /// The lock ran out while the server could not be reached and is being taken back; still true while `lockChanged`
    /// announces that it is back.
    bool takingLockBack() const { return m_tokenToTakeBack.has_value(); }
    /// Remote projects only: gives the held lock back; a refused release keeps the record.
    void unlock();
    /// Remote project: a lock is held and has not expired; any other project: true.
    bool hasLock() const;
    /// A request of this copy for the lock got no answer (its wait was cancelled, the answer was lost): the server
    /// may have granted it all the same. `lockRenewal` then takes such a lock up with the same token (or takes the
    /// lock, when the request never reached the server), and the copy gives it back as it goes.
    bool lockRequestUnanswered() const { return m_lockRequestUnanswered; }
    /// Whether a layer was edited since it was last saved (or its edits given up).
    bool hasUnsavedLayerEdits() const;
    /// The held lock record (token and expiry), expired or not.
    std::optional<DatasetLock> lockToken() const { return lock; }
    /// When to renew the held lock: 0.8 of its remaining life (6 s once it has run out, while it is being taken back,
    /// and while a request given up on its way is taken up), kept between 1 s and 10 min, and no sooner than 6 s after
    /// a renewal that got no answer; nothing while no lock record is held otherwise.
    std::optional<std::chrono::milliseconds> lockRenewalInterval(std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) const;

    /// The related dataset's image placed in this dataset's world, or null.
    SharedImageSet* relatedImage() const { return m_relatedImage.get(); }
    /// Loads the image of the related dataset `entry` names and places it; a held related image is kept.
    void loadRelatedImage(DataDescriptor::RelatedData const& entry, Progress* progress);
    /// Places the related image by the entry's matrix, else by the inverse of the reverse link's; false when
    /// neither gives one (the image stays where it was).
    static bool setRelatedMatrix(DataDescriptor::RelatedData const& entry, DataDescriptor const* relatedDescriptor,
                                 DataDescriptor const* currentDescriptor, SharedImageSet* relatedImage, SharedImageSet const* currentImage);
    void unloadRelatedImage();

    /// All working label maps (named by their layer identifiers) and the annotation lists in one container file.
    bool saveLayersToOmbrelixFile(std::string const& path);
    Utils::Expected<std::unique_ptr<SharedImageSet>> restorePixelwiseLayerFromOmbrelixFile(std::string const& path,
                                                                                            std::string const& layerId) const;
    /// The annotations stored for `layerId`, read with the types of the project's active geometric layer.
    Utils::Expected<Annotations> restoreGeoAnnotationLayerFromOmbrelixFile(std::string const& path, std::string const& layerId) const;

    Signal<> relatedImageAboutToChange;
    Signal<> relatedImageChanged;
    Signal<> maskChanged;
    /// Tools that hold an edit back from the layers (a contour still being drawn) apply it now: before a save, and
    /// before the user is asked whether unsaved edits may go.
    Signal<> pendingEditsFinishing;
    Signal<> aboutToSave;
    /// True while a save asks the user what to do about a layer it could not write (nothing is sent meanwhile), false
    /// once the answer is in.
    Signal<bool> saveAwaitsAnswer;
    Signal<> saved;
    /// The server lock is gone, so edits can no longer be saved; the text tells the user why.
    Signal<std::string> lockLost;
    /// The lock was taken or lost after the data set was loaded (hasLock() tells which).
    Signal<> lockChanged;
    /// Discarded edits could not be replaced by the stored data (the server did not answer, ...): the screen still
    /// shows them although no save will take them; the text says why. The data set should be opened again.
    Signal<std::string> savedLayersUnreadable;

    /// The dataset; not owned, outlives the data set.
    DataDescriptor& descriptor;
    Project const& project;
    std::unique_ptr<SharedImageSet> image;
    std::shared_ptr<CroppingMask> croppingMask;
    /// Held only in remote projects.
    std::optional<DatasetLock> lock;
    /// False when image and label maps belong to the caller of `load` (released, not destroyed).
    bool ownsData = true;
    std::vector<std::unique_ptr<PixelwiseData>> pixelwiseLayers;
    std::vector<std::unique_ptr<GeometricAnnotationData>> geometricLayers;
    /// Set by window and level changes; cleared by a save that stored a new dataset thumbnail.
    bool thumbnailOutdated = false;

private:
    /// Records whether this copy holds the lock in the descriptor and announces it.
    void setLockHeld(bool held);
    /// Asks the server for the lock with this token.
    void takeLock(std::string const& token);
    /// Gives back a lock the server may have granted to a request this window gave up on, without waiting for its
    /// answer.
    void releaseGivenUpLock(LockRequest const& request);
    /// Applies the server's answer to taking the lock with this token.
    void takeLockAnswered(std::string const& token, Utils::Expected<DatasetLock, Network::HttpStatus> const& taken);

    std::unique_ptr<SharedImageSet> m_relatedImage;
    /// A dataset thumbnail that a save made but could not store (a failed upload): the next save sends it again
    /// instead of making it anew, until what it shows changes (the window, the level or the focused frame).
    std::unique_ptr<QImage> m_unstoredThumbnail;
    /// The token of a lock that ran out, while it is being taken back.
    std::optional<std::string> m_tokenToTakeBack;
    /// The token this copy takes, renews and releases its lock with; drawn on the first attempt.
    std::string m_lockToken;
    /// The last renewal of the held lock got no answer (the server was not reached, timed out, or asked for a login).
    bool m_renewalUnanswered = false;
    /// A save of this data set is running.
    bool m_saving = false;
    /// See lockRequestUnanswered().
    bool m_lockRequestUnanswered = false;
    /// Expires with this copy: a wait for the server in the window's event loop finds out whether the copy went
    /// meanwhile (the window switched to another dataset).
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);

    /// Links the display options' window and level to the descriptor's viewer metadata.
    template <class Options>
    void linkWindowing(double& window, double& level, bool copyCurrent);
    /// Forgets the thumbnail kept for the next save when another frame of the image is focused.
    void forgetUnstoredThumbnailOnFocus();
    void applyCroppingMask(SharedImageSet& images) const;
    /// One layer's save, asking the failure callback until the layer is written or the save is given up. `refusal`
    /// (when given) holds what the server said when it refused the layer, so that the user is not sent to check a
    /// connection that works; `unconfirmed` (when given) whether the server could not tell if it stored the layer.
    /// Without `refusedByServer` the refusal is what this window knows without a request (a right or a read-only
    /// dataset the server announced), and the question does not blame the server. `blocked` (when given) holds why
    /// this window did not send the layer at all (`PixelwiseData::saveBlocked`); it is asked about first.
    void saveLayer(std::function<bool()> const& saveOperation, std::string const* refusal, bool const* unconfirmed = nullptr, bool refusedByServer = true,
                   std::string const* blocked = nullptr);
    /// Remote: takes the lock (one that ran out: back with its token) unless it is held; empty when it is held now,
    /// else why not, as a clause for the user.
    std::string lockForUpload();
    /// After the user chose to discard the edits: every edited layer shows its stored data again (remote: what the
    /// server holds now), and no edit is left for a later save. Data that cannot be read is announced with
    /// `savedLayersUnreadable`; the layer's edits count as settled all the same.
    void giveUpLayerEdits(Progress* progress);
    /// Puts the stored label map (none: an empty one) into the working layer; the reason when it cannot be read.
    std::string restoreStoredLabelMap(PixelwiseData& layer, Progress* progress);
    /// Before a remote label map with edits is saved: when the server holds a newer version than the one the edits
    /// started from, lets the user choose (Project::NewerVersionChoice) and does what was chosen. True when the
    /// working label map is to be saved now; false when nothing more is to be saved, or, with `error` set, when
    /// nothing may be.
    bool settleNewerServerVersion(PixelwiseData& layer, Progress* progress, std::string& error);
};

}    // namespace Ombrelix
