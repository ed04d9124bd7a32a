#pragma once

#include "sdk/ml/DataItem.h"

#include <QString>

#include <vector>

namespace Ombrelix::Testing {

/// Writes training items into a folder for outside readers: "items.json" lists, per item, its elements in order
/// ({"name", "kind": "image" | "vector" | "keypoints" | "boxes", "target"}); image and vector elements name one raw
/// file per frame ({"file", "dtype" as numpy writes it, "shape": [slices, height, width, channels]}), keypoint sets
/// hold their points ([frame][class][point] = [x, y, z]) and box sets their boxes ([frame][class][box] = [centre,
/// extent]) inline. False when a file cannot be written.
bool dumpItems(std::vector<ML::DataItem> const& items, QString const& folder);

}    // namespace Ombrelix::Testing
