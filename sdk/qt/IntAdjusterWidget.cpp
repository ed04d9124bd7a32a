/*
 * Ties a slider and a spin box to one integer. Both controls report to `setValue`, which writes
 * both with their signals blocked, so that neither write calls back, and then emits only if the
 * result differs from `m_value`.
 */
#include "sdk/qt/IntAdjusterWidget.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

namespace Ombrelix {

IntAdjusterWidget::IntAdjusterWidget(QWidget* parent)
    : QWidget(parent), m_slider(new QSlider(Qt::Horizontal, this)), m_spinBox(new QSpinBox(this)), m_value(m_spinBox->value())
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_spinBox);
    connect(m_slider, &QSlider::valueChanged, this, &IntAdjusterWidget::setValue);
    connect(m_spinBox, qOverload<int>(&QSpinBox::valueChanged), this, &IntAdjusterWidget::setValue);
}

int IntAdjusterWidget::value() const
{
    return m_spinBox->value();
}

int IntAdjusterWidget::minimum() const
{
    return m_spinBox->minimum();
}

int IntAdjusterWidget::maximum() const
{
    return m_spinBox->maximum();
}

void IntAdjusterWidget::setRange(int minimum, int maximum)
{
    {
        QSignalBlocker const sliderQuiet(m_slider), spinQuiet(m_spinBox);
        m_slider->setRange(minimum, maximum);
        m_spinBox->setRange(minimum, maximum);
    }
    // The new range may have clamped the value while signals were blocked. Narrowing 0..99 to
    // 0..10 at 50 leaves 10 in the spin box; this call aligns the slider and emits 10.
    setValue(m_spinBox->value());
}

void IntAdjusterWidget::setSingleStep(int step)
{
    m_slider->setSingleStep(step);
    m_spinBox->setSingleStep(step);
}

void IntAdjusterWidget::setValue(int value)
{
    {
        QSignalBlocker const sliderQuiet(m_slider), spinQuiet(m_spinBox);
        m_spinBox->setValue(value);
        // The slider copies the value the spin box accepted: 150 in a range of 0..99 sets both to
        // 99.
        m_slider->setValue(m_spinBox->value());
    }
    if (m_spinBox->value() == m_value)
        return;
    m_value = m_spinBox->value();
    emit valueChanged(m_value);
}

}    // namespace Ombrelix
