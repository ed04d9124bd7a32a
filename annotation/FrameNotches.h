#pragma once

#include <QColor>
#include <QString>

#include <functional>
#include <utility>

namespace Ombrelix {

class DataSet;

/// The colours of the frame bar's marks.
struct FrameNotchColors
{
    QColor hasData;
    QColor propagated;
    QColor annotated;
};

/// Marks a frame of the frame bar, first rule that applies: filled by propagation (type 1 in the frame information
/// of the active label map), holding label data, considered annotated; otherwise unmarked with an invalid colour.
std::pair<bool, QColor> frameNotch(DataSet const& dataSet, FrameNotchColors const& colors, int frame);
/// `frameNotch` bound to a dataset that outlives the function.
std::function<std::pair<bool, QColor>(int)> frameNotchFunction(DataSet const& dataSet, FrameNotchColors colors);

/// "<current>/<count>" with a 1-based current frame.
QString frameLabelText(int focusedFrame, int frameCount);
/// The widest text the frame label will show for that many frames: the count with every digit an "8" (888/123).
QString frameLabelSizingText(int frameCount);

/// Makes sure the active label map has frame information and records the frames that already hold labels as drawn
/// by hand; a label map that has it already keeps it. Nothing without an active label map.
void ensureFrameInformation(DataSet& dataSet);

}    // namespace Ombrelix
