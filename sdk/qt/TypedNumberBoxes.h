#pragma once

#include <QDoubleSpinBox>
#include <QSpinBox>

namespace Ombrelix {

/// Spin boxes that take a typed number as a whole. The value changes when editing finishes (Enter, focus out, the
/// arrows or the wheel), never per keystroke, so a handler that writes the value back cannot disturb the typing; a
/// number outside the range may be typed in full and is clamped to the range once, when editing finishes.
class TypedDoubleSpinBox : public QDoubleSpinBox
{
public:
    explicit TypedDoubleSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& text, int& position) const override;
    void fixup(QString& text) const override;
};

class TypedSpinBox : public QSpinBox
{
public:
    explicit TypedSpinBox(QWidget* parent = nullptr);

    QValidator::State validate(QString& text, int& position) const override;
    void fixup(QString& text) const override;
};

}    // namespace Ombrelix
