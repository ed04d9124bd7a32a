#pragma once

#include <QWidget>

class QSlider;
class QSpinBox;

namespace Ombrelix {

/// An integer chosen with a slider or typed into a spin box beside it; both always show the same value.
class IntAdjusterWidget : public QWidget
{
    Q_OBJECT

public:
    explicit IntAdjusterWidget(QWidget* parent = nullptr);

    int value() const;
    int minimum() const;
    int maximum() const;
    /// A value outside the range is clamped to it.
    void setRange(int minimum, int maximum);
    void setSingleStep(int step);

    QSlider* slider() const { return m_slider; }
    QSpinBox* spinBox() const { return m_spinBox; }

public slots:
    void setValue(int value);

signals:
    /// Once per change, whichever control made it.
    void valueChanged(int value);

private:
    QSlider* m_slider;
    QSpinBox* m_spinBox;
    /// The value last signalled: the controls have already changed when their signals arrive.
    int m_value;
};

}    // namespace Ombrelix
