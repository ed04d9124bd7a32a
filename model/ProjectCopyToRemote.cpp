/*
 * Copies a local project to a server as a new remote project and gathers in one warning text what
 * failed or has no place there. After the server check and the authorization, the remote project
 * is created with the same layers and tags, and its structure is compared with the local one
 * before any dataset is sent. The datasets then go up one by one: record and image first, label
 * maps and annotations under a lock next, and the remaining record fields last. Layers are matched
 * by position, tags by name and kind. A failing dataset does not stop the others, while a cancel
 * ends the copy and asks the server to delete the new project.
 */
#include "files/PathLoading.h"
#include "model/DataDescriptor.h"
#include "model/DataSource.h"
#include "model/Project.h"
#include "model/RemoteDataLockGuard.h"
#include "model/RemoteExportOptions.h"
#include "model/RemoteTagPairing.h"
#include "network/DadoruAuthorizationProvider.h"
#include "network/DatasetEndpoints.h"
#include "model/DatasetTransfer.h"
#include "network/LayerDataEndpoints.h"
#include "network/ProjectEndpoints.h"
#include "network/ServerCheck.h"
#include "sdk/core/ByteBuffer.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/core/Properties.h"
#include "sdk/image/SharedImageSet.h"
#include "utils/Utils.h"

#include <fmt/format.h>

#include <QJsonObject>

#include <map>
#include <set>
#include <tuple>

namespace Ombrelix {
namespace {

constexpr int copyLockTokenLength = 14;

/// One failed upload step of a dataset. Keyed by the dataset's identifier, so that datasets sharing a name keep
/// their own entries.
struct UploadFailure
{
    QString datasetName;
    QString datasetId;
    QString message;

    // Comparing all three fields sorts the entries by dataset name and drops exact repeats, while
    // two failed layers of one dataset stay two entries because their messages differ.
    bool operator<(UploadFailure const& other) const
    {
        return std::tie(datasetName, datasetId, message) < std::tie(other.datasetName, other.datasetId, other.message);
    }
};

// The path given here is the URL of the server. The URL of the project itself is read later from
// the settings of the project that was created. Fields not set here keep their defaults.
Project::Settings remoteSettings(Project::Settings const& local, Filesystem::Url const& serverUrl)
{
    Project::Settings settings;
    settings.name = local.name;
    settings.path = QString::fromStdString(serverUrl.string());
    settings.projectType = local.projectType;
    settings.dataType = local.dataType;
    return settings;
}

/// Copies of the layers with identifiers for the server to assign; label 0 is added back by the layer itself.
Project::PixelwiseLayers pixelwiseLayerCopies(Project::PixelwiseLayers const& layers)
{
    Project::PixelwiseLayers copies;
    for (auto const& layer : layers)
    {
        std::vector<PixelwiseLabelType> labels;
        // Passing label 0 on as well would hand it to the layer twice: of the values 0, 1 and 3
        // just 1 and 3 go into the list.
        for (PixelwiseLabelType const& label : layer->types())
            if (label.value != 0)
                labels.push_back(label);
        copies.push_back(std::make_unique<PixelwiseLayer>(layer->name(), "-1", std::move(labels)));
    }
    return copies;
}

// Unlike the pixelwise layers, these take over their types unfiltered. The order is kept, since
// the uploads find a layer by its position.
Project::GeometricAnnotationLayers geometricLayerCopies(Project::GeometricAnnotationLayers const& layers)
{
    Project::GeometricAnnotationLayers copies;
    for (auto const& layer : layers)
        copies.push_back(std::make_unique<GeometricAnnotationLayer>(layer->name(), "-1", layer->types()));
    return copies;
}

// Names and kinds stay as they are, because pairTagsByNameAndKind() later uses them to find out
// which identifier the server gave to which tag.
std::vector<TagType> tagCopies(std::vector<TagType> const& tags)
{
    std::vector<TagType> copies = tags;
    for (TagType& tag : copies)
        tag.id = "-1";
    return copies;
}

// The order counts, not just the set of names: the layers liver, spleen against spleen, liver give
// false. The uploads use one index for both projects, so a changed order would put label maps into
// the wrong layer.
template <class Layers>
bool sameLayerNames(Layers const& local, Layers const& remote)
{
    if (local.size() != remote.size())
        return false;
    for (std::size_t i = 0; i < local.size(); ++i)
        if (local[i]->name() != remote[i]->name())
            return false;
    return true;
}

// Returns the first difference found, or nullopt when the projects agree. For tags the number is
// enough here, because pairTagsByNameAndKind() compares their names and kinds without relying on
// their order.
std::optional<std::string> mismatchWithLocal(Project const& local, Project const& remote)
{
    if (!sameLayerNames(local.pixelwiseLayers, remote.pixelwiseLayers))
        return "Sequence of remote pixelwise layers differs from local.";
    if (!sameLayerNames(local.geometricAnnotationLayers, remote.geometricAnnotationLayers))
        return "Sequence of remote annotation layers differs from local.";
    if (local.tagSystem().tagTypes().size() != remote.tagSystem().tagTypes().size())
        return "Number of tags differs from local.";
    return std::nullopt;
}

/// What the copied datasets hold that a labels server has no place for, counted by dataset.
class LeftBehind
{
public:
    // To be called once for each dataset the server accepted, since every call counts as one
    // dataset. A dataset can add to all three counts.
    void note(DataDescriptor const& local)
    {
        if (auto const* licence = local.datasetLicense())
            ++m_licences[licence->info.name];
        if (local.anyConsideredAnnotated)
            ++m_consideredAnnotated;
        if (!local.relatedData.empty())
            ++m_related;
    }

