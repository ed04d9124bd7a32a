#pragma once

#include "sdk/core/Signal.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/Adapters.h"
#include "sdk/view/SliceViewInputs.h"

#include <Eigen/Core>

#include <memory>
#include <vector>

namespace Ombrelix {
class SharedImageSet;
namespace GUI {
class View;
}
}    // namespace Ombrelix

namespace Ombrelix::Seg {

/// A free-form (lasso) selection drawn with the left button in a slice view and extruded along the view's normal
/// through the whole volume: the selected volume is a mask of the image's focused frame (same size, spacing and
/// placement, 8 bits, 1 where the voxel centre projects into the lasso along the normal, 0 elsewhere). A lasso
/// without area selects nothing.
class FreeformSelector
{
public:
    explicit FreeformSelector(DisplayWidgetMultiAdapter views);
    ~FreeformSelector();
    FreeformSelector(FreeformSelector const&) = delete;
    FreeformSelector& operator=(FreeformSelector const&) = delete;

    /// Puts the selector into the slice views (and takes it out again).
    void enable();
    void disable();
    bool isEnabled() const { return m_enabled; }

    /// The image whose voxels are selected; null for none (the lasso then selects nothing). Not owned.
    void setImageToBeSelected(SharedImageSet const* image);
    /// The last selection, or null.
    SharedImageSet* selectedVolume() const { return m_selection.get(); }
    void clearSelectedVolume() { m_selection.reset(); }

    /// Selects what a lasso through these world points in a plane of that normal encloses, as a drawn lasso does.
    void selectPolygon(std::vector<Eigen::Vector3d> const& points, Eigen::Vector3d const& normal);

    /// A lasso was closed and the selected volume made.
    Signal<> selectionMade;

private:
    class Input;

    DisplayWidgetMultiAdapter m_views;
    DataPointer<SharedImageSet const> m_image;
    std::unique_ptr<SharedImageSet> m_selection;
    SliceViewInputs m_inputs;
    bool m_enabled = false;
};

}    // namespace Ombrelix::Seg
