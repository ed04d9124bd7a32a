#include "tools/ViewUtils.h"

#include "tools/Interaction2D.h"
#include "tools/Interaction3D.h"
#include "sdk/image/Mask.h"
#include "sdk/image/Pose.h"
#include "sdk/image/SharedImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/Animations.h"
#include "sdk/view/GlSliceView.h"
#include "sdk/view/GlVolumeView.h"
#include "sdk/view/RadiologyDisplay.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <memory>
#include <vector>

namespace Ombrelix::ViewUtils {

namespace {

/// The voxel box (first and last voxel index per axis) that the reset works on.
struct VoxelBox
{
    Eigen::Vector3i lower = Eigen::Vector3i::Zero();
    Eigen::Vector3i dimensions = Eigen::Vector3i::Zero();
};

VoxelBox voxelBox(SharedImage const& image, bool useCroppingMask)
{
    VoxelBox box;
    box.dimensions = image.descriptor().dimensions();
    if (!useCroppingMask)
        return box;
    if (auto const* mask = dynamic_cast<CroppingMask const*>(image.mask().get()))
    {
        Eigen::Vector3i lower;
        Eigen::Vector3i upper;
        mask->border(lower, upper);
        box.lower = lower;
        box.dimensions = (box.dimensions - lower - upper).cwiseMax(Eigen::Vector3i::Ones());
    }
    return box;
}

/// The eight corners of the box's outer voxel faces in world coordinates.
std::vector<Eigen::Vector3d> worldCorners(SharedImage const& image, VoxelBox const& box)
{
    std::vector<Eigen::Vector3d> corners;
    for (int i = 0; i < 8; ++i)
    {
        Eigen::Vector3d pixel;
        for (int axis = 0; axis < 3; ++axis)
            pixel[axis] = (i >> axis & 1) ? box.lower[axis] + box.dimensions[axis] - 0.5 : box.lower[axis] - 0.5;
        corners.push_back(image.pixelToWorld(pixel));
    }
    return corners;
}

Eigen::Matrix4d slicePose(Eigen::Vector3d const& x, Eigen::Vector3d const& y, Eigen::Vector3d const& centre)
{
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 1>(0, 0) = x;
    pose.block<3, 1>(0, 1) = y;
    pose.block<3, 1>(0, 2) = x.cross(y);
    pose.block<3, 1>(0, 3) = centre;
    return pose;
}

/// The rotation that turns the image's axes onto the world's z and then y axis, where one lies within 45 degrees.
Eigen::Matrix3d voxelGridCorrection(SharedImage const& image)
{
    Eigen::Matrix3d axes = image.matrix().block<3, 3>(0, 0);
    for (int i = 0; i < 3; ++i)
        axes.col(i).normalize();
    Eigen::Matrix3d correction = Eigen::Matrix3d::Identity();
    for (Eigen::Vector3d const& target : {Eigen::Vector3d(0.0, 0.0, 1.0), Eigen::Vector3d(0.0, 1.0, 0.0)})
    {
        Eigen::Matrix3d const turned = correction * axes;
        for (int candidate = 0; candidate < 6; ++candidate)
        {
            Eigen::Vector3d const axis = (candidate % 2 ? -1.0 : 1.0) * turned.col(candidate / 2);
            if (axis.dot(target) > 0.7071067811865475)
            {
                correction = Eigen::Quaterniond::FromTwoVectors(axis.normalized(), target).toRotationMatrix() * correction;
                break;
            }
        }
    }
    return correction;
}

bool cutsVolumes(InteractiveViewAdapter const& view)
{
    auto const* slices = view.view() ? dynamic_cast<GlSliceView const*>(&view.view()->glView()) : nullptr;
    return slices && slices->glSlice().isVolumeSlice();
}

template <class T>
T* handlerOf(InteractiveViewAdapter const& view)
{
    for (GUI::EventHandler* handler : view.interactions())
        if (auto* typed = dynamic_cast<T*>(handler))
            return typed;
    return nullptr;
}

struct SliceRecord
{
    Interaction2D* handler;
    Slice start;
    Eigen::Matrix4d target;
    double startZoom;
    double targetZoom;
    double startScale;
    double targetScale;
};

struct VolumeRecord
{
    Interaction3D* handler;
    Eigen::Matrix4d start;
    Eigen::Matrix4d target;
};

/// World units per pixel at which the largest footprint of the image in a slice view of non-zero size fits it with a
/// 10 % margin; 1 without such a view.
double fittingScale(DisplayWidgetMultiAdapter const& views, SharedImage const& image, bool useCroppingMask)
{
    double largest = 0.0;
    for (InteractiveViewAdapter const& view : views.views(0))
        if (Interaction2D* handler = handlerOf<Interaction2D>(view); handler && handler->width() > 0 && handler->height() > 0)
        {
            Eigen::Vector2d const extent = extent2D(handler->slice(), image, useCroppingMask);
            largest = std::max({largest, extent.x() / handler->width(), extent.y() / handler->height()});
        }
    return largest == 0.0 ? 1.0 : 1.1 * largest;
}

}    // namespace

bool acceptsData(InteractiveViewAdapter view, SharedImageSet const& data)
{
    Image const* image = data.img(-1);
    bool const is3D = image && image->descriptor().slices() > 1;
    if (!view.view())
        return false;
    GlView const& glView = view.view()->glView();
    if (dynamic_cast<GlVolumeView const*>(&glView))
        return is3D;
    if (auto const* slices = dynamic_cast<GlSliceView const*>(&glView))
        return is3D == slices->glSlice().isVolumeSlice();
    return false;
}

Eigen::Vector3d center(SharedImage const& image, bool useCroppingMask)
{
    VoxelBox const box = voxelBox(image, useCroppingMask);
    Eigen::Vector3d voxel;
    for (int axis = 0; axis < 3; ++axis)
        voxel[axis] = std::floor((box.dimensions[axis] - 1) / 2.0) + box.lower[axis];
    return image.pixelToWorld(voxel);
}

Eigen::Vector3d extent3D(SharedImage const& image, bool useCroppingMask)
{
    return voxelBox(image, useCroppingMask).dimensions.cast<double>().cwiseProduct(image.descriptor().spacing());
}

Eigen::Vector2d extent2D(Slice const& slice, SharedImage const& image, bool useCroppingMask)
{
    Eigen::Vector2d lowest = Eigen::Vector2d::Constant(std::numeric_limits<double>::max());
    Eigen::Vector2d highest = Eigen::Vector2d::Constant(std::numeric_limits<double>::lowest());
    for (Eigen::Vector3d const& corner : worldCorners(image, voxelBox(image, useCroppingMask)))
    {
        Eigen::Vector2d const inPlane(slice.xAxis().dot(corner), slice.yAxis().dot(corner));
        lowest = lowest.cwiseMin(inPlane);
        highest = highest.cwiseMax(inPlane);
    }
    return highest - lowest;
}

void resetViews(DisplayWidgetMultiAdapter views, SharedImage const& image, Flags<ResetFlag> flags, bool animate)
{
    bool const useMask = flags.test(ResetFlag::UseCroppingMask);
    Eigen::Vector3d const centre = center(image, useMask);
    double const fitScale = fittingScale(views, image, useMask);
    Eigen::Matrix3d const correction = voxelGridCorrection(image);

    std::vector<SliceRecord> slices;
    std::vector<VolumeRecord> volumes;
    for (InteractiveViewAdapter const& view : views.views(0))
    {
        if (Interaction2D* handler = handlerOf<Interaction2D>(view))
        {
            Slice const current = handler->slice();
            Eigen::Vector3d x = current.xAxis();
            Eigen::Vector3d y = current.yAxis();
            if (flags.test(ResetFlag::Orientation))
            {
                Slice const standard = handler->originalSlice();
                x = standard.xAxis();
                y = standard.yAxis();
                // The plain 2D view shows a single slice in its own plane: a standard plane would cut a tilted one in a
                // thin band.
                if (flags.test(ResetFlag::AlignToVoxelGrid) || !cutsVolumes(view))
                {
                    x = correction.transpose() * x;
                    y = correction.transpose() * y;
                }
            }
            Eigen::Vector3d target = centre;
            if (!flags.test(ResetFlag::Center))
            {
                Eigen::Vector3d pixel = image.worldToPixel(current.center());
                for (int axis = 0; axis < 3; ++axis)
                    pixel[axis] = std::round(pixel[axis]);
                target = image.pixelToWorld(pixel);
            }
            bool const fit = flags.test(ResetFlag::ZoomToFit);
            slices.push_back({handler, current, slicePose(x, y, target), handler->zoom(), fit ? 1.0 : handler->zoom(), handler->scale(),
                              fit ? fitScale : handler->scale()});
        }
        else if (Interaction3D* handler = handlerOf<Interaction3D>(view))
        {
            double const distance = 2.0 * extent3D(image, useMask).maxCoeff();
            Eigen::Matrix4d camera = Eigen::Matrix4d::Identity();
            camera.col(1) << 0.0, 0.0, 1.0, 0.0;
            camera.col(2) << 0.0, -1.0, 0.0, 0.0;
            camera.col(3) << centre + Eigen::Vector3d(0.0, -distance, 0.0), 1.0;
            volumes.push_back({handler, handler->matrix(), camera});
            handler->setInteractionCenter(centre);
        }
    }

    auto step = [views, slices, volumes](double t) {
        for (VolumeRecord const& record : volumes)
            record.handler->setMatrix(Pose::interpolate(record.start, record.target, t));
        for (SliceRecord const& record : slices)
        {
            record.handler->setSlice(Slice(Pose::interpolate(record.start.pose(), record.target, t), record.start.extent()));
            record.handler->setZoom((1.0 - t) * record.startZoom + t * record.targetZoom);
            record.handler->setScale((1.0 - t) * record.startScale + t * record.targetScale);
        }
        views.update();
    };
    if (animate)
        Animations::runAnimation(std::make_shared<Animations::Animation>(step), {views.display(), {}});
    else
        step(1.0);
}

void fitSliceViews(DisplayWidgetMultiAdapter views, SharedImage const& image, bool useCroppingMask)
{
    double const scale = fittingScale(views, image, useCroppingMask);
    for (InteractiveViewAdapter const& view : views.views(0))
        if (Interaction2D* handler = handlerOf<Interaction2D>(view))
        {
            handler->setZoom(1.0);
            handler->setScale(scale);
        }
    views.update();
}

void center2DViewsAtIntersection(DisplayWidgetMultiAdapter views)
{
    std::optional<ViewGroupAdapter> const group = views.viewGroup(0);
    if (!group || !views.display())
        return;
    if (std::optional<Eigen::Vector3d> const point = group->intersectionCenter())
        views.display()->centerSliceViewsAt(*point, nullptr);
}

}    // namespace Ombrelix::ViewUtils
