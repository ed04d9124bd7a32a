/*
 * Keeps a dataset's working label data in step with its stored record: which frames hold data,
 * whether edits wait to be saved, and the saving itself. An edit raises the working timestamp
 * through incrementDataTimestamp, and save calls saveData only while that differs from the
 * record's file timestamp. For label maps, saveData first refuses values that no label defines,
 * then hands the map to the record. Replacing or clearing the map updates the frame flags before
 * the timestamp, so listeners to the timestamp find current flags.
 */
#include "model/DataSet.h"

#include "files/Thumbnails.h"
#include "model/Project.h"
#include "model/UndefinedLabelValues.h"
#include "sdk/core/Log.h"
#include "sdk/core/String.h"
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"

#include <QDateTime>
#include <QImage>

#include <fmt/format.h>

#include <algorithm>

namespace Ombrelix {

namespace {

/// Pixels on the longer side of a label-map thumbnail.
constexpr int workingThumbnailSize = 200;

/// Whether the frame's minimum or maximum label is not 0. Label maps hold 8-bit labels, so this is whether any byte is
/// not 0, which a frame known to be empty answers without reading its voxels (a histogram would read them all).
bool frameHasLabels(SharedImageSet const& labelMap, int frame)
{
    SharedImage const* image = labelMap.get(frame);
    return image && !image->isAllZero();
}

}    // namespace

// Starting from the record's file timestamp means that save has nothing to write until an edit is
// counted.
template <class D>
DataSet::TypeSpecificData<D>::TypeSpecificData(DataSet* owner, D* record)
    : dataSet(owner), record(record), timestamp(record->fileTimestamp()), frameHasData(owner->frameCount(), false)
{
}

template <class D>
void DataSet::TypeSpecificData<D>::setHasData(std::size_t frame, bool hasData, bool)
{
    // A frame index past the end is ignored, and an unchanged flag emits no signal.
    if (frame >= frameHasData.size() || frameHasData[frame] == hasData)
        return;
    frameHasData[frame] = hasData;
    hasDataChanged.emitSignal();
}

template <class D>
bool DataSet::TypeSpecificData<D>::save(Progress* progress)
{
    // With a file timestamp of 4, one edit makes the working one 5 and the data is written;
    // afterwards both are 5 and a second save returns here.
    if (timestamp == record->fileTimestamp())
        return true;
    if (!saveData(progress))
        return false;
    // Copied only after success, so a refused or failed save stays pending and the next call tries
    // again.
    record->fileTimestamp() = timestamp;
    return true;
}

template <class D>
void DataSet::TypeSpecificData<D>::incrementDataTimestamp()
{
    ++timestamp;
    dataSet->descriptor.latestEditTime = std::uint64_t(QDateTime::currentMSecsSinceEpoch());
    dataSet->project.descriptorChanged.emitSignal(&dataSet->descriptor);
    dataTimestampChanged.emitSignal(timestamp);
}

template <class D>
std::string DataSet::TypeSpecificData<D>::lockToken() const
{
    return dataSet->lock ? dataSet->lock->token : std::string();
}

template <class D>
bool DataSet::TypeSpecificData<D>::anyFrameHasData() const
{
    return std::find(frameHasData.begin(), frameHasData.end(), true) != frameHasData.end();
}

template class DataSet::TypeSpecificData<DataDescriptor::PixelwiseData>;
template class DataSet::TypeSpecificData<DataDescriptor::GeometricAnnotationData>;

DataSet::PixelwiseData::PixelwiseData(DataSet* owner, DataDescriptor::PixelwiseData* record) : TypeSpecificData(owner, record) {}

DataSet::PixelwiseData::~PixelwiseData()
{
    // The connected callback holds a bare pointer to the label map, so the link must not outlive
    // it.
    if (focusLink)
        focusLink->disconnect();
}

void DataSet::PixelwiseData::followFocusOf(SharedImageSet const& images)
{
    // Without this, a second call would leave the earlier image set driving the focus as well.
    if (focusLink)
        focusLink->disconnect();
    SharedImageSet* const labels = labelMap.get();
    labels->setFocus(images.focus());
    focusLink = images.focusChanged.connect([labels](int frame) { labels->setFocus(frame); });
}

void DataSet::PixelwiseData::setHasData(std::size_t frame, bool hasData, bool propagated)
{
    // The base call returns early on an unchanged flag, but the frame info below is still written,
    // so a frame that already has data is passed on again with the type given now.
    TypeSpecificData::setHasData(frame, hasData, propagated);
    if (!labelMap)
        return;
    auto& frames = labelMap->components().getOrCreate<FrameInfoDataComponent>();
    if (hasData)
        frames.addFrame(frame, propagated ? FrameInfoDataComponent::Type::Propagated : FrameInfoDataComponent::Type::Manual);
    else
        frames.removeFrame(frame);
}

bool DataSet::PixelwiseData::saveData(Progress* progress)
{
    if (!labelMap)
        return false;
    // Saved, such a value would be read as whatever label takes it later, and carried on by every later save.
    saveBlocked = undefinedValues();
    // The server would refuse it: it is not sent.
    if (saveBlocked.empty() && record->layer)
        saveBlocked = dataSet->project.labelsNotFollowed(record->layer->id());
    // The reason is worked out afresh at each attempt, so a corrected map clears an earlier block.
    if (!saveBlocked.empty())
    {
        Log::error("", "{}", saveBlocked);
        return false;
    }
    return record->saveLabelMap(*labelMap, anyFrameHasData(), lockToken(), progress);
}

std::string DataSet::PixelwiseData::undefinedValues() const
{
    if (!labelMap || !record->layer)
        return {};
    std::vector<std::string> undefined;
    for (auto const& [value, voxels] : undefinedLabelValues(*labelMap, record->layer->types()))
        undefined.push_back(std::to_string(value));
    if (undefined.empty())
        return {};
    return fmt::format("The label map of layer \"{}\" holds the value{} {}, which no label of the layer defines. Replace or erase those voxels, "
                       "or give the layer a label of {}, then save again.",
                       record->layer->name().toStdString(), undefined.size() == 1 ? "" : "s", String::join(undefined, ", "),
                       undefined.size() == 1 ? "that value" : "each of those values");
}

bool DataSet::PixelwiseData::setLabelMap(SharedImageSet const& labels)
{
    SharedImageSet const& image = *dataSet->image;
    // Nothing has been changed yet at this point, so a refusal leaves the present labels as they
    // were.
    if (!labelMap || Seg::isCompatibleLabelMap(image, labels, false) != Seg::LabelValidity::Valid)
        return false;
    Eigen::Vector3d const spacing = image.img(-1)->descriptor().spacing();
    for (int i = 0; i < labels.size(); ++i)
    {
        // Cloned so that setting the spacing leaves the caller's frames alone. The spacing comes
        // from the dataset's image, the metric flag from the copied frame.
        std::shared_ptr<MemImage> copy = labels.mem(i)->clone();
        copy->setSpacing(spacing, copy->descriptor().isMetric());
        labelMap->get(i)->update(std::move(copy));
    }
    refreshFlagsByHistogram();
    incrementDataTimestamp();
    return true;
}

// Writes the flags directly instead of through setHasData, so that many changed frames give one
// signal and none is sent when all stay the same. The label map must be set.
void DataSet::PixelwiseData::refreshFlagsByHistogram()
{
    bool changed = false;
    for (int i = 0; i < labelMap->size() && std::size_t(i) < frameHasData.size(); ++i)
    {
        bool const labelled = frameHasLabels(*labelMap, i);
        changed |= frameHasData[std::size_t(i)] != labelled;
        frameHasData[std::size_t(i)] = labelled;
    }
    if (changed)
        hasDataChanged.emitSignal();
}

// Going through setHasData with `propagated` false records a labelled frame as Manual.
void DataSet::PixelwiseData::refreshFlagsByHistogram(int frame)
{
    if (frame < 0 || std::size_t(frame) >= frameHasData.size())
        return;
    setHasData(std::size_t(frame), frameHasLabels(*labelMap, frame), false);
}

void DataSet::PixelwiseData::clearLabels()
{
    for (int i = 0; i < labelMap->size(); ++i)
    {
        if (auto* typed = labelMap->mem(i)->typed<std::uint8_t>())
            typed->fill(0);
        // The fill writes straight into the memory image, so the shared image is marked dirty
        // afterwards.
        labelMap->get(i)->setDirtyMem();
    }
    std::fill(frameHasData.begin(), frameHasData.end(), false);
    hasDataChanged.emitSignal();
    incrementDataTimestamp();
}

std::unique_ptr<QImage> DataSet::PixelwiseData::getThumbnail()
{
    if (!labelMap || !anyFrameHasData())
        return nullptr;
    return IO::generateThumbnail(*labelMap, workingThumbnailSize);
}

}    // namespace Ombrelix
