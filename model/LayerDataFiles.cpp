#include "model/DataDescriptor.h"

#include "io/GeometricAnnotationFiles.h"
#include "io/PathLoading.h"
#include "io/Saving.h"
#include "io/Thumbnails.h"
#include "model/Project.h"
#include "model/QStringFormat.h"
#include "sdk/core/Log.h"
#include "sdk/image/SharedImageSet.h"

#include <QFile>
#include <QImage>

namespace Ombrelix {

namespace {

/// Pixels on the longer side of a label-map thumbnail.
constexpr int labelMapThumbnailSize = 200;

}    // namespace

QString DataDescriptor::PixelwiseData::thumbnailPath() const
{
    if (descriptor->project.type == Project::Remote)
        return formatQString("{}/datasets/{}/layers/{}/thumbnail", descriptor->project.settings.path, descriptor->id, projectId());
    return localLayerPath("{}/thumbnails/dadoru/{}/{}.png");
}

bool DataDescriptor::PixelwiseData::saveLabelMap(SharedImageSet const& labelMap, bool hasData, std::string const& lockToken,
                                                 Progress* progress)
{
    Project const& project = descriptor->project;
    // Remote label maps are uploaded by the remote-project client; the record follows the server's event.
    if (project.type == Project::Remote)
        return false;
    static_cast<void>(lockToken);

    if (hasData)
    {
        bool const written = IO::saveSharedImageSetToOxf(labelMap, dataPath(), true, progress);
        if (auto thumbnail = IO::generateThumbnail(labelMap, labelMapThumbnailSize))
            thumbnail->save(thumbnailPath(), "png", -1);
        if (!written)
            return false;
    }
    else
    {
        QFile::remove(thumbnailPath());
        QFile::remove(dataPath());
    }
    setHasData(hasData);
    project.labelMapChanged.emitSignal(descriptor, projectId());
    return true;
}

Utils::Expected<std::unique_ptr<SharedImageSet>> DataDescriptor::PixelwiseData::loadLabelMap(Progress* progress) const
{
    // Remote label maps are downloaded by the remote-project client.
    if (descriptor->project.type == Project::Remote)
        return Utils::makeUnexpected(
            std::string("The labelmap could not be loaded. You might not have permissions to access it. Please check the log for details."));
    return IO::loadSharedImageSetFromPath(dataPath(), QString(), nullptr, progress);
}

std::optional<std::vector<std::vector<GeometricAnnotation>>> DataDescriptor::GeometricAnnotationData::loadAnnotations(Progress*) const
{
    // Remote annotations are downloaded by the remote-project client.
    if (descriptor->project.type == Project::Remote)
        return std::nullopt;
    QString const path = dataPath();
    if (!QFile::exists(path))
        return std::nullopt;
    auto annotations = IO::loadGeometricAnnotations(path, unsigned(std::max(descriptor->imageMetadata.images, 0)), layer->types());
    if (!annotations)
    {
        Log::error("", "Could not load {}: {}", path.toStdString(), annotations.error());
        return std::nullopt;
    }
    return std::move(*annotations);
}

bool DataDescriptor::GeometricAnnotationData::saveAnnotations(std::vector<std::vector<GeometricAnnotation>> const& annotations,
                                                              bool hasData, std::string const& lockToken, Progress*)
{
    // Remote annotations are uploaded by the remote-project client; the record follows the server's event.
    if (descriptor->project.type == Project::Remote)
        return false;
    static_cast<void>(lockToken);
    if (hasData)
    {
        if (!IO::saveGeometricAnnotations(annotations, dataPath()))
            return false;
    }
    else
        QFile::remove(dataPath());
    setHasData(hasData);
    return true;
}

}    // namespace Ombrelix
