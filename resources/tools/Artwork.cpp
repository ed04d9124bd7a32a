/*
 * Paints the application's logos, wizard pictures, placeholders, cursor and style-sheet icons with
 * QPainter, and lists them with their path, bundle and a function that yields the encoded file.
 * artworks() builds that list without painting anything; the drawing happens when an entry's
 * function is called. The drawing helpers work in small units of their own, such as a 100-unit
 * square for the mark or a 24-unit grid for icons, and scale them to pixels, so one drawing serves
 * several sizes. Overlays on the scan pictures repeat its coordinates, so both have to change
 * together.
 */
#include "resources/tools/Bundles.h"
#include "resources/tools/Canvas.h"
#include "resources/tools/ImageFiles.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <QtMath>

namespace Ombrelix::ResourcePainter {

namespace {

using namespace Shapes;
using Palette::faded;

// A new QImage holds uninitialised memory, so the fill is needed before anything is blended onto
// it.
QImage transparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

/// Renders a drawing in `units` grid units onto a square transparent image of `pixels` pixels.
QImage renderSquare(int pixels, qreal units, std::function<void(Canvas&)> const& draw)
{
    QImage image = transparentImage(pixels, pixels);
    QPainter painter(&image);
    Canvas canvas(painter, pixels, units);
    draw(canvas);
    return image;
}

/// A PNG and its double-resolution twin ("name@2x.png") drawn in the 24-unit grid.
void addPair(std::vector<Artwork>& list, QString const& path, Bundle bundle, int pixels, std::function<void(Canvas&)> draw)
{
    QString const twin = QString(path).replace(".png", "@2x.png");
    // Size and drawing are captured by value, since these functions run long after addPair has
    // returned. The twin is drawn anew at double size rather than enlarged, so its edges stay
    // sharp.
    list.push_back({path, bundle, [pixels, draw] { return ImageFiles::png(renderSquare(pixels, 24, draw)); }});
    list.push_back({twin, bundle, [pixels, draw] { return ImageFiles::png(renderSquare(2 * pixels, 24, draw)); }});
}

// The mark: an umbrella whose panels are coloured like the labels of a segmentation. Drawn in a 100-unit square.

QPointF const apex(50, 10);
qreal const rimY = 52;
// Five points on the rim bound four panels: panel i lies between rim[i] and rim[i + 1].
qreal const rim[] = {4, 27, 50, 73, 96};

// The seam from the apex to rim point i. It uses the same control point as the inner edges in
// canopyPanel, so the gap cut along it follows the panels' border; for rim point 1 that is x = 50
// - 23 * 0.92 = 28.84.
QPainterPath rib(int i)
{
    QPainterPath path(apex);
    path.quadTo(QPointF(50 + (rim[i] - 50) * 0.92, 18), QPointF(rim[i], rimY));
    return path;
}

// Goes down the left edge, along the scallop and back up the right edge, for i from 0 to 3. Inner
// edges follow the ribs; the outer edges of panels 0 and 3 are rounder cubic curves.
QPainterPath canopyPanel(int i)
{
    QPainterPath path(apex);
    if (i == 0)
        path.cubicTo(QPointF(22, 10), QPointF(4, 26), QPointF(rim[0], rimY));
    else
        path.quadTo(QPointF(50 + (rim[i] - 50) * 0.92, 18), QPointF(rim[i], rimY));
    // The scallop between two rim points bows upwards.
    path.quadTo(QPointF((rim[i] + rim[i + 1]) / 2, rimY - 9), QPointF(rim[i + 1], rimY));
    // The mirror image of panel 0's left edge about x = 50: control points 4 and 22 become 96 and
    // 78.
    if (i == 3)
        path.cubicTo(QPointF(96, 26), QPointF(78, 10), apex);
    else
        path.quadTo(QPointF(50 + (rim[i + 1] - 50) * 0.92, 18), apex);
    path.closeSubpath();
    return path;
}

// Draws the mark into the box, which should be square to keep its proportions. A monochrome colour
// replaces both the panel colours and the handle's. The target image needs an alpha channel,
// because the gaps between panels are erased to transparency, along with whatever was painted
// beneath them.
void drawMark(QPainter& painter, QRectF const& box, std::optional<QColor> monochrome)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 100, box.height() / 100);
    QColor const panels[] = {Palette::blue, Palette::lightGreen, Palette::yellow, Palette::red};
    QColor const handle = monochrome.value_or(Palette::ink);
    for (int i = 0; i < 4; ++i)
        painter.fillPath(canopyPanel(i), monochrome.value_or(panels[i]));
    // Gaps between the panels, so they read as separate regions.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    // Ribs 0 and 4 would run along the outer border, so only the three inner ones are cut. In
    // Clear mode the pen's colour has no effect, just its width.
    for (int i = 1; i < 4; ++i)
        painter.strokePath(rib(i), QPen(Qt::black, 2.6, Qt::SolidLine, Qt::FlatCap));
    // Without this the shaft would erase as well. It is drawn after the gaps, because the middle
    // rib runs along x = 50 too and would otherwise cut into it.
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPen shaft(handle, 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPainterPath stick(QPointF(50, rimY - 6));
    stick.lineTo(50, 84);
    // The circle's centre is (43, 84) with radius 7, so the arc starts where the straight part
    // ends, at (50, 84), passes below and ends at (36, 84) as the hook.
    stick.arcTo(QRectF(36, 77, 14, 14), 0, -180);
    painter.strokePath(stick, shaft);
    painter.strokePath(line(50, 10, 50, 4), QPen(handle, 4.5, Qt::SolidLine, Qt::RoundCap));
    painter.restore();
}

// The word mark: geometric capitals drawn as strokes in units of a cap height of 10.

struct Glyph
{
    // The baseline is y = 0 and capitals reach up to y = -10, because y grows downwards.
    QPainterPath path;
    qreal width;
};

// Covers just the letters that the two names need. Anything else, lower case included, becomes a
// blank of width 4, so a new name may need new cases here.
Glyph glyph(QChar letter)
{
    QPainterPath p;
    switch (letter.toLatin1())
    {
    case 'A':
        p = polyline({{0, 0}, {4, -10}, {8, 0}});
        // At height 3.6 the legs stand at x = 1.44 and 6.56, so the bar just meets them.
        p.addPath(line(1.5, -3.6, 6.5, -3.6));
        return {p, 8};
    case 'B':
        p = polyline({{3.4, -5.2}, {0, -5.2}, {0, -10}, {3.4, -10}});
        // Starts at (3.4, -10), where the polyline stopped, and bends right and down to (3.4,
        // -5.2), closing the upper bowl. The other arcs join their lines in the same way, so an
        // arc's rectangle and its neighbouring points have to be changed together.
        p.arcTo(QRectF(0.9, -10, 5, 4.8), 90, -180);
        p.moveTo(0, -5.2);
        p.lineTo(0, 0);
        p.lineTo(3.8, 0);
        p.arcTo(QRectF(1.2, -5.2, 5.2, 5.2), -90, 180);
        p.lineTo(3.4, -5.2);
        return {p, 6.4};
    case 'D':
        p = polyline({{2.2, 0}, {0, 0}, {0, -10}, {2.2, -10}});
        p.arcTo(QRectF(-2.8, -10, 10, 10), 90, -180);
        return {p, 7.2};
    case 'E':
        p = polyline({{5.5, -10}, {0, -10}, {0, 0}, {5.5, 0}});
        p.addPath(line(0, -5, 4.6, -5));
        return {p, 5.5};
    case 'I':
        return {line(0, 0, 0, -10), 0};
    case 'L':
        return {polyline({{0, -10}, {0, 0}, {5.2, 0}}), 5.2};
    case 'M':
        return {polyline({{0, 0}, {0, -10}, {4.6, -2.6}, {9.2, -10}, {9.2, 0}}), 9.2};
    case 'O':
        return {ellipse(5, -5, 5, 5), 10};
    case 'R':
        p = polyline({{0, 0}, {0, -10}, {3.4, -10}});
        p.arcTo(QRectF(0.9, -10, 5, 5.2), 90, -180);
        p.lineTo(0, -4.8);
        p.moveTo(3, -4.8);
        p.lineTo(6.2, 0);
        return {p, 6.2};
    case 'U':
        p = polyline({{0, -10}, {0, -3.6}});
        // Runs from (0, -3.6) through the bottom to (7.2, -3.6), where the right stem takes over.
        p.arcTo(QRectF(0, -7.2, 7.2, 7.2), 180, 180);
        p.lineTo(7.2, -10);
        return {p, 7.2};
    case 'X':
        p = line(0, -10, 7, 0);
        p.addPath(line(7, -10, 0, 0));
        return {p, 7};
    default:
        return {QPainterPath(), 4};    // a blank
    }
}

/// The text as one path starting at the origin on the baseline; `width` receives its advance.
QPainterPath wordmark(QString const& text, qreal& width)
{
    // The space after each letter. The one after the last letter is taken off again below: "LE" is
    // 5.2 + 2.9 + 5.5 = 13.6 wide. The text must not be empty, or the width would come out as
    // -2.9.
    qreal const tracking = 2.9;
    QPainterPath path;
    qreal x = 0;
    for (QChar letter : text)
    {
        Glyph const g = glyph(letter);
        path.addPath(g.path.translated(x, 0));
        x += g.width + tracking;
    }
    width = x - tracking;
    return path;
}

// In the same units as the letters, so it grows with the cap height: 14.7 pixels at a height of
// 84.
qreal const wordStroke = 1.75;

// `baseline` is the left end of the baseline, on the centre line of the first stroke. The
// painter's scale also applies to the pen, so half a stroke sticks out on every side of the
// letters' outline.
void drawWord(QPainter& painter, QString const& text, QPointF baseline, qreal capHeight, QColor colour)
{
    qreal width = 0;
    QPainterPath const path = wordmark(text, width);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(baseline);
    painter.scale(capHeight / 10, capHeight / 10);
    painter.strokePath(path, QPen(colour, wordStroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

// Adds one full stroke width to the advance, half for each end, to give the painted width in
// pixels.
qreal wordWidth(QString const& text, qreal capHeight)
{
    qreal width = 0;
    wordmark(text, width);
    return (width + wordStroke) * capHeight / 10;
}

QImage appLogo()
{
    QImage image = transparentImage(1400, 700);
    QPainter painter(&image);
    drawMark(painter, QRectF(40, 100, 500, 500), std::nullopt);
    qreal const cap = 112;
    drawWord(painter, "OMBRELIX", QPointF(620, 330), cap, Palette::ink);
    drawWord(painter, "DADORU", QPointF(620, 520), cap, Palette::blue);
    return image;
}

QImage logoFullWhite()
{
    qreal const cap = 84;
    qreal const textWidth = wordWidth("OMBRELIX DADORU", cap);
    // From the left: the mark's square of 200, a gap of 50, the text and a margin of 30. Rounding
    // up keeps the last partly covered column. The text and height measured must be the same as
    // those drawn below.
    QImage image = transparentImage(int(std::ceil(200 + 50 + textWidth + 30)), 200);
    QPainter painter(&image);
    drawMark(painter, QRectF(10, 10, 180, 180), Qt::white);
    // Shifted right by half a stroke, 1.75 * 84 / 20 = 7.35 pixels, so the painted edge begins at
    // 250. The baseline at 142 centres capitals of 84 pixels on the middle row, 100.
    drawWord(painter, "OMBRELIX DADORU", QPointF(250 + wordStroke * cap / 20, 100 + cap / 2), cap, Qt::white);
    return image;
}

// Every measure is a fraction of the side length, so the same picture comes out at each icon size;
// at 256 pixels the tile's margin is about 7.7 and the mark is about 184 wide.
QImage logoIcon(int pixels)
{
    QImage image = transparentImage(pixels, pixels);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    qreal const s = pixels;
    QLinearGradient background(0, 0, 0, s);
    background.setColorAt(0, QColor(0x3a, 0x3a, 0x3a));
    background.setColorAt(1, Palette::darkerGrey);
    painter.setBrush(background);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0, 0, s, s).adjusted(s * 0.03, s * 0.03, -s * 0.03, -s * 0.03), s * 0.2, s * 0.2);
    drawMark(painter, QRectF(s * 0.14, s * 0.13, s * 0.72, s * 0.72), std::nullopt);
    return image;
}

// Pictures of the start wizard, project settings and galleries -------------------------------------------------------

/// A dark tile with a grey CT-like cross-section of a torso.
void drawScan(QPainter& painter, QRectF const& box)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1b, 0x1b, 0x1b));
    // Drawn before the painter is moved, while the coordinates are still those of the box.
    painter.drawRoundedRect(box, box.width() * 0.04, box.width() * 0.04);
    painter.translate(box.center());
    // The scale comes from the width alone, so shapes keep their proportions in a tile that is not
    // square. The body reaches 30 units up and down, which needs a height of at least 60 % of the
    // width; a tile of 280 by 180 has 64 %.
    qreal const s = box.width() / 100;
    painter.scale(s, s);
    QRadialGradient body(QPointF(0, -4), 46);
    body.setColorAt(0, QColor(0x74, 0x74, 0x74));
    body.setColorAt(1, QColor(0x4a, 0x4a, 0x4a));
    painter.setBrush(body);
    painter.drawEllipse(QPointF(0, 0), 42, 30);
    painter.setBrush(QColor(0x2c, 0x2c, 0x2c));
    painter.drawPath(blob({{-30, -6}, {-20, -20}, {-6, -14}, {-9, 6}, {-22, 14}}));    // lungs
    painter.drawPath(blob({{30, -6}, {20, -20}, {6, -14}, {9, 6}, {22, 14}}));
    painter.setBrush(QColor(0xa8, 0xa8, 0xa8));
    painter.drawEllipse(QPointF(0, 20), 5, 4.5);    // vertebra
    painter.setBrush(QColor(0x8c, 0x8c, 0x8c));
    painter.drawEllipse(QPointF(2, -4), 7, 6);    // heart
    painter.restore();
}

