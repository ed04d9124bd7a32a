/*
 * Provides small display widgets that fit what they show to the space they get: notches along a
 * scroll bar, a logo that gives way to its square mark, an image rescaled with its label and a
 * text floating over its parent. The logo and the overlay watch their parent through an event
 * filter, as its size decides and not their own, while the image label relies on its own resize
 * event.
 */
#include "widgets/SmallDisplayWidgets.h"

#include <QEvent>
#include <QLayout>
#include <QPainter>

#include <algorithm>
#include <optional>

namespace Ombrelix {

// Leaves 28 pixels free at both ends and 4 along both sides: contents of 200 by 20 at the origin
// give a horizontal track of 144 by 12 at (28, 4).
QRect NotchedScrollBar::track() const
{
    QRect const contents = contentsRect();
    if (orientation() == Qt::Horizontal)
        return QRect(contents.x() + 28, contents.y() + 4, contents.width() - 56, contents.height() - 8);
    return QRect(contents.x() + 4, contents.y() + 28, contents.width() - 8, contents.height() - 56);
}

void NotchedScrollBar::paintEvent(QPaintEvent* event)
{
    QScrollBar::paintEvent(event);
    if (!notchColor)
        return;
    QRect const area = track();
    bool const horizontal = orientation() == Qt::Horizontal;
    double const length = horizontal ? area.width() : area.height();
    double const thickness = horizontal ? area.height() : area.width();
    // Counts both end values, so a range of one value does not divide by zero: 0 to 9 on 144
    // pixels gives 14.4 each. Converting to double first keeps a wide range from overflowing an
    // int.
    double const step = length / (double(maximum()) - minimum() + 1);

    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    auto const fill = [&](int from, int to, QColor const& colour) {
        double const start = step * (from - minimum());
        // At least one pixel, or a single notch among thousands of values would vanish.
        double const extent = std::max(step * (to - from), 1.0);
        QRectF const notch = horizontal ? QRectF(area.x() + start, area.y(), extent, thickness) : QRectF(area.x(), area.y() + start, thickness, extent);
        painter.fillRect(notch, colour);
    };
    // Neighbouring values of one colour make one notch.
    std::optional<std::pair<int, QColor>> run;
    for (int value = minimum(); value <= maximum(); ++value)
    {
        auto const [marked, colour] = notchColor(value);
        // The old run closes before a new one may open at the same value. `value` is the exclusive
        // end: marks at 3, 4 and 5 are filled from 3 to 6.
        if (run && (!marked || colour != run->second))
        {
            fill(run->first, value, run->second);
            run.reset();
        }
        if (marked && !run)
            run = std::make_pair(value, colour);
    }
    // A run that reaches the maximum has no later value to close it.
    if (run)
        fill(run->first, maximum() + 1, run->second);
}

BarLogo::BarLogo(QPixmap const& logo, int margin, QWidget* bar) : QLabel(bar), m_logo(logo)
{
    setMargin(margin);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    int const side = std::min(logo.width(), logo.height());
    m_mark = logo.copy(0, 0, side, side);
    m_mark.setDevicePixelRatio(logo.devicePixelRatio());
    setPixmap(m_logo);
    // The bar's width and what the others in it ask for decide.
    bar->installEventFilter(this);
}

QSize BarLogo::withMargins(QPixmap const& pixmap) const
{
    // Pixmap sizes count device pixels: 600 by 200 at a ratio of 2 takes 300 by 100 in the layout.
    QSize const shown = pixmap.isNull() ? QSize() : (QSizeF(pixmap.size()) / pixmap.devicePixelRatio()).toSize();
    int const frame = 2 * (margin() + frameWidth());
    return shown + QSize(frame, frame);
}

QSize BarLogo::sizeHint() const
{
    return withMargins(m_wholeShown ? m_logo : m_mark);
}

QSize BarLogo::minimumSizeHint() const
{
    return withMargins(m_mark);
}

bool BarLogo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fitToBar();
    return QLabel::eventFilter(watched, event);
}

// Swaps the shown picture's width for the whole logo's, so the needed width does not depend on the
// current state and the choice cannot flip back and forth: a hint of 500 with a mark of 110
// showing and a logo of 310 gives 700, as does a hint of 700 with the logo showing.
void BarLogo::fitToBar()
{
    QLayout* const layout = parentWidget()->layout();
    if (!layout)
        return;
    // Squeezed, a layout takes the same from each of its items: the whole logo would be cut with the names.
    int const neededWhole = layout->sizeHint().width() - sizeHint().width() + withMargins(m_logo).width();
    bool const whole = parentWidget()->width() >= neededWhole;
    if (whole == m_wholeShown)
        return;
    m_wholeShown = whole;
    setPixmap(whole ? m_logo : m_mark);
    // Makes the layout ask for the size hint again. If the resulting layout request leads back
    // here, the comparison above ends it.
    updateGeometry();
}

AutoStretchImage::AutoStretchImage(QWidget* parent) : QLabel(parent)
{
    setAlignment(Qt::AlignCenter);
    // Otherwise the label's size hint would follow its scaled pixmap and hold the layout to that
    // size.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setScaledContents(false);
}

void AutoStretchImage::setImage(QImage const& image)
{
    if (image.isNull())
        return;
    // The unscaled image is kept, so each resize starts from it and no detail is lost step by
    // step.
    m_image = image;
    showScaled();
    update();
}

void AutoStretchImage::clearImage()
{
    m_image = QImage();
    setPixmap(QPixmap());
}

void AutoStretchImage::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    if (!m_image.isNull())
        showScaled();
}

void AutoStretchImage::showScaled()
{
    setPixmap(QPixmap::fromImage(m_image.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

LabelOverlay::LabelOverlay(QString const& text, QWidget* parent) : QLabel(text, parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (parent)
        parent->installEventFilter(this);
    setText(text);
}

bool LabelOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        adjustSize();
    return false;
}

// Hides QLabel's function, which is not virtual: a call through a QLabel pointer would update
// neither the visibility nor the place.
void LabelOverlay::setText(QString const& text)
{
    QLabel::setText(text);
    setVisible(!text.isEmpty());
    adjustSize();
}

void LabelOverlay::adjustSize()
{
    QWidget const* parent = parentWidget();
    if (!parent)
        return;
    QSize const hint = sizeHint();
    int const w = hint.width();
    int const h = hint.height();
    int centreX = parent->width() / 2;
    int centreY = parent->height() / 2;
    // A centred text sits in the middle of the wider label, which is then centred over the parent as well.
    if (alignment() == Qt::AlignCenter)
    {
        centreX -= w / 4;
        centreY -= h / 4;
    }
    // With a hint of 80 by 20 over a parent of 400 by 200 the label becomes 120 by 30. It starts
    // at x 160 when not centred, which puts a left-aligned text in the middle across, and at (140,
    // 85) when centred.
    setGeometry(QRect(QPoint(centreX - w / 2, centreY - h / 2), QPoint(centreX + w - 1, centreY + h - 1)));
}

}    // namespace Ombrelix
