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
    // Empty, it is as tall as with a line of text (QLabel measures a label never given a text by the font's line
    // spacing, a pixel off at some fonts): a label that gets and loses its text moves nothing around it.
    setText(QStringLiteral(" "));
    setText(QString());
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

void ElidedLabel::setLegibleCharacters(int characters)
{
    m_legibleCharacters = std::max(characters, 0);
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    QString const full = text();
    if (m_legibleCharacters == 0 || full.isEmpty())
        return QSize(1, sizeHint().height());
    QFontMetrics const metrics = fontMetrics();
    int const legible = full.size() <= m_legibleCharacters
                            ? metrics.horizontalAdvance(full)
                            : std::min(metrics.horizontalAdvance(full), metrics.horizontalAdvance(full.left(m_legibleCharacters) + QChar(0x2026)));
    // One pixel more than the text: the elision of a text that just fits keeps it whole.
    return QSize(legible + 1 + width() - contentsRect().width(), sizeHint().height());
}

QStringList ElidedLabel::shownLines(int width) const
{
    QFontMetrics const metrics = fontMetrics();
    QString const full = text();
    if (m_maximumLines == 1 || metrics.horizontalAdvance(full) <= width)
        return {metrics.elidedText(full, Qt::ElideRight, width, Qt::TextSingleLine)};
    // Lines break between words only: a file name broken inside a word reads as two names.
    QTextLayout layout(full, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine())
    {
        line.setLineWidth(width);
        // The last line takes the rest of the text, and a word wider than its line ends the text there: either gives
        // way at its end.
        bool const last = lines.size() + 1 == m_maximumLines || line.naturalTextWidth() > width;
        QString const part = last ? full.mid(line.textStart()) : full.mid(line.textStart(), line.textLength());
        lines << metrics.elidedText(part.trimmed(), Qt::ElideRight, width, Qt::TextSingleLine);
        if (last)
            break;
    }
    layout.endLayout();
    return lines;
}

QString ElidedLabel::elidedText() const
{
    return shownLines(contentsRect().width()).join('\n');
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