/// Maps a drawing in the scan's 100-unit frame onto the tile.
void inScan(QPainter& painter, QRectF const& box, std::function<void(QPainter&)> const& draw)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Must stay the same transformation as in drawScan, with the same box, or the overlay slips
    // off the anatomy.
    painter.translate(box.center());
    painter.scale(box.width() / 100, box.width() / 100);
    draw(painter);
    painter.restore();
}

// Leaves 20 pixels free all round in the 560 by 480 pictures.
QRectF const pictureTile(20, 20, 520, 440);

QImage segmentationPicture()
{
    QImage image = transparentImage(560, 480);
    QPainter painter(&image);
    drawScan(painter, pictureTile);
    inScan(painter, pictureTile, [](QPainter& p) {
        struct Region
        {
            QPainterPath path;
            QColor colour;
        };
        // These outlines repeat the lungs, heart and vertebra of drawScan, so a change there has
        // to be made here as well.
        Region const regions[] = {
            {blob({{-30, -6}, {-20, -20}, {-6, -14}, {-9, 6}, {-22, 14}}), Palette::blue},
            {blob({{30, -6}, {20, -20}, {6, -14}, {9, 6}, {22, 14}}), Palette::lightGreen},
            {ellipse(2, -4, 7, 6), Palette::red},
            {ellipse(0, 20, 5, 4.5), Palette::yellow},
        };
        for (Region const& region : regions)
        {
            // The fill goes first, so the outline is painted whole on top of it.
            p.fillPath(region.path, faded(region.colour, 0.45));
            p.strokePath(region.path, QPen(region.colour, 1.2));
        }
    });
    return image;
}

