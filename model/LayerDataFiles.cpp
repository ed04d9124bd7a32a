#include "model/DataDescriptor.h"

#include "network/BackgroundRequests.h"

#include "files/GeometricAnnotationFiles.h"
#include "files/PathLoading.h"
#include "files/Saving.h"
#include "files/Thumbnails.h"
#include "model/Project.h"
#include "model/ProjectFileAccess.h"
#include "model/ProjectHelpers.h"
#include "model/QStringFormat.h"
#include "network/DatasetTransfer.h"
#include "network/LayerDataEndpoints.h"
#include "network/Request.h"
#include "sdk/core/Hashing.h"
#include "sdk/core/Log.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonObject>

#include <fmt/format.h>

#include <optional>

namespace Ombrelix {

namespace {

/// Pixels on the longer side of a label-map thumbnail.
constexpr int labelMapThumbnailSize = 200;

/// Removes a stored layer file; true when it is gone or was never there. A folder in its place is not a layer file.
bool removeLayerFile(Project const& project, QString const& path)
{
    if (QFileInfo const info(path); info.isDir() && !info.isSymLink())
    {
        Log::error("", "Could not remove {}: it is a folder", path.toStdString());
        return false;
    }
    if (auto removed = ProjectHelpers::removeFolderInsideProject(project.settings.path, path); !removed)
    {
        Log::error("", "{}", removed.error());
        return false;
    }
    return true;
}

enum class LayerFolder
{
    MustExist,
    MadeWhenMissing
};

/// Where a writer puts a layer file: reached from the project folder without following links. Label-map and
/// thumbnail folders are made with the layer (a missing one is a fault that a save must report); annotation files
/// have always made their folder.
std::optional<Filesystem::EntryBeneath> layerFile(Project const& project, QString const& path, LayerFolder folder)
{
    auto file = ProjectHelpers::fileInProject(project.settings.path, path, folder == LayerFolder::MadeWhenMissing);
    if (!file)
    {
        Log::error("", "Cannot write {}: {}", path.toStdString(), file.error());
        return std::nullopt;
    }
    return std::move(file).value();
}

/// The voxels of every frame, as a digest.
std::string voxelDigest(SharedImageSet const& labels)
{
    std::string digest;
    for (int frame = 0; frame < labels.size(); ++frame)
        if (MemImage const* voxels = labels.mem(frame))
            digest += Hashing::sha256Hex(ByteBufferView(voxels->data(), voxels->byteSize()));
    return digest;
}

}    // namespace

bool DataDescriptor::PixelwiseData::isUnconfirmedUpload(SharedImageSet const& labels) const
{
    return saveUnconfirmed && !m_unconfirmedUpload.empty() && voxelDigest(labels) == m_unconfirmedUpload;
}

QString DataDescriptor::TypeSpecificData::remoteLayerUrl() const
{
    return formatQString("{}/datasets/{}/layers/{}", descriptor->project.settings.path, descriptor->id, projectId());
}

QString DataDescriptor::PixelwiseData::thumbnailPath() const
{
    if (descriptor->project.type == Project::Remote)
        return remoteLayerUrl() + "/thumbnail";
    return localLayerPath("{}/thumbnails/dadoru/{}/{}.png");
}

bool DataDescriptor::PixelwiseData::saveLabelMap(SharedImageSet const& labelMap, bool hasData, std::string const& lockToken,
                                                 Progress* progress)
{
    Project const& project = descriptor->project;
    // The record's flag and the signals follow the server's label-map event.
    if (project.type == Project::Remote)
    {
        Network::LabelMapUploadAnswer answer;
        bool const saved = Network::saveLabelMap(Filesystem::Url(remoteLayerUrl().toStdString()), labelMap, hasData, project.settings.revision, lockToken,
                                                 project.authProvider(), progress, &answer, saveUnconfirmed);
        saveRefusal = answer.refusal;
        saveUnconfirmed = answer.unconfirmed;
        m_unconfirmedUpload = answer.unconfirmed ? voxelDigest(labelMap) : std::string();
        if (saved)
            baseVersion = answer.version > 0 ? answer.version : -1;
        if (saved && answer.version > 0)
            versionsSavedHere.insert(answer.version);
        return saved;
    }

    if (hasData)
    {
        // The thumbnail shows what is stored: it follows the label map only once the map is written.
        auto const file = layerFile(project, dataPath(), LayerFolder::MustExist);
        if (!file || !IO::saveSharedImageSetToOxf(labelMap, ProjectHelpers::pathThroughHandle(*file), true, progress))
            return false;
        if (auto thumbnail = IO::generateThumbnail(labelMap, labelMapThumbnailSize))
            if (auto const thumbnailFile = layerFile(project, thumbnailPath(), LayerFolder::MustExist))
                if (auto saved = IO::saveThumbnail(*thumbnail, ProjectHelpers::pathThroughHandle(*thumbnailFile)); !saved)
                    Log::error("", "{}", saved.error());
    }
    else
    {
        // A label map that stays would come back on the next open, so a failed removal is a failed save.
        if (!removeLayerFile(project, dataPath()))
            return false;
        removeLayerFile(project, thumbnailPath());
    }
    setHasData(hasData);
    project.labelMapChanged.emitSignal(descriptor, projectId());
    return true;
}

Utils::Expected<std::unique_ptr<SharedImageSet>> DataDescriptor::PixelwiseData::loadLabelMap(Progress* progress) const
{
    if (descriptor->project.type == Project::Remote)
        return downloadLabelMap(progress);
    return IO::loadSharedImageSetFromPath(dataPath(), QString(), nullptr, progress);
}

std::unique_ptr<SharedImageSet> DataDescriptor::PixelwiseData::loadLabelMapVersion(int version, Progress* progress) const
{
    Project const& project = descriptor->project;
    if (project.type != Project::Remote || version < 1)
        return nullptr;
    Filesystem::Url const url((remoteLayerUrl() + "/download?version=" + QString::number(version)).toStdString());
    auto fetched = Network::runRequestsOffGuiThread("Loading the labels...", nullptr,
                                                    [&](Progress::Task*) { return Network::downloadOmbrelixFile(url, project.authProvider(), progress); });
    if (!fetched)
        return nullptr;
    auto& downloaded = *fetched;
    if (!downloaded)
    {
        Log::warn("", "Could not download version {} of the label map: HTTP {}", version, int(downloaded.error().status()));
        return nullptr;
    }
    return std::move(*downloaded);
}

Utils::Expected<std::optional<DataDescriptor::PixelwiseData::ServerVersion>> DataDescriptor::PixelwiseData::latestServerVersion(Progress* within) const
{
    Project const& project = descriptor->project;
    Filesystem::Url const url(remoteLayerUrl().toStdString());
    constexpr char const* asking = "Looking for newer labels...";
    auto const answered = Network::runRequestStep(within, asking, [&](Progress* progress) {
        Progress::Task task(progress, 0, asking);
        return Network::blockingRequest(url, project.authProvider(), Network::Get, Network::NoContentType, ByteBufferView(), true, &task);
    });
    if (!answered)
        return Utils::makeUnexpected(std::string("Looking for the newest version of the label map was cancelled"));
    Network::Response const& response = *answered;
    if (response.status == Network::HttpStatus(404))
        return std::optional<ServerVersion>();
    if (!Network::isSuccessStatus(response.status))
        return Utils::makeUnexpected(fmt::format("The server did not tell the newest version of the label map (HTTP {})", int(response.status)));
    QJsonObject const object = Network::jsonObjectOf(response.body);
    ServerVersion latest;
    latest.version = object.value("version").toInt(0);
    latest.creator = object.value("creator").toObject().value("display_name").toString();
    latest.creatorId = object.value("creator").toObject().value("id").toInt(-1);
    latest.lastModified = object.value("last_modified").toString();
    return std::optional(latest);
}

std::optional<QByteArray> DataDescriptor::PixelwiseData::labelMapVersionList() const
{
    Project const& project = descriptor->project;
    if (project.type != Project::Remote)
        return std::nullopt;
    Filesystem::Url const url((remoteLayerUrl() + "?all_versions=true").toStdString());
    auto const answered = Network::runRequestsOffGuiThread("Reading the label-map history...", nullptr, [&](Progress::Task* task) {
        return Network::blockingRequest(url, project.authProvider(), Network::Get, Network::NoContentType, ByteBufferView(), true, task,
                                        Network::BodyLimit::Listing);
    });
    if (!answered)
        return std::nullopt;
    Network::Response const& response = *answered;
    if (!Network::isSuccessStatus(response.status))
    {
        Log::warn("", "Could not retrieve the label-map history from the server (HTTP {})", int(response.status));
        return std::nullopt;
    }
    return QByteArray(reinterpret_cast<char const*>(response.body.data()), int(response.body.size()));
}

Utils::Expected<std::unique_ptr<SharedImageSet>> DataDescriptor::PixelwiseData::downloadLabelMap(Progress* progress) const
{
    Project const& project = descriptor->project;
    Filesystem::Url const url((remoteLayerUrl() + "/download").toStdString());
    auto fetched = Network::runRequestStep(progress, "Loading the labels...",
                                           [&](Progress* shown) { return Network::downloadOmbrelixFile(url, project.authProvider(), shown); });
    if (!fetched)
        return Utils::makeUnexpected(std::string("Loading was cancelled."));
    auto& downloaded = *fetched;
    if (downloaded)
        return std::move(*downloaded);
    Network::HttpError const& error = downloaded.error();
    if (error.status() == Network::Conflict)
        return Utils::makeUnexpected(std::string(
            "The labelmap could not be loaded, because the server has not finished processing it after a project change. Try again later."));
    if (error.transferRefused())
        return Utils::makeUnexpected("The labelmap could not be loaded. " + error.message() + ".");
    // A file that arrived but does not unpack is not "no label map": an empty map saved over it would destroy it.
    if (Network::isSuccessStatus(error.status()))
        return Utils::makeUnexpected(std::string("The labelmap could not be loaded, because the file on the server could not be read."));
    if (error.status() == Network::HttpStatus(401) || error.status() == Network::HttpStatus(403))
        return Utils::makeUnexpected(
            std::string("The labelmap could not be loaded. You might not have permissions to access it. Please check the log for details."));
    return Utils::makeUnexpected(fmt::format("The labelmap could not be loaded: the server answered HTTP {} ({}).", int(error.status()),
                                             Network::messageFromHttpStatus(error.status())));
}

Utils::Expected<std::optional<std::vector<std::vector<GeometricAnnotation>>>> DataDescriptor::GeometricAnnotationData::loadAnnotations(Progress* progress) const
{
    Project const& project = descriptor->project;
    int const frames = std::max(descriptor->imageMetadata.images, 0);
    if (project.type == Project::Remote)
    {
        Filesystem::Url const url(remoteLayerUrl().toStdString());
        auto fetched = Network::runRequestStep(progress, "Loading the annotations...", [&](Progress*) {
            return Network::loadGeometricAnnotations(url, frames, layer->types(), project.authProvider());
        });
        if (!fetched)
            return Utils::makeUnexpected(std::string("Loading was cancelled."));
        auto& annotations = *fetched;
        if (!annotations)
            return Utils::makeUnexpected(annotations.error());
        return std::optional(std::move(*annotations));
    }
    QString const path = dataPath();
    if (!QFile::exists(path))
        return std::optional<std::vector<std::vector<GeometricAnnotation>>>();
    auto annotations = IO::loadGeometricAnnotations(path, unsigned(frames), layer->types());
    if (!annotations)
        return Utils::makeUnexpected(fmt::format("The annotations could not be loaded from {}: {}", path.toStdString(), annotations.error()));
    return std::optional(std::move(*annotations));
}

bool DataDescriptor::GeometricAnnotationData::saveAnnotations(std::vector<std::vector<GeometricAnnotation>> const& annotations,
                                                              bool hasData, std::string const& lockToken, Progress* progress)
{
    Project const& project = descriptor->project;
    // The record's flag follows the server's annotation event.
    if (project.type == Project::Remote)
        return Network::saveGeometricAnnotations(Filesystem::Url(remoteLayerUrl().toStdString()), annotations, layer->types(), lockToken,
                                                 project.authProvider(), progress);
    if (hasData)
    {
        auto const file = layerFile(project, dataPath(), LayerFolder::MadeWhenMissing);
        if (!file || !IO::saveGeometricAnnotations(annotations, ProjectHelpers::pathThroughHandle(*file)))
            return false;
    }
    else if (!removeLayerFile(project, dataPath()))
        return false;
    setHasData(hasData);
    return true;
}

}    // namespace Ombrelix