    /// One line per kind of data; empty when nothing was left behind.
    std::string summary() const
    {
        std::string lines;
        // The map is keyed by licence name, so the lines come out sorted and datasets under the
        // same licence share one: two datasets under licence A give one line ending in "of 2
        // datasets".
        for (auto const& [name, count] : m_licences)
            lines += fmt::format("- the licence \"{}\" of {}\n", name, datasets(count));
        if (m_consideredAnnotated)
            lines += fmt::format("- the frames marked \"Consider annotated, even if empty\" of {}\n", datasets(m_consideredAnnotated));
        if (m_related)
            lines += fmt::format("- the links to related datasets of {}\n", datasets(m_related));
        // The introduction is added only when there is something to list, so the caller can test
        // the result for emptiness.
        if (lines.empty())
            return {};
        return "The server keeps no dataset licences, no frames considered annotated and no links between datasets, so these were not "
               "copied:\n" +
               lines;
    }

private:
    static std::string datasets(int count) { return fmt::format("{} dataset{}", count, count == 1 ? "" : "s"); }

    std::map<std::string, int> m_licences;
    int m_consideredAnnotated = 0;
    int m_related = 0;
};

/// Uploads datasets of a local project into a remote one, collecting what failed and what the server cannot keep.
class DatasetUploader
{
public:
    /// A Cancel of `copying` ends the upload at once: the project it goes to is deleted then, and nothing more is sent.
    DatasetUploader(Project const& remote, std::map<std::string, std::string> tagIds, Progress* progress, Progress::Task const& copying)
        : m_remote(remote), m_projectUrl(remote.settings.path.toStdString()), m_tagIds(std::move(tagIds)), m_progress(progress), m_copying(copying)
    {
    }

    // Uploads one dataset with its layers and settings. Problems are recorded through fail()
    // instead of being returned, so the caller can go on with the next dataset.
    void upload(DataDescriptor const& local);
    std::set<UploadFailure> const& failures() const { return m_failures; }
    /// Datasets the server took so far (with or without their layers).
    int added() const { return m_added; }
    LeftBehind const& leftBehind() const { return m_leftBehind; }

private:
    /// The local record as the server is to take it: tag values under the remote identifiers, the uploaded file as
    /// the image.
    std::unique_ptr<DataDescriptor> remoteRecord(DataDescriptor const& local) const;
    // lockHeld is shared by reference with uploadAnnotations(): once a renewal is refused during
    // the label maps, the annotations do not ask for another one either.
    void uploadLabelMaps(DataDescriptor const& local, std::string const& datasetId, std::string const& token, bool& lockHeld);
    void uploadAnnotations(DataDescriptor const& local, std::string const& datasetId, std::string const& token, bool& lockHeld);
    /// The record's fields that the upload does not carry: comments, view settings and, last, the read-only flag
    /// (a read-only dataset takes no layer data).
    void updateRecord(DataDescriptor const& local, std::string const& datasetId);
    /// Renews the lock after an accepted upload; a refused renewal is not retried.
    void renewLock(std::string const& datasetId, std::string const& token, bool& lockHeld) const;
    std::string layerUrl(std::string const& datasetId, QString const& layerId) const;
    // Stores the local identifier, not the one given by the server, so that the user can find the
    // dataset in the project being copied.
    void fail(DataDescriptor const& local, QString message) { m_failures.insert({local.name, local.id, std::move(message)}); }
    bool cancelled() const { return m_copying.wasCanceled(); }

