/*
 * Translates between contour types, the texts of the type list and the annotation objects drawn in
 * the views. The texts are the key: create picks the annotation class by text and isClosed decides
 * from it whether the line is closed. refreshCurve later redraws the curve from the annotation's
 * current points.
 */
#include "segmentation/ContourAnnotation.h"

#include "sdk/seg/Contour.h"
#include "sdk/view/GlPointBasedAnnotation.h"

#include <algorithm>

namespace Ombrelix::ContourAnnotation {

QStringList const& typeTexts(bool volume)
{
    // Static lists, so the returned references stay valid after the call.
    static QStringList const all = {"Closed PolyLine", "Closed Spline", "Closed Loop", "Smart Spline", "Open Spline", "Open Polyline"};
    static QStringList const onVolumes = {"Closed PolyLine", "Closed Spline", "Open Spline", "Open Polyline"};
    return volume ? onVolumes : all;
}

int typeIndex(Seg::Contour::Type type, bool flatImage, int entries)
{
    int index = 0;
    switch (type)
    {
    case Seg::Contour::Type::ClosedPolyLine: index = 0; break;
    case Seg::Contour::Type::ClosedSpline: index = 1; break;
    case Seg::Contour::Type::ClosedLoop: index = 2; break;
    case Seg::Contour::Type::SmartSpline: index = 3; break;
    // The open types follow the loop and smart spline in the full list but not in the short one,
    // so an open spline is at 4 or at 2.
    case Seg::Contour::Type::OpenSpline: index = flatImage ? 4 : 2; break;
    case Seg::Contour::Type::OpenPolyline: index = flatImage ? 5 : 3; break;
    }
    // Keeps the index inside the list; with 0 entries the inner maximum gives 0, so the result is
    // never negative.
    return std::min(index, std::max(0, entries - 1));
}

bool isClosed(QString const& typeText)
{
    return typeText != "Open Spline" && typeText != "Open Polyline";
}

std::shared_ptr<GlPolyLine> create(std::vector<Eigen::Vector3d> const& points, QString const& typeText)
{
    // The full list contains the short one, so texts of both pass. Without this check an unknown
    // text would end up as a polyline.
    if (!typeTexts(false).contains(typeText))
        return nullptr;
    std::shared_ptr<GlPolyLine> annotation;
    if (typeText == "Closed Loop")
        annotation = std::make_shared<GlLoop>();
    else if (typeText == "Smart Spline")
        annotation = std::make_shared<GlSmartSpline>();
    else
        annotation = std::make_shared<GlPolyLine>();
    annotation->setClosed(isClosed(typeText));
    annotation->setPoints(points);
    annotation->setLineWidth(3.0);
    annotation->setPointSize(10.0);
    return annotation;
}

void refreshCurve(GlPolyLine& annotation, Seg::Contour const& contour)
{
    if (dynamic_cast<GlSmartSpline*>(&annotation))
        return;
    // Works on a copy: the type and settings come from the contour, the points from the
    // annotation, and the contour itself stays unchanged.
    Seg::Contour shape = contour;
    shape.points = annotation.points();
    annotation.setCurve(shape.outline());
}

}    // namespace Ombrelix::ContourAnnotation
