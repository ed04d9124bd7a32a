/*
 * Measures a text once when it is set and paints it, with an optional colour swatch and frame, in
 * whatever room the widget gets. `setColorAndText` stores the measured size, which both `sizeHint`
 * and `paintEvent` read, so the text must change through it. Each setter asks for a new layout as
 * well as a repaint, because text, swatch and frame all change the size hint.
 */
#include "widgets/FramedIconAndText.h"

#include <QFontMetrics>
#include <QPainter>

namespace Ombrelix {

namespace {

constexpr int frameWidth = 2;
constexpr int margin = 6;
constexpr int swatchSpacing = 5;

}    // namespace

FramedIconAndText::FramedIconAndText(QWidget* parent) : QWidget(parent)
{
    m_font.setPointSize(11);
    m_font.setWeight(63);
}

void FramedIconAndText::setColorAndText(QString const& text, std::optional<QColor> color)
{
    m_text = text;
    m_color = std::move(color);
    m_textSize = m_text.isEmpty() ? QSize(0, 0) : QFontMetrics(m_font).boundingRect(QRect(), Qt::AlignCenter, m_text).size();
    updateGeometry();
    update();
}

void FramedIconAndText::setDrawFrame(bool drawFrame)
{
    m_drawFrame = drawFrame;
    updateGeometry();
    update();
}

QSize FramedIconAndText::sizeHint() const
{
    // Framed, both sides together take 2 * 2 + 2 * 6 = 16 pixels; without the frame, 12.
    int const around = m_drawFrame ? 2 * frameWidth + 2 * margin : 2 * margin;
    int width = m_textSize.width() + around;
    if (m_color)
        width += swatchSpacing + m_textSize.height();
    return QSize(width, m_textSize.height() + around);
}

void FramedIconAndText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect area = rect();
    if (m_drawFrame)
    {
        painter.fillRect(area, QColor(180, 180, 180));
        area.adjust(frameWidth, frameWidth, -frameWidth, -frameWidth);
        painter.fillRect(area, QColor(40, 40, 40));
        // The frame width is already taken off, so 4 more pixels put the content 6 from the outer
        // edge.
        int const inset = margin - frameWidth;
        area.adjust(inset, inset, -inset, -inset);
    }
    int const textHeight = m_textSize.height();
    if (m_color)
    {
        painter.fillRect(QRect(area.left(), area.top() + (area.height() - textHeight) / 2, textHeight, textHeight), *m_color);
        area.setLeft(area.left() + textHeight + swatchSpacing);
    }
    if (m_text.isEmpty())
        return;

    QFontMetrics const metrics(m_font);
    QStringList lines = m_text.split('\n');
    // Elided line by line, since the elision treats its input as a single line; one long line then
    // leaves the others whole.
    for (QString& line : lines)
        line = metrics.elidedText(line, Qt::ElideRight, area.width());
    painter.setFont(m_font);
    painter.setPen(palette().color(foregroundRole()));
    Qt::Alignment const alignment = m_drawFrame ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter);
    painter.drawText(area, int(alignment), lines.join('\n'));
}

}    // namespace Ombrelix
