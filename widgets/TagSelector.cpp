/*
 * Builds a grid with one row per tag type, each a label and an editor suited to the tag's kind,
 * and reports user edits through the changed signal. The values stay with the caller: setTagValues
 * keeps a pointer that must remain valid until it is replaced, and edits are announced but not
 * written to it. Editors are tied to tags by index, so a change of the tag types needs refreshAll,
 * which rebuilds the rows before it fills in values and applies the text filter.
 */
#include "widgets/TagSelector.h"

#include "widgets/FramedIconAndText.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QGridLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>

namespace Ombrelix {

namespace {

constexpr double floatLimit = 1000000.0;
constexpr int defaultDecimals = 2;
// Enough for any float that a person typed; more would only show rounding noise.
constexpr int maxDecimals = 9;
constexpr int maxLabelWidth = 100;

/// The fewest decimals (at least the spin box default) that show `value` without changing it.
int decimalsFor(float value)
{
    // Two decimals do not preserve 0.125 but three do, so the result is 3. Nine is returned
    // untested, also for NaN, which equals nothing.
    for (int decimals = defaultDecimals; decimals < maxDecimals; ++decimals)
        if (QString::number(static_cast<double>(value), 'f', decimals).toFloat() == value)
            return decimals;
    return maxDecimals;
}

QString normalised(QString const& text)
{
    return text.trimmed().toLower();
}

// The caller passes the filter already normalised. An enum tag is found by its choices as well:
// "red" keeps a tag that has a choice named "Red".
bool matchesFilter(TagType const& tag, QString const& filter)
{
    if (normalised(tag.name).contains(filter))
        return true;
    return tag.kind == TagType::Enum &&
           std::any_of(tag.enumValues.begin(), tag.enumValues.end(), [&](TagType::EnumValue const& value) { return normalised(value.name).contains(filter); });
}

/// The label width shared by all rows: that of the longest name drawn with swatch and frame, at most 100.
int commonLabelWidth(std::vector<TagType> const& tagTypes)
{
    QString const* longest = nullptr;
    for (TagType const& tag : tagTypes)
        if (!longest || tag.name.size() > longest->size())
            longest = &tag.name;
    if (!longest)
        return 0;
    FramedIconAndText probe;
    probe.setColorAndText(*longest, QColor(Qt::black));
    return std::min(probe.sizeHint().width(), maxLabelWidth);
}

}    // namespace

TagSelector::TagSelector(std::vector<TagType> const& tagTypes, QWidget* parent) : QWidget(parent), m_tagTypes(tagTypes)
{
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(5);
    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(QStringLiteral("Filter tags..."));
    connect(m_filter, &QLineEdit::textChanged, this, [this] { refreshVisibility(); });
    refreshAll();
}

void TagSelector::clearRows()
{
    // takeAt hands over the layout item but not its widget, so the item is deleted here and the
    // widget separately. Spacer items have no widget.
    while (QLayoutItem* item = m_grid->takeAt(0))
    {
        QWidget* widget = item->widget();
        // Deferred: refreshing may run inside a signal of one of these editors.
        if (widget && widget != m_filter)
        {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
}

void TagSelector::refreshAll()
{
    clearRows();
    m_grid->addWidget(m_filter, 0, 0, 1, 3);
    m_filter->setVisible(m_tagTypes.size() > 5);
    int const labelWidth = commonLabelWidth(m_tagTypes);
    for (std::size_t i = 0; i < m_tagTypes.size(); ++i)
        addRow(i, m_tagTypes[i], labelWidth);
    refreshValues();
    refreshVisibility();
}

// Must be called in index order, because the row is appended to m_rows and later looked up there
// by index.
void TagSelector::addRow(std::size_t index, TagType const& tag, int labelWidth)
{
    auto* label = new FramedIconAndText(this);
    label->setColorAndText(tag.name, tag.color);
    label->setDrawFrame(false);
    label->setToolTip(tag.name);
    label->setMinimumWidth(labelWidth);

    Row row;
    row.label = label;
    row.kind = tag.kind;
    row.locked = tag.locked;
    row.editor = makeEditor(index, tag);
    // Turning the wheel over the panel must never change a value.
    new UI::LambdaFilter(row.editor, [](QObject*, QEvent* event) { return event->type() == QEvent::Wheel; });
    if (tag.locked && !m_readOnly)
        row.editor->setToolTip(QStringLiteral("This tag has been locked - go to Settings to unlock it"));
    updateEnabled(row);

    int const gridRow = static_cast<int>(index) + 1;
    m_grid->addWidget(label, gridRow, 0, Qt::AlignLeft | Qt::AlignVCenter);
    m_grid->addWidget(row.editor, gridRow, 1);
    m_grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Preferred), gridRow, 2);
    m_rows.push_back(row);
}

QWidget* TagSelector::makeEditor(std::size_t index, TagType const& tag)
{
    int const tagIndex = static_cast<int>(index);
    switch (tag.kind)
    {
    case TagType::Bool:
    {
        auto* box = new QCheckBox(this);
        connect(box, &QCheckBox::toggled, this, [this, tagIndex](bool checked) {
            if (!m_readOnly)
                emit changed(tagIndex, TagType::Bool, TagValue::fromBool(checked));
        });
        return box;
    }
    case TagType::Enum:
    {
        auto* box = new QComboBox(this);
        for (TagType::EnumValue const& value : tag.enumValues)
            box->addItem(value.name);
        // Connected after the choices are in: adding the first one to an empty box selects it and
        // would emit a change.
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, tagIndex](int choice) {
            if (!m_readOnly && choice >= 0)
                emit changed(tagIndex, TagType::Enum, TagValue::fromEnum(static_cast<std::uint64_t>(choice)));
        });
        return box;
    }
    case TagType::Float:
    default:
    {
        auto* box = new QDoubleSpinBox(this);
        box->setRange(-floatLimit, floatLimit);
        connect(box, &QDoubleSpinBox::editingFinished, this, [this, box, index] {
            // A box replaced by a rebuild lives on until its deferred deletion; comparing the
            // editor keeps it from reporting for the new row at its index.
            if (m_readOnly || index >= m_rows.size() || m_rows[index].editor != box)
                return;
            // Only a value the user changed is reported: leaving the box must not round what is stored.
            Row& row = m_rows[index];
            if (box->value() == row.shownValue)
                return;
            // Stored before the signal so that a second editingFinished, such as Return followed
            // by losing focus, reports nothing new. Nothing touches row after the signal, since a
            // slot may rebuild m_rows.
            row.shownValue = box->value();
            emit changed(static_cast<int>(index), TagType::Float, TagValue::fromFloat(static_cast<float>(row.shownValue)));
        });
        return box;
    }
    }
}

