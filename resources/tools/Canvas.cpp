/*
 * Builds outlines as painter paths in grid units and paints them through a scaled QPainter. The
 * functions in Shapes only compute and return paths; a Canvas then strokes, fills or erases them,
 * and the colours given to it pass through tint, which can swap them for a single one. The pencil,
 * brush and badge combine both layers. Painting is cumulative, so an erasing call affects only
 * what was drawn before it, and the target needs an alpha channel for erased areas to become
 * transparent.
 */
#include "resources/tools/Canvas.h"

#include <QImage>
#include <QtMath>

#include <vector>

namespace Ombrelix::ResourcePainter {

// Multiplies the existing alpha, so fading a half-transparent colour by 0.5 leaves 0.25.
QColor Palette::faded(QColor colour, qreal opacity)
{
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

namespace Shapes {

QPainterPath line(qreal x1, qreal y1, qreal x2, qreal y2)
{
    QPainterPath path(QPointF(x1, y1));
    path.lineTo(x2, y2);
    return path;
}

QPainterPath polyline(std::initializer_list<QPointF> points, bool closed)
{
    QPainterPath path;
    for (QPointF const& point : points)
        path.elementCount() == 0 ? path.moveTo(point) : path.lineTo(point);
    if (closed)
        path.closeSubpath();
    return path;
}

QPainterPath rect(qreal x, qreal y, qreal w, qreal h, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), radius, radius);
    return path;
}

QPainterPath circle(qreal cx, qreal cy, qreal r)
{
    return ellipse(cx, cy, r, r);
}

QPainterPath ellipse(qreal cx, qreal cy, qreal rx, qreal ry)
{
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), rx, ry);
    return path;
}

QPainterPath arc(qreal cx, qreal cy, qreal r, qreal startDegrees, qreal sweepDegrees)
{
    QRectF const box(cx - r, cy - r, 2 * r, 2 * r);
    QPainterPath path;
    // Starts the path on the circle itself; without this, arcTo would first draw a line from the
    // origin to the start of the arc.
    path.arcMoveTo(box, startDegrees);
    path.arcTo(box, startDegrees, sweepDegrees);
    return path;
}

QPainterPath arrowHead(qreal x, qreal y, qreal degrees, qreal size)
{
    // The arms lie 45 degrees either side of the backward direction. Pointing up (90) with size
    // 4.5, they run along 225 and 315 degrees and end about 3.18 units below the tip and as far to
    // its left and right.
    qreal const back = qDegreesToRadians(degrees + 180);
    qreal const spread = qDegreesToRadians(45.0);
    // Screen y grows downwards, angles count upwards.
    QPointF const a(x + size * qCos(back - spread), y - size * qSin(back - spread));
    QPointF const b(x + size * qCos(back + spread), y - size * qSin(back + spread));
    return polyline({a, QPointF(x, y), b});
}

QPainterPath sparkle(qreal cx, qreal cy, qreal r)
{
    qreal const waist = r * 0.28;
    QPainterPath path(QPointF(cx, cy - r));
    path.quadTo(cx + waist, cy - waist, cx + r, cy);
    path.quadTo(cx + waist, cy + waist, cx, cy + r);
    path.quadTo(cx - waist, cy + waist, cx - r, cy);
    path.quadTo(cx - waist, cy - waist, cx, cy - r);
    path.closeSubpath();
    return path;
}

QPainterPath drop(qreal cx, qreal cy, qreal r)
{
    // Tangents from the tip touch the circle at +-45 degrees above the centre.
    qreal const tipY = cy - r * M_SQRT2;
    QPainterPath path(QPointF(cx, tipY));
    path.lineTo(cx + r * M_SQRT1_2, cy - r * M_SQRT1_2);
    // Runs clockwise from 45 degrees through the bottom to 135; closing the path then adds the
    // left tangent.
    path.arcTo(QRectF(cx - r, cy - r, 2 * r, 2 * r), 45, -270);
    path.closeSubpath();
    return path;
}

