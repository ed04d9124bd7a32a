/*
 * Looks up the host's image sets and changes what its views show, working on visible-data lists
 * and leaving the data itself in the host.
 */
#include "plugin/HostViews.h"

#include "sdk/image/SharedImageSet.h"
#include "sdk/plugin/DataModel.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "sdk/view/ImageView2D.h"

namespace Ombrelix::HostViews {

std::vector<SharedImageSet*> imageSets(DataModel const& model)
{
    return model.getAll(Data::Kind::ImageSet).getImages(Data::Kind::ImageSet);
}

void removeFromEveryView(DisplayWidgetMulti& display, DataList const& items)
{
    for (GUI::View* view : display.display().views())
    {
        DataList visible = view->visibleData();
        bool changed = false;
        // `remove` stands left of `||` on purpose: the other way round, the first hit would
        // short-circuit and leave later items visible.
        for (Data* item : items.items())
            changed = visible.remove(item) || changed;
        // Views that showed none of the items are not set again.
        if (changed)
            view->setVisibleData(visible);
    }
}

void showInFirstViews(DisplayWidgetMulti& display, SharedImageSet const& image, DataList const& items)
{
    SharedImage const* focused = image.get(-1);
    // A 512 x 512 x 1 frame is flat; 512 x 1 x 1 and 512 x 512 x 40 are not, nor is a set without
    // a focused frame.
    bool const flat = focused && focused->descriptor().slices() == 1 && focused->descriptor().height() > 1;
    if (flat)
    {
        if (ImageView2D* view = display.view2D(0))
            view->setVisibleData(items);
    }
    else if (ViewGroup* group = display.viewGroup(0))
        group->setVisibleData(items);
}

}    // namespace Ombrelix::HostViews
