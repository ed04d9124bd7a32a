#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QScrollBar>

#include <functional>
#include <utility>

namespace Ombrelix {

/// A scroll bar that marks values with coloured notches along its track (the frames of a dataset, for instance).
class NotchedScrollBar : public QScrollBar
{
public:
    explicit NotchedScrollBar(QWidget* parent = nullptr) : QScrollBar(parent) {}

    /// For a value: whether it has a notch, and the notch's colour. Owners assign it and repaint the bar.
    std::function<std::pair<bool, QColor>(int)> notchColor;

    /// The part of the widget along which the values are spread.
    QRect track() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

/// A label that shows an image scaled to its size, keeping the proportions.
class AutoStretchImage : public QLabel
{
public:
    explicit AutoStretchImage(QWidget* parent = nullptr);

    /// Shows the image; a null image is ignored and the previous one stays.
    void setImage(QImage const& image);
    void clearImage();
    QImage const& image() const { return m_image; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showScaled();

    QImage m_image;
};

/// A logo in a bar: the whole picture while everything else in the bar has the room it asks for, else only its mark,
/// the picture's first square (where the program's logo draws its umbrella), so that on a short screen the room goes
/// to what the bar says before a name is cut.
class BarLogo : public QLabel
{
public:
    /// `logo` is wider than high, its mark in its first square; `bar` holds the label in its layout. The label's
    /// margin stays around either picture.
    BarLogo(QPixmap const& logo, int margin, QWidget* bar);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    /// Whether it shows the whole logo (else the mark).
    bool showsWholeLogo() const { return m_wholeShown; }

private:
    QSize withMargins(QPixmap const& pixmap) const;
    /// Shows the whole logo when the bar is as wide as its layout asks with it, else the mark.
    void fitToBar();

    QPixmap m_logo;
    QPixmap m_mark;
    bool m_wholeShown = true;
};

/// A label floating over the centre of its parent, placed again whenever the parent is resized. It shows only while
/// it has a text, and the mouse goes through it to what lies under it.
class LabelOverlay : public QLabel
{
public:
    LabelOverlay(QString const& text, QWidget* parent);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void setText(QString const& text);
    void adjustSize();
};

}    // namespace Ombrelix
