#pragma once

#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"

#include <Eigen/Core>

#include <map>
#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace Ombrelix {

class LabelSelector;
class FrameSelector;

namespace Seg {
class LabelMapRefinement;
}

/// The tool "Refine": post-processes the active label of the active layer's label map on the chosen frames with
/// one of the refinement operations (component analysis, hole filling, smoothing, morphology, image-based
/// refinement), sparing locked labels. Each operation runs in the background on a copy of the frames, is swapped
/// into the label map on the GUI thread and becomes one undo level named after it.
class RefineAction : public AnnotationAction, public SignalReceiver
{
public:
    enum Operation
    {
        KeepLargestComponent = 0,
        RemoveSmallComponents = 1,
        GaussianSmooth = 2,
        MedianSmooth = 3,
        FillHoles = 4,
        Dilate = 5,
        Erode = 6,
        ImageBasedRefinement = 7,
    };

    RefineAction();
    ~RefineAction() override;

    /// "filterSize", "frameSelection" and "removeComponentsSize", each applied only when present.
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    bool isProjectCompatible() const override;
    bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(DataSet const&) const override { return true; }
    void dataSetChanged() override;
    QIcon icon() const override;
    QString text() const override { return "Refine"; }
    QString description() const override { return "Post-process the label map"; }
    QString docPath() const override { return "annotation.html#refine"; }
    bool isReadOnly() const override { return false; }
    QWidget* ui(QWidget* parent) override;
    void activate() override;
    void deactivate() override;
    /// The label selector's shortcuts first, then the letters of the operations (a press that is no repeat runs it).
    bool inputEvent(QEvent* event) override;

    /// Runs the operation on the active label over the chosen frames; nothing without an active label.
    void doOperation(Operation operation);
    void updateComponentSizeThreshold();

    /// The largest filter size offered for a grid: at most 99, half the smallest extent, and a tenth of it once that
    /// exceeds 109 (else 10). Single-slice grids ignore the slice count.
    static int filterSizeMaximum(Eigen::Vector3i const& dimensions);
    /// The undo level name of each operation.
    static char const* levelName(Operation operation);

    QPushButton* button(Operation operation) const;
    QSpinBox* filterSizeBox() const { return m_filterSize; }
    QSlider* filterSizeSlider() const { return m_filterSlider; }
    QSpinBox* componentSizeBox() const { return m_componentSize; }
    QLabel* componentSizeLabel() const { return m_componentSizeLabel; }
    QGroupBox* frameGroup() const { return m_frameGroup; }
    FrameSelector* frameSelector() const { return m_frameSelector; }
    LabelSelector* labelSelector() const { return m_labelSelector; }

private:
    void runOnEngine(Operation operation, int filterSize);

    std::unique_ptr<Seg::LabelMapRefinement> m_engine;
    LabelSelector* m_labelSelector = nullptr;
    FrameSelector* m_frameSelector = nullptr;
    QGroupBox* m_frameGroup = nullptr;
    QGroupBox* m_connectivityGroup = nullptr;
    QSpinBox* m_filterSize = nullptr;
    QSlider* m_filterSlider = nullptr;
    QSpinBox* m_componentSize = nullptr;
    QLabel* m_componentSizeLabel = nullptr;
    std::map<Operation, QPushButton*> m_buttons;
};

}    // namespace Ombrelix
