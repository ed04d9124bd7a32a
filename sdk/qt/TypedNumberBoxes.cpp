#include "sdk/qt/TypedNumberBoxes.h"

#include <QLocale>

#include <algorithm>
#include <optional>

namespace Ombrelix {

namespace {

/// The typed number without prefix, suffix and group separators, or nothing when the text is no number.
std::optional<double> typedNumber(QAbstractSpinBox const& box, QString text, QString const& prefix, QString const& suffix)
{
    if (!prefix.isEmpty() && text.startsWith(prefix))
        text.remove(0, prefix.size());
    if (!suffix.isEmpty() && text.endsWith(suffix))
        text.chop(suffix.size());
    text = text.trimmed().remove(box.locale().groupSeparator());
    bool ok = false;
    double const number = box.locale().toDouble(text, &ok);
    return ok ? std::optional<double>(number) : std::nullopt;
}

/// Out of range is only a state on the way to a number the box clamps: the keystroke is kept.
template <class Box>
QValidator::State acceptOutOfRange(Box const& box, QValidator::State state, QString const& text)
{
    if (state != QValidator::Invalid)
        return state;
    std::optional<double> const number = typedNumber(box, text, box.prefix(), box.suffix());
    return number && (*number < box.minimum() || *number > box.maximum()) ? QValidator::Intermediate : state;
}

/// Writes the clamped number back, shown by `format`, when the text is a number outside the range.
template <class Box, class Format>
void clampTyped(Box const& box, QString& text, Format&& format)
{
    std::optional<double> const number = typedNumber(box, text, box.prefix(), box.suffix());
    if (!number || (*number >= box.minimum() && *number <= box.maximum()))
        return;
    using Value = decltype(box.minimum());
    text = box.prefix() + format(std::clamp(Value(*number), box.minimum(), box.maximum())) + box.suffix();
}

}    // namespace

TypedDoubleSpinBox::TypedDoubleSpinBox(QWidget* parent) : QDoubleSpinBox(parent)
{
    setKeyboardTracking(false);
}

QValidator::State TypedDoubleSpinBox::validate(QString& text, int& position) const
{
    return acceptOutOfRange(*this, QDoubleSpinBox::validate(text, position), text);
}

void TypedDoubleSpinBox::fixup(QString& text) const
{
    QDoubleSpinBox::fixup(text);
    clampTyped(*this, text, [this](double value) { return textFromValue(value); });
}

TypedSpinBox::TypedSpinBox(QWidget* parent) : QSpinBox(parent)
{
    setKeyboardTracking(false);
}

QValidator::State TypedSpinBox::validate(QString& text, int& position) const
{
    return acceptOutOfRange(*this, QSpinBox::validate(text, position), text);
}

void TypedSpinBox::fixup(QString& text) const
{
    QSpinBox::fixup(text);
    clampTyped(*this, text, [this](int value) { return textFromValue(value); });
}

}    // namespace Ombrelix
