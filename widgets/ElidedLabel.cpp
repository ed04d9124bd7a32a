#include "widgets/ElidedLabel.h"

#include <QEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>
#include <QToolTip>

#include <algorithm>

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void ElidedLabel::setMaximumLines(int lines)
{
    m_maximumLines = std::max(lines, 1);
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const
{
    QSize const oneLine = QLabel::sizeHint();
    return QSize(oneLine.width(), oneLine.height() + (m_maximumLines - 1) * fontMetrics().lineSpacing());
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(1, sizeHint().height());
}

QStringList ElidedLabel::shownLines() const
{
    int const width = contentsRect().width();
    QFontMetrics const metrics = fontMetrics();
    QString const full = text();
    if (m_maximumLines == 1 || metrics.horizontalAdvance(full) <= width)
        return {metrics.elidedText(full, Qt::ElideRight, width, Qt::TextSingleLine)};
    QTextLayout layout(full, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
    {
        line.setLineWidth(width);
        if (lines.size() + 1 == m_maximumLines)
        {
            // The last line takes the rest of the text and gives way at its end.
            lines << metrics.elidedText(full.mid(line.textStart()).trimmed(), Qt::ElideRight, width, Qt::TextSingleLine);
            break;
        }
        lines << full.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

QString ElidedLabel::elidedText() const
{
    return shownLines().join('\n');
}

bool ElidedLabel::event(QEvent* event)
{
    // A cut text is read whole in the tooltip; a label with a tooltip of its own keeps it.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty())
    {
        QChar const ellipsis(0x2026);
        if (elidedText().endsWith(ellipsis) && !text().endsWith(ellipsis))
            QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    drawFrame(&painter);
    int const flags = QStyle::visualAlignment(layoutDirection(), alignment()) | (m_maximumLines == 1 ? Qt::TextSingleLine : 0);
    style()->drawItemText(&painter, contentsRect(), flags, palette(), isEnabled(), elidedText(), foregroundRole());
}
