#pragma once

#include "sdk/core/Flags.h"
#include "sdk/image/Slice.h"
#include "sdk/view/Adapters.h"

#include <Eigen/Core>

namespace Ombrelix {

class SharedImage;
class SharedImageSet;

/// Helpers on the views of the radiology display for the annotation screen and the tools. `minMaxRadius` of the
/// same namespace lives with the shared widgets, which need it too.
namespace ViewUtils {

/// What `resetViews` resets.
enum class ResetFlag : int
{
    /// Slices through the image centre; without it each slice keeps its centre, snapped to the nearest voxel centre.
    Center = 0x01,
    /// Zoom 1 and the scale that fits the image into every slice view.
    ZoomToFit = 0x02,
    /// Each slice view's standard plane.
    Orientation = 0x04,
    /// With Orientation: the standard planes turned into the image's voxel grid.
    AlignToVoxelGrid = 0x08,
    /// Centre and extents of the image's cropping mask, when it has one.
    UseCroppingMask = 0x10
};

/// Whether the view can show the image set, judged by the slice count of its focused frame: the volume view shows
/// only volumes, a slice view through volumes only volumes, a plain 2D view only single slices; other views nothing.
bool acceptsData(InteractiveViewAdapter view, SharedImageSet const& data);

/// The world position of the image's centre voxel (of the cropped box with `useCroppingMask` and a cropping mask).
Eigen::Vector3d center(SharedImage const& image, bool useCroppingMask);
/// The physical size of the image (or its cropped box) along its axes.
Eigen::Vector3d extent3D(SharedImage const& image, bool useCroppingMask);
/// The size of the image (or its cropped box) along the slice's in-plane axes.
Eigen::Vector2d extent2D(Slice const& slice, SharedImage const& image, bool useCroppingMask);

/// Resets the slice views (through their `Interaction2D`) and the volume view (through its `Interaction3D`) as the
/// flags select, played as an animation with `animate`. Views without those handlers are left alone.
void resetViews(DisplayWidgetMultiAdapter views, SharedImage const& image, Flags<ResetFlag> flags, bool animate);
/// Zoom 1 and the scale that fits the image into every slice view at the size it has now, at once, as a reset with
/// `ResetFlag::ZoomToFit` would set them; the slices themselves and the volume view's camera stay as they are.
void fitSliceViews(DisplayWidgetMultiAdapter views, SharedImage const& image, bool useCroppingMask);

/// Centres the slice views on the point where their planes meet; nothing when they do not meet in one point.
void center2DViewsAtIntersection(DisplayWidgetMultiAdapter views);

}    // namespace ViewUtils

}    // namespace Ombrelix