QPainterPath gear(qreal cx, qreal cy, qreal outer, qreal inner, qreal hole, int teeth)
{
    QPainterPath path;
    qreal const step = 2 * M_PI / teeth;
    for (int i = 0; i < teeth; ++i)
    {
        // With 8 teeth a step is 45 degrees, so the first tooth has its corners at -13.5, -7.65,
        // 7.65 and 13.5 degrees; the line to the next tooth, starting at 31.5, forms the gap.
        qreal const a = i * step;
        // Each tooth: flat top over 40 % of the step, flanks sloping down to the root circle.
        qreal const angles[] = {a - step * 0.30, a - step * 0.17, a + step * 0.17, a + step * 0.30};
        qreal const radii[] = {inner, outer, outer, inner};
        for (int k = 0; k < 4; ++k)
        {
            QPointF const point(cx + radii[k] * qCos(angles[k]), cy + radii[k] * qSin(angles[k]));
            i == 0 && k == 0 ? path.moveTo(point) : path.lineTo(point);
        }
    }
    path.closeSubpath();
    path.addEllipse(QPointF(cx, cy), hole, hole);
    path.setFillRule(Qt::OddEvenFill);
    return path;
}

QPainterPath folder(qreal x, qreal y, qreal w, qreal h)
{
    qreal const tab = w * 0.38;
    return polyline({{x, y + h}, {x, y}, {x + tab, y}, {x + tab + 2, y + 2}, {x + w, y + 2}, {x + w, y + h}}, true);
}

QPainterPath joined(std::initializer_list<QPainterPath> parts)
{
    QPainterPath path;
    // Overlaps stay filled under this rule as long as the parts run the same way round; even-odd
    // filling would punch holes there.
    path.setFillRule(Qt::WindingFill);
    for (QPainterPath const& part : parts)
        path.addPath(part);
    return path;
}

QPainterPath cloud(qreal x, qreal y, qreal w)
{
    // For w = 18 the unit is 1: the outer circles touch the base line at y, the middle one ends 2
    // units above it, and the rectangle fills the space below it.
    qreal const u = w / 18.0;
    return joined({circle(x + 4.5 * u, y - 4.2 * u, 4.2 * u), circle(x + 9.5 * u, y - 7.5 * u, 5.5 * u),
                   circle(x + 14 * u, y - 4 * u, 4 * u), rect(x + 4.5 * u, y - 6 * u, 9.5 * u, 6 * u)});
}

QPainterPath mountains(qreal x, qreal y, qreal w, qreal h)
{
    return polyline({{x, y + h}, {x + w * 0.35, y + h * 0.3}, {x + w * 0.6, y + h * 0.7}, {x + w * 0.75, y + h * 0.5}, {x + w, y + h}}, true);
}

QPainterPath blob(std::initializer_list<QPointF> points)
{
    std::vector<QPointF> const p(points);
    std::size_t const n = p.size();
    QPainterPath path(p[0]);
    for (std::size_t i = 0; i < n; ++i)
    {
        QPointF const& p0 = p[(i + n - 1) % n];
        QPointF const& p1 = p[i];
        QPointF const& p2 = p[(i + 1) % n];
        QPointF const& p3 = p[(i + 2) % n];
        // A sixth of the distance between a point's two neighbours gives the control point, so the
        // curves on both sides of a point share its tangent and meet without a corner. The wrapped
        // indices close the loop.
        path.cubicTo(p1 + (p2 - p0) / 6.0, p2 - (p3 - p1) / 6.0, p2);
    }
    path.closeSubpath();
    return path;
}

}    // namespace Shapes

// Scales on top of the painter's current transform, for example by 2 for 48 pixels and 24 units.
// The painter is kept by reference and must outlive the canvas.
Canvas::Canvas(QPainter& painter, qreal pixels, qreal units) : m_painter(painter)
{
    m_painter.setRenderHint(QPainter::Antialiasing);
    m_painter.scale(pixels / units, pixels / units);
}

QColor Canvas::tint(QColor colour) const
{
    if (!m_monochrome)
        return colour;
    QColor replaced = *m_monochrome;
    replaced.setAlphaF(colour.alphaF());
    return replaced;
}

