#pragma once

#include "sdk/core/Flags.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QDoubleSpinBox;
class QKeyEvent;
class QSlider;
class QSpinBox;
class QWheelEvent;

namespace Ombrelix {

class Image;
class SignalConnection;
struct BrushSettings;

/// The option panel of the brush-like tools: edits the brush parameters that the tools of one annotation panel
/// share, showing only the controls a tool asks for and following every change of the record, whoever made it.
/// The tools also feed it the wheel and key events of their image views and read the event's accepted flag to learn
/// whether the panel used it.
class BrushSettingsWidget : public QWidget
{
    Q_OBJECT

public:
    enum SettingsOption
    {
        BrushSize = 1,
        BrushAdaptiveness = 2,
        NoiseSuppression = 4,
        Contiguous = 8,
        ViewsFollowBrush = 16,
        Brush2D = 32
    };

    /// `settings` must outlive the widget.
    BrushSettingsWidget(BrushSettings& settings, Flags<SettingsOption> options, QWidget* parent = nullptr);
    ~BrushSettingsWidget() override;

    /// Shows the record in every control, without the controls reporting it back.
    void updateValues();
    /// Takes the radius range of `image` and shows the 3D-only check boxes only for a volume. Leaves the radius as
    /// it is.
    void adaptToImage(Image const& image);
    void setTooltipsForShortcuts();

    /// Ctrl + wheel changes the size, Alt + wheel the adaptiveness, by 3 % of their range per event; anything else
    /// is left unaccepted.
    void wheelEvent(QWheelEvent* event) override;
    /// D, T, S and F toggle their check box when it is present; other keys are left unaccepted.
    void keyPressEvent(QKeyEvent* event) override;

    double minRadius() const { return m_minRadius; }
    double maxRadius() const { return m_maxRadius; }

    // The controls; null when their option was not given.
    QSlider* sizeSlider() const { return m_sizeSlider; }
    QDoubleSpinBox* sizeSpinBox() const { return m_sizeSpinBox; }
    QSlider* adaptivenessSlider() const { return m_adaptivenessSlider; }
    QDoubleSpinBox* adaptivenessSpinBox() const { return m_adaptivenessSpinBox; }
    QSlider* noiseSuppressionSlider() const { return m_noiseSlider; }
    QSpinBox* noiseSuppressionSpinBox() const { return m_noiseSpinBox; }
    QCheckBox* smoothingBox() const { return m_smoothingBox; }
    QCheckBox* contiguousBox() const { return m_contiguousBox; }
    QCheckBox* viewsFollowBrushBox() const { return m_viewsFollowBox; }
    QCheckBox* brush2DBox() const { return m_brush2DBox; }

private:
    void buildControls(Flags<SettingsOption> options);
    void buildLayout();
    void connectControls();
    /// The size slider's position for the current radius; 0 for an empty range.
    int sizeSliderPosition() const;
    void emitChanged(bool only2DChanged = false);

    BrushSettings& m_settings;
    double m_minRadius = 0.0;
    double m_maxRadius = 100.0;

    QSlider* m_sizeSlider = nullptr;
    QDoubleSpinBox* m_sizeSpinBox = nullptr;
    QSlider* m_adaptivenessSlider = nullptr;
    QDoubleSpinBox* m_adaptivenessSpinBox = nullptr;
    QSlider* m_noiseSlider = nullptr;
    QSpinBox* m_noiseSpinBox = nullptr;
    QCheckBox* m_smoothingBox = nullptr;
    QCheckBox* m_contiguousBox = nullptr;
    QCheckBox* m_viewsFollowBox = nullptr;
    QCheckBox* m_brush2DBox = nullptr;

    std::shared_ptr<SignalConnection> m_settingsConnection;
};

}    // namespace Ombrelix
