#include "tools/GeometricAnnotationEditing.h"

#include <algorithm>

namespace Ombrelix::GeometricEditing {

double hoverThreshold(double size)
{
    return std::max(0.5 * size, 10.0);
}

std::optional<std::size_t> hoveredLandmark(Frame const& frame, Eigen::Vector3d const& point, ScreenDistance const& distance,
                                           double threshold)
{
    std::optional<std::size_t> nearest;
    double nearestWorld = 0.0;
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (auto const* landmark = std::get_if<Eigen::Vector3d>(&frame[i].geometry))
        {
            double const world = (*landmark - point).norm();
            if (!nearest || world < nearestWorld)
            {
                nearest = i;
                nearestWorld = world;
            }
        }
    if (nearest && distance(std::get<Eigen::Vector3d>(frame[*nearest].geometry), point) < threshold)
        return nearest;
    return std::nullopt;
}

Geometry::LineSegment LineGrab::movedTo(Geometry::LineSegment const& line, Eigen::Vector3d const& point) const
{
    switch (part)
    {
    case Start:
        return {point, line.end()};
    case End:
        return {line.start(), point};
    case Body:
        break;
    }
    return {point + toStart, point + toEnd};
}

std::optional<LineGrab> hoveredLine(Frame const& frame, Eigen::Vector3d const& point, ScreenDistance const& distance, double threshold)
{
    std::optional<LineGrab> best;
    double bestDistance = threshold;
    auto consider = [&](std::size_t index, Eigen::Vector3d const& grabbed, LineGrab::Part part, Geometry::LineSegment const& line) {
        double const d = distance(grabbed, point);
        if (d >= bestDistance)
            return;
        bestDistance = d;
        best = LineGrab{index, grabbed, part, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()};
        if (part == LineGrab::Body)
        {
            best->toStart = line.start() - grabbed;
            best->toEnd = line.end() - grabbed;
        }
    };
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (auto const* line = std::get_if<Geometry::LineSegment>(&frame[i].geometry))
        {
            consider(i, line->start(), LineGrab::Start, *line);
            consider(i, line->end(), LineGrab::End, *line);
        }
    if (best)
        return best;
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (auto const* line = std::get_if<Geometry::LineSegment>(&frame[i].geometry))
            consider(i, line->closestPoint(point), LineGrab::Body, *line);
    return best;
}

std::optional<std::size_t> boxAt(Frame const& frame, Eigen::Vector3d const& pixel,
                                 std::function<Eigen::Vector3d(Eigen::Vector3d const&)> const& toPixel, bool withDepth)
{
    int const axes = withDepth ? 3 : 2;
    std::optional<std::size_t> chosen;
    Eigen::Vector3d chosenLow, chosenHigh;
    for (std::size_t i = 0; i < frame.size(); ++i)
    {
        auto const* box = std::get_if<Geometry::AlignedBox>(&frame[i].geometry);
        if (!box)
            continue;
        Eigen::Vector3d const a = toPixel(box->corner());
        Eigen::Vector3d const b = toPixel(box->oppositeCorner());
        Eigen::Vector3d const low = a.cwiseMin(b);
        Eigen::Vector3d const high = a.cwiseMax(b);
        bool hit = true;
        bool inside = true;
        for (int axis = 0; axis < axes; ++axis)
        {
            hit = hit && pixel[axis] > low[axis] && pixel[axis] < high[axis];
            inside = inside && chosen && low[axis] > chosenLow[axis] && high[axis] < chosenHigh[axis];
        }
        if (hit && (!chosen || inside))
        {
            chosen = i;
            chosenLow = low;
            chosenHigh = high;
        }
    }
    return chosen;
}

Frame without(Frame const& frame, std::vector<unsigned> const& indices)
{
    Frame kept;
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (std::find(indices.begin(), indices.end(), i) == indices.end())
            kept.push_back(frame[i]);
    return kept;
}

Frame retyped(Frame const& frame, std::vector<unsigned> indices, unsigned long type)
{
    Frame result = frame;
    if (result.empty())
        return result;
    std::sort(indices.begin(), indices.end(), std::greater<>());
    std::size_t last = result.size() - 1;
    for (unsigned index : indices)
    {
        if (index >= result.size() || result[index].type == type)
            continue;
        result[index].type = type;
        std::swap(result[index], result[last]);
        if (last == 0)
            break;
        --last;
    }
    return result;
}

Eigen::Vector3d centerOf(GeometricAnnotation const& annotation)
{
    if (auto const* box = std::get_if<Geometry::AlignedBox>(&annotation.geometry))
        return box->center();
    if (auto const* line = std::get_if<Geometry::LineSegment>(&annotation.geometry))
        return (line->start() + line->end()) / 2.0;
    return std::get<Eigen::Vector3d>(annotation.geometry);
}

int geometryKind(GeometricAnnotation const& annotation)
{
    return int(annotation.geometry.index());
}

std::size_t rowOf(Frame const& frame, std::size_t index)
{
    auto const end = frame.begin() + long(std::min(index, frame.size()));
    unsigned long const type = index < frame.size() ? frame[index].type : 0;
    return std::size_t(std::count_if(frame.begin(), end, [type](GeometricAnnotation const& a) { return a.type == type; }));
}

std::optional<std::size_t> indexOf(Frame const& frame, unsigned long type, std::size_t row)
{
    std::size_t seen = 0;
    for (std::size_t i = 0; i < frame.size(); ++i)
        if (frame[i].type == type && seen++ == row)
            return i;
    return std::nullopt;
}

}    // namespace Ombrelix::GeometricEditing
