/*
 * Turns the instance image's answer for a voxel into a contour choice. A definite answer is passed
 * on, while a pending or unready image falls back to comparing the frame's contour labels with the
 * label under the pointer.
 */
#include "segmentation/ContourPicking.h"

#include "sdk/core/Log.h"
#include "sdk/seg/Contour.h"
#include "segmentation/InstanceImage.h"

namespace Ombrelix::ContourPicking {

Pick pick(int instanceAnswer, std::vector<Seg::Contour*> const& contours, std::uint8_t labelUnderPointer,
          std::optional<std::size_t> layerLabelCount)
{
    if (instanceAnswer == Contouring::InstanceImage::NoContour)
        return {};
    if (instanceAnswer >= 0)
        return {Pick::Kind::Contour, instanceAnswer};
    if (instanceAnswer == Contouring::InstanceImage::Pending)
        Log::debug("DrawContourAction", "Invalid frame for the contour instance hovering");
    if (instanceAnswer == Contouring::InstanceImage::NotReady)
        Log::debug("DrawContourAction", "Invalid dataset for the contour instance hovering");
    std::vector<int> sameLabel;
    for (std::size_t i = 0; i < contours.size(); ++i)
        if (contours[i]->label == labelUnderPointer)
            sameLabel.push_back(int(i));
    // Fewer layer labels than contours blocks the fallback even for a unique match: 2 labels with
    // 3 contours give Loading.
    if ((layerLabelCount && *layerLabelCount < contours.size()) || sameLabel.size() > 1)
        return {Pick::Kind::Loading, -1};
    if (sameLabel.empty())
        return {};
    return {Pick::Kind::Contour, sameLabel.front()};
}

}    // namespace Ombrelix::ContourPicking