void TagSelector::refreshValues()
{
    for (std::size_t i = 0; i < m_rows.size(); ++i)
    {
        // A vector shorter than the tag list leaves the remaining editors neutral.
        TagValue const* value = m_values && i < m_values->size() ? &(*m_values)[i] : nullptr;
        showValue(m_rows[i], value);
    }
}

void TagSelector::showValue(Row& row, TagValue const* value)
{
    // The setters below would otherwise come back as user edits through the handlers connected in
    // makeEditor.
    QSignalBlocker blocker(row.editor);
    switch (row.kind)
    {
    case TagType::Bool:
        static_cast<QCheckBox*>(row.editor)->setChecked(value && value->boolValue);
        break;
    case TagType::Enum:
        // The index is capped before the narrowing cast: 4294967296 would otherwise turn into 0
        // and show the first choice. An index beyond the choices selects none.
        static_cast<QComboBox*>(row.editor)->setCurrentIndex(value ? static_cast<int>(std::min<std::uint64_t>(value->enumIndex, INT32_MAX)) : 0);
        break;
    case TagType::Float:
    default:
    {
        auto* box = static_cast<QDoubleSpinBox*>(row.editor);
        float const number = value ? value->floatValue : 0.0f;
        // A stored value the editor cannot take is shown but cannot be edited, so that no edit clamps it.
        bool const editable = std::abs(number) <= floatLimit;
        // Decimals come first, then range, then value, because the box rounds to its decimals and
        // clamps to its range: with two decimals 0.125 could not be held.
        box->setDecimals(decimalsFor(number));
        if (editable)
            box->setRange(-floatLimit, floatLimit);
        else if (std::isfinite(number))
            box->setRange(std::min<double>(-floatLimit, number), std::max<double>(floatLimit, number));
        // NaN and infinities appear as 0; editable is false for them as well, so the user cannot
        // overwrite them.
        box->setValue(std::isfinite(number) ? number : 0.0);
        box->setReadOnly(!editable);
        row.shownValue = box->value();
        break;
    }
    }
}

void TagSelector::refreshVisibility()
{
    QString const filter = normalised(m_filter->text());
    // Rows are hidden, not removed, so indices stay aligned with the tag types and hidden editors
    // still receive values.
    for (std::size_t i = 0; i < m_rows.size() && i < m_tagTypes.size(); ++i)
    {
        bool const visible = filter.isEmpty() || matchesFilter(m_tagTypes[i], filter);
        m_rows[i].label->setVisible(visible);
        m_rows[i].editor->setVisible(visible);
    }
}

void TagSelector::setTagValues(std::vector<TagValue> const* values)
{
    // Compares addresses, not contents: after the same vector was modified in place, refreshValues
    // is needed to show it.
    if (values == m_values)
        return;
    m_values = values;
    refreshValues();
}

void TagSelector::setReadOnly(bool readOnly)
{
    if (readOnly == m_readOnly)
        return;
    m_readOnly = readOnly;
    for (Row const& row : m_rows)
        updateEnabled(row);
}

void TagSelector::updateEnabled(Row const& row)
{
    // A locked tag stays disabled when read-only mode ends. The lock is the one recorded in
    // addRow, so a change to it shows after refreshAll.
    row.editor->setEnabled(!m_readOnly && !row.locked);
}

}    // namespace Ombrelix
