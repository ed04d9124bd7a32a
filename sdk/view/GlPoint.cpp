/*
 * Draws a single round dot through the fixed-function pipeline, refilling a small vertex buffer at
 * each draw so that position changes need no notification.
 */
#include "sdk/view/GlPoint.h"

#include "sdk/gl/FixedFunctionPipeline.h"
#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/RenderState.h"
#include "sdk/gl/VertexBuffer.h"
#include "sdk/view/GlView.h"

#include <Eigen/Geometry>

namespace Ombrelix {

GlPoint::GlPoint() = default;

// Defined here because unique_ptr needs the complete VertexBuffer type to delete it.
GlPoint::~GlPoint() = default;

void GlPoint::draw(GlView const& view)
{
    auto* const pipeline = GL::InstanceManagerBase::lookup<GL::FixedFunctionPipeline>();
    if (!visible() || !pipeline)
        return;
    // Created on the first draw, when the view's context is current, rather than in the
    // constructor.
    if (!m_buffer)
        m_buffer = std::make_unique<GL::VertexBuffer>(GL::VertexBuffer::Usage::DynamicDraw);
    Eigen::Vector4d const world = matrix() * m_position.homogeneous();
    if (!m_buffer->setData({world.head<3>().cast<float>()}))
        return;
    GL::BlendingGuard blending;
    pipeline->enable(view.viewState());
    pipeline->setPointSize(m_size);
    pipeline->enablePointSmoothing();
    pipeline->setDefaultColor(m_colour);
    m_buffer->draw(GL::Primitive::Points);
    pipeline->disable();
}

}    // namespace Ombrelix
