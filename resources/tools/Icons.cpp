/*
 * Draws the pictograms, mostly one function per icon, and lists them with file name and bundle in
 * the table that icons() returns. A drawing function receives a Canvas and lays down its shapes in
 * the 24-unit grid; later shapes cover earlier ones and clear cuts gaps into them, so the order of
 * the statements is part of the picture. Common parts such as pins, padlocks, slices and the
 * folder are helpers called by several icons. The functions keep no state between calls, and those
 * that move or rotate the painter save it first and restore it afterwards.
 */
#include "resources/tools/Bundles.h"
#include "resources/tools/Canvas.h"

#include <QtMath>

namespace Ombrelix::ResourcePainter {

namespace {

using namespace Shapes;
using Palette::faded;

QColor const& ink = Palette::ink;
QColor const& blue = Palette::blue;
QColor const& red = Palette::red;
QColor const& yellow = Palette::yellow;
QColor const& grey = Palette::grey;
QColor const& dark = Palette::darkerGrey;

// Tools --------------------------------------------------------------------------------------------------------------

void pointer(Canvas& c)
{
    QPainterPath const arrow = polyline({{6, 3}, {6, 19.5}, {10.2, 15.6}, {13, 21.2}, {15.6, 20}, {12.9, 14.5}, {18.2, 14.5}}, true);
    c.fill(arrow, ink);
    // Stroking in the fill colour adds 0.6 units all round and rounds the corners.
    c.stroke(arrow, ink, 1.2);
}

void brush(Canvas& c)
{
    drawBrush(c, 4, 20, blue);
}

void eraser(Canvas& c)
{
    QPainter& p = c.painter();
    p.save();
    p.translate(13, 10.5);
    // Turned so that +x points up and to the right: the coloured end from -9 to -2 becomes the
    // lower left one, and the divider at -2 marks where it stops.
    p.rotate(-45);
    c.fill(rect(-9, -4, 7, 8, 1.2), faded(Palette::lightBlue, 0.9));
    c.stroke(rect(-9, -4, 18, 8, 1.5), ink, 1.8);
    c.stroke(line(-2, -4, -2, 4), ink, 1.8);
    p.restore();
    // Drawn after the restore, so it stays level in the unrotated grid.
    c.stroke(line(9, 21, 21, 21), ink, 1.8);
}

void thresholding(Canvas& c)
{
    qreal const heights[] = {4, 8, 13, 9, 6};
    for (int i = 0; i < 5; ++i)
    {
        // Bars start at 3.5, 7.1, 10.7, 14.3 and 17.9 and stand on y = 19.5. The dashed line at
        // 10.4 falls between the second, ending at 9.7, and the third, which is where the colour
        // changes.
        qreal const x = 3.5 + i * 3.6;
        c.fill(rect(x, 19.5 - heights[i], 2.6, heights[i], 0.6), i < 2 ? grey : blue);
    }
    c.stroke(line(2.5, 20.5, 21.5, 20.5), ink, 1.6);
    c.dashed(line(10.4, 2.5, 10.4, 20.5), ink, 1.6, 2.2, 1.6);
    c.fill(polyline({{8.2, 2.2}, {12.6, 2.2}, {10.4, 5}}, true), ink);
}

void drawContour(Canvas& c)
{
    c.stroke(blob({{3.5, 10}, {7, 4}, {13.5, 4.5}, {15, 9}, {11, 14.5}, {5, 15}}), blue, 2);
    // The pencil erases its surroundings before it is drawn, so it has to follow the contour to
    // cut a gap into it.
    drawPencil(c, 12, 21, 13, ink, ink);
}

void interactiveSegmentation(Canvas& c)
{
    QPainterPath const region = blob({{3.5, 11}, {7, 4.5}, {14, 4}, {17.5, 9}, {14, 15.5}, {7, 16}});
    c.fill(region, faded(blue, 0.35));
    c.stroke(region, blue, 1.8);
    drawBadge(c, 10, 10, 3.3, Palette::lightGreen, Badge::Plus);
    drawBadge(c, 18, 18.5, 3.3, red, Badge::Minus);
}

void components(Canvas& c)
{
    c.fill(blob({{3, 8}, {6.5, 3}, {11, 5}, {10, 10}, {5.5, 11.5}}), blue);
    c.fill(blob({{14, 4.5}, {19, 3.5}, {21, 8.5}, {17, 11.5}, {13.5, 9}}), Palette::lightGreen);
    c.fill(blob({{6, 17}, {10.5, 13}, {17, 14}, {20, 18.5}, {13.5, 21}, {8, 20.5}}), yellow);
}

void refine(Canvas& c)
{
    c.stroke(line(4, 20, 14.5, 9.5), ink, 2.4);
    c.fill(sparkle(17.5, 6.5, 4.2), yellow);
    c.fill(sparkle(20.3, 13.5, 2.2), yellow);
    c.fill(sparkle(10.5, 4, 2), yellow);
}

void replaceLabels(Canvas& c)
{
    c.fill(rect(3, 3, 8.5, 8.5, 1.8), blue);
    c.fill(rect(12.5, 12.5, 8.5, 8.5, 1.8), red);
    // The arc covers 15 to 75 degrees and its head sits at the 15 degree end, near (19.3, 10.0),
    // pointing down, so the arrow reads clockwise. The second pair is the same figure turned by
    // half a circle.
    c.stroke(arc(12, 12, 7.6, 15, 60), ink, 1.8);
    c.stroke(arrowHead(19.3, 10.1, -85, 3.2), ink, 1.8);
    c.stroke(arc(12, 12, 7.6, 195, 60), ink, 1.8);
    c.stroke(arrowHead(4.7, 13.9, 95, 3.2), ink, 1.8);
}

void defineRoi(Canvas& c)
{
    c.dashed(rect(4.5, 5.5, 15, 13), ink, 1.6, 2.4, 1.8);
    // Squares of 4 units centred on the corners, painted last so that they cover the dashes
    // meeting there.
    for (QPointF const& corner : {QPointF(4.5, 5.5), QPointF(19.5, 5.5), QPointF(4.5, 18.5), QPointF(19.5, 18.5)})
        c.fill(rect(corner.x() - 2, corner.y() - 2, 4, 4, 0.8), blue);
}

void measure(Canvas& c)
{
    QPainter& p = c.painter();
    p.save();
    p.translate(12, 12);
    p.rotate(-45);
    c.stroke(rect(-10, -3.8, 20, 7.6, 1.2), ink, 1.8);
    for (int i = 0; i < 7; ++i)
    {
        // Seven ticks from -7 to 7.1 hang from the upper edge at -3.8; those with even i are 4.1
        // long and blue, the others 2.4 long.
        qreal const x = -7 + i * 2.35;
        c.stroke(line(x, -3.8, x, i % 2 == 0 ? 0.3 : -1.4), i % 2 == 0 ? blue : ink, 1.3);
    }
    p.restore();
}

void lineMeasurement(Canvas& c)
{
    c.stroke(line(5.5, 18.5, 18.5, 5.5), ink, 2);
    // The end bars cross the measured line at right angles and have their midpoints at its ends,
    // (5.5, 18.5) and (18.5, 5.5). The dots come last and cover the crossings.
    c.stroke(line(2.6, 15.6, 8.4, 21.4), ink, 1.6);
    c.stroke(line(15.6, 2.6, 21.4, 8.4), ink, 1.6);
    c.fill(circle(5.5, 18.5, 2.2), blue);
    c.fill(circle(18.5, 5.5, 2.2), blue);
}

// The triangle's upper corners lie almost exactly on the circle, where the tangents from the tip
// at 2 r below the centre touch it, so disc and point merge without a kink. The hole is erased
// rather than painted and takes anything drawn beneath it along. With cy = 9.2 and r = 6.2 the tip
// is at y = 21.6.
void drawPin(Canvas& c, qreal cx, qreal cy, qreal r, QColor colour)
{
    c.fill(joined({circle(cx, cy, r), polyline({{cx - r * 0.86, cy + r * 0.5}, {cx + r * 0.86, cy + r * 0.5}, {cx, cy + r * 2}}, true)}), colour);
    c.clear(circle(cx, cy, r * 0.4));
}

void landmarks(Canvas& c)
{
    drawPin(c, 12, 9.2, 6.2, blue);
    c.stroke(ellipse(12, 21, 4.5, 1.2), faded(ink, 0.6), 1.2);
}

void boundingBoxes(Canvas& c)
{
    c.fill(blob({{8, 13}, {11, 9}, {15.5, 10}, {16, 14.5}, {11, 16.5}}), faded(ink, 0.35));
    c.stroke(rect(4.5, 5.5, 15, 13), blue, 2);
    for (QPointF const& corner : {QPointF(4.5, 5.5), QPointF(19.5, 5.5), QPointF(4.5, 18.5), QPointF(19.5, 18.5)})
        c.fill(rect(corner.x() - 1.9, corner.y() - 1.9, 3.8, 3.8, 0.7), ink);
}

void geometricAnnotations(Canvas& c)
{
    c.stroke(rect(3, 11, 10.5, 10, 1), blue, 1.8);
    drawPin(c, 17.5, 5.8, 3.8, Palette::lightGreen);
    c.stroke(line(13.5, 20.5, 21, 13), yellow, 1.8);
    c.fill(circle(13.5, 20.5, 1.7), yellow);
    c.fill(circle(21, 13, 1.7), yellow);
}

// A parallelogram around (12, y), 5.2 units high and leaning to the right, which makes it read as
// a sheet seen at an angle. Its centre matches the one of sliceBlob.
QPainterPath slice(qreal y)
{
    return polyline({{2.5, y + 2.6}, {15, y + 2.6}, {21.5, y - 2.6}, {9, y - 2.6}}, true);
}

QPainterPath sliceBlob(qreal y)
{
    return ellipse(12, y, 3.8, 1.5);
}

void labelPropagation(Canvas& c)
{
    qreal const levels[] = {5.5, 12, 18.5};
    qreal const opacity[] = {1.0, 0.6, 0.3};
    for (int i = 0; i < 3; ++i)
    {
        // Painted from top to bottom; erasing first lets each slice stand in front of the one
        // above it, whose lower stroke reaches slightly into its upper edge.
        c.clear(slice(levels[i]), 0.6);
        c.stroke(slice(levels[i]), ink, 1.5);
        // The opacity falls from 1.0 to 0.3 on the way down.
        c.fill(sliceBlob(levels[i]), faded(blue, opacity[i]));
    }
}

void sliceInterpolation(Canvas& c)
{
    qreal const levels[] = {5.5, 12, 18.5};
    for (int i = 0; i < 3; ++i)
    {
        c.clear(slice(levels[i]), 0.6);
        c.stroke(slice(levels[i]), i == 1 ? grey : ink, 1.5);
        if (i == 1)
            c.dashed(sliceBlob(levels[i]), blue, 1.4, 1.4, 1.0);
        else
            c.fill(sliceBlob(levels[i]), blue);
    }
}

/// A lattice pulled towards the upper right around its centre.
void interactiveDeformation(Canvas& c)
{
    auto warp = [](qreal x, qreal y) {
        qreal const dx = x - 11;
        qreal const dy = y - 13;
        // The shift fades with the distance from (11, 13): it is the full 3.2 units there, moving
        // that point to (14.2, 9.8), where the dot is drawn, and about 1.2 units at a squared
        // distance of 40.
        qreal const weight = qExp(-(dx * dx + dy * dy) / 40.0);
        return QPointF(x + 3.2 * weight, y - 3.2 * weight);
    };
    for (qreal fixed : {4.0, 9.0, 14.0, 19.0})
    {
        QPainterPath across;
        QPainterPath down;
        for (int i = 0; i <= 30; ++i)
        {
            // 31 samples from 3 to 20 make the bent lines look smooth; a line drawn only between
            // its two ends would stay straight.
            qreal const t = 3 + i * 17.0 / 30;
            i == 0 ? across.moveTo(warp(t, fixed)) : across.lineTo(warp(t, fixed));
            i == 0 ? down.moveTo(warp(fixed, t)) : down.lineTo(warp(fixed, t));
        }
        c.stroke(across, faded(ink, 0.8), 1.3);
        c.stroke(down, faded(ink, 0.8), 1.3);
    }
    c.fill(circle(14.2, 9.8, 2.3), blue);
}

void import(Canvas& c)
{
    c.stroke(polyline({{3, 14}, {3, 20.5}, {21, 20.5}, {21, 14}}), ink, 2);
    c.stroke(line(12, 3, 12, 15), blue, 2.2);
    c.stroke(arrowHead(12, 15.3, -90, 5), blue, 2.2);
}

void relatedData(Canvas& c)
{
    c.stroke(rect(9, 3, 12, 10, 1.8), ink, 1.8);
    // Erases the part of the rear frame behind the front one, with a gap of 1.2 units, before the
    // front frame is stroked.
    c.clear(rect(3, 10, 12, 10, 1.8), 1.2);
    c.stroke(rect(3, 10, 12, 10, 1.8), ink, 1.8);
    c.fill(mountains(5, 13.5, 8, 5), faded(ink, 0.7));
    drawBadge(c, 18.5, 18.5, 3.6, blue, Badge::Plus);
}

void runAlgorithm(Canvas& c)
{
    c.stroke(circle(12, 12, 9), ink, 1.8);
    c.fill(polyline({{9.8, 7.6}, {9.8, 16.4}, {16.8, 12}}, true), blue);
}

void totalSegmentator(Canvas& c)
{
    c.stroke(circle(12, 4.6, 2.7), ink, 1.7);
    QPainterPath torso(QPointF(5, 21.5));
    torso.lineTo(5, 13.8);
    torso.cubicTo(5, 10.3, 8, 8.9, 12, 8.9);
    torso.cubicTo(16, 8.9, 19, 10.3, 19, 13.8);
    torso.lineTo(19, 21.5);
    c.stroke(torso, ink, 1.7);
    c.fill(ellipse(10, 12.6, 1.7, 2.6), blue);
    c.fill(ellipse(14, 12.6, 1.7, 2.6), blue);
    c.fill(circle(12.5, 14.8, 1.5), red);
    c.fill(ellipse(10.6, 18.2, 2.6, 1.4), yellow);
    c.fill(circle(14.9, 18.4, 1.2), Palette::lightGreen);
}

void undoRedo(Canvas& c)
{
    QPainterPath undo(QPointF(18.5, 10.5));
    undo.cubicTo(17.5, 4.5, 9, 3.8, 5.8, 8.6);
    c.stroke(undo, ink, 2);
    c.stroke(arrowHead(5.5, 9.2, -130, 4), ink, 2);
    // The lower arrow is the upper one turned by half a circle around (12, 12): each coordinate
    // and its counterpart add up to 24, as in 18.5 and 5.5, and the head angles -130 and 50 differ
    // by 180. Change both together to keep the symmetry.
    QPainterPath redo(QPointF(5.5, 13.5));
    redo.cubicTo(6.5, 19.5, 15, 20.2, 18.2, 15.4);
    c.stroke(redo, blue, 2);
    c.stroke(arrowHead(18.5, 14.8, 50, 4), blue, 2);
}

void autoFill(Canvas& c)
{
    QPainter& p = c.painter();
    p.save();
    p.translate(10, 13);
    p.rotate(-40);
    c.fill(polyline({{-5.5, 0}, {5.5, 0}, {4.6, 6}, {-4.6, 6}}, true), blue);
    c.stroke(polyline({{-5.5, -1}, {-4.6, 6}, {4.6, 6}, {5.5, -1}}), ink, 1.8);
    c.stroke(ellipse(0, -1, 5.5, 1.8), ink, 1.8);
    c.stroke(arc(0, -1, 3.6, 0, 180), ink, 1.5);
    p.restore();
    // Placed after the restore so that the drop points straight up instead of tilting with the
    // bucket.
    c.fill(drop(19, 17.8, 2.4), blue);
}

// Projects -----------------------------------------------------------------------------------------------------------

void folderIcon(Canvas& c)
{
    // Also the base of newProject and closeData, whose badges cut away its lower right corner.
    c.stroke(folder(3, 5, 18, 14), ink, 1.9);
}

void newProject(Canvas& c)
{
    folderIcon(c);
    drawBadge(c, 18, 17.5, 4.6, Palette::lightGreen, Badge::Plus);
}

void localProject(Canvas& c)
{
    // The back of the folder is left open at (19, 10), where the upper edge of the front flap at
    // 10.5 takes over.
    c.stroke(polyline({{3, 19}, {3, 5}, {9.8, 5}, {11.8, 7}, {19, 7}, {19, 10}}), ink, 1.9);
    QPainterPath const flap = polyline({{3, 19}, {6.5, 10.5}, {22, 10.5}, {18.5, 19}}, true);
    c.fill(flap, faded(blue, 0.85));
    c.stroke(flap, ink, 1.9);
}

void remoteProject(Canvas& c)
{
    QPainterPath const shape = cloud(3, 18.5, 18);
    c.fill(shape, faded(blue, 0.3));
    // A plain stroke would also draw the borders of the overlapping circles inside the cloud;
    // outline keeps just the outer boundary and leaves the fill beneath it intact.
    c.outline(shape, ink, 1.9);
}

void remoteProjectSave(Canvas& c)
{
    remoteProject(c);
    c.stroke(line(12, 16, 12, 9.5), blue, 2.2);
    c.stroke(arrowHead(12, 9.2, 90, 3.4), blue, 2.2);
}

void saveFloppy(Canvas& c)
{
    c.stroke(polyline({{4, 4}, {16.5, 4}, {20, 7.5}, {20, 20}, {4, 20}}, true), ink, 1.9);
    c.stroke(rect(8, 4, 7.5, 4.8), ink, 1.6);
    c.fill(rect(7, 12.5, 10, 7.5, 1), blue);
}

/// A file being opened: an open folder with an arrow leaving it.
void openFile(Canvas& c)
{
    QPainterPath const flap = polyline({{3, 20}, {6, 12}, {21, 12}, {18, 20}}, true);
    c.stroke(polyline({{3, 20}, {3, 8}, {8, 8}, {9.5, 10}, {10, 10}}), ink, 1.8);
    c.fill(flap, faded(blue, 0.85));
    c.stroke(flap, ink, 1.8);
    c.stroke(line(16, 10, 16, 2.5), ink, 1.8);
    c.stroke(arrowHead(16, 2.5, 90, 4.5), ink, 1.8);
}

/// Annotations being stored: an arrow going down into a tray.
void saveFile(Canvas& c)
{
    c.stroke(polyline({{3.5, 14}, {3.5, 20}, {20.5, 20}, {20.5, 14}}), ink, 1.9);
    c.fill(rect(6.5, 16, 11, 2), blue);
    c.stroke(line(12, 3, 12, 13.5), ink, 1.9);
    c.stroke(arrowHead(12, 13.5, -90, 5), ink, 1.9);
}

void share(Canvas& c)
{
    c.stroke(line(6.5, 12, 17.5, 5.5), ink, 1.8);
    c.stroke(line(6.5, 12, 17.5, 18.5), ink, 1.8);
    c.fill(circle(6.5, 12, 3), blue);
    c.fill(circle(17.5, 5.5, 3), blue);
    c.fill(circle(17.5, 18.5, 3), blue);
}

void closeData(Canvas& c)
{
    folderIcon(c);
    drawBadge(c, 18, 17.5, 4.6, red, Badge::Cross);
}

// Dataset states -----------------------------------------------------------------------------------------------------

void datasetAnnotated(Canvas& c)
{
    drawBadge(c, 12, 12, 9.5, Palette::green, Badge::Check);
}

void datasetCommented(Canvas& c)
{
    c.fill(joined({rect(2.5, 3.5, 19, 13, 3.5), polyline({{6.5, 15}, {6.5, 21}, {12.5, 15}}, true)}), yellow);
    c.stroke(line(6.5, 8, 17.5, 8), dark, 1.8);
    c.stroke(line(6.5, 12, 14, 12), dark, 1.8);
}

void padlock(Canvas& c, QColor colour, bool open)
{
    if (open)
    {
        // The right leg reaches the body at y = 10.5 while the left one stops at 7, which leaves a
        // gap of 3.5 units. The arc starts at its right end (0 degrees) and sweeps 180 degrees
        // over the top.
        QPainterPath shackle(QPointF(16, 10.5));
        shackle.lineTo(16, 6.5);
        shackle.arcTo(QRectF(8, 2.5, 8, 8), 0, 180);
        shackle.lineTo(8, 7);
        c.stroke(shackle, colour, 2.2);
    }
    else
    {
        QPainterPath shackle(QPointF(16, 10.5));
        shackle.lineTo(16, 7.5);
        shackle.arcTo(QRectF(8, 3.5, 8, 8), 0, 180);
        shackle.lineTo(8, 10.5);
        c.stroke(shackle, colour, 2.2);
    }
    c.fill(rect(4.5, 10.5, 15, 11, 2.2), colour);
    // The keyhole is erased, so the background shows through; this needs the body to be filled
    // first.
    c.clear(joined({circle(12, 15.3, 1.7), rect(11.2, 15.5, 1.6, 3.4, 0.6)}));
}

void datasetLocked(Canvas& c)
{
    padlock(c, red, false);
}

void datasetReadOnly(Canvas& c)
{
    drawPencil(c, 4.5, 19.5, 15, ink, ink);
    // Erases a band 2.6 units wide, in which the 2.2 wide red stroke leaves a gap of 0.2 on either
    // side.
    c.clear(line(4, 4, 20, 20), 1.3);
    c.stroke(line(4, 4, 20, 20), red, 2.2);
}

void info(Canvas& c)
{
    c.fill(circle(12, 12, 10), blue);
    c.fill(circle(12, 7.3, 1.6), Qt::white);
    c.stroke(line(12, 11, 12, 17.5), Qt::white, 2.6);
}

void arrow(Canvas& c, qreal degrees)
{
    // The line is 15 units long and centred on (12, 12). The sine is subtracted for the tip
    // because y grows downwards: 90 degrees gives a tip at (12, 4.5) and a tail at (12, 19.5).
    qreal const a = qDegreesToRadians(degrees);
    QPointF const tip(12 + 7.5 * qCos(a), 12 - 7.5 * qSin(a));
    c.stroke(line(12 - 7.5 * qCos(a), 12 + 7.5 * qSin(a), tip.x(), tip.y()), ink, 2);
    c.stroke(arrowHead(tip.x(), tip.y(), degrees, 6), ink, 2);
}

// Shared widgets -----------------------------------------------------------------------------------------------------

void algorithmBrush(Canvas& c)
{
    drawBrush(c, 3, 21, blue);
    c.fill(sparkle(17.5, 5.5, 3.8), yellow);
    c.fill(sparkle(9.5, 6, 2), yellow);
    c.fill(sparkle(19.5, 13.5, 2), yellow);
}

void compute(Canvas& c)
{
    c.fill(gear(10.5, 13.5, 8, 5.6, 2.6, 8), ink);
    // Erasing the same sparkle with a margin makes the gap in the gear follow its shape.
    c.clear(sparkle(18.5, 5.5, 4.6), 0.8);
    c.fill(sparkle(18.5, 5.5, 4.6), yellow);
}

void doubleArrows(Canvas& c)
{
    c.stroke(line(8, 20, 8, 4.5), ink, 2);
    c.stroke(arrowHead(8, 4, 90, 4.5), ink, 2);
    c.stroke(line(16, 4, 16, 19.5), ink, 2);
    c.stroke(arrowHead(16, 20, -90, 4.5), ink, 2);
}

void reload(Canvas& c)
{
    // Counter-clockwise from 80 degrees round to three o'clock, where the travel points up into the gap.
    c.stroke(arc(12, 12, 7.5, 80, 280), ink, 2.1);
    // The arc ends at (19.5, 12); the head's tip lies 1.2 units further along the direction of
    // travel.
    c.stroke(arrowHead(19.5, 10.8, 90, 4.5), ink, 2.1);
}

void help(Canvas& c)
{
    c.stroke(circle(12, 12, 9.5), ink, 1.8);
    QPainterPath question(QPointF(9, 9.6));
    question.cubicTo(9, 6.2, 15, 6.2, 15, 9.4);
    question.cubicTo(15, 11.8, 12, 12, 12, 14.5);
    c.stroke(question, blue, 2.2);
    c.fill(circle(12, 17.6, 1.4), blue);
}

void plus(Canvas& c)
{
    c.stroke(line(12, 5, 12, 19), ink, 2.2);
    c.stroke(line(5, 12, 19, 12), ink, 2.2);
}

void minus(Canvas& c)
{
    c.stroke(line(5, 12, 19, 12), ink, 2.2);
}

void bin(Canvas& c)
{
    c.stroke(line(4, 6.5, 20, 6.5), ink, 1.9);
    c.stroke(polyline({{9.2, 6.5}, {9.2, 3.8}, {14.8, 3.8}, {14.8, 6.5}}), ink, 1.7);
    c.stroke(polyline({{6, 6.5}, {7.2, 20.5}, {16.8, 20.5}, {18, 6.5}}), ink, 1.9);
    c.stroke(line(10.2, 10, 10.4, 17), ink, 1.5);
    c.stroke(line(13.8, 10, 13.6, 17), ink, 1.5);
}

void close(Canvas& c)
{
    c.stroke(line(6, 6, 18, 18), ink, 2.2);
    c.stroke(line(18, 6, 6, 18), ink, 2.2);
}

QPainterPath eyeOutline()
{
    // The lids are mirrored about y = 12 and bulge to about 7.1 and 16.9 in the middle, so a pupil
    // of radius 3.2, spanning 8.8 to 15.2, fits between them.
    QPainterPath eye(QPointF(2.5, 12));
    eye.cubicTo(6.5, 5.5, 17.5, 5.5, 21.5, 12);
    eye.cubicTo(17.5, 18.5, 6.5, 18.5, 2.5, 12);
    eye.closeSubpath();
    return eye;
}

void dataVisible(Canvas& c)
{
    c.stroke(eyeOutline(), ink, 1.8);
    c.fill(circle(12, 12, 3.2), ink);
}

void dataHidden(Canvas& c)
{
    c.stroke(eyeOutline(), grey, 1.8);
    c.fill(circle(12, 12, 3.2), grey);
    // The band is erased 1.4 units to each side and the stroke fills 1.0 of it, which keeps 0.4
    // between the strike and the grey eye.
    c.clear(line(4.5, 19.5, 19.5, 4.5), 1.4);
    c.stroke(line(4.5, 19.5, 19.5, 4.5), ink, 2);
}

void link(Canvas& c)
{
    QPainter& p = c.painter();
    p.save();
    p.translate(12, 12);
    p.rotate(-45);
    // Both capsules are 11 units long and overlap from -1.5 to 1.5. The corner radius of 3 is half
    // their height, hence the round ends.
    c.stroke(rect(-9.5, -3, 11, 6, 3), ink, 2);
    c.stroke(rect(-1.5, -3, 11, 6, 3), blue, 2);
    p.restore();
}

void lockLocked(Canvas& c)
{
    padlock(c, ink, false);
}

void lockUnlocked(Canvas& c)
{
    padlock(c, grey, true);
}

void settings(Canvas& c)
{
    c.fill(gear(12, 12, 9.5, 6.8, 3, 8), ink);
}

void warning(Canvas& c)
{
    QPainterPath const triangle = polyline({{12, 3}, {21.5, 20}, {2.5, 20}}, true);
    c.fill(triangle, yellow);
    c.stroke(triangle, yellow, 2.4);
    c.stroke(line(12, 9, 12, 14.2), dark, 2.3);
    c.fill(circle(12, 17.3, 1.35), dark);
}

void chevronRight(Canvas& c)
{
    c.stroke(polyline({{9, 5.5}, {15.5, 12}, {9, 18.5}}), ink, 2.2);
}

void copy(Canvas& c)
{
    c.stroke(rect(8.5, 3, 12, 14, 2), ink, 1.8);
    // Without this the rear sheet's lines would show through the unfilled front one.
    c.clear(rect(3.5, 7, 12, 14, 2), 1.1);
    c.stroke(rect(3.5, 7, 12, 14, 2), ink, 1.8);
}

// Views and layouts --------------------------------------------------------------------------------------------------

void view2D(Canvas& c)
{
    c.stroke(rect(3, 3, 18, 18, 2.5), ink, 1.8);
    c.fill(ellipse(12, 12.5, 5, 6), faded(ink, 0.45));
    c.fill(ellipse(13.2, 11.5, 1.8, 2.2), blue);
}

void viewMpr(Canvas& c)
{
    c.stroke(rect(3, 3, 18, 18, 2.5), ink, 1.8);
    c.stroke(line(12, 3, 12, 21), ink, 1.5);
    c.stroke(line(3, 12, 21, 12), ink, 1.5);
    c.fill(circle(7.5, 7.5, 2.2), red);
    c.fill(ellipse(16.5, 7.5, 1.6, 2.5), Palette::lightGreen);
    c.fill(ellipse(7.5, 16.5, 2.5, 1.6), blue);
}

void view3D(Canvas& c)
{
    QPainterPath const outline = polyline({{12, 2.8}, {20, 7.4}, {20, 16.6}, {12, 21.2}, {4, 16.6}, {4, 7.4}}, true);
    c.fill(polyline({{12, 2.8}, {20, 7.4}, {12, 12}, {4, 7.4}}, true), faded(blue, 0.7));
    c.stroke(outline, ink, 1.8);
    c.stroke(polyline({{4, 7.4}, {12, 12}, {20, 7.4}}), ink, 1.6);
    c.stroke(line(12, 12, 12, 21.2), ink, 1.6);
}

void layoutRows(Canvas& c)
{
    c.stroke(rect(3, 4, 18, 16, 2), ink, 1.7);
    c.stroke(line(12, 4, 12, 20), ink, 1.5);
    c.stroke(line(3, 12, 21, 12), ink, 1.5);
}

void layoutFocusPlusStack(Canvas& c)
{
    c.fill(rect(3, 4, 12, 16, 2), faded(blue, 0.5));
    c.stroke(rect(3, 4, 18, 16, 2), ink, 1.7);
    c.stroke(line(15, 4, 15, 20), ink, 1.5);
    // The dividers split the height of 16 into thirds: 4 + 5.33 = 9.33 and 4 + 10.67 = 14.67.
    c.stroke(line(15, 9.33, 21, 9.33), ink, 1.3);
    c.stroke(line(15, 14.67, 21, 14.67), ink, 1.3);
}

void layoutFocusPlusRows(Canvas& c)
{
    c.fill(rect(3, 4, 18, 10.5, 2), faded(blue, 0.5));
    c.stroke(rect(3, 4, 18, 16, 2), ink, 1.7);
    c.stroke(line(3, 14.5, 21, 14.5), ink, 1.5);
    c.stroke(line(9, 14.5, 9, 20), ink, 1.3);
    c.stroke(line(15, 14.5, 15, 20), ink, 1.3);
}

/// The icon drawn in the disabled colour.
std::function<void(Canvas&)> disabledForm(void (*draw)(Canvas&))
{
    // The lambda copies the function pointer, so it stays valid after disabledForm returns. The
    // accent colours of the drawing become the disabled grey as well, while their alpha survives.
    return [draw](Canvas& canvas) {
        canvas.setMonochrome(Palette::disabled);
        draw(canvas);
        // Switches the replacement off again so that later drawings on the same canvas keep their
        // colours; a replacement set by the caller beforehand is dropped too, not restored.
        canvas.setMonochrome(std::nullopt);
    };
}

}    // namespace

QString bundleName(Bundle bundle)
{
    switch (bundle)
    {
    case Bundle::Design:
        return "Design";
    case Bundle::Resources:
        return "Resources";
    case Bundle::DadoruResources:
        return "DadoruResources";
    }
    // Reached only by a value that matches no enumerator; the result is then a null string.
    return {};
}

std::vector<Icon> const& icons()
{
    Bundle const app = Bundle::DadoruResources;
    Bundle const shared = Bundle::Design;
    Bundle const views = Bundle::Resources;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid and later calls share the same list. A new drawing function also needs an entry here,
    // with the file extension in its name, to become part of the set.
    static std::vector<Icon> const list = {
        {"PointerAction.png", app, pointer},
        {"BrushAction.png", app, brush},
        {"EraserAction.png", app, eraser},
        {"ThresholdingAction.png", app, thresholding},
        {"DrawContourAction.png", app, drawContour},
        {"InteractiveSegmentationAction.png", app, interactiveSegmentation},
        {"ComponentsAction.png", app, components},
        {"RefineAction.png", app, refine},
        {"ReplaceDadoruAction.png", app, replaceLabels},
        {"DefineROIAction.png", app, defineRoi},
        {"MeasureAction.png", app, measure},
        {"LineMeasurement.png", app, lineMeasurement},
        {"LandmarksAction.png", app, landmarks},
        {"BoundingBoxesAction.png", app, boundingBoxes},
        {"GeometricAnnotationsAction.png", app, geometricAnnotations},
        {"LabelPropagationAction.png", app, labelPropagation},
        {"SliceInterpolationAction.png", app, sliceInterpolation},
        {"InteractiveDeformationAction.png", app, interactiveDeformation},
        {"ImportAction.png", app, import},
        {"RelatedDataActionBeta.png", app, relatedData},
        {"RunAlgorithmAction.png", app, runAlgorithm},
        {"TotalSegmentatorAction.png", app, totalSegmentator},
        {"UndoRedoAction.png", app, undoRedo},
        {"AutoFill.png", app, autoFill},
        {"NewProject.png", app, newProject},
        {"LocalProject.png", app, localProject},
        {"RemoteProject.png", app, remoteProject},
        {"RemoteProjectSave.png", app, remoteProjectSave},
        {"SaveFloppy.png", app, saveFloppy},
        {"Open.png", app, openFile},
        {"Save.png", app, saveFile},
        {"Share.png", app, share},
        {"CloseData.png", app, closeData},
        {"AlgorithmBrush.png", app, algorithmBrush},
        {"DatasetAnnotated.png", app, datasetAnnotated},
        {"DatasetCommented.png", app, datasetCommented},
        {"DatasetLocked.png", app, datasetLocked},
        {"DatasetReadOnly.png", app, datasetReadOnly},
        {"InfoIcon.png", app, info},
        {"ArrowLeft.png", app, [](Canvas& c) { arrow(c, 180); }},

        {"IconAdd.png", shared, plus},
        {"IconRemove.png", shared, minus},
        {"IconBin.png", shared, bin},
        {"IconClose.png", shared, close},
        {"IconCopy.png", shared, copy},
        {"IconLink.png", shared, link},
        {"IconArrowUp.png", shared, [](Canvas& c) { arrow(c, 90); }},
        {"IconArrowDown.png", shared, [](Canvas& c) { arrow(c, -90); }},
        {"IconArrowRight.png", shared, [](Canvas& c) { arrow(c, 0); }},
        {"arrow-right.png", shared, chevronRight},
        {"IconDataVisible.png", shared, dataVisible},
        {"IconDataHidden.png", shared, dataHidden},
        {"IconLockLocked.png", shared, lockLocked},
        {"IconLockUnlocked.png", shared, lockUnlocked},
        {"Help.png", shared, help},
        {"Settings.png", shared, settings},
        {"Warning.png", shared, warning},
        {"ButtonCompute.png", shared, compute},
        {"ButtonDoubleArrows.png", shared, doubleArrows},
        {"ButtonReload.png", shared, reload},

        {"IconView2D.png", views, view2D},
        {"IconViewMPR.png", views, viewMpr},
        {"IconView3D.png", views, view3D},
        {"IconView2D_disabled.png", views, disabledForm(view2D)},
        {"IconViewMPR_disabled.png", views, disabledForm(viewMpr)},
        {"IconView3D_disabled.png", views, disabledForm(view3D)},
        {"IconLayoutRows.png", views, layoutRows},
        {"IconLayoutFocusPlusStack.png", views, layoutFocusPlusStack},
        {"IconLayoutFocusPlusRows.png", views, layoutFocusPlusRows},
    };
    return list;
}

}    // namespace Ombrelix::ResourcePainter
