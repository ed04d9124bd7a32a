#pragma once

#include "sdk/seg/Contour.h"

#include <Eigen/Core>

#include <QStringList>

#include <memory>
#include <vector>

namespace Ombrelix {

class GlPolyLine;

/// The annotations that show contours in the views, by the contour type texts of the contour tool.
namespace ContourAnnotation {

/// The types offered: all on images, and without loops and smart splines on volumes.
QStringList const& typeTexts(bool volume);
/// The position of a type in a type list of `entries` texts: on images of one slice and several rows the list of
/// all types, else the shorter list of volumes.
int typeIndex(Seg::Contour::Type type, bool flatImage, int entries);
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
