#include "model/DataSet.h"

#include "files/GeometricAnnotationFiles.h"
#include "files/Thumbnails.h"
#include "model/Project.h"
#include "network/BackgroundRequests.h"
#include "network/EditRights.h"
#include "network/LayerDataEndpoints.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/image/DataList.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/seg/LabelMap.h"

#include <QDateTime>
#include <QImage>

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace Ombrelix {

namespace {

constexpr char const* savingCategory = "Dadoru.DataSet";
constexpr int savedThumbnailSize = 400;
constexpr char const* viewerMetadataFailure = "Saving Viewer-Metadata to remote server failed.";

/// Ends a save that left its layers unsaved: given up (discarded or exported), or stopped; the text says which.
class internal_save_ended_exception : public std::runtime_error
{
public:
    explicit internal_save_ended_exception(std::string const& message) : std::runtime_error(message) {}
};

/// `exportedTo`: the file the edits were exported to (code 1).
std::string discardMessage(int code, std::string const& exportedTo = {})
{
    switch (code)
    {
        // The edits stay as they are, unsaved: a later save (once the cause is gone) can still store them.
        case 1:
            return fmt::format("Your changes were exported to {}. They stay on screen but are not saved in the project.", exportedTo);
        case 2: return "Internal error: no failureCallback has been registered so results have been discarded";
        default: return "Saving failed and result has been discarded";
    }
}

/// A remote project whose login ended (its renewal refused, the user logged out): the server takes nothing from it
/// until someone logs in again, so retrying cannot help.
bool loginEnded(Project const& project)
{
    if (project.type != Project::Remote)
        return false;
    std::shared_ptr<Network::AuthorizationProvider> const provider = project.authProviderShared();
    return !provider || provider->authorization(Filesystem::Url(project.settings.path.toStdString())).empty();
}

/// The project's server as a link, for the questions, which are shown as markup.
std::string serverLink(Project const& project)
{
    std::string const path = project.settings.path.toHtmlEscaped().toStdString();
    return fmt::format("<a style=\"color:#29abe2;\" href=\"{}\">{}</a>", path, path);
}

std::string loginEndedQuestion(Project const& project)
{
    return fmt::format("The layers could not be saved: this window is no longer logged in to the server at {}, so the server takes nothing from "
                       "it. Export the layers to a file to keep them, and import them with the 'Import' action once the project is open again "
                       "with a login; Retry keeps them on screen unsaved. Discarding the changes will reset all layers to the last saved version!",
                       serverLink(project));
}

std::string loginEndedMessage(Project const& project)
{
    return fmt::format("The layers were not saved: this window is no longer logged in to the server at {}. Your changes are kept on screen; "
                       "export them to a file when saving asks, then open the project again with a login and import them.",
                       project.settings.path.toStdString());
}

std::string saveFailureQuestion(Project const& project)
{
    std::string question = "The layers could not be saved.";
    if (project.type == Project::Remote)
        question += fmt::format(" Please check that a connection to the server at {} can still be established.", serverLink(project));
    else
        question += fmt::format(" Please check that project folder {} is writable and there is enough free space available on the device.",
                                project.settings.path.toHtmlEscaped().toStdString());
    question += " If the problem persist, the layers can also be exported and imported later with the 'Import' action.";
    question += " Discarding the changes will reset all layers to the last saved version!";
    return question;
}

/// The upload got no answer, and the server could not be asked whether it stored the layers.
std::string saveUnconfirmedQuestion(Project const& project)
{
    return fmt::format("The server did not answer the upload of the layers, and whether it stored them could not be found out. Please check that a "
                       "connection to the server at {} can still be established. Retry first asks the server and sends the layers again only if it "
                       "does not hold them. Discarding the changes will reset all layers to the last version the server holds!",
                       serverLink(project));
}

/// The question is shown as markup: what the server said is written as plain text in it.
std::string saveRefusalQuestion(std::string refusal)
{
    if (!refusal.empty() && std::string_view(".!?").find(refusal.back()) == std::string_view::npos)
        refusal += '.';
    refusal = QString::fromStdString(refusal).toHtmlEscaped().toStdString();
    return fmt::format("The server refused the layers: {} Your changes are kept on screen. Retry once the cause is resolved, or export the layers "
                       "to a file and import them later with the 'Import' action. Discarding the changes will reset all layers to the last saved "
                       "version!",
                       refusal);
}

/// What keeps the layers from being saved is known here, without a request (`reason`, plain text).
std::string saveNotAllowedQuestion(std::string const& reason)
{
    return fmt::format("The layers cannot be saved: {} Your changes are kept on screen. Retry once the cause is resolved, or export the layers to a "
                       "file and import them later with the 'Import' action. Discarding the changes will reset all layers to the last saved version!",
                       QString::fromStdString(reason).toHtmlEscaped().toStdString());
}

}    // namespace

Utils::Expected<void> DataSet::save(Progress* progress)
{
    std::string const id = descriptor.id.toStdString();
    if (m_saving)
    {
        std::string const message = fmt::format("The dataset \"{}\" is already being saved.", descriptor.name.toStdString());
        Log::warn(savingCategory, "{}", message);
        return Utils::makeUnexpected(message);
    }
    m_saving = true;
    Utils::ScopeGuard const ended([this] { m_saving = false; });
    if (project.readOnly)
    {
        std::string const message = fmt::format("Trying to save data with ID {}, in a read-only project, skipping", id);
        Log::warn(savingCategory, "{}", message);
        return Utils::makeUnexpected(message);
    }
    bool const mayAnnotate = Network::mayEdit(project.permissions, Network::Edit::LabelMaps);
    if (descriptor.readOnly || !mayAnnotate)
    {
        std::string const message = descriptor.readOnly
                                        ? fmt::format("Trying to save data with ID {}, which is read-only, skipping", id)
                                        : fmt::format("Trying to save data with ID {} without the right to annotate, skipping", id);
        Log::warn(savingCategory, "{}", message);
        // Made read-only on the server, or the user's right to annotate taken away, while this user edited it: the
        // edits can still be kept in a file. Without edits, a user who may no longer annotate has lost nothing.
        if (project.type != Project::Remote || !hasUnsavedLayerEdits())
        {
            if (descriptor.readOnly)
                return Utils::makeUnexpected(message);
            return {};
        }
        std::string const refusal =
            descriptor.readOnly
                ? fmt::format("The dataset \"{}\" has been made read-only, so your changes cannot be saved in it.", descriptor.name.toStdString())
                : fmt::format("Your right to annotate in this project was taken away, so your changes to \"{}\" cannot be saved in it.",
                              descriptor.name.toStdString());
        try
        {
            saveLayer([this] { return !descriptor.readOnly && Network::mayEdit(project.permissions, Network::Edit::LabelMaps); }, &refusal, nullptr,
                      false);
        }
        catch (internal_save_ended_exception const& ended)
        {
            return Utils::makeUnexpected(std::string(ended.what()));
        }
    }
    if (pixelwiseLayers.empty() && geometricLayers.empty())
    {
        std::string const message = fmt::format("No annotation data with ID {}, to be saved", id);
        Log::info(savingCategory, "{}", message);
        return Utils::makeUnexpected(message);
    }

    pendingEditsFinishing.emitSignal();
    aboutToSave.emitSignal();

    std::string error;
    try
    {
        // The server takes layers only under the dataset's lock: it is taken (or taken back) before anything goes
        // out, and without it the user is told who holds it instead of being asked about newer labels first.
        if (project.type == Project::Remote && hasUnsavedLayerEdits())
        {
            std::string lockMissing;
            saveLayer([&] { return (lockMissing = lockForUpload()).empty(); }, nullptr, nullptr, false, &lockMissing);
        }
        // Nor is the dataset's thumbnail replaced without the lock; it goes with a later save that has it.
        if (thumbnailOutdated && hasLock())
        {
            if (!m_unstoredThumbnail)
                m_unstoredThumbnail = IO::generateThumbnail(*image, savedThumbnailSize);
            if (m_unstoredThumbnail && descriptor.saveThumbnail(*m_unstoredThumbnail))
            {
                thumbnailOutdated = false;
                m_unstoredThumbnail.reset();
            }
        }
        for (auto& layer : pixelwiseLayers)
        {
            std::string refused;
            if (settleNewerServerVersion(*layer, progress, refused))
                saveLayer([&] { return layer->save(progress); }, &layer->descriptorData()->saveRefusal, &layer->descriptorData()->saveUnconfirmed, true,
                          &layer->saveBlocked);
            else if (!refused.empty())
                error = refused;
        }
        for (auto& layer : geometricLayers)
            saveLayer([&] { return layer->save(progress); }, nullptr);
        // After the layers: a save whose layer edits the user lets go (Discard, Export) ends before it writes anything.
        if (project.type == Project::Remote && !descriptor.saveViewerMetadataRemote())
        {
            Log::warn(savingCategory, "{}", viewerMetadataFailure);
            if (error.empty())
                error = viewerMetadataFailure;
        }
    }
    catch (internal_save_ended_exception const& ended)
    {
        error = ended.what();
        Log::debug(savingCategory, "{}", error);
    }
    saved.emitSignal();
    if (!error.empty())
        return Utils::makeUnexpected(error);
    return {};
}

void DataSet::saveLayer(std::function<bool()> const& saveOperation, std::string const* refusal, bool const* unconfirmed, bool refusedByServer,
                        std::string const* blocked)
{
    while (!saveOperation())
    {
        std::string question = blocked && !blocked->empty()           ? saveNotAllowedQuestion(*blocked)
                               : loginEnded(project)                  ? loginEndedQuestion(project)
                               : refusal && !refusal->empty() ? (refusedByServer ? saveRefusalQuestion(*refusal) : saveNotAllowedQuestion(*refusal))
                               : unconfirmed && *unconfirmed  ? saveUnconfirmedQuestion(project)
                                                              : saveFailureQuestion(project);
        for (;;)
        {
            Project::FailureCallback const callback = project.failureCallback();
            if (!callback)
                throw internal_save_ended_exception(discardMessage(2));
            saveAwaitsAnswer.emitSignal(true);
            auto const [action, path] = [&] {
                Utils::ScopeGuard const answered([this] { saveAwaitsAnswer.emitSignal(false); });
                return callback(question);
            }();
            if (action == Project::Retry)
            {
                // Without a login the same refusal would come back, and the same question with it, for ever.
                if (loginEnded(project))
                    throw internal_save_ended_exception(loginEndedMessage(project));
                refreshLock();
                if (!hasLock())
                    tryToLock();
                break;
            }
            if (action != Project::Export)
            {
                // The user let the edits go: no later save (closing the window, unloading the dataset) asks again.
                giveUpLayerEdits(nullptr);
                throw internal_save_ended_exception(discardMessage(0));
            }
            if (saveLayersToOmbrelixFile(path))
                throw internal_save_ended_exception(discardMessage(1, path));
            question = "The layers could not be saved to the provided file. Please check that check whether file is writable and try again.";
        }
    }
}

std::string DataSet::lockForUpload()
{
    if (hasLock())
        return {};
    // A lock that ran out is taken back with its token; without one a new lock is asked for.
    if (lock || takingLockBack())
        refreshLock();
    if (!hasLock())
        tryToLock();
    if (hasLock())
        return {};
    if (descriptor.lockedByOtherUser)
        return fmt::format("the dataset is locked ({}), and the server takes labels only from the holder of its lock.",
                           descriptor.lockDescription().toStdString());
    return "the dataset's lock could not be taken, and the server takes labels only from the holder of its lock.";
}

bool DataSet::hasUnsavedLayerEdits() const
{
    auto const edited = [](auto const& layer) { return layer->dataTimestamp() != layer->descriptorData()->fileTimestamp(); };
    return std::any_of(pixelwiseLayers.begin(), pixelwiseLayers.end(), edited) || std::any_of(geometricLayers.begin(), geometricLayers.end(), edited);
}

void DataSet::giveUpLayerEdits(Progress* progress)
{
    // What is shown becomes what is stored again, so that no later save takes along what the user let go.
    std::string unreadable;
    for (auto& layer : pixelwiseLayers)
    {
        DataDescriptor::PixelwiseData& record = *layer->descriptorData();
        if (layer->dataTimestamp() != record.fileTimestamp())
            if (std::string const failed = restoreStoredLabelMap(*layer, progress); !failed.empty())
                unreadable = failed;
        record.fileTimestamp() = layer->dataTimestamp();
    }
    for (auto& layer : geometricLayers)
    {
        DataDescriptor::GeometricAnnotationData& record = *layer->descriptorData();
        if (layer->dataTimestamp() != record.fileTimestamp())
        {
            auto stored = Network::runRequestsOffGuiThread("Loading the saved annotations...", nullptr,
                                                           [&record, progress](Progress::Task*) { return record.loadAnnotations(progress); });
            if (stored && *stored)
                layer->setData(**stored ? std::move(***stored) : Annotations());
            else
                unreadable = stored ? stored->error() : std::string("Loading the saved annotations was cancelled.");
        }
        record.fileTimestamp() = layer->dataTimestamp();
    }
    if (!unreadable.empty())
    {
        Log::warn(savingCategory, "The discarded changes could not be replaced by the saved layers: {}", unreadable);
        savedLayersUnreadable.emitSignal(unreadable);
    }
}

std::string DataSet::restoreStoredLabelMap(PixelwiseData& layer, Progress* progress)
{
    DataDescriptor::PixelwiseData& record = *layer.descriptorData();
    using Stored = std::pair<Utils::Expected<std::optional<DataDescriptor::PixelwiseData::ServerVersion>>,
                             Utils::Expected<std::unique_ptr<SharedImageSet>>>;
    // The newest version is asked for before the download, as when the dataset is opened.
    auto stored = Network::runRequestsOffGuiThread("Loading the saved labels...", nullptr, [&](Progress::Task*) {
        decltype(Stored::first) latest = Utils::makeUnexpected(std::string("not remote"));
        if (project.type == Project::Remote)
            latest = record.latestServerVersion();
        auto labels = record.loadLabelMap(progress);
        return Stored{std::move(latest), std::move(labels)};
    });
    if (!stored)
        return "Loading the saved labels was cancelled.";
    if (!stored->second)
        return stored->second.error();
    if (project.type == Project::Remote)
        record.baseVersion = !stored->first ? -1 : *stored->first ? (*stored->first)->version : 0;
    std::unique_ptr<SharedImageSet>& labels = *stored->second;
    if (!labels)
    {
        layer.clearLabels();
        return {};
    }
    Seg::ensureCompatibleLabelMap(*image, *labels);
    if (!layer.setLabelMap(*labels))
        return fmt::format("The saved label map of layer '{}' does not fit the image.", record.layer->name().toStdString());
    return {};
}

bool DataSet::settleNewerServerVersion(PixelwiseData& layer, Progress* progress, std::string& error)
{
    DataDescriptor::PixelwiseData& record = *layer.descriptorData();
    if (project.type != Project::Remote || record.baseVersion < 0 || layer.dataTimestamp() == record.fileTimestamp())
        return true;
    auto const latest = record.latestServerVersion(progress);
    // When the server cannot tell, the upload's own answer speaks.
    if (!latest || !*latest || (*latest)->version <= record.baseVersion)
        return true;
    DataDescriptor::PixelwiseData::ServerVersion const& newer = **latest;
    std::unique_ptr<SharedImageSet> const theirs = record.loadLabelMapVersion(newer.version, progress);
    // This window's upload whose answer did not come, and which the server could not be asked about: it was stored.
    if (theirs && record.isUnconfirmedUpload(*theirs))
    {
        record.versionsSavedHere.insert(newer.version);
        record.saveUnconfirmed = false;
    }
    bool const sameAsShown = theirs && layer.labelMap && Seg::sameVoxels(*theirs, *layer.labelMap);
    // A version this window stored is no other window's, also when this window learnt of it only after the edits had
    // gone on (its answer came while the lock ran out and was taken back, or never came): the edits continue it. And
    // a version that holds these very labels replaces nothing: neither is asked about, and no second copy is stored.
    if (record.versionsSavedHere.count(newer.version) > 0 || sameAsShown)
    {
        record.baseVersion = newer.version;
        if (!sameAsShown)
            return true;
        Log::info(savingCategory, "Version {} of the label map holds the edits: they are not saved again", newer.version);
        record.saveUnconfirmed = false;
        record.fileTimestamp() = layer.dataTimestamp();
        return false;
    }
    QDateTime const when = QDateTime::fromString(newer.lastModified, Qt::ISODateWithMs);
    std::string const started = record.baseVersion == 0 ? std::string("from an empty label map")
                                                        : fmt::format("from version {}", record.baseVersion);
    std::string const saved = when.isValid() ? when.toLocalTime().toString("yyyy-MM-dd hh:mm:ss").toStdString() : newer.lastModified.toStdString();
    // A version of the user's own (another window, an earlier session) is no other user's.
    bool const own = newer.creatorId >= 0 && newer.creatorId == project.permissions.userId;
    std::string const message =
        own ? fmt::format("You saved version {} of the label map \"{}\" on {} in another window or an earlier session, while these changes started {}. "
                          "Saving them as they are would replace the labels of that version with these.",
                          newer.version, record.layer->name().toStdString(), saved, started)
            : fmt::format("{} saved version {} of the label map \"{}\" on {}, while your changes started {}. Saving them as they are would replace {} "
                          "labels with yours.",
                          newer.creator.isEmpty() ? std::string("Another user") : newer.creator.toStdString(), newer.version,
                          record.layer->name().toStdString(), saved, started,
                          newer.creator.isEmpty() ? std::string("their") : newer.creator.toStdString() + "'s");
    Project::NewerVersionCallback const& ask = project.newerVersionCallback();
    Project::NewerVersionChoice const choice = ask ? ask(message) : Project::NewerVersionChoice::Cancel;
    if (choice == Project::NewerVersionChoice::Cancel)
    {
        error = message + " Nothing was saved; your changes are kept on screen.";
        Log::warn(savingCategory, "{}", error);
        return false;
    }
    if (choice == Project::NewerVersionChoice::SaveSeparately)
    {
        // Only this user's labels are uploaded: a version credited to them holds what they painted, and the newer
        // version stays in the history as its author saved it.
        saveLayer([&] { return layer.save(progress); }, &record.saveRefusal, &record.saveUnconfirmed, true, &layer.saveBlocked);
        if (record.baseVersion > newer.version)
            if (Network::WriteResult const named =
                    Network::updateLabelMapName(Filesystem::Url(project.settings.path.toStdString()), descriptor.id, record.projectId(), record.baseVersion,
                                                QString("Saved beside version %1").arg(newer.version), project.authProvider());
                !named.applied())
                Log::warn(savingCategory, "The saved labels were not named: {}", named.failureText());
        return false;
    }
    if (!theirs || !layer.labelMap || theirs->size() != layer.labelMap->size())
    {
        error = fmt::format("Version {} of the label map \"{}\" could not be read; nothing was saved and your changes are kept on screen.", newer.version,
                            record.layer->name().toStdString());
        return false;
    }
    if (choice == Project::NewerVersionChoice::RestoreIntoNewer)
    {
        // What this user changed is where their labels differ from the version they started from.
        std::unique_ptr<SharedImageSet> const base = record.baseVersion > 0 ? record.loadLabelMapVersion(record.baseVersion, progress) : nullptr;
        if (record.baseVersion > 0 && (!base || base->size() != theirs->size()))
        {
            error = fmt::format("Version {} of the label map \"{}\" could not be read; nothing was saved and your changes are kept on screen.",
                                record.baseVersion, record.layer->name().toStdString());
            return false;
        }
        for (int frame = 0; frame < theirs->size(); ++frame)
        {
            auto* target = theirs->mem(frame)->typed<std::uint8_t>();
            auto const* edited = layer.labelMap->mem(frame)->typed<std::uint8_t>();
            auto const* before = base ? base->mem(frame)->typed<std::uint8_t>() : nullptr;
            if (!target || !edited || (base && !before) || target->elementCount() != edited->elementCount())
            {
                error = "The label maps cannot be combined: they differ in their voxels. Nothing was saved; your changes are kept on screen.";
                return false;
            }
            for (std::size_t i = 0; i < target->elementCount(); ++i)
                if ((*edited)[i] != (before ? (*before)[i] : 0))
                    (*target)[i] = (*edited)[i];
        }
    }
    if (!layer.setLabelMap(*theirs))
    {
        error = "The newer label map does not fit the image. Nothing was saved; your changes are kept on screen.";
        return false;
    }
    record.baseVersion = newer.version;
    if (choice == Project::NewerVersionChoice::DiscardMine)
    {
        record.fileTimestamp() = layer.dataTimestamp();
        return false;
    }
    // Restored into theirs: saved as any edit is.
    return true;
}

bool DataSet::saveLayersToOmbrelixFile(std::string const& path)
{
    OmbrelixFile file(path);
    if (!geometricLayers.empty())
    {
        Properties* group = file.metadata().addSubProperties("geometricAnnotations");
        for (auto const& layer : geometricLayers)
            IO::saveGeometricAnnotations(layer->data(), *group->addSubProperties(layer->descriptorData()->projectId().toStdString()));
    }
    DataList list;
    std::vector<std::string> names;
    for (auto const& layer : pixelwiseLayers)
    {
        names.push_back(layer->labelMap->name());
        layer->labelMap->setName(layer->descriptorData()->projectId().toStdString());
        list.add(layer->labelMap.get());
    }
    bool const written = bool(file.save(list));
    for (std::size_t i = 0; i < pixelwiseLayers.size(); ++i)
        pixelwiseLayers[i]->labelMap->setName(names[i]);
    return written;
}

Utils::Expected<std::unique_ptr<SharedImageSet>> DataSet::restorePixelwiseLayerFromOmbrelixFile(std::string const& path,
                                                                                                std::string const& layerId) const
{
    OmbrelixFile file(path);
    auto loaded = file.load(-1);
    if (!loaded)
        return Utils::makeUnexpected(std::string("The selected OmbrelixFile cannot be loaded"));
    for (auto& labels : loaded->extractAllImages(Data::Kind::Unknown, Data::Modality::Label))
        if (labels->name() == layerId)
            return std::move(labels);
    return Utils::makeUnexpected(std::string("The selected OmbrelixFile does not contain a labelmap for this layer."));
}

Utils::Expected<std::vector<std::vector<GeometricAnnotation>>> DataSet::restoreGeoAnnotationLayerFromOmbrelixFile(
    std::string const& path, std::string const& layerId) const
{
    OmbrelixFile file(path);
    if (!file.load(-1))
        return Utils::makeUnexpected(std::string("The selected OmbrelixFile cannot be loaded"));
    Properties const* group = file.metadata().subProperties("geometricAnnotations");
    Properties const* layerGroup = group ? group->subProperties(layerId) : nullptr;
    auto const* layer = project.geometricAnnotations();
    if (!layerGroup || !layer)
        return Utils::makeUnexpected(std::string("The selected OmbrelixFile does not seem to contain any annotations for this layer"));
    return IO::loadGeometricAnnotations(*layerGroup, unsigned(frameCount()), layer->types());
}

}    // namespace Ombrelix
