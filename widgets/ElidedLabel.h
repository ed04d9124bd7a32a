#pragma once

#include <QLabel>
#include <QStringList>

/// A label that shows its text on one line (or up to `setMaximumLines` lines, broken between words, never inside one),
/// the last line cut at the right with an ellipsis when the text needs more room. `text()` keeps the full text, which a
/// cut label shows as its tooltip; layouts may shrink the label to any width (or to the legible characters).
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    void setMaximumLines(int lines);
    /// The label gets no narrower than its text's first `characters` characters with the ellipsis (its whole text
    /// when that is shorter), so that what it names stays legible; 0, the default: any width.
    void setLegibleCharacters(int characters);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    /// The text as painted at the current width, its lines joined by line breaks.
    QString elidedText() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    /// The lines painted in `width` pixels of text.
    QStringList shownLines(int width) const;

    int m_maximumLines = 1;
    int m_legibleCharacters = 0;
};