void Canvas::stroke(QPainterPath const& path, QColor colour, qreal width)
{
    m_painter.strokePath(path, QPen(tint(colour), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

void Canvas::dashed(QPainterPath const& path, QColor colour, qreal width, qreal dash, qreal gap)
{
    QPen pen(tint(colour), width, Qt::CustomDashLine, Qt::FlatCap, Qt::RoundJoin);
    // Qt counts dashes in pen widths, so a 2.4 unit dash with a 1.6 wide pen becomes 1.5. Flat
    // caps keep the dashes from growing into the gaps.
    pen.setDashPattern({dash / width, gap / width});
    m_painter.strokePath(path, pen);
}

void Canvas::fill(QPainterPath const& path, QColor colour)
{
    m_painter.fillPath(path, tint(colour));
}

void Canvas::outline(QPainterPath const& joinedShape, QColor colour, qreal width)
{
    // Twice the width on every part's border, then the inside erased: what stays is the outer half of the union's
    // border, `width` wide.
    QImage layer(m_painter.device()->width(), m_painter.device()->height(), QImage::Format_ARGB32_Premultiplied);
    // Erasing happens on a separate layer, so that what the canvas already shows inside the shape
    // survives.
    layer.fill(Qt::transparent);
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setTransform(m_painter.transform());
    painter.strokePath(joinedShape, QPen(tint(colour), 2 * width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.fillPath(joinedShape, Qt::black);
    painter.end();
    m_painter.save();
    // The layer is already in device pixels; the grid scale would be applied to it a second time.
    m_painter.resetTransform();
    m_painter.drawImage(0, 0, layer);
    m_painter.restore();
}

void Canvas::clear(QPainterPath const& path, qreal margin)
{
    m_painter.save();
    m_painter.setCompositionMode(QPainter::CompositionMode_Clear);
    m_painter.fillPath(path, Qt::black);
    // Half of the pen falls inside the path, so twice the margin reaches one margin outwards. A
    // bare line has no area and is erased by this stroke alone.
    if (margin > 0)
        m_painter.strokePath(path, QPen(Qt::black, 2 * margin, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    m_painter.restore();
}

void drawPencil(Canvas& canvas, qreal x, qreal y, qreal length, QColor body, QColor tip)
{
    QPainter& painter = canvas.painter();
    painter.save();
    painter.translate(x, y);
    // Negative angles turn counter-clockwise on screen, so +x now runs up and to the right.
    painter.rotate(-45);
    // Along +x from the tip: the sharpened cone, the body, the eraser end.
    qreal const half = 2.3;
    canvas.clear(Shapes::polyline({{0, 0}, {4.5, -half}, {length, -half}, {length, half}, {4.5, half}}, true), 1.2);
    canvas.fill(Shapes::polyline({{0, 0}, {4.5, -half}, {4.5, half}}, true), tip);
    canvas.stroke(Shapes::polyline({{4.5, -half}, {length, -half}, {length, half}, {4.5, half}}, true), body, 1.8);
    canvas.stroke(Shapes::line(length - 3, -half, length - 3, half), body, 1.8);
    painter.restore();
}

void drawBrush(Canvas& canvas, qreal x, qreal y, QColor paint)
{
    QPainterPath bristles(QPointF(x + 6.2, y - 8.6));
    bristles.lineTo(x + 8.7, y - 6.1);
    bristles.cubicTo(x + 8.5, y - 2.5, x + 5, y, x, y);
    bristles.cubicTo(x, y - 5, x + 3, y - 8.4, x + 6.2, y - 8.6);
    canvas.fill(bristles, paint);
    canvas.stroke(Shapes::line(x + 8.6, y - 8.6, x + 16, y - 16), Palette::ink, 2.6);
    canvas.stroke(Shapes::line(x + 6.6, y - 7.4, x + 7.4, y - 6.6), Palette::ink, 3.4);
}

void drawBadge(Canvas& canvas, qreal cx, qreal cy, qreal r, QColor colour, Badge badge)
{
    // Cuts a gap 1.3 units wide around the badge first. The mark below scales with the radius: r =
    // 4.6 gives an s of 2.3 and a line width of about 1.66.
    canvas.clear(Shapes::circle(cx, cy, r), 1.3);
    canvas.fill(Shapes::circle(cx, cy, r), colour);
    qreal const s = r * 0.5;
    QColor const mark = Qt::white;
    qreal const width = r * 0.36;
    switch (badge)
    {
    case Badge::Plus:
        canvas.stroke(Shapes::line(cx - s, cy, cx + s, cy), mark, width);
        canvas.stroke(Shapes::line(cx, cy - s, cx, cy + s), mark, width);
        break;
    case Badge::Minus:
        canvas.stroke(Shapes::line(cx - s, cy, cx + s, cy), mark, width);
        break;
    case Badge::Cross:
        canvas.stroke(Shapes::line(cx - s * 0.8, cy - s * 0.8, cx + s * 0.8, cy + s * 0.8), mark, width);
        canvas.stroke(Shapes::line(cx + s * 0.8, cy - s * 0.8, cx - s * 0.8, cy + s * 0.8), mark, width);
        break;
    case Badge::Check:
        canvas.stroke(Shapes::polyline({{cx - s, cy + s * 0.05}, {cx - s * 0.25, cy + s * 0.75}, {cx + s, cy - s * 0.6}}), mark, width);
        break;
    }
}

}    // namespace Ombrelix::ResourcePainter