QImage geometricPicture()
{
    QImage image = transparentImage(560, 480);
    QPainter painter(&image);
    drawScan(painter, pictureTile);
    inScan(painter, pictureTile, [](QPainter& p) {
        QPen box(Palette::blue, 1.3);
        // Spans -13 to 13 across and -14 to 8 down, which encloses the heart's ellipse.
        p.strokePath(rect(-13, -14, 26, 22), box);
        QPen ruler(Palette::yellow, 1.1, Qt::SolidLine, Qt::RoundCap);
        p.strokePath(line(-38, 24, -14, 27), ruler);
        // The dots repeat the ruler's two end points and must move with it.
        for (QPointF const& end : {QPointF(-38, 24), QPointF(-14, 27)})
            p.fillPath(circle(end.x(), end.y(), 1.6), Palette::yellow);
        for (QPointF const& point : {QPointF(0, 20), QPointF(-22, -12), QPointF(24, -10)})
        {
            p.fillPath(circle(point.x(), point.y(), 2.4), Palette::lightGreen);
            p.strokePath(circle(point.x(), point.y(), 4.2), QPen(Palette::lightGreen, 0.9));
        }
    });
    return image;
}

QImage boxesPicture()
{
    QImage image = transparentImage(560, 480);
    QPainter painter(&image);
    drawScan(painter, pictureTile);
    inScan(painter, pictureTile, [](QPainter& p) {
        struct Box
        {
            QRectF rect;
            QColor colour;
        };
        // The first two boxes mirror each other about the centre line. The third spans -6 to 10
        // and -11 to 3, one unit more than the heart on each side, and lies on top because it is
        // drawn last.
        Box const boxes[] = {{QRectF(-32, -22, 25, 38), Palette::blue},
                             {QRectF(7, -22, 25, 38), Palette::lightGreen},
                             {QRectF(-6, -11, 16, 14), Palette::red}};
        for (Box const& b : boxes)
        {
            p.fillRect(b.rect, faded(b.colour, 0.15));
            p.strokePath(rect(b.rect.x(), b.rect.y(), b.rect.width(), b.rect.height()), QPen(b.colour, 1.2));
        }
    });
    return image;
}

