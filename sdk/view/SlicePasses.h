#pragma once

#include <Eigen/Core>

namespace Ombrelix {

class GlSliceView;
class LabelDataComponent;
class SharedImage;

/// The passes that draw one frame where it meets a slice view's plane (into the view's rectangle, context current).
namespace SlicePasses {

struct ValueOptions
{
    /// Original values mapped from black to white; a width of 0 or less means the frame's whole range.
    double level = 0.0;
    double window = 0.0;
    double alpha = 1.0;
    /// White at the lower end of the window, black at the upper (DICOM MONOCHROME1).
    bool highValuesDark = false;
    bool linear = true;
    /// Added to what is there instead of drawn over it (the second and later intensity images).
    bool additive = false;
    /// When set, voxels outside the first to the last voxel index kept (per axis) are tinted with `maskColour`.
    bool masked = false;
    Eigen::Vector3i maskFirst = Eigen::Vector3i::Zero();
    Eigen::Vector3i maskLast = Eigen::Vector3i::Zero();
    Eigen::Vector4d maskColour = Eigen::Vector4d::Zero();
};

bool drawValues(GlSliceView const& view, SharedImage& frame, ValueOptions const& options);
/// The label map's labels in their colours, with their opacity times `alpha`; through a displacement field when one
/// is given (see `Deformation`).
bool drawLabels(GlSliceView const& view, SharedImage& frame, LabelDataComponent const* labels, double alpha, SharedImage* field = nullptr);
/// Outlines of the labels, `thickness` pixels wide, opaque in the label colours.
bool drawIsolines(GlSliceView const& view, SharedImage& frame, LabelDataComponent const* labels, double thickness);

}    // namespace SlicePasses

}    // namespace Ombrelix
