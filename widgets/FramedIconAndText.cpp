#include "widgets/FramedIconAndText.h"

#include <QFontMetrics>
#include <QPainter>

namespace Ombrelix {

namespace {

constexpr int margin = 6;
constexpr int swatchSize = 12;
constexpr int swatchSpacing = 6;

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
    m_textSize = QFontMetrics(m_font).size(0, m_text);
    updateGeometry();
    update();
}

QSize FramedIconAndText::sizeHint() const
{
    QSize size = m_textSize + QSize(2 * margin, 2 * margin);
    if (m_color)
        size.rwidth() += swatchSize + swatchSpacing;
    return size;
}

void FramedIconAndText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF const frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(palette().color(QPalette::ToolTipBase));
    painter.drawRoundedRect(frame, 3, 3);

    QRect textRect = rect().adjusted(margin, margin, -margin, -margin);
    if (m_color)
    {
        QRect const swatch(textRect.left(), textRect.top() + (QFontMetrics(m_font).height() - swatchSize) / 2, swatchSize, swatchSize);
        painter.setPen(Qt::NoPen);
        painter.setBrush(*m_color);
        painter.drawRect(swatch);
        textRect.setLeft(swatch.right() + 1 + swatchSpacing);
    }
    painter.setFont(m_font);
    painter.setPen(palette().color(QPalette::ToolTipText));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignTop, m_text);
}

}    // namespace Ombrelix
