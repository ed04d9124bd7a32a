#pragma once

#include "sdk/core/Signal.h"

#include <QWidget>

class QAbstractButton;
class QDoubleSpinBox;
class QListWidget;

namespace Ombrelix {

class DisplayOptions2d;

/// The display options of an image set's 2D views: window, level and the list of window/level presets (a click
/// applies one), with a button that adds the current window/level as a preset named "Preset <n>". It follows the
/// options while they live; they must outlive the widget.
class DisplayOptions2dWidget : public QWidget, public SignalReceiver
{
public:
    explicit DisplayOptions2dWidget(DisplayOptions2d* options, QWidget* parent = nullptr);

    DisplayOptions2d* displayOptions() const { return m_options; }
    /// The add-preset button; null once someone else took its place.
    QAbstractButton* getAddPresetButton() const;
    QListWidget* presetList() const { return m_presets; }

private:
    void refresh();

    DisplayOptions2d* m_options;
    QDoubleSpinBox* m_window = nullptr;
    QDoubleSpinBox* m_level = nullptr;
    QListWidget* m_presets = nullptr;
};

}    // namespace Ombrelix
