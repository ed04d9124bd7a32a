#pragma once

#include <Eigen/Core>

#include <QStringList>

#include <memory>
#include <vector>

namespace Ombrelix {

class GlPolyLine;
namespace Seg {
class Contour;
}

/// The annotations that show contours in the views, by the contour type texts of the contour tool.
namespace ContourAnnotation {

/// The types offered: all on images, and without loops and smart splines on volumes.
QStringList const& typeTexts(bool volume);
/// Every type but the open spline and polyline is closed.
bool isClosed(QString const& typeText);
/// The annotation of a type through the points: a loop, a smart spline or else a polyline; none for a text that
/// names no type.
std::shared_ptr<GlPolyLine> create(std::vector<Eigen::Vector3d> const& points, QString const& typeText);
/// Lays the line the contour draws through the annotation's points; a smart spline keeps the edge path its
/// manipulator traces.
void refreshCurve(GlPolyLine& annotation, Seg::Contour const& contour);

}    // namespace ContourAnnotation
}    // namespace Ombrelix
