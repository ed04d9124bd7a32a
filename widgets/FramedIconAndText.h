#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <optional>

namespace Ombrelix {

/// A small label: a text of one or more lines, with a colour swatch in front of it when a colour is set, drawn in a
/// grey frame unless the frame is switched off. Lines wider than the room end in an ellipsis. The annotation tools
/// show one next to the cursor, the gallery one over a hovered tile, the tag selector one per tag.
class FramedIconAndText : public QWidget
{
    Q_OBJECT

public:
    explicit FramedIconAndText(QWidget* parent = nullptr);

    /// Shows `text` with the swatch of `color` (none without one) and asks for a new layout and a repaint.
    void setColorAndText(QString const& text, std::optional<QColor> color);
    QString const& text() const { return m_text; }
    std::optional<QColor> const& color() const { return m_color; }

    void setDrawFrame(bool drawFrame);
    bool drawFrame() const { return m_drawFrame; }

    /// The text's size plus the frame's margins, plus the swatch (as wide as the text is high) when there is a colour.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont m_font;
    QString m_text;
    std::optional<QColor> m_color;
    QSize m_textSize{-1, -1};
    bool m_drawFrame = true;
};

}    // namespace Ombrelix
