#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>

#include <initializer_list>
#include <optional>

/// Drawing helpers of the resource painter: the palette of the application's style and a canvas that draws in a
/// 24 × 24 unit grid, so that every icon shares proportions and line weight at any size.
namespace Ombrelix::ResourcePainter {

namespace Palette {
inline QColor const ink{0xe6, 0xe6, 0xe6};
inline QColor const blue{0x29, 0xab, 0xe2};
inline QColor const lightBlue{0x46, 0xbd, 0xf0};
inline QColor const green{0x43, 0xa0, 0x47};
inline QColor const lightGreen{0x53, 0xb8, 0x57};
inline QColor const red{0xff, 0x54, 0x54};
inline QColor const yellow{0xff, 0xc7, 0x47};
inline QColor const grey{0x73, 0x73, 0x73};
inline QColor const disabled{0x66, 0x66, 0x66};
inline QColor const darkGrey{0x33, 0x33, 0x33};
inline QColor const darkerGrey{0x28, 0x28, 0x28};
inline QColor const darkestGrey{0x10, 0x10, 0x10};

/// `colour` with its alpha scaled by `opacity`.
QColor faded(QColor colour, qreal opacity);
}    // namespace Palette

/// Paths in grid units.
namespace Shapes {
QPainterPath line(qreal x1, qreal y1, qreal x2, qreal y2);
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false);
QPainterPath rect(qreal x, qreal y, qreal w, qreal h, qreal radius = 0);
QPainterPath circle(qreal cx, qreal cy, qreal r);
QPainterPath ellipse(qreal cx, qreal cy, qreal rx, qreal ry);
/// An arc of the circle around (cx, cy); angles in degrees, counter-clockwise on screen from three o'clock.
QPainterPath arc(qreal cx, qreal cy, qreal r, qreal startDegrees, qreal sweepDegrees);
/// An open arrow head whose tip is at (x, y), pointing along `degrees` (0: right, 90: up).
QPainterPath arrowHead(qreal x, qreal y, qreal degrees, qreal size = 4.5);
/// A four-pointed sparkle.
QPainterPath sparkle(qreal cx, qreal cy, qreal r);
/// A drop whose round part is centred at (cx, cy), pointing up.
QPainterPath drop(qreal cx, qreal cy, qreal r);
/// A gear with `teeth` teeth and a hole.
QPainterPath gear(qreal cx, qreal cy, qreal outer, qreal inner, qreal hole, int teeth);
/// A folder lying in the rectangle.
QPainterPath folder(qreal x, qreal y, qreal w, qreal h);
/// The outline of several overlapping shapes together: their union, filled without boolean operations (which
/// would flatten curves).
QPainterPath joined(std::initializer_list<QPainterPath> parts);
/// A cloud whose flat bottom runs from x to x + w at y, made of overlapping parts (see `joined`).
QPainterPath cloud(qreal x, qreal y, qreal w);
/// The mountains of a picture pictogram, filling the rectangle's lower part.
QPainterPath mountains(qreal x, qreal y, qreal w, qreal h);
/// A closed smooth blob through the points (a Catmull-Rom loop).
QPainterPath blob(std::initializer_list<QPointF> points);
}    // namespace Shapes

/// Paints on a QPainter in grid units: 24 units span `pixels` pixels. Lines have round ends and joins.
class Canvas
{
public:
    Canvas(QPainter& painter, qreal pixels, qreal units = 24);

    /// Every colour drawn from now on is replaced by `colour` (keeping its alpha); for disabled variants.
    void setMonochrome(std::optional<QColor> colour) { m_monochrome = colour; }

    void stroke(QPainterPath const& path, QColor colour = Palette::ink, qreal width = 2.0);
    void dashed(QPainterPath const& path, QColor colour, qreal width, qreal dash, qreal gap);
    void fill(QPainterPath const& path, QColor colour);
    /// Strokes only the outer boundary of a `joined` shape.
    void outline(QPainterPath const& joinedShape, QColor colour, qreal width);
    /// Erases what lies under the path and a margin around it, so that a badge or front shape stands clear of
    /// what was drawn before.
    void clear(QPainterPath const& path, qreal margin = 0);

    QPainter& painter() { return m_painter; }

private:
    QColor tint(QColor colour) const;

    QPainter& m_painter;
    std::optional<QColor> m_monochrome;
};

/// Draws a pencil whose tip is at (x, y), its body running up and to the right for `length` units.
void drawPencil(Canvas& canvas, qreal x, qreal y, qreal length, QColor body, QColor tip);
/// Draws a paint brush whose bristles end at (x, y), the handle running up and to the right.
void drawBrush(Canvas& canvas, qreal x, qreal y, QColor paint);
/// Draws a round badge with a plus, a cross or a check mark, clearing what lies under it.
enum class Badge
{
    Plus,
    Cross,
    Check,
    Minus
};
void drawBadge(Canvas& canvas, qreal cx, qreal cy, qreal r, QColor colour, Badge badge);

}    // namespace Ombrelix::ResourcePainter
