/*
 * Turns a dataset's stored data source into a location, loads the image from there, dresses it
 * with what the descriptor knows, and writes images and thumbnails back. Loading tries the local
 * cache first for remote projects, then the resolved location, and applies modality, licence, name
 * and windowing in a fixed order. Saving is limited to images the project owns; taking ownership
 * loads through the old source, switches the source and saves through the new one. The free
 * functions at the end derive image metadata and grouping keys from an image set.
 */
#include "model/DataDescriptor.h"

#include "network/BackgroundRequests.h"

#include "files/LocalCache.h"
#include "files/Saving.h"
#include "files/Thumbnails.h"
#include "model/DataSourceLoading.h"
#include "model/Project.h"
#include "model/ProjectFileAccess.h"
#include "model/QStringFormat.h"
#include "network/LayerDataEndpoints.h"
#include "sdk/algorithm/FactoryRegistry.h"
#include "sdk/algorithm/IoAlgorithm.h"
#include "sdk/core/Filesystem.h"
#include "sdk/core/Log.h"
#include "sdk/dicom/DatasetCache.h"
#include "sdk/dicom/DicomUtils.h"
#include "sdk/image/DataList.h"
#include "sdk/image/DatasetLicenseComponent.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/ImageInfoDataComponent.h"
#include "sdk/image/ImagePlacement.h"
#include "sdk/image/ImageUtils.h"
#include "sdk/image/ReadingNotes.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "utils/DadoruSettings.h"

#include <QImage>
#include <QObject>

#include <fmt/format.h>