QImage tagsPicture()
{
    QImage image = transparentImage(560, 480);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor const chips[3][2] = {{Palette::blue, Palette::lightGreen}, {Palette::red, Palette::blue}, {Palette::yellow, Palette::lightGreen}};
    for (int i = 0; i < 3; ++i)
    {
        // Tiles of 156 at steps of 178 start at 24, 202 and 380; the last ends at 536, leaving the
        // same margin of 24 on the right as on the left.
        QRectF const tile(24 + i * 178, 60, 156, 156);
        drawScan(painter, tile);
        for (int k = 0; k < 2; ++k)
        {
            // The first chip is 72 wide and the second 64, starting 80 further right, so the pair
            // ends at 144, inside the tile's 156. Both end at y = 262, exactly where the outer
            // edge of the blue frame below begins.
            QRectF const chip(tile.x() + k * 80, tile.bottom() + 18, 72 - k * 8, 28);
            painter.setPen(Qt::NoPen);
            painter.setBrush(faded(chips[i][k], 0.9));
            painter.drawRoundedRect(chip, 14, 14);
            painter.setBrush(faded(Qt::white, 0.85));
            // A bar in place of lettering, 14 pixels in from both ends of the chip and centred on
            // its height.
            painter.drawRoundedRect(QRectF(chip.x() + 14, chip.center().y() - 3, chip.width() - 28, 6), 3, 3);
        }
    }
    // The image under review, larger, with its tags.
    QRectF const main(140, 270, 280, 180);
    painter.setPen(QPen(Palette::blue, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(main.adjusted(-6, -6, 6, 6), 14, 14);
    drawScan(painter, main);
    return image;
}

// A framed landscape on the 24-unit grid, stretched to the box; the pen's width scales with it.
void drawPicture(QPainter& painter, QRectF const& box, QColor colour)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(box.topLeft());
    painter.scale(box.width() / 24, box.height() / 24);
    QPen pen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.strokePath(rect(3, 5, 18, 14, 2), pen);
    painter.fillPath(mountains(5.5, 10, 13, 7), colour);
    painter.fillPath(circle(16, 9.5, 1.8), colour);
    painter.restore();
}

// The crossing line and the badge are independent of each other; with neither, this is the plain
// thumbnail.
QImage placeholder(std::optional<Badge> badge, bool crossedOut)
{
    QImage image = transparentImage(256, 256);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Palette::darkGrey);
    painter.drawRoundedRect(QRectF(4, 4, 248, 248), 16, 16);
    drawPicture(painter, QRectF(64, 64, 128, 128), QColor(0x59, 0x59, 0x59));
    if (crossedOut)
        painter.strokePath(line(78, 178, 178, 78), QPen(QColor(0x80, 0x80, 0x80), 9, Qt::SolidLine, Qt::RoundCap));
    if (badge)
    {
        // The 24-unit grid becomes a square of 56 pixels from 160 to 216, which puts the badge's
        // centre at 188. The painter is not restored, as nothing is drawn afterwards.
        painter.translate(160, 160);
        painter.scale(56.0 / 24, 56.0 / 24);
        Canvas canvas(painter, 24);
        drawBadge(canvas, 12, 12, 10, Palette::red, *badge);
    }
    return image;
}

