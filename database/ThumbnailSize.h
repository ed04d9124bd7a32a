#pragma once

#include <QPoint>

#include <optional>

namespace Ombrelix::Database {

/// The gallery's tile edge in pixels for a value of the thumbnail-size slider (0 to 100): 100 to 600.
int tileEdge(int sliderValue);
/// The slider value that restores a saved tile edge, or nothing for an edge outside 100 to 600.
std::optional<int> sliderValueForEdge(int edge);
/// The spacing between tiles of that edge in icon mode.
int tileSpacing(int edge);
/// Names are drawn on tiles larger than 300 pixels, and shown in a hover pop-up on smaller ones.
bool nameOnTile(int edge);
/// How far a Ctrl+wheel turn moves the slider: the vertical pixel delta of a trackpad, else one step per 15° notch
/// of the vertical angle delta (in eighths of a degree), else nothing.
std::optional<int> sliderStepsOfWheel(QPoint pixelDelta, QPoint angleDelta);

}    // namespace Ombrelix::Database