namespace Ombrelix {

namespace {

/// Size of the DICOM dataset cache of one image load, in megabytes.
constexpr int dicomCacheMegabytes = 2048;

// Fills only what the pixels and the set itself tell. Patient name, series UID and grouping stay
// as they were, so each caller adds them from its own source.
void assignImagePropertiesFromImageSet(ImageMetadata& metadata, SharedImageSet const& image)
{
    // Size, type, spacing and scaling come from this one image and stand for the whole set;
    // without it those fields keep their previous values.
    if (Image const* focused = image.img(-1))
    {
        ImageDescriptor const& descriptor = focused->descriptor();
        metadata.width = descriptor.width();
        metadata.height = descriptor.height();
        metadata.slices = descriptor.slices();
        metadata.channels = descriptor.channels();
        metadata.type = std::int32_t(descriptor.pixelType());
        metadata.spacing = descriptor.spacing();
        metadata.shift = descriptor.shift();
        metadata.scale = descriptor.scale();
    }
    if (SharedImage const* focused = image.get(-1))
        metadata.slicesSheared = slicesSheared(focused->matrix());
    metadata.images = image.size();
    metadata.modality = std::int32_t(image.modality());
    image.properties().param("topDown", metadata.topDown);
    image.properties().param(readingNotesProperty, metadata.readingNotes);
    // Unlike the size fields, this is a sum over every image: two images of 524,288 bytes give
    // 1,048,576. It restarts at zero so that metadata already filled does not add up.
    metadata.byteSize = 0;
    for (int i = 0; i < image.size(); ++i)
        metadata.byteSize += image.img(i)->descriptor().byteSize();
}

// Builds the readable half of a grouping key: "description - date" when both exist, whichever one
// exists otherwise, and the fallback when both are empty.
std::string groupingLabel(std::string const& fallback, std::string const& description, std::string date)
{
    // The date is a by-value copy because it is rewritten here, with padding, so a month of 3
    // becomes "03". A date that does not parse is kept as it was given.
    if (auto parsed = Dicom::Utils::parseDICOMDate(date))
        date = fmt::format("{:04}-{:02}-{:02}", parsed->year, parsed->month, parsed->day);
    if (!description.empty() && !date.empty())
        return fmt::format("{} - {}", description, date);
    if (!description.empty())
        return description;
    if (!date.empty())
        return date;
    return fallback;
}

}    // namespace

// An empty path means the project's or server's own copy, in both kinds of project; makeOwning
// relies on this when it clears the path.
Filesystem::Url DataDescriptor::absoluteDataSourcePath() const
{
    QString const& projectPath = project.settings.path;
    if (project.type == Project::Remote)
    {
        if (dataSource.path.empty())
            return Filesystem::Url(formatQString("{}/datasets/{}/download", projectPath, id).toStdString());
        // A remote path only has a meaning relative to an external storage, so a path without a
        // storage id ends in the empty URL too.
        if (dataSource.externalId)
            if (auto storage = project.findExternalDataStorage(*dataSource.externalId))
                return Filesystem::Url(storage->url.string() + "/" + dataSource.path);
        return {};
    }
    if (dataSource.path.empty())
        return Filesystem::Url(Filesystem::Path(projectPath.toStdString() + "/data/" + id.toStdString() + ".oxf").makeNormalized());
    Filesystem::Url asUrl(dataSource.path);
    // A path with a scheme is passed on unchanged; joining it to the project folder or normalizing
    // it as a file path would break it.
    if (!asUrl.scheme().empty())
        return asUrl;
    Filesystem::Path path(dataSource.path);
    // Relative paths count from the project folder, not from the working directory: "data/a.oxf"
    // resolves to that file inside the project.
    if (!path.isAbsolute())
        path = Filesystem::Path(projectPath.toStdString()) / path;
    return Filesystem::Url(path.makeNormalized());
}

// Drops the reason for a failure; callers that have to report it use tryLoadImage.
std::unique_ptr<SharedImageSet> DataDescriptor::loadImage(Progress* progress) const
{
    auto image = tryLoadImage(progress);
    return image ? std::move(*image) : nullptr;
}

Utils::Expected<std::unique_ptr<SharedImageSet>> DataDescriptor::tryLoadImage(Progress* progress) const
{
    // The cache serves remote projects only, and the user's setting can turn it off. The same flag
    // governs both reading and writing it.
    bool const cached = project.type == Project::Remote && DadoruSettings().m_localCacheEnabled.value();
    std::unique_ptr<SharedImageSet> image;
    if (cached)
        image = IO::loadSharedImageSetFromLocalCache(id.toStdString(), project.settings.path, dataSource.hash, progress,
                                                     IO::standardLocalCacheDir());
    // Remembered before the image is filled in below, since afterwards a cache hit and a download
    // look the same.
    bool const downloaded = !image;
    if (!image)
    {
        // An empty loader (old projects, server records without one) is guessed from the path when the image is read.
        if (!dataSource.loader.empty() && !FactoryRegistry::get().instantiateIoAlgorithm(dataSource.loader, DataList()))
            return Utils::makeUnexpected(fmt::format("its loader '{}' is not available", dataSource.loader));
        auto cache = std::make_shared<Dicom::DatasetCache>(dicomCacheMegabytes);
        cache->setAuthorizationProvider(project.dicomSourceAuthorization());
        auto loaded = IO::loadSharedImageSet(absoluteDataSourcePath(), dataSource, project.authProvider(), cache, progress);
        // Two different failures: the loader reported an error, or it succeeded without delivering
        // an image. Both must be ruled out before the pointer is moved out.
        if (!loaded)
            return Utils::makeUnexpected(loaded.error());
        if (!*loaded)
            return Utils::makeUnexpected(std::string("its file holds no image"));
        image = std::move(*loaded);
    }

    // The image's own modality wins; the stored one only fills a gap, and a stored 0 counts as not
    // set. This runs before the cache write, so the cached copy carries the modality.
    if (image->modality() == Data::Modality::NA && imageMetadata.modality != 0)
    {
        image->setModality(Data::Modality(imageMetadata.modality));
        Log::warn("", "Applying modality from project descriptor for data '{}'.", name.toStdString());
    }
    // A hit has only marked its use (the load renamed the file); the copy is written once, when downloaded.
    if (cached && downloaded)
        IO::saveSharedImageSetToLocalCache(*image, id.toStdString(), project.settings.path, dataSource.hash, progress,
                                           IO::standardLocalCacheDir());
    // Licence and name are applied after the cache write, so they are taken from the descriptor on
    // every load and a later change also reaches images read from the cache.
    if (auto const* license = datasetLicense())
    {
        // The component gets one entry per image, all with the same licence information.
        std::vector<DatasetLicenseComponent::DatasetInfo> infos(std::size_t(image->size()), license->info);
        image->components().getOrCreate<DatasetLicenseComponent>().setInfos(std::move(infos));
    }
    if (image->name().empty())
        image->setName(name.toStdString());
    // Listeners run before the window and level are set, so the stored values below replace any 2D
    // window or level they put there.
    project.imageLoaded.emitSignal(*image, progress);

    // More than one slice in the focused image makes it a volume; a single slice gets no 3D
    // options here.
    bool const volume = image->img(-1) && image->img(-1)->descriptor().slices() > 1;
    auto& options2d = image->components().getOrCreate<DisplayOptions2d>();
    options2d.setWindow(viewerMetadata.window2d);
    options2d.setLevel(viewerMetadata.level2d);
    if (volume)
    {
        auto& options3d = image->components().getOrCreate<DisplayOptions3d>();
        options3d.setWindow(viewerMetadata.window3d);
        options3d.setLevel(viewerMetadata.level3d);
    }
    // One nonzero value among the four stored ones is enough to skip this and keep them all as
    // applied above.
    if (!isWindowingInitialized())
    {
        Log::info("DataSet", "Performing auto-windowing");
        // The window comes from the statistics of every voxel, a tenth of a second for a CT of 512 x 512 x 200: off
        // the window's thread for large images, as a download before it, shown in the opening's progress. Nothing
        // else holds the image yet. Smaller ones take milliseconds, for which the event loop is not let run in the
        // middle of a dataset's opening.
        constexpr std::size_t readOffTheWindowFrom = std::size_t(1) << 23;
        // Captures the local image by reference, so the work has to be finished before this method
        // returns it.
        auto const autoWindow = [&image, volume] { Utils::autoWindow(*image, true, volume, 0.001, 0.001); };
        // The limit is 8,388,608 elements: 512 x 512 x 200 has 52,428,800 and goes to the
        // background, 512 x 512 x 20 has 5,242,880 and is done right here. A caller already off
        // the window's thread also computes directly.
        if (QtHelpers::onGuiThread() && image->mem(-1) && image->mem(-1)->elementCount() >= readOffTheWindowFrom)
            QtHelpers::runInBackground({QObject::tr("Preparing the image..."), {}, nullptr, false, Network::busyDialogDelay, progress},
                                       [&](Progress::Task&) { autoWindow(); });
        else
            autoWindow();
    }
    return image;
}

bool DataDescriptor::saveImage(SharedImageSet const& image, Progress* progress) const
{
    return bool(trySaveImage(image, progress));
}

Utils::Expected<void> DataDescriptor::trySaveImage(SharedImageSet const& image, Progress* progress) const
{
    // For an image the project does not own, the resolved location is the external source itself;
    // this check keeps a save from overwriting it.
    if (project.type == Project::Remote || !dataSource.isOwnedByProject(project))
        return Utils::makeUnexpected(std::string("the image is not kept in the project's own file"));
    return IO::writeSharedImageSetToOxf(image, QString::fromStdString(absoluteDataSourcePath().toLocalFile()), true, progress);
}

bool DataDescriptor::makeOwning()
{
    if (project.type == Project::Remote)
        return false;
    if (dataSource.isOwnedByProject(project))
        return true;
    // Must come first: the image can only be found through the data source that is replaced below.
    std::unique_ptr<SharedImageSet> image = loadImage(nullptr);
    if (!image)
        return false;
    DataSource const previous = dataSource;
    // With the path empty, absoluteDataSourcePath yields "data/<id>.oxf" in the project folder.
    // The source has to change before saveImage, which checks ownership and takes its target from
    // it. Options, index and hash belonged to the old source and go with it.
    dataSource.path.clear();
    dataSource.loader = "IO.OmbrelixFileIo";
    dataSource.loaderOptions = Properties();
    dataSource.imageIndex = 0;
    dataSource.hash.reset();
    if (!saveImage(*image, nullptr))
    {
        // Nothing has been announced yet, so restoring the copy is all that is needed to undo the
        // change.
        dataSource = previous;
        return false;
    }
    project.descriptorChanged.emitSignal(this);
    project.dataOwnershipChanged.emitSignal();
    return true;
}

QString DataDescriptor::thumbnailPath() const
{
    if (project.type == Project::Remote)
        return formatQString("{}/datasets/{}/thumbnail", project.settings.path, id);
    return formatQString("{}/thumbnails/data/{}.png", project.settings.path, id);
}

bool DataDescriptor::saveThumbnail(QImage const& image)
{
    // The server announces the new thumbnail with its own event.
    if (project.type == Project::Remote)
    {
        Filesystem::Url const url(thumbnailPath().toStdString());
        auto const saved = Network::runRequestsOffGuiThread("Saving the thumbnail...", nullptr,
                                                            [&](Progress::Task*) { return Network::saveThumbnail(url, image, project.authProvider()); });
        // Both levels count: the request must have delivered a result, and that result must be
        // true.
        return saved && *saved;
    }
    // Reached from the project folder without following links: a thumbnails folder swapped for one is not written
    // through. The folder is made with the project; a missing one fails the write.
    auto const file = ProjectHelpers::fileInProject(project.settings.path, thumbnailPath());
    // A file that could not be reached and a write that failed end in the same error value, so one
    // branch logs either and the change signal is sent only after a completed write.
    if (auto saved = file ? IO::saveThumbnail(image, ProjectHelpers::pathThroughHandle(*file)) : Utils::Expected<void>(Utils::makeUnexpected(file.error())); !saved)
    {
        Log::error("", "Cannot write the thumbnail {}: {}", thumbnailPath().toStdString(), saved.error());
        return false;
    }
    project.thumbnailChanged.emitSignal(this);
    return true;
}

DatasetLicenseSystem::DatasetLicense const* DataDescriptor::datasetLicense() const
{
    if (m_datasetLicenseId.isEmpty())
        return nullptr;
    return project.datasetLicenses.getLicenseById(m_datasetLicenseId);
}

// Zero stands for "not stored" in each of the four values, so a descriptor with all of them at
// zero is auto-windowed on every load.
bool DataDescriptor::isWindowingInitialized() const
{
    return viewerMetadata.window2d != 0.0 || viewerMetadata.level2d != 0.0 || viewerMetadata.window3d != 0.0 ||
           viewerMetadata.level3d != 0.0;
}

ImageMetadata imageMetadataFromImageSet(SharedImageSet const& image)
{
    ImageMetadata metadata;
    assignImagePropertiesFromImageSet(metadata, image);
    auto const* info = image.components().get<ImageInfoDataComponent>();
    // Without identification in the image, the pixel properties alone are returned and names and
    // grouping stay at their defaults.
    if (!info)
        return metadata;
    metadata.patientName = info->patientName;
    metadata.seriesInstanceUID = info->seriesInstanceUid;
    metadata.grouping = defaultDatasetGrouping(info->patientId, info->patientName, info->studyInstanceUid, info->studyDescription,
                                               info->studyDate, info->seriesInstanceUid, info->seriesDescription, info->seriesDate);
    return metadata;
}

// Takes identification and grouping from the descriptor rather than from the image, so a grouping
// changed by request survives when the metadata is rebuilt.
ImageMetadata imageMetadataForDescriptor(DataDescriptor const& descriptor, SharedImageSet const& image)
{
    ImageMetadata metadata;
    assignImagePropertiesFromImageSet(metadata, image);
    metadata.patientName = descriptor.imageMetadata.patientName;
    metadata.seriesInstanceUID = descriptor.imageMetadata.seriesInstanceUID;
    metadata.grouping = descriptor.imageMetadata.grouping;
    return metadata;
}

std::vector<std::string> defaultDatasetGrouping(std::string const& patientId, std::string const& patientName,
                                                std::string const& studyInstanceUid, std::string const& studyDescription,
                                                std::string const& studyDate, std::string const& seriesInstanceUid,
                                                std::string const& seriesDescription, std::string const& seriesDate)
{
    // Ordered from patient to study to series. The identifier before "|||" keeps equally labelled
    // entries apart; study "1.2" without description and date becomes "1.2|||Unknown study name".
    return {fmt::format("{}|||{}", patientId, patientName),
            fmt::format("{}|||{}", studyInstanceUid, groupingLabel("Unknown study name", studyDescription, studyDate)),
            fmt::format("{}|||{}", seriesInstanceUid, groupingLabel("Unknown series name", seriesDescription, seriesDate))};
}

}    // namespace Ombrelix
