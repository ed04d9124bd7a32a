/*
 * Lets the user draw a contour that clings to image edges between clicked points. EdgePaths turns
 * the frame into an edge map once; clicks are snapped to strong edges nearby, and intelligent
 * scissors find the voxel path between neighbouring points. The manipulator collects these pieces
 * in m_path, which holds the settled curve, while the spline receives the points and the curve to
 * show. Mouse moves only show a preview after m_path, and a right click adds a last point, closes
 * the curve and switches to editing.
 */
#include "sdk/seg/SmartSplineManipulator.h"

#include "sdk/image/SharedImage.h"
#include "sdk/view/GlPointBasedAnnotation.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/imgproc/segmentation.hpp>

#include <algorithm>
#include <cmath>
#include <optional>

namespace Ombrelix {

/// The edge paths of one frame: intelligent scissors over the frame's voxels, and the gradient for snapping.
class SmartSplineManipulator::EdgePaths
{
public:
    // Prepares what the later calls share: the scissors with their image applied, and the Sobel
    // gradient magnitude that snap() reads. Both are taken from the frame as it is now, so later
    // changes to its voxels do not reach the paths.
    explicit EdgePaths(std::shared_ptr<SharedImage const> frame) : m_frame(std::move(frame))
    {
        MemImage const& voxels = *m_frame->mem();
        int const width = voxels.width(), height = voxels.height(), channels = std::max(1, voxels.channels());
        cv::Mat values(height, width, CV_64F);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                values.at<double>(y, x) = voxels.valueAsDouble((std::size_t(y) * std::size_t(width) + std::size_t(x)) * std::size_t(channels));
        cv::Mat grey;
        // Stretches the frame's own value range to 0 to 255, so the fixed edge thresholds below
        // apply to the frame's contrast and not to its raw units.
        cv::normalize(values, grey, 0, 255, cv::NORM_MINMAX, CV_8U);
        m_scissors.setEdgeFeatureCannyParameters(16, 100);
        m_scissors.setGradientMagnitudeMaxLimit(200);
        m_scissors.applyImage(grey);
        cv::Mat dx, dy;
        cv::Sobel(grey, dx, CV_32F, 1, 0);
        cv::Sobel(grey, dy, CV_32F, 0, 1);
        cv::magnitude(dx, dy, m_gradient);
    }

    /// The voxel under a world point, inside the frame.
    cv::Point pixel(Eigen::Vector3d const& world) const
    {
        Eigen::Vector3d const p = m_frame->worldToPixel(world);
        // Coordinates that are not finite become 0, as rounding them to an integer has no defined
        // result. The clamp keeps the voxel inside the gradient image, which snap() reads without
        // a check of its own for the start.
        int const x = p.allFinite() ? int(std::lround(p.x())) : 0, y = p.allFinite() ? int(std::lround(p.y())) : 0;
        return {std::clamp(x, 0, m_gradient.cols - 1), std::clamp(y, 0, m_gradient.rows - 1)};
    }

    Eigen::Vector3d world(cv::Point const& pixel) const { return m_frame->pixelToWorld(Eigen::Vector3d(pixel.x, pixel.y, 0)); }

    /// The voxel of the strongest edge near `pixel` (the nearest among equals).
    cv::Point snap(cv::Point const& pixel) const
    {
        // Begins with the voxel itself at distance 0, so in a flat area nothing is closer and the
        // point stays where it is.
        cv::Point best = pixel;
        float strongest = m_gradient.at<float>(pixel);
        for (int dy = -snapRadius; dy <= snapRadius; ++dy)
            for (int dx = -snapRadius; dx <= snapRadius; ++dx)
            {
                cv::Point const near(pixel.x + dx, pixel.y + dy);
                if (near.x < 0 || near.y < 0 || near.x >= m_gradient.cols || near.y >= m_gradient.rows)
                    continue;
                float const strength = m_gradient.at<float>(near);
                bool const closer = dx * dx + dy * dy < (best - pixel).dot(best - pixel);
                // A stronger edge wins at any distance in the window; distance only settles ties.
                // Of two equal edges at offsets (3, 0) and (1, 1), the second is taken, as 2 is
                // less than 9.
                if (strength > strongest || (strength == strongest && closer))
                {
                    strongest = strength;
                    best = near;
                }
            }
        return best;
    }

