#pragma once

#include "sdk/image/DataPointer.h"
#include "sdk/image/SharedImageSet.h"
#include "tools/LabelMapTool.h"

#include <memory>

class QDoubleSpinBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QWidget;

namespace Ombrelix {

class LabelSelector;
class FrameSelector;

namespace Seg {
class ThresholdTool;
}

/// The page form of the thresholding tool.
struct Ui_AnnotationActionThresholding
{
    QGroupBox* groupBox1 = nullptr;
    QWidget* LabelSelectorPlaceholder = nullptr;
    QGroupBox* groupBox = nullptr;
    QGridLayout* gridLayout = nullptr;
    QLabel* label = nullptr;
    QSlider* SliderLow = nullptr;
    QDoubleSpinBox* SpinBoxLow = nullptr;
    QLabel* label_2 = nullptr;
    QSlider* SliderHigh = nullptr;
    QDoubleSpinBox* SpinBoxHigh = nullptr;
    QGroupBox* FrameGroupBox = nullptr;
    QWidget* FrameSelectorPlaceholder = nullptr;
    QPushButton* Apply = nullptr;

    void setupUi(QWidget* page);
};

/// The tool "Thresholding": labels the voxels whose image value lies in a range chosen with two sliders or spin
/// boxes, previewed live, on the chosen frames, sparing locked labels, as one undo level.
class ThresholdingAction : public LabelMapTool
{
public:
    ThresholdingAction();
    ~ThresholdingAction() override;

    void init() override;
    QIcon icon() const override;
    QString text() const override { return "Thresholding"; }
    QString description() const override { return "Define a label by thresholding the image"; }
    QString docPath() const override { return "annotation.html#threshold"; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent* event) override;

    /// Puts the range into the controls (each limited to the bounds, spin boxes to 2 decimals) and the threshold
    /// tool.
    void setRange(double low, double high);
    /// The bounds from the current frame's value range with a margin of 2 % on each side; a range outside them
    /// starts again at 25 % and 75 %.
    void recomputeBounds();
    /// Active label and locks into the threshold tool; repaints.
    void refresh();
    /// Writes the active label on the chosen frames.
    void apply();

    double lowerBound() const { return m_lower; }
    double upperBound() const { return m_upper; }
    Ui_AnnotationActionThresholding const& form() const { return m_form; }
    FrameSelector* frameSelector() const { return m_frames; }
    LabelSelector* labelSelector() const { return m_labels; }
    Seg::ThresholdTool* thresholdTool() const { return m_threshold.get(); }

private:
    void connectControls();
    int sliderPosition(double value) const;
    double valueAt(int position) const;

    double m_lower = 0.0;
    double m_upper = 0.0;
    Ui_AnnotationActionThresholding m_form;
    QWidget* m_page = nullptr;
    LabelSelector* m_labels = nullptr;
    FrameSelector* m_frames = nullptr;
    std::unique_ptr<Seg::ThresholdTool> m_threshold;
    /// The image set whose frame changes recompute the bounds.
    DataPointer<SharedImageSet const> m_watched;
    std::shared_ptr<SignalConnection> m_focusConnection;
};

}    // namespace Ombrelix
