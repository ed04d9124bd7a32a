#include "sdk/view/GlBox.h"

#include "sdk/gl/InstanceManager.h"
#include "sdk/gl/LineRenderer.h"
#include "sdk/view/GlView.h"

namespace Ombrelix {

void GlBox::setCenter(Eigen::Vector3d const& center)
{
    if (center == m_center)
        return;
    m_center = center;
    changed.emitSignal();
}

void GlBox::setSize(Eigen::Vector3d const& size)
{
    if (size.cwiseAbs() == m_size)
        return;
    m_size = size.cwiseAbs();
    changed.emitSignal();
}

Eigen::Vector3d GlBox::corner(int index) const
{
    Eigen::Vector3d const sign((index & 1) ? 0.5 : -0.5, (index & 2) ? 0.5 : -0.5, (index & 4) ? 0.5 : -0.5);
    Eigen::Vector3d const local = m_center + sign.cwiseProduct(m_size);
    return (matrix() * local.homogeneous()).head<3>();
}

std::vector<Eigen::Vector3d> GlBox::edges() const
{
    std::vector<Eigen::Vector3d> points;
    points.reserve(24);
    // Each edge joins two corners whose indices differ in one bit.
    for (int from = 0; from < 8; ++from)
        for (int bit : {1, 2, 4})
            if (!(from & bit))
            {
                points.push_back(corner(from));
                points.push_back(corner(from | bit));
            }
    return points;
}

void GlBox::draw(GlView const& view)
{
    if (auto* const lines = GL::InstanceManagerBase::lookup<GL::LineRenderer>())
        lines->renderLines(edges(), GL::LineRenderer::Options(m_colour, m_lineWidth), view.viewState());
}

Geometry::AlignedBox GlBox::bounds() const
{
    Eigen::Vector3d low = corner(0);
    Eigen::Vector3d high = low;
    for (int i = 1; i < 8; ++i)
    {
        low = low.cwiseMin(corner(i));
        high = high.cwiseMax(corner(i));
    }
    return {low, high};
}

}    // namespace Ombrelix
