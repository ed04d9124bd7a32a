#include "model/DataSet.h"

#include "files/GeometricAnnotationFiles.h"
#include "files/Thumbnails.h"
#include "model/Project.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/image/DataList.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"

#include <QImage>

#include <fmt/format.h>

#include <stdexcept>

namespace Ombrelix {

namespace {

constexpr char const* savingCategory = "Dadoru.DataSet";
constexpr int savedThumbnailSize = 400;

/// Ends a save whose results were given up; the code selects the message the save returns.
class internal_save_discarded_exception : public std::runtime_error
{
public:
    explicit internal_save_discarded_exception(int code) : std::runtime_error(""), code(code) {}
    int const code;
};

std::string discardMessage(int code)
{
    switch (code)
    {
        case 1: return "Results have been exported and been discarded in the project";
        case 2: return "Internal error: no failureCallback has been registered so results have been discarded";
        default: return "Saving failed and result has been discarded";
    }
}

std::string saveFailureQuestion(Project const& project)
{
    std::string question = "The layers could not be saved.";
    std::string const path = project.settings.path.toStdString();
    if (project.type == Project::Remote)
        question += fmt::format(" Please check that a connection to the server at <a style=\"color:#29abe2;\" href=\"{}\">{}</a>"
                                " can still be established.",
                                path, path);
    else
        question += fmt::format(" Please check that project folder {} is writable and there is enough free space available on the device.", path);
    question += " If the problem persist, the layers can also be exported and imported later with the 'Import' action.";
    question += " Discarding the changes will reset all layers to the last saved version!";
    return question;
}

}    // namespace

Utils::Expected<void> DataSet::save(Progress* progress)
{
    std::string const id = descriptor.id.toStdString();
    if (project.readOnly)
    {
        std::string const message = fmt::format("Trying to save data with ID {}, in a read-only project, skipping", id);
        Log::warn(savingCategory, "{}", message);
        return Utils::makeUnexpected(message);
    }
    if (descriptor.readOnly)
    {
        std::string const message = fmt::format("Trying to save data with ID {}, which is read-only, skipping", id);
        Log::warn(savingCategory, "{}", message);
        return Utils::makeUnexpected(message);
    }
    if (pixelwiseLayers.empty() && geometricLayers.empty())
    {
        std::string const message = fmt::format("No annotation data with ID {}, to be saved", id);
        Log::info(savingCategory, "{}", message);
        return Utils::makeUnexpected(message);
    }

    aboutToSave.emitSignal();
    if (thumbnailOutdated)
        if (auto thumbnail = IO::generateThumbnail(*image, savedThumbnailSize); thumbnail && descriptor.saveThumbnail(*thumbnail))
            thumbnailOutdated = false;

    bool metadataSaved = project.type != Project::Remote || descriptor.saveViewerMetadataRemote();
    if (!metadataSaved)
        Log::warn(savingCategory, "Saving Viewer-Metadata to remote server failed.");
    std::string error;
    try
    {
        for (auto& layer : pixelwiseLayers)
            saveLayer([&] { return layer->save(progress); });
        for (auto& layer : geometricLayers)
            saveLayer([&] { return layer->save(progress); });
        // The layers got through, perhaps after the user retried once the server was back: so may the metadata.
        if (!metadataSaved)
            metadataSaved = descriptor.saveViewerMetadataRemote();
        if (!metadataSaved)
            error = "The labels were saved, but saving Viewer-Metadata (the view settings of the dataset) to remote server failed.";
    }
    catch (internal_save_discarded_exception const& discarded)
    {
        error = discardMessage(discarded.code);
        if (!metadataSaved)
            error += " Saving Viewer-Metadata to remote server failed as well.";
        Log::debug(savingCategory, "{}", error);
    }
    saved.emitSignal();
    if (!error.empty())
        return Utils::makeUnexpected(error);
    return {};
}

void DataSet::saveLayer(std::function<bool()> const& saveOperation)
{
    while (!saveOperation())
    {
        std::string question = saveFailureQuestion(project);
        for (;;)
        {
            Project::FailureCallback const callback = project.failureCallback();
            if (!callback)
                throw internal_save_discarded_exception(2);
            auto const [action, path] = callback(question);
            if (action == Project::Retry)
            {
                refreshLock();
                if (!hasLock())
                    tryToLock();
                break;
            }
            if (action != Project::Export)
                throw internal_save_discarded_exception(0);
            if (saveLayersToOmbrelixFile(path))
                throw internal_save_discarded_exception(1);
            question = "The layers could not be saved to the provided file. Please check that check whether file is writable and try again.";
        }
    }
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
