#pragma once

#include "sdk/core/Signal.h"
#include "sdk/view/GlBox.h"
#include "sdk/view/InteractiveObject.h"

#include <Eigen/Core>


namespace Ombrelix {

class SharedImage;

/// A box over an image's voxel grid that the user drags in the slice views to crop the image: its faces follow a
/// cropping border (the voxel layers cut away at the low and the high end of each axis). Pressing the left button
/// near a face within the box's outline grabs that face; moving drags it along its axis (never past the opposite
/// face); each move that changes the box emits `changed`.
class InteractiveCroppingBox : public InteractiveObject
{
public:
    InteractiveCroppingBox(SharedImage const& image, Eigen::Vector3i const& lower, Eigen::Vector3i const& upper);
    ~InteractiveCroppingBox() override;

    /// Places the box on the image's grid around the voxels the border keeps; emits nothing.
    void update(SharedImage const& image, Eigen::Vector3i const& lower, Eigen::Vector3i const& upper);
    /// The border the box stands for on the image's grid: whole voxel layers, negative where the box reaches beyond
    /// the image.
    void cropOffsets(SharedImage const& image, Eigen::Vector3i& lower, Eigen::Vector3i& upper) const;

    GlBox& box() { return *static_cast<GlBox*>(object()); }
    GlBox const& box() const { return *static_cast<GlBox const*>(object()); }
    void setLineWidth(double width) { box().setLineWidth(width); }

    /// The user moved a face.
    Signal<> changed;

private:
    InteractiveCroppingBox(GlBox* shape, SharedImage const& image, Eigen::Vector3i const& lower, Eigen::Vector3i const& upper);
};

}    // namespace Ombrelix
