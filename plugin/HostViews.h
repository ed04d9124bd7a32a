#pragma once

#include "sdk/image/DataList.h"

#include <vector>

namespace Ombrelix {

class DataModel;
class DisplayWidgetMulti;
class SharedImageSet;

/// What the plug-in does with the host's data and views.
namespace HostViews {

/// The image sets that the host holds, in its order.
std::vector<SharedImageSet*> imageSets(DataModel const& model);
/// Takes the items out of the visible data of every view of the display.
void removeFromEveryView(DisplayWidgetMulti& display, DataList const& items);
/// Shows the items in the first 2D view when `image`'s focused frame is a single slice of more than one row, else
/// in the first view group.
void showInFirstViews(DisplayWidgetMulti& display, SharedImageSet const& image, DataList const& items);

}    // namespace HostViews
}    // namespace Ombrelix
