/*
 * Computes a window and level from the histogram of the focused frame and writes the same pair to
 * the chosen display options.
 */
#include "sdk/image/ImageUtils.h"

#include "sdk/image/DisplayOptions.h"
#include "sdk/image/HistogramDataComponent.h"
#include "sdk/image/SharedImageSet.h"

#include <cmath>

namespace Ombrelix::Utils {

bool autoWindow(SharedImageSet const& image, bool set2d, bool set3d, double lowerClip, double upperClip)
{
    // The set is const, yet its components can be created and changed through it.
    auto* histogram = LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>::get(image);
    auto [window, level] = histogram->computeAutoWindowing(lowerClip, upperClip, -1, true);
    // This check comes before the display options are fetched, because fetching creates them when
    // missing and a failure must leave them untouched.
    if (std::isnan(window) || std::isnan(level))
        return false;
    if (set2d)
    {
        auto* options = LazyInstantiatedDataComponent<DisplayOptions2d, Data>::get(image);
        options->setWindow(window);
        options->setLevel(level);
    }
    if (set3d)
    {
        auto* options = LazyInstantiatedDataComponent<DisplayOptions3d, Data>::get(image);
        options->setWindow(window);
        options->setLevel(level);
    }
    return true;
}

}    // namespace Ombrelix::Utils
