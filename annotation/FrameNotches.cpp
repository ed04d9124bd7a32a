/*
 * Derives what the frame bar shows from a dataset: a mark for each frame and the text of the frame
 * label. The propagated marks come from the frame information of the label map, which
 * ensureFrameInformation creates from the existing label data when the map has none.
 */
#include "annotation/FrameNotches.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/SharedImageSet.h"

namespace Ombrelix {

std::pair<bool, QColor> frameNotch(DataSet const& dataSet, FrameNotchColors const& colors, int frame)
{
    // Tested before the cast to an unsigned index, which would turn -1 into a huge number.
    if (frame < 0)
        return {false, QColor()};
    auto const index = static_cast<std::size_t>(frame);
    DataSet::PixelwiseData const* const layer = dataSet.pixelwise();
    // Propagation is tested first because such a frame can hold label data too and would then get
    // the hasData colour.
    if (layer && layer->labelMap)
        if (auto const* info = layer->labelMap->components().get<FrameInfoDataComponent>();
            info && info->hasTypeAtFrame(index, FrameInfoDataComponent::Type::Propagated))
            return {true, colors.propagated};
    if (dataSet.hasData(index))
        return {true, colors.hasData};
    if (dataSet.descriptor.isConsideredAnnotated(index))
        return {true, colors.annotated};
    return {false, QColor()};
}

std::function<std::pair<bool, QColor>(int)> frameNotchFunction(DataSet const& dataSet, FrameNotchColors colors)
{
    return [&dataSet, colors](int frame) { return frameNotch(dataSet, colors, frame); };
}

QString frameLabelText(int focusedFrame, int frameCount)
{
    // Frame 0 of 10 reads "1/10".
    return QString("%1/%2").arg(focusedFrame + 1).arg(frameCount);
}

QString frameLabelSizingText(int frameCount)
{
    QString digits = QString::number(frameCount);
    for (QChar& digit : digits)
        if (digit.isDigit())
            digit = '8';
    return QString("%1/%2").arg(digits).arg(frameCount);
}

void ensureFrameInformation(DataSet& dataSet)
{
    DataSet::PixelwiseData* const layer = dataSet.pixelwise();
    if (!layer || !layer->labelMap || layer->labelMap->components().get<FrameInfoDataComponent>())
        return;
    auto& info = layer->labelMap->components().getOrCreate<FrameInfoDataComponent>();
    std::vector<bool> const& hasData = layer->hasData();
    std::size_t const frames = dataSet.image ? dataSet.image->size() : 0;
    // Bounded by both sizes, as the flags and the image need not agree in length; without an image
    // no frame is recorded.
    for (std::size_t frame = 0; frame < frames && frame < hasData.size(); ++frame)
        if (hasData[frame])
            info.addFrame(frame, FrameInfoDataComponent::Type::Manual);
}

}    // namespace Ombrelix