    /// The path along the edges from `from` to `to`, both included, in world coordinates.
    std::vector<Eigen::Vector3d> path(cv::Point const& from, cv::Point const& to)
    {
        // The map depends only on the start voxel, so it is kept until the start changes. While
        // the pointer moves, the start is the last placed point, and one map serves the whole
        // stretch.
        if (!m_source || *m_source != from)
        {
            m_scissors.buildMap(from);
            m_source = from;
        }
        std::vector<cv::Point> pixels;
        m_scissors.getContour(to, pixels);
        // Callers drop the first voxel as the one they already have, so the contour has to begin
        // at `from`.
        if (!pixels.empty() && pixels.front() != from)
            std::reverse(pixels.begin(), pixels.end());
        std::vector<Eigen::Vector3d> points;
        points.reserve(pixels.size());
        for (cv::Point const& p : pixels)
            points.push_back(world(p));
        return points;
    }

private:
    std::shared_ptr<SharedImage const> m_frame;
    cv::segmentation::IntelligentScissorsMB m_scissors;
    cv::Mat m_gradient;
    // Start voxel of the map now held by m_scissors, empty before the first path; it must change
    // together with buildMap().
    std::optional<cv::Point> m_source;
};

SmartSplineManipulator::SmartSplineManipulator(GlSmartSpline& spline, std::shared_ptr<SharedImage const> frame)
    : PointBasedAnnotationManipulator(spline), m_spline(spline), m_edges(std::make_unique<EdgePaths>(std::move(frame)))
{
    setContourGestures(true);
}

SmartSplineManipulator::~SmartSplineManipulator() = default;

GUI::EventResult SmartSplineManipulator::handleMouseEvent(GUI::MouseEvent const& event, GUI::View& view)
{
    std::optional<Eigen::Vector3d> const world = worldPoint(view, event.position);
    // Drawing along edges applies only in Place mode with a pointer position that maps to a world
    // point; the base class handles the rest.
    if (interactionMode() != Place || !world)
        return PointBasedAnnotationManipulator::handleMouseEvent(event, view);
    bool const left = event.button == GUI::MouseEvent::LeftButton, right = event.button == GUI::MouseEvent::RightButton;
    if (event.type == GUI::MouseEvent::Press && (left || right))
    {
        // A right click also places its point before closing, so the contour runs through the
        // clicked spot and then back to the start.
        addPoint(*world);
        if (right)
        {
            close();
            setInteractionMode(Edit, false);
        }
        else
            changed.emitSignal(this);
        // Sent for left clicks too, after the spline has its new points and curve, so that
        // listeners see the updated state.
        finished.emitSignal(this);
        return GUI::EventResult::consumed();
    }
    if (event.type == GUI::MouseEvent::Move && !m_spline.points().empty())
    {
        // The path so far, then on along the edges to the pointer.
        std::vector<Eigen::Vector3d> shown = m_path;
        // Snaps the pointer just as addPoint() does, so that a click here adds the path being
        // shown. The first voxel is skipped because m_path already ends there, and m_path itself
        // is not changed by the preview.
        std::vector<Eigen::Vector3d> const ahead = m_edges->path(m_edges->pixel(m_spline.points().back()), m_edges->snap(m_edges->pixel(*world)));
        shown.insert(shown.end(), ahead.begin() + (ahead.empty() ? 0 : 1), ahead.end());
        m_spline.setCurve(shown);
        return GUI::EventResult::consumed();
    }
    return {};
}

// Stores the snapped position, not the clicked one, then extends m_path from the previous point. A
// first point starts m_path afresh and thereby drops what an earlier contour left in it.
void SmartSplineManipulator::addPoint(Eigen::Vector3d const& world)
{
    std::vector<Eigen::Vector3d> points = m_spline.points();
    points.push_back(m_edges->world(m_edges->snap(m_edges->pixel(world))));
    m_spline.setPoints(points);
    if (points.size() == 1)
        m_path = {points.front()};
    else
        appendPiece(points[points.size() - 2], points.back(), false);
    m_spline.setCurve(m_path);
}

// Leads the path from the last point back to the first. A single point has no way back, so its
// path stays as it is.
void SmartSplineManipulator::close()
{
    std::vector<Eigen::Vector3d> const& points = m_spline.points();
    if (points.size() > 1)
        appendPiece(points.back(), points.front(), true);
    m_spline.setCurve(m_path);
}

// Adds the edge path between two points to m_path, which must already end at `from`. For a path of
// voxels p0 to p4 it adds p1 to p4, or p1 to p3 when closing, since p4 is then the start of the
// contour.
void SmartSplineManipulator::appendPiece(Eigen::Vector3d const& from, Eigen::Vector3d const& to, bool closing)
{
    std::vector<Eigen::Vector3d> piece = m_edges->path(m_edges->pixel(from), m_edges->pixel(to));
    // Each piece starts where the path ends; a closed path does not repeat its start.
    if (!piece.empty())
        piece.erase(piece.begin());
    if (closing && !piece.empty())
        piece.pop_back();
    m_path.insert(m_path.end(), piece.begin(), piece.end());
}

// Rebuilds the whole path from the given points, which are taken as they are, without snapping.
// The spline gets the points first because close() reads them from there.
void SmartSplineManipulator::setPoints(std::vector<Eigen::Vector3d> const& points)
{
    m_spline.setPoints(points);
    m_path.clear();
    for (std::size_t i = 0; i < points.size(); ++i)
        if (i == 0)
            m_path.push_back(points.front());
        else
            appendPiece(points[i - 1], points[i], false);
    // While points are still being placed the contour stays open, so the next click can carry on
    // from the last point.
    if (interactionMode() != Place)
        close();
    m_spline.setCurve(m_path);
}

}    // namespace Ombrelix
