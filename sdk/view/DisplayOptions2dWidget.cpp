/*
 * Edits the window, level and presets of a `DisplayOptions2d` through two spin boxes, a list and a
 * button. User input goes straight into the options, and their `changed` signal leads back to
 * `refresh`, which rewrites the controls from the options.
 */
#include "sdk/view/DisplayOptions2dWidget.h"

#include "sdk/image/DisplayOptions.h"
#include "sdk/qt/TypedNumberBoxes.h"

#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QListWidget>
#include <QSignalBlocker>
#include <QToolButton>

#include <limits>

namespace Ombrelix {

DisplayOptions2dWidget::DisplayOptions2dWidget(DisplayOptions2d* options, QWidget* parent) : QWidget(parent), m_options(options)
{
    setObjectName("DisplayOptions2dWidget");
    auto* layout = new QFormLayout(this);
    auto const spinBox = [this](char const* name) {
        auto* box = new TypedDoubleSpinBox(this);
        box->setObjectName(name);
        // The default range of a QDoubleSpinBox starts at 0, which would clamp a level of -600 to
        // 0.
        box->setRange(-std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
        box->setDecimals(1);
        return box;
    };
    m_window = spinBox("Window");
    m_level = spinBox("Level");
    layout->addRow("Window", m_window);
    layout->addRow("Level", m_level);
    m_presets = new QListWidget(this);
    m_presets->setObjectName("Presets");
    auto* add = new QToolButton(this);
    add->setObjectName("AddPresetButton");
    add->setText("+");
    add->setToolTip("Add the current window and level as a preset");
    layout->addRow("Presets", add);
    layout->addRow(m_presets);
    // Without options the controls are still laid out but stay disabled and unconnected, so
    // `refresh`, which dereferences the options, is never reached.
    if (!m_options)
    {
        setEnabled(false);
        return;
    }
    connect(m_window, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double value) { m_options->setWindow(value); });
    connect(m_level, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double value) { m_options->setLevel(value); });
    connect(m_presets, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { m_options->applyWindowLevelPreset(m_presets->row(item)); });
    // The number comes from the current count: with two presets the new one is "Preset 3".
    connect(add, &QToolButton::clicked, this, [this] {
        m_options->addWindowLevelPreset({"Preset " + std::to_string(m_options->windowLevelPresets().size() + 1), m_options->window(), m_options->level()});
    });
    m_options->changed.connect(this, [this] { refresh(); });
    refresh();
}

QAbstractButton* DisplayOptions2dWidget::getAddPresetButton() const
{
    return findChild<QAbstractButton*>("AddPresetButton");
}

void DisplayOptions2dWidget::refresh()
{
    // Without the blockers, setValue would emit valueChanged and write the displayed value back.
    // With one decimal, a window of 350.26 would turn into 350.3 just by being shown.
    QSignalBlocker const blockWindow(m_window);
    QSignalBlocker const blockLevel(m_level);
    m_window->setValue(m_options->window());
    m_level->setValue(m_options->level());
    // Rebuilt in the order of the options' presets, because a click passes the row number on as
    // the preset's index.
    m_presets->clear();
    for (DisplayOptions2d::WindowLevelPreset const& preset : m_options->windowLevelPresets())
        m_presets->addItem(QString("%1 (W %2, L %3)").arg(QString::fromStdString(preset.name)).arg(preset.window).arg(preset.level));
}

}    // namespace Ombrelix
