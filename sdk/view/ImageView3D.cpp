/*
 * Shows a volume from a movable camera and outlines the slice planes of a view group in it. Both
 * reset() and the outlines take their measures from the focused frame of the first intensity image
 * and do nothing without one. The camera pose lives in the volume view, while the event handler
 * holds its own rotation and pan, so reset() has to bring both into line.
 */
#include "sdk/view/ImageView3D.h"

#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/DefaultEventHandlers.h"
#include "sdk/view/ImageView2D.h"

namespace Ombrelix {

ImageView3D::ImageView3D(std::string name) : View(std::move(name))
{
    m_view.changed.connect(this, [this] { update(); });
    addEventHandler(std::make_unique<GUI::VolumeViewDefaultEventHandler>(*this));
}

ImageView3D::~ImageView3D() = default;

void ImageView3D::setShowSlices(bool show)
{
    m_showSlices = show;
    update();
}

void ImageView3D::reset()
{
    SharedImageSet* const image = m_view.firstIntensityImage();
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    if (!frame)
        return;
    // The middle of the voxel centres: 10 voxels give index 4.5.
    Eigen::Vector3d const centre = frame->pixelToWorld((frame->descriptor().dimensions().cast<double>().array() - 1.0).matrix() / 2.0);
    double const extent = frame->descriptor().extent().maxCoeff();
    // From the patient's front (-y), the head up.
    Eigen::Matrix4d camera;
    // The columns are the camera's axes and position: x stays x, up is world z, and the camera's z
    // is world -y, so it looks along +y. An extent of 200 puts it 400 in front of the centre.
    camera << 1.0, 0.0, 0.0, centre.x(), 0.0, 0.0, -1.0, centre.y() - 2.0 * extent, 0.0, 1.0, 0.0, centre.z(), 0.0, 0.0, 0.0, 1.0;
    for (GUI::EventHandler* handler : eventHandlers())
        if (auto* const navigation = dynamic_cast<GUI::VolumeViewDefaultEventHandler*>(handler))
        {
            // Clears the navigation's rotation and pan, so that the next drag starts from this
            // pose and not from the earlier one.
            navigation->cameraNavigation().setRotationCenter(centre);
            navigation->cameraNavigation().setPan(Eigen::Vector2d::Zero());
            navigation->cameraNavigation().setRotation(Eigen::Vector3d::Zero());
        }
    m_view.setMatrix(camera);
}

void ImageView3D::renderDecorations()
{
    auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>();
    SharedImageSet* const image = m_view.firstIntensityImage();
    SharedImage* const frame = image ? image->get(-1) : nullptr;
    if (!m_showSlices || !m_group || !lines || !frame || frame->descriptor().slices() < 2)
        return;
    // Each plane as the square of the volume's diagonal around its centre.
    double const half = frame->descriptor().extent().norm() / 2.0;
    for (ImageView2D* view : m_group->views())
    {
        Slice const& slice = view->sliceView().glSlice().slice();
        Eigen::Vector3d const x = half * slice.xAxis();
        Eigen::Vector3d const y = half * slice.yAxis();
        Eigen::Vector3d const c = slice.center();
        // The first corner is repeated at the end, because a line strip does not close itself.
        lines->renderLines({c - x - y, c + x - y, c + x + y, c - x + y, c - x - y}, GL::LineRenderer::Options(view->colour(), 1.0),
                           m_view.viewState(), GL::Primitive::LineStrip);
    }
}

}    // namespace Ombrelix