// Twelve dots on a circle, with one frame for each position of the leading dot. A GIF has no
// partial transparency, so soft edges and fading are blended against a fixed background through
// the palette.
QByteArray loadingAnimation()
{
    int const size = 64;
    int const dots = 12;
    QColor const background = Palette::darkGrey;
    QColor const colour = Palette::blue;
    // Palette entry i blends the background with the dot colour by i / 255.
    std::vector<QRgb> palette;
    for (int i = 0; i < 256; ++i)
    {
        qreal const t = i / 255.0;
        // Entry 0 is the pure background and entry 255 the pure dot colour, which lets a pixel's
        // alpha serve directly as its palette index.
        palette.push_back(qRgb(qRound(background.red() * (1 - t) + colour.red() * t), qRound(background.green() * (1 - t) + colour.green() * t),
                               qRound(background.blue() * (1 - t) + colour.blue() * t)));
    }
    std::vector<std::vector<std::uint8_t>> frames;
    for (int frame = 0; frame < dots; ++frame)
    {
        // Coverage of the dots, each fading behind the leading one.
        QImage coverage(size, size, QImage::Format_ARGB32_Premultiplied);
        coverage.fill(Qt::transparent);
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < dots; ++i)
        {
            // Adding `dots` keeps the remainder from going negative: in frame 2, dot 11 has age (2
            // - 11 + 12) % 12 = 3.
            int const age = (frame - i + dots) % dots;
            // The quarter turn back puts dot 0 at the top; since y grows downwards, higher numbers
            // follow clockwise.
            qreal const angle = 2 * M_PI * i / dots - M_PI / 2;
            // Age 0 is fully opaque and age 4 gives 0.575. At age 8 the slope would reach 0.15,
            // the value older dots keep, so there is no jump.
            qreal const alpha = age < 8 ? 1.0 - age / 8.0 * 0.85 : 0.15;
            // Black will do, as only alpha is read later. Neighbouring centres are about 11.4
            // pixels apart and the dots 8.4 wide, so they do not overlap and their alpha values do
            // not add up.
            painter.fillPath(circle(32 + 22 * qCos(angle), 32 + 22 * qSin(angle), 4.2), QColor(0, 0, 0, qRound(255 * alpha)));
        }
        // Drawing has to be finished before the pixels are read.
        painter.end();
        std::vector<std::uint8_t> indices;
        // Row by row from the top left, one index per pixel.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                indices.push_back(std::uint8_t(qAlpha(coverage.pixel(x, y))));
        frames.push_back(std::move(indices));
    }
    return ImageFiles::gif(size, size, palette, frames, 8);
}

