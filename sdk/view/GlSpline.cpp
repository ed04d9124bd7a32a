/*
 * Turns the inherited points into a closed spline, giving its length as text and its curve as a
 * polyline.
 */
#include "sdk/view/GlSpline.h"

#include "sdk/image/Spline.h"

namespace Ombrelix {

namespace {

constexpr int outlineSamplesPerPiece = 16;

}    // namespace

std::string GlSpline::displayText() const
{
    return points().size() < 2 ? std::string() : lengthText(Seg::Spline(points()).length());
}

std::vector<Eigen::Vector3d> GlSpline::outline() const
{
    // The sample count grows with the points: 5 points ask for 5 * 16 = 80 samples.
    std::vector<Eigen::Vector3d> curve =
        Seg::Spline(points()).getParametricUniformSamples(int(points().size()) * outlineSamplesPerPiece);
    if (!curve.empty())
        curve.push_back(curve.front());
    return curve;
}

void GlSpline::draw(GlView const& view)
{
    drawOutline(view, m_lineWidth, m_pointSize, m_labelTextVisible);
}

}    // namespace Ombrelix
