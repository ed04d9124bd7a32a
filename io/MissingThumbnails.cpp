// Rendering the dataset and label-map thumbnails that a local project folder lacks or holds cut short.
#include "model/Project.h"

#include "files/Thumbnails.h"
#include "model/DataDescriptor.h"
#include "model/ProjectFileAccess.h"
#include "sdk/core/Log.h"
#include "sdk/core/Progress.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"

#include <QDirIterator>
#include <QImage>

#include <set>

namespace Ombrelix {

namespace {

constexpr int missingDatasetThumbnailSize = 400;
constexpr int missingLabelMapThumbnailSize = 200;
/// Stored window and level at or below this count as unset: the image keeps its own display settings.
constexpr double minimumWindowing = 0.001;

/// The thumbnails that are there whole; a broken one (cut short by a full disk or a crash) is rendered again.
std::set<QString> existingThumbnails(QString const& projectFolder)
{
    std::set<QString> files;
    QDirIterator entries(projectFolder + "/thumbnails", {"*.png"}, QDir::Files, QDirIterator::Subdirectories);
    while (entries.hasNext())
        if (QString const path = entries.next(); IO::isCompletePng(path))
            files.insert(path);
    return files;
}

/// Written through the handle of its folder, reached from the project folder without following links.
void saveThumbnail(SharedImageSet const& image, int size, Project const& project, QString const& path)
{
    std::unique_ptr<QImage> const thumbnail = IO::generateThumbnail(image, size);
    if (!thumbnail)
        return;
    auto const file = ProjectHelpers::fileInProject(project.settings.path, path);
    if (auto saved = file ? IO::saveThumbnail(*thumbnail, ProjectHelpers::pathThroughHandle(*file)) : Utils::Expected<void>(Utils::makeUnexpected(file.error()));
        !saved)
        Log::error("", "Cannot write the thumbnail {}: {}", path.toStdString(), saved.error());
}

void renderDatasetThumbnail(DataDescriptor const& descriptor)
{
    std::unique_ptr<SharedImageSet> const image = descriptor.loadImage(nullptr);
    if (!image)
        return;
    ViewerMetadata const& viewer = descriptor.viewerMetadata;
    if (viewer.window2d > minimumWindowing && viewer.level2d > minimumWindowing)
    {
        auto& options = image->components().getOrCreate<DisplayOptions2d>();
        options.setWindow(viewer.window2d);
        options.setLevel(viewer.level2d);
    }
    saveThumbnail(*image, missingDatasetThumbnailSize, descriptor.project, descriptor.thumbnailPath());
}

void renderLabelMapThumbnail(DataDescriptor::PixelwiseData const& record)
{
    auto labelMap = record.loadLabelMap(nullptr);
    if (!labelMap || !*labelMap)
        return;
    (*labelMap)->setModality(Data::Modality::Label);
    saveThumbnail(**labelMap, missingLabelMapThumbnailSize, record.descriptor->project, record.thumbnailPath());
}

}    // namespace

void Project::generateMissingThumbnails(Progress* progress) const
{
    if (type != Local)
        return;
    std::set<QString> const existing = existingThumbnails(settings.path);
    auto const missing = [&existing](QString const& path) { return existing.count(path) == 0; };

    std::vector<DataDescriptor const*> datasets;
    std::vector<DataDescriptor::PixelwiseData const*> labelMaps;
    for (auto const& descriptor : descriptors)
    {
        if (missing(descriptor->thumbnailPath()))
            datasets.push_back(descriptor.get());
        for (auto const& record : descriptor->pixelwiseRecords)
            if (record->hasData() && missing(record->thumbnailPath()))
                labelMaps.push_back(record.get());
    }

    Progress::Task task(progress, int(datasets.size() + labelMaps.size()), "Generating thumbnails...");
    for (DataDescriptor const* descriptor : datasets)
    {
        if (task.wasCanceled())
            return;
        renderDatasetThumbnail(*descriptor);
        task.incrementStep();
    }
    for (DataDescriptor::PixelwiseData const* record : labelMaps)
    {
        if (task.wasCanceled())
            return;
        renderLabelMapThumbnail(*record);
        task.incrementStep();
    }
}

}    // namespace Ombrelix