QImage penCursor()
{
    QImage image = transparentImage(32, 32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tip sits at the hot spot, 20 % into the picture; the pencil runs down to the right.
    painter.translate(6.4, 6.4);
    // Turns the x axis to point down and to the right, so the pencil can be drawn lying flat with
    // its tip at the origin. Its far corners land near 30.9, and with half the outline they still
    // fit into 32 pixels.
    painter.rotate(45);
    QPen outline(Qt::black, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    QPainterPath const body = polyline({{6, -3.6}, {31, -3.6}, {31, 3.6}, {6, 3.6}}, true);
    QPainterPath const cone = polyline({{0, 0}, {6, -3.6}, {6, 3.6}}, true);
    painter.fillPath(body, Qt::white);
    painter.fillPath(cone, QColor(0xf2, 0xd3, 0xa0));
    // The lead follows the cone's slope of 3.6 to 6: at 2.2 from the tip the half width is about
    // 1.3.
    painter.fillPath(polyline({{0, 0}, {2.2, -1.3}, {2.2, 1.3}}, true), Qt::black);
    // Outlines come after all fills, which would otherwise cover their inner halves.
    painter.strokePath(body, outline);
    painter.strokePath(cone, outline);
    painter.strokePath(line(26, -3.6, 26, 3.6), outline);
    return image;
}

// Images of the style sheets -----------------------------------------------------------------------------------------

void styleArrow(Canvas& c, qreal degrees, QColor colour)
{
    qreal const a = qDegreesToRadians(degrees);
    // Degrees run counter-clockwise from the right, so the sine is subtracted because y grows
    // downwards: 90 puts the tip at (12, 7.5), above the centre, and 0 puts it at (16.5, 12).
    QPointF const tip(12 + 4.5 * qCos(a), 12 - 4.5 * qSin(a));
    c.stroke(arrowHead(tip.x(), tip.y(), degrees, 9), colour, 3.2);
}

/// The check-box indicator; a disabled one keeps its state in grey: a ticked box shows its tick, dimmed.
void checkBox(Canvas& c, bool checked, bool filled, bool enabled = true)
{
    QColor const accent = enabled ? Palette::blue : Palette::disabled;
    // The filled box has no outline and spans 20 units. The outlined one is 18.5 wide plus half of
    // a 1.5 stroke on each side, which is 20 again, so the indicator does not change size with its
    // state. `filled` matters only for a ticked box.
    if (checked && filled)
        c.fill(rect(2, 2, 20, 20, 3.5), accent);
    else
    {
        c.fill(rect(2.75, 2.75, 18.5, 18.5, 3), Palette::darkerGrey);
        c.stroke(rect(2.75, 2.75, 18.5, 18.5, 3), checked ? accent : enabled ? Palette::grey : Palette::darkGrey, 1.5);
    }
    // On a filled box the tick needs a colour that stands out from the accent; on an outlined box
    // it takes the accent itself.
    if (checked)
        c.stroke(polyline({{6.5, 12.5}, {10.3, 16.2}, {17.5, 8}}), filled ? (enabled ? QColor(Qt::white) : Palette::darkerGrey) : accent, 2.6);
}

void radio(Canvas& c, bool checked, bool enabled = true)
{
    QColor const accent = enabled ? Palette::blue : Palette::disabled;
    c.fill(circle(12, 12, 9.25), Palette::darkerGrey);
    // Radius 9.25 plus half the stroke gives 10, the same outer size as the check box.
    c.stroke(circle(12, 12, 9.25), checked ? accent : enabled ? Palette::grey : Palette::darkGrey, 1.5);
    if (checked)
        c.fill(circle(12, 12, 4.8), accent);
}

void gripDots(Canvas& c, bool vertical)
{
    // Dots at 6, 12 and 18, in a column when `vertical` is set and in a row otherwise.
    for (int i = -1; i <= 1; ++i)
        c.fill(circle(vertical ? 12 : 12 + i * 6, vertical ? 12 + i * 6 : 12, 1.7), Palette::grey);
}

}    // namespace

// Returns one entry per file. A new picture is added to the list below, or with addPair when it
// also needs a double-resolution twin.
std::vector<Artwork> artworks()
{
    Bundle const app = Bundle::DadoruResources;
    Bundle const design = Bundle::Design;
    // Wraps a painting function without parameters into one that encodes its image when called.
    // Pictures that take arguments need a lambda of their own, as the icons and placeholders do.
    auto png = [](QImage (*make)()) { return [make] { return ImageFiles::png(make()); }; };

    std::vector<Artwork> list = {
        {"AppLogo.png", app, png(appLogo)},
        {"LogoIcon2.png", app, [] { return ImageFiles::png(logoIcon(256)); }},
        {"LogoIcon2.ico", app, [] { return ImageFiles::ico({logoIcon(16), logoIcon(24), logoIcon(32), logoIcon(48), logoIcon(64), logoIcon(128), logoIcon(256)}); }},
        {"LogoIcon.icns", app, [] { return ImageFiles::icns({logoIcon(16), logoIcon(32), logoIcon(64), logoIcon(128), logoIcon(256), logoIcon(512)}); }},
        {"ThumbnailPlaceholder.png", app, [] { return ImageFiles::png(placeholder(std::nullopt, false)); }},
        {"as/seg.png", app, png(segmentationPicture)},
        {"as/landmarks.png", app, png(geometricPicture)},
        {"as/boxes.png", app, png(boxesPicture)},
        {"as/tags.png", app, png(tagsPicture)},

        {"LogoFullWhite.png", design, png(logoFullWhite)},
        {"NoPreview.png", design, [] { return ImageFiles::png(placeholder(std::nullopt, true)); }},
        {"PreviewFailed.png", design, [] { return ImageFiles::png(placeholder(Badge::Cross, false)); }},
        {"PreviewLoading.gif", design, loadingAnimation},

        {"PenCursor.png", Bundle::Resources, png(penCursor)},
    };

    // The flags are checked, filled and enabled; the last is true unless given.
    addPair(list, "as/checked.png", app, 16, [](Canvas& c) { checkBox(c, true, true); });
    addPair(list, "as/unchecked.png", app, 16, [](Canvas& c) { checkBox(c, false, false); });
    addPair(list, "as/checked-border.png", app, 16, [](Canvas& c) { checkBox(c, true, false); });
    addPair(list, "as/radio.png", app, 16, [](Canvas& c) { radio(c, true); });
    addPair(list, "as/radiounchecked.png", app, 16, [](Canvas& c) { radio(c, false); });
    addPair(list, "as/checked-disabled.png", app, 16, [](Canvas& c) { checkBox(c, true, true, false); });
    addPair(list, "as/unchecked-disabled.png", app, 16, [](Canvas& c) { checkBox(c, false, false, false); });
    addPair(list, "as/checked-border-disabled.png", app, 16, [](Canvas& c) { checkBox(c, true, false, false); });
    addPair(list, "as/radio-disabled.png", app, 16, [](Canvas& c) { radio(c, true, false); });
    addPair(list, "as/radiounchecked-disabled.png", app, 16, [](Canvas& c) { radio(c, false, false); });

    addPair(list, "Delete.png", design, 16, [](Canvas& c) {
        c.stroke(line(6, 6, 18, 18), Palette::red, 3);
        c.stroke(line(18, 6, 6, 18), Palette::red, 3);
    });
    addPair(list, "PlusIcon.png", design, 16, [](Canvas& c) {
        c.stroke(line(12, 5, 12, 19), Palette::lightGreen, 3);
        c.stroke(line(5, 12, 19, 12), Palette::lightGreen, 3);
    });
    addPair(list, "splitter-handle.png", design, 12, [](Canvas& c) { gripDots(c, true); });
    // The flag describes how the dots are lined up and not the file's name, so this one passes
    // false and gets a row.
    addPair(list, "style/splitter-handle-vertical.png", design, 12, [](Canvas& c) { gripDots(c, false); });
    struct Direction
    {
        char const* name;
        qreal degrees;
    };
    for (Direction const& d : {Direction{"up", 90}, Direction{"down", -90}, Direction{"left", 180}, Direction{"right", 0}})
    {
        // Copied into a local so the drawing functions can hold it by value; the loop's list is
        // gone by the time they run.
        qreal const degrees = d.degrees;
        addPair(list, QString("style/arrow-%1.png").arg(d.name), design, 10, [degrees](Canvas& c) { styleArrow(c, degrees, Palette::ink); });
        addPair(list, QString("style/arrow-%1-disabled.png").arg(d.name), design, 10,
                [degrees](Canvas& c) { styleArrow(c, degrees, Palette::disabled); });
    }
    return list;
}

}    // namespace Ombrelix::ResourcePainter
