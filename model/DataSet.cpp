#include "model/DataSet.h"

#include "files/Thumbnails.h"
#include "model/Project.h"
#include "network/BackgroundRequests.h"
#include "network/EditRights.h"
#include "sdk/core/Log.h"
#include "sdk/core/ScopeGuard.h"
#include "sdk/gl/BackgroundContext.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/Mask.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"
#include "utils/Utils.h"

#include <QFile>
#include <QImage>
#include <QObject>

#include <Eigen/LU>

#include <fmt/format.h>

#include <algorithm>

#include <stdexcept>

namespace Ombrelix {

namespace {

/// Pixels on the longer side of a dataset thumbnail.
constexpr int datasetThumbnailSize = 400;

bool isVolume(SharedImageSet const& image)
{
    return image.img(-1)->descriptor().slices() > 1;
}

}    // namespace

DataSet::DataSet(DataDescriptor& descriptor) : descriptor(descriptor), project(descriptor.project) {}

DataSet::~DataSet()
{
    unlock();
    if (!lock && m_lockRequestUnanswered && project.type == Project::Remote)
        releaseGivenUpLock({false, Filesystem::Url(project.settings.path.toStdString()), descriptor.id.toStdString(), m_lockToken, project.authProviderShared()});
    // A lock the server would not take back is no longer this program's either: it runs out on its own.
    if (lock)
        descriptor.lockHeldHere = false;
    if (!ownsData)
        release();
    m_relatedImage.reset();
    while (!geometricLayers.empty())
        geometricLayers.pop_back();
    while (!pixelwiseLayers.empty())
        pixelwiseLayers.pop_back();
}

namespace {

/// Frames of this many bytes and more get their texture off the window's thread.
constexpr std::size_t uploadedInBackgroundFrom = std::size_t(32) << 20;

/// Makes the texture of a large frame (an image, a label map) off the window's thread, in a context of the views' share group, while the
/// window goes on: made in the views' first frame, the texture of a CT of 512 x 512 x 200 held the window for more than
/// half a second with llvmpipe, most of it the driver clearing the texture's memory before filling it. False where it
/// is not made so (off the GUI thread, small frames, no context): the first view that shows the frame uploads it.
bool uploadedInBackground(SharedImage& frame, Progress* progress)
{
    if (!QtHelpers::onGuiThread() || frame.mem()->byteSize() < uploadedInBackgroundFrom)
        return false;
    GL::BackgroundContext context;
    if (!context.available())
        return false;
    // Nothing else holds the frame while its dataset is being loaded.
    std::optional<Utils::Expected<void>> uploaded;
    QtHelpers::runInBackground({QObject::tr("Preparing the image..."), {}, nullptr, false, Network::busyDialogDelay, progress},
                               [&](Progress::Task&) { context.run([&] { uploaded = frame.syncGl(); }); });
    if (uploaded && !*uploaded)
        Log::debug("DataSet", "Dataset not uploaded to the GPU in the background: {}", uploaded->error());
    return uploaded && *uploaded;
}

}    // namespace

Utils::Expected<std::unique_ptr<DataSet>> DataSet::load(DataDescriptor& descriptor, Progress* progress)
{
    auto dataSet = std::make_unique<DataSet>(descriptor);
    auto loaded = descriptor.tryLoadImage(progress);
    // A server's image has no path a user could mend: what failed is said as it is.
    if (!loaded && descriptor.project.type == Project::Remote)
        return Utils::makeUnexpected(
            fmt::format("The image of \"{}\" could not be loaded from the server: {}", descriptor.name.toStdString(), loaded.error()));
    dataSet->image = loaded ? std::move(*loaded) : nullptr;
    if (!dataSet->image || !dataSet->image->get(-1))
        return std::unique_ptr<DataSet>();
    SharedImageSet& image = *dataSet->image;

    // Without an OpenGL context (headless use) the upload is left to the first view that shows the image; only an
    // upload that breaks down fails the load.
    try
    {
        if (!uploadedInBackground(*image.get(-1), progress))
        {
            if (auto uploaded = image.get(-1)->syncGl(); !uploaded)
                Log::debug("DataSet", "Dataset not uploaded to the GPU yet: {}", uploaded.error());
        }
    }
    catch (...)
    {
        return Utils::makeUnexpected(std::string("Could not upload dataset to GPU"));
    }

    image.setFocus(descriptor.focus);
    DataDescriptor* const record = &descriptor;
    SharedImageSet* const images = &image;
    image.focusChanged.connect([record, images](int) { record->focus = images->focus(); });
    dataSet->linkWindowing<DisplayOptions2d>(descriptor.viewerMetadata.window2d, descriptor.viewerMetadata.level2d, false);
    dataSet->forgetUnstoredThumbnailOnFocus();
    if (isVolume(image))
        dataSet->linkWindowing<DisplayOptions3d>(descriptor.viewerMetadata.window3d, descriptor.viewerMetadata.level3d, false);

    ImageDescriptor const& focused = image.img(-1)->descriptor();
    dataSet->croppingMask = std::make_shared<CroppingMask>(Eigen::Vector3i(focused.width(), focused.height(), focused.slices()));
    dataSet->croppingMask->setBorder(descriptor.viewerMetadata.roiLower, descriptor.viewerMetadata.roiUpper);
    dataSet->applyCroppingMask(image);

    descriptor.imageMetadata = imageMetadataForDescriptor(descriptor, image);
    std::size_t const frames = dataSet->frameCount();
    if (descriptor.consideredAnnotated.size() != frames)
    {
        descriptor.consideredAnnotated.resize(frames, false);
        descriptor.anyConsideredAnnotated =
            std::find(descriptor.consideredAnnotated.begin(), descriptor.consideredAnnotated.end(), true) != descriptor.consideredAnnotated.end();
    }

    try
    {
        if (auto error = dataSet->recreateLayerData(progress))
            return Utils::makeUnexpected(*error);
    }
    catch (std::runtime_error const& error)
    {
        return Utils::makeUnexpected(std::string(error.what()));
    }
    dataSet->tryToLock();
    return dataSet;
}

std::unique_ptr<DataSet> DataSet::load(DataDescriptor& descriptor, std::unique_ptr<SharedImageSet> image,
                                       std::vector<std::unique_ptr<SharedImageSet>> labelMaps, bool ownsData)
{
    // Lent data that is not taken over (an early return, label maps beyond the layers) goes back untouched.
    Utils::ScopeGuard const keepLent([&] {
        if (ownsData)
            return;
        (void)image.release();
        for (auto& labelMap : labelMaps)
            (void)labelMap.release();
    });
    if (!image || !image->get(-1))
        return nullptr;
    auto dataSet = std::make_unique<DataSet>(descriptor);
    dataSet->image = std::move(image);
    dataSet->ownsData = ownsData;
    SharedImageSet& images = *dataSet->image;

    dataSet->linkWindowing<DisplayOptions2d>(descriptor.viewerMetadata.window2d, descriptor.viewerMetadata.level2d, true);
    dataSet->forgetUnstoredThumbnailOnFocus();
    if (isVolume(images))
        dataSet->linkWindowing<DisplayOptions3d>(descriptor.viewerMetadata.window3d, descriptor.viewerMetadata.level3d, true);
    descriptor.imageMetadata = imageMetadataForDescriptor(descriptor, images);
    ImageDescriptor const& focused = images.img(-1)->descriptor();
    dataSet->croppingMask = std::make_shared<CroppingMask>(Eigen::Vector3i(focused.width(), focused.height(), focused.slices()));
    dataSet->croppingMask->setBorder(descriptor.viewerMetadata.roiLower, descriptor.viewerMetadata.roiUpper);
    dataSet->applyCroppingMask(images);

    for (std::size_t i = 0; i < descriptor.pixelwiseRecords.size(); ++i)
    {
        auto layer = std::make_unique<PixelwiseData>(dataSet.get(), descriptor.pixelwiseRecords[i].get());
        if (i < labelMaps.size() && labelMaps[i])
            layer->labelMap = std::move(labelMaps[i]);
        else
            layer->labelMap = Seg::createEmptyLabelMap(images);
        layer->labelMap->setModality(Data::Modality::Label);
        layer->followFocusOf(images);
        dataSet->applyCroppingMask(*layer->labelMap);
        layer->refreshFlagsByHistogram();
        dataSet->pixelwiseLayers.push_back(std::move(layer));
    }
    for (auto& record : descriptor.geometricRecords)
        dataSet->geometricLayers.push_back(std::make_unique<GeometricAnnotationData>(dataSet.get(), record.get()));
    return dataSet;
}

template <class Options>
void DataSet::linkWindowing(double& window, double& level, bool copyCurrent)
{
    auto& options = image->components().getOrCreate<Options>();
    if (copyCurrent)
    {
        window = options.window();
        level = options.level();
    }
    options.changed.connect(this, [this, &options, &window, &level] {
        window = options.window();
        level = options.level();
        thumbnailOutdated = true;
        m_unstoredThumbnail.reset();
    });
}

void DataSet::forgetUnstoredThumbnailOnFocus()
{
    image->focusChanged.connect(this, [this](int) { m_unstoredThumbnail.reset(); });
}

void DataSet::applyCroppingMask(SharedImageSet& images) const
{
    int const frames = std::min(images.size(), int(frameCount()));
    for (int i = 0; i < frames; ++i)
        images.get(i)->setMask(croppingMask);
}

void DataSet::release()
{
    disconnectAll();
    image.release();
    for (auto& layer : pixelwiseLayers)
    {
        if (layer->focusLink)
            layer->focusLink->disconnect();
        layer->labelMap.release();
    }
    croppingMask.reset();
}

std::optional<std::string> DataSet::recreateLayerData(Progress* progress)
{
    dropLayerData(progress);
    // Stored data that cannot be read leaves the data set without layers: an empty working layer in its place would
    // be saved over it.
    Utils::ScopeGuard unloadOnFailure([this] {
        while (!geometricLayers.empty())
            geometricLayers.pop_back();
        while (!pixelwiseLayers.empty())
            pixelwiseLayers.pop_back();
    });
    SharedImageSet& images = *image;
    for (std::size_t i = 0; i < descriptor.pixelwiseRecords.size(); ++i)
    {
        DataDescriptor::PixelwiseData* record = descriptor.pixelwise(i);
        pixelwiseLayers.push_back(std::make_unique<PixelwiseData>(this, record));
        PixelwiseData& layer = *pixelwiseLayers.back();
        // Asked before the download: a version saved in between makes the next save ask instead of going unseen.
        if (project.type == Project::Remote)
        {
            auto const latest = record->latestServerVersion(progress);
            record->baseVersion = !latest ? -1 : *latest ? (*latest)->version : 0;
        }
        auto loaded = record->loadLabelMap(progress);
        if (!loaded)
            return loaded.error();
        std::unique_ptr<SharedImageSet> labels = std::move(*loaded);
        bool refresh = false;
        if (!labels && QFile::exists(record->dataPath()))
            return fmt::format("The labelmap of layer '{}' could not be loaded, because the file {} could not be read.",
                               record->layer->name().toStdString(), record->dataPath().toStdString());
        if (!labels)
        {
            if (record->hasData())
                layer.incrementDataTimestamp();
        }
        else if (Seg::LabelValidity const validity = Seg::isCompatibleLabelMap(images, *labels, true); validity != Seg::LabelValidity::Valid)
            return fmt::format("The labelmap of layer '{}' does not fit the image: {}", record->layer->name().toStdString(),
                               Utils::validityToError(validity).toStdString());
        else
        {
            Seg::ensureCompatibleLabelMap(images, *labels);
            layer.labelMap = std::move(labels);
            if (!record->hasData())
                layer.incrementDataTimestamp();
            refresh = true;
        }
        if (!layer.labelMap)
            layer.labelMap = Seg::createEmptyLabelMap(images);
        layer.labelMap->setName("Dadoru");
        layer.followFocusOf(images);
        applyCroppingMask(*layer.labelMap);
        if (refresh)
        {
            layer.refreshFlagsByHistogram();
            // The views draw a stored label map in their first frame too; one of nothing but 0 they skip.
            uploadedInBackground(*layer.labelMap->get(-1), progress);
        }
    }
    for (std::size_t i = 0; i < descriptor.geometricRecords.size(); ++i)
    {
        DataDescriptor::GeometricAnnotationData* record = descriptor.geometricAnnotations(i);
        geometricLayers.push_back(std::make_unique<GeometricAnnotationData>(this, record));
        auto annotations = record->loadAnnotations(progress);
        if (!annotations)
            return annotations.error();
        if (*annotations)
            geometricLayers.back()->setData(std::move(**annotations), false);
    }
    unloadOnFailure.dismiss();
    return std::nullopt;
}

void DataSet::dropLayerData(Progress* progress)
{
    if (!pixelwiseLayers.empty() || !geometricLayers.empty())
        static_cast<void>(save(progress));
    while (!pixelwiseLayers.empty())
        pixelwiseLayers.pop_back();
    while (!geometricLayers.empty())
        geometricLayers.pop_back();
}

DataSet::PixelwiseData* DataSet::pixelwise(std::optional<std::size_t> index) const
{
    if (!index)
        index = project.activePixelwise;
    return index && *index < pixelwiseLayers.size() ? pixelwiseLayers[*index].get() : nullptr;
}

DataSet::GeometricAnnotationData* DataSet::geometricAnnotations(std::optional<std::size_t> index) const
{
    if (!index)
        index = project.activeGeometricAnnotations;
    return index && *index < geometricLayers.size() ? geometricLayers[*index].get() : nullptr;
}

bool DataSet::hasData(std::size_t frame) const
{
    if (auto const* layer = pixelwise(); layer && frame < layer->hasData().size() && layer->hasData()[frame])
        return true;
    auto const* layer = geometricAnnotations();
    return layer && frame < layer->hasData().size() && layer->hasData()[frame];
}

bool DataSet::isEditable() const
{
    // Label maps, annotations and frame flags are the annotation right's; renaming and regrouping the dataset are
    // the data right's, which an annotator need not have.
    return !project.readOnly && Network::mayEdit(project.permissions, Network::Edit::LabelMaps) && !descriptor.readOnly;
}

void DataSet::setMaskChanged()
{
    croppingMask->border(descriptor.viewerMetadata.roiLower, descriptor.viewerMetadata.roiUpper);
    project.descriptorChanged.emitSignal(&descriptor);
    maskChanged.emitSignal();
}

std::unique_ptr<QImage> DataSet::getThumbnail() const
{
    return IO::generateThumbnail(*image, datasetThumbnailSize);
}

void DataSet::loadRelatedImage(DataDescriptor::RelatedData const& entry, Progress* progress)
{
    if (m_relatedImage)
    {
        Log::warn("Dadoru.DataSet", "Related image already loaded");
        return;
    }
    DataDescriptor const* related = project.findDescriptorFromID(entry.id);
    if (!related)
        return;
    std::unique_ptr<SharedImageSet> loaded = related->loadImage(progress);
    if (!loaded)
    {
        Log::error("Dadoru.DataSet", "Could not load related image!");
        return;
    }
    setRelatedMatrix(entry, related, &descriptor, loaded.get(), image.get());
    relatedImageAboutToChange.emitSignal();
    m_relatedImage = std::move(loaded);
    relatedImageChanged.emitSignal();
}

bool DataSet::setRelatedMatrix(DataDescriptor::RelatedData const& entry, DataDescriptor const* relatedDescriptor,
                               DataDescriptor const* currentDescriptor, SharedImageSet* relatedImage, SharedImageSet const* currentImage)
{
    if (!relatedImage)
        return false;
    if (entry.toWorld)
        return relatedImage->setMatrix(*entry.toWorld, 0);
    if (!relatedDescriptor || !currentDescriptor || !currentImage)
        return false;
    auto const reverse = std::find_if(relatedDescriptor->relatedData.begin(), relatedDescriptor->relatedData.end(),
                                      [&](DataDescriptor::RelatedData const& link) { return link.id == currentDescriptor->id && link.toWorld; });
    if (reverse == relatedDescriptor->relatedData.end())
        return false;
    Eigen::Matrix4d const placed = relatedImage->matrix(0) * (currentImage->matrix(0) * reverse->toWorld->inverse());
    return relatedImage->setMatrix(placed, 0);
}

void DataSet::unloadRelatedImage()
{
    relatedImageAboutToChange.emitSignal();
    m_relatedImage.reset();
    relatedImageChanged.emitSignal();
}

std::size_t DataSet::frameCount() const
{
    return image ? std::size_t(image->size()) : 0;
}

}    // namespace Ombrelix
