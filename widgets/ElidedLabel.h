#pragma once

#include <QLabel>

/// A label that shows its text on one line, cut at the right with an ellipsis when it is wider than the label.
/// `text()` keeps the full text; layouts may shrink the label to any width.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;

    /// The text as painted at the current width.
    QString elidedText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};