    // The remote project and the copying task are held by reference and must outlive the uploader.
    // The project URL is a copy made at construction, so the remote settings must have their final
    // path by then.
    Project const& m_remote;
    Filesystem::Url const m_projectUrl;
    std::map<std::string, std::string> const m_tagIds;
    Progress* const m_progress;
    Progress::Task const& m_copying;
    std::set<UploadFailure> m_failures;
    LeftBehind m_leftBehind;
    int m_added = 0;
};

// Moves tag values from local to remote identifiers. This takes three passes because the two sets
// of identifiers can overlap: with the pairs 1 to 2 and 2 to 1, renaming in place would overwrite
// the value of tag 2 before it was read. Here both values are collected first, both local names
// are removed, and the values are then stored under the swapped names.
void renameTagParameters(Properties& tags, std::map<std::string, std::string> const& tagIds)
{
    std::vector<Properties::Param> renamed;
    for (Properties::Param const& param : tags.params())
    {
        auto const pair = tagIds.find(param.name);
        // Parameters that are no tag of the project are not collected, and as the removal below
        // goes by the local identifiers, it does not touch them.
        if (pair == tagIds.end())
            continue;
        Properties::Param copy = param;
        copy.name = pair->second;
        renamed.push_back(std::move(copy));
    }
    // Has to run before the new names are set, or it would delete a value just stored under a
    // remote identifier that is also a local one.
    for (auto const& [localId, remoteId] : tagIds)
        tags.removeParam(localId);
    for (Properties::Param& param : renamed)
        tags.setParamEntry(std::move(param));
}

std::unique_ptr<DataDescriptor> DatasetUploader::remoteRecord(DataDescriptor const& local) const
{
    Properties localRecord;
    local.configuration(&localRecord);

    // Rebuilt rather than edited in place: a group can be appended but not replaced.
    Properties record(localRecord.name());
    for (Properties::Param const& param : localRecord.params())
        record.setParamEntry(param);
    bool hasTags = false;
    for (Properties const* group : localRecord.subProperties())
    {
        // The local data source describes where the image lies on this side. It is left out here
        // and replaced after the loop by the one of an own copy.
        if (group->name() == "dataSource")
            continue;
        Properties* copy = record.addSubProperties(group->name());
        copy->copyFrom(*group);
        // Only the first group named tags is translated; a further one would be copied with its
        // local identifiers.
        if (group->name() == "tags" && !hasTags)
        {
            renameTagParameters(*copy, m_tagIds);
            hasTags = true;
        }
    }
    // A missing group is no reason to give the dataset up: it is uploaded without tag values and
    // the log says so.
    if (!hasTags)
        Log::warn("", "DataDescriptor Properties missing a 'tags' subproperies");
    if (localRecord.subProperties("dataSource"))
        DataSource::ownCopy().configuration(*record.addSubProperties("dataSource"));

    // Layers of a remote dataset have no files: the server learns of the layer data from the uploads that follow.
    return DataDescriptor::load(m_remote, record, {});
}

void DatasetUploader::upload(DataDescriptor const& local)
{
    // The image, the record and the file are all prepared before the first request, so a failure
    // in any of them leaves no trace of the dataset on the server.
    std::unique_ptr<SharedImageSet> const image = local.loadImage(nullptr);
    if (!image)
        return fail(local, "Could not load image data.");

    std::unique_ptr<DataDescriptor> record;
    // An exception here concerns this dataset alone. Letting it through would end the copy of all
    // the others.
    try
    {
        record = remoteRecord(local);
    }
    catch (std::exception const& e)
    {
        return fail(local, QString("Could not prepare dataset record: %1").arg(e.what()));
    }

    std::unique_ptr<ByteBuffer> const file = IO::sharedImageSetToBuffer(*image, nullptr);
    if (!file)
        return fail(local, "Could not export dataset to OmbrelixFile");
    ByteBufferView bytes(*file);
    Utils::Expected<int> const added =
        Network::addDatasetToProject(m_projectUrl, *image, bytes, "file.oxf", *record, m_remote.authProvider(), m_progress, Network::AfterCancel::LetGo);
    if (!added)
        return fail(local, QString::fromStdString("Server didn't accept dataset: " + added.error()));
    // From here on requests name the dataset by the number the server returned. The dataset also
    // counts as added now, whatever happens to its layers afterwards.
    std::string const datasetId = std::to_string(*added);
    ++m_added;
    m_leftBehind.note(local);
    // The project is going to be deleted, so neither a lock nor layer data is worth sending.
    if (cancelled())
        return;

    {
        // A fresh token is made for each dataset, and every layer upload and lock renewal below
        // has to present the same one. The surrounding block ends the life of the guard before
        // updateRecord() is called.
        std::string const token = Utils::randomString(copyLockTokenLength).toStdString();
        RemoteDataLockGuard guard;
        // Without the lock no layer is sent, which is recorded as a single failure. The comments
        // and view settings are still tried afterwards.
        if (!guard.lock(m_projectUrl, datasetId, token, m_remote.authProviderShared()))
            fail(local, "Could not lock dataset for uploading label map");
        else
        {
            bool lockHeld = true;
            uploadLabelMaps(local, datasetId, token, lockHeld);
            uploadAnnotations(local, datasetId, token, lockHeld);
            // The lock goes with the project.
            if (cancelled())
                guard.letGo();
        }
    }
    // Runs even when some layers were refused, so that the dataset gets its settings all the same.
    if (!cancelled())
        updateRecord(local, datasetId);
}

void DatasetUploader::updateRecord(DataDescriptor const& local, std::string const& datasetId)
{
    // The view settings are sent for every dataset, the comments and the read-only flag only when
    // set. All of them go in one request, so a refusal is recorded as one failure for the three
    // together.
    QJsonObject fields{{"meta_data", QJsonObject{{"viewer", local.viewerMetadataJson()}}}};
    if (!local.comments.isEmpty())
        fields.insert("comments", local.comments);
    if (local.readOnly)
        fields.insert("readonly", true);
    if (!Network::updateDatasetMetaData(m_projectUrl, QString::fromStdString(datasetId), fields, m_remote.authProvider()).applied())
        fail(local, "Server did not accept the comments, view settings or read-only flag");
}

void DatasetUploader::uploadLabelMaps(DataDescriptor const& local, std::string const& datasetId, std::string const& token, bool& lockHeld)
{
    // The index i stands for the same layer in both projects, which mismatchWithLocal() has made
    // sure of. The cancel is checked before each layer, so no further one is begun once the user
    // has given up.
    for (std::size_t i = 0; i < m_remote.pixelwiseLayers.size() && !cancelled(); ++i)
    {
        DataDescriptor::PixelwiseData const* layer = local.pixelwise(i);
        // A layer without data is normal and is not recorded as a failure.
        if (!layer || !layer->hasData())
            continue;
        Utils::Expected<std::unique_ptr<SharedImageSet>> const labelMap = layer->loadLabelMap(m_progress);
        // Two cases end here: an error while loading, and a load that succeeded but gave no image.
        // Either one costs this layer only; the loop goes on with the next.
        if (!labelMap || !*labelMap)
        {
            fail(local, QString("Could not load labelmap for layer %1").arg(i));
            continue;
        }
        // A cancelled copy deletes the project it began: what the server made of a cancelled upload is not read.
        if (!Network::saveLabelMap(Filesystem::Url(layerUrl(datasetId, m_remote.pixelwiseLayers[i]->id())), **labelMap, true, 0, token,
                                   m_remote.authProvider(), m_progress, nullptr, false, Network::AfterCancel::LetGo))
        {
            fail(local, QString("Server did not accept label map for layer %1").arg(i));
            continue;
        }
        // Reached only after an accepted upload. Renewing between layers is meant to cover a
        // dataset whose many layers take long to send.
        renewLock(datasetId, token, lockHeld);
    }
}

// Works like uploadLabelMaps() and relies on the same match of layer positions.
void DatasetUploader::uploadAnnotations(DataDescriptor const& local, std::string const& datasetId, std::string const& token, bool& lockHeld)
{
    for (std::size_t i = 0; i < m_remote.geometricAnnotationLayers.size() && !cancelled(); ++i)
    {
        DataDescriptor::GeometricAnnotationData const* layer = local.geometricAnnotations(i);
        if (!layer || !layer->hasData())
            continue;
        auto const annotations = layer->loadAnnotations(m_progress);
        // The record says the layer holds annotations: finding none is a failure too.
        if (!annotations || !*annotations)
        {
            fail(local, QString("Could not load annotations for layer %1").arg(i));
            continue;
        }
        // The types are taken from the remote layer, so that the annotations are saved against
        // what the server holds for the layer they go to.
        GeometricAnnotationLayer const& remoteLayer = *m_remote.geometricAnnotationLayers[i];
        if (!Network::saveGeometricAnnotations(Filesystem::Url(layerUrl(datasetId, remoteLayer.id())), **annotations, remoteLayer.types(), token,
                                               m_remote.authProvider(), m_progress, Network::AfterCancel::LetGo))
        {
            fail(local, QString("Server did not accept annotations for layer %1").arg(i));
            continue;
        }
        renewLock(datasetId, token, lockHeld);
    }
}

void DatasetUploader::renewLock(std::string const& datasetId, std::string const& token, bool& lockHeld) const
{
    // Once lockHeld is false it stays so, and later calls send nothing. The remaining layers are
    // still uploaded with the same token, and the server decides whether to take them.
    if (lockHeld && !cancelled())
        lockHeld = Network::lockDataset(m_projectUrl, datasetId, token, m_remote.authProvider()).has_value();
}

// For dataset 7 and layer 3 the result is the project URL followed by /datasets/7/layers/3. Both
// identifiers must be those of the server, not the local ones.
std::string DatasetUploader::layerUrl(std::string const& datasetId, QString const& layerId) const
{
    return fmt::format("{}/datasets/{}/layers/{}", m_projectUrl.string(), datasetId, layerId.toStdString());
}

// The full list, with names, identifiers and messages, goes to the log. The returned text is the
// short version for the user and points there.
std::string summarise(std::set<UploadFailure> const& failures)
{
    std::string details = "Failed to upload the following datasets or part of their data:\n";
    for (UploadFailure const& failure : failures)
        details += fmt::format("- {} [{}] ({})\n", failure.datasetName.toStdString(), failure.datasetId.toStdString(), failure.message.toStdString());
    Log::error("", "{}", details);
    return fmt::format("Failed to upload {} dataset{}. This usually caused by missing datasets files. Check the log file for details.",
                       failures.size(), failures.size() == 1 ? "" : "s");
}

/// After the user cancelled the copy: deletes the project it had begun on the server, or names it and what it lacks.
std::string withdrawCancelledCopy(Project const& remote, int added, int chosen)
{
    // Name and URL are read first because both the success and the failure message need them.
    std::string const name = remote.settings.name.toStdString();
    Filesystem::Url const url(remote.settings.path.toStdString());
    // The copy's own task is cancelled: the deletion goes without it.
    Network::WriteResult const deleted = Network::deleteProject(url, remote.authProvider(), nullptr);
    if (deleted.applied())
    {
        Log::info("", "The copy to {} was cancelled; the project it had begun there was deleted", url.string());
        return fmt::format("The copy was cancelled. The project \"{}\" that it had begun on the server was deleted again: the server holds nothing "
                           "of the copy.",
                           name);
    }
    // The user has to remove the project by hand in this case, so the text gives the reason, the
    // URL and the extent: with 5 chosen datasets and 2 accepted it says that the project holds 2
    // of the 5.
    std::string const why = deleted.failureText();
    Log::warn("", "The copy to {} was cancelled, and the project it had begun there could not be deleted: {}", url.string(), why);
    return fmt::format("The copy was cancelled, and the project \"{}\" that it had begun on the server could not be deleted again ({}). It holds {} of "
                       "the {} datasets to copy, and the last of them may lack its label maps, annotations or settings. Delete it on the server "
                       "({}) before copying again.",
                       name, why, added, chosen, url.string());
}

}    // namespace

// Maps local tag identifiers to remote ones, or returns nullopt as soon as a local tag finds no
// partner. Remote tags left over are not noticed here; mismatchWithLocal() has compared the
// numbers before.
std::optional<std::map<std::string, std::string>> pairTagsByNameAndKind(std::vector<TagType> const& local, std::vector<TagType> const& remote)
{
    std::map<std::string, std::string> pairs;
    // Marks remote tags already given away, so that tags equal in name and kind are paired in
    // order: local 4 and 5 with remote 11 and 12 become 4 to 11 and 5 to 12, instead of both going
    // to 11.
    std::vector<bool> taken(remote.size(), false);
    for (TagType const& tag : local)
    {
        std::size_t partner = 0;
        // The bounds test has to stand first, since it keeps the accesses behind it from running
        // past the end.
        while (partner < remote.size() && (taken[partner] || remote[partner].name != tag.name || remote[partner].kind != tag.kind))
            ++partner;
        if (partner == remote.size())
            return std::nullopt;
        taken[partner] = true;
        pairs[tag.id.toStdString()] = remote[partner].id.toStdString();
    }
    return pairs;
}

// On success returns the new project with a warning text, which is empty when there is nothing to
// report. Failed datasets appear in that text and do not make the result an error; a cancel does.
// Without `datasets` all are copied, while an empty set creates a project with no datasets.
Utils::Expected<std::pair<std::unique_ptr<Project>, std::string>> Project::copyToRemote(Filesystem::Url const& serverUrl,
                                                                                       std::optional<std::set<QString>> const& datasets,
                                                                                       std::shared_ptr<Network::AuthorizationProvider> provider,
                                                                                       Progress* progress, Properties const* exportOptions) const
{
    // Lives until the function returns. The uploader keeps a reference to it and asks it for the
    // cancel, so it has to be declared first.
    Progress::Task const copying(progress, 0, "Copying to remote server...");
    {
        Progress::Task checking(progress, 0, "Checking server...");
        Network::ServerStatus const status = Network::checkServer(serverUrl, &checking);
        // A version warning is accepted like full compatibility; any other status ends the copy
        // before something is created on the server.
        if (status.status != Network::ServerStatus::Compatible && status.status != Network::ServerStatus::VersionWarning)
            return Utils::makeUnexpected("Remote URL invalid or server unresponsive");
    }

    // A provider passed in is used as it is; only a missing one leads to a request for
    // authorization.
    if (!provider)
        provider = DadoruAuthorizationProvider::acquireProjectAuthorization(serverUrl, nullptr);
    if (!provider)
        return Utils::makeUnexpected("Project was not copied because no valid authentication was provided.");

    std::unique_ptr<Project> remote;
    try
    {
        // Creation reports failure by throwing, whereas callers of this function expect an error
        // value, hence the translation.
        remote = createNewRemoteProject(remoteSettings(settings, serverUrl), tagCopies(tags.tagTypes()), pixelwiseLayerCopies(pixelwiseLayers),
                                        geometricLayerCopies(geometricAnnotationLayers), provider, progress);
    }
    catch (std::exception const& e)
    {
        return Utils::makeUnexpected(std::string(e.what()));
    }
    // This check and the tag pairing below must both succeed before the first upload, which uses
    // layer positions and tag pairs without testing them again.
    if (std::optional<std::string> const mismatch = mismatchWithLocal(*this, *remote))
        return Utils::makeUnexpected(*mismatch);
    std::optional<std::map<std::string, std::string>> tagIds = pairTagsByNameAndKind(tags.tagTypes(), remote->tagSystem().tagTypes());
    if (!tagIds)
        return Utils::makeUnexpected("Names or kinds of remote tags differ from local.");

    DatasetUploader uploader(*remote, std::move(*tagIds), progress, copying);
    int chosen = 0;
    for (auto const& descriptor : descriptors)
        if (!datasets || datasets->count(descriptor->id))
        {
            // Counted even after a cancel, when nothing more is uploaded, because the message
            // about a cancelled copy names the total of chosen datasets.
            ++chosen;
            if (!copying.wasCanceled())
                uploader.upload(*descriptor);
        }
    // A part of the project would be left on the server under the project's name, as if it were the whole.
    if (copying.wasCanceled())
        return Utils::makeUnexpected(withdrawCancelledCopy(*remote, uploader.added(), chosen));

    std::string warning = uploader.failures().empty() ? std::string() : summarise(uploader.failures());
    // The datasets are already on the server at this point, so a failure to store the options only
    // adds to the warning.
    if (exportOptions)
        if (Utils::Expected<void> const stored = storeRemoteExportOptions(Filesystem::Url(remote->settings.path.toStdString()), remote->authProvider(), *exportOptions); !stored)
        {
            std::string const line = "The export options could not be stored on the server (" + stored.error() + "): the copy starts with the defaults.";
            Log::warn("", "{}", line);
            // The first piece of the warning is introduced by saying that the copy succeeded.
            // Later pieces are set off by a blank line.
            warning += (warning.empty() ? "The project was copied. " : "\n\n") + line;
        }
    if (std::string const leftBehind = uploader.leftBehind().summary(); !leftBehind.empty())
    {
        Log::warn("", "{}", leftBehind);
        warning += (warning.empty() ? "The project was copied. " : "\n\n") + leftBehind;
    }
    // The uploader still refers to the project, but moving the pointer leaves the object where it
    // is, and the uploader is not used again.
    return std::make_pair(std::move(remote), std::move(warning));
}

}    // namespace Ombrelix
