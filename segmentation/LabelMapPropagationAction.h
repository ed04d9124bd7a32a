/*
 * Declares the page of the propagation tool and the action behind it. The form is a plain set of
 * widget pointers, while the action owns both the form and the algorithm object and refers to the
 * page and the label selector through non-owning pointers. Whether a run may start is worked out
 * by propagationButtonState from three flags, so that decision needs no widget. The algorithm is a
 * member and not a local of run, which lets lastRun hand it out to callers.
 */
#pragma once

#include "sdk/core/Signal.h"
#include "tools/AnnotationAction.h"
#include "utils/Utils.h"

#include <QString>

#include <cstddef>
#include <memory>

class QComboBox;
class QGroupBox;
class QPushButton;
class QSpinBox;

namespace Ombrelix {

class LabelSelector;
// Only forward-declared here, yet held in a std::unique_ptr below, so code that destroys or
// replaces that pointer needs the full type.
class DataSetPropagationAlgorithm;

/// The page of the propagation tool.
struct Ui_AnnotationActionLabelMapPropagation
{
    // All these pointers start out null and the struct deletes nothing, so the widgets need an
    // owner elsewhere, such as a Qt parent.
    QGroupBox* DataTypeGroup = nullptr;
    QComboBox* DataTypePicker = nullptr;
    QGroupBox* ActiveLabelGroup = nullptr;
    QWidget* LabelSelectorPlaceholder = nullptr;
    QGroupBox* LabelSelectorGroup = nullptr;
    QComboBox* comboBoxAlgorithm = nullptr;
    QGroupBox* groupBoxInterpolationParameters = nullptr;
    QSpinBox* spinBoxInterpolationMinLevel = nullptr;
    QSpinBox* spinBoxInterpolationLevels = nullptr;
    QSpinBox* spinBoxInterpolationIterations = nullptr;
    QSpinBox* spinBoxInterpolationSmoothing = nullptr;
    QGroupBox* groupBoxTrackingParameters = nullptr;
    QSpinBox* spinBoxMinLevel = nullptr;
    QSpinBox* spinBoxLevels = nullptr;
    QSpinBox* spinBoxIterations = nullptr;
    QSpinBox* spinBoxSmoothing = nullptr;
    QGroupBox* groupBox = nullptr;
    QComboBox* comboBoxPropagationMode = nullptr;
    QComboBox* comboBoxDirection = nullptr;
    QPushButton* ButtonRunPropagation = nullptr;

    void setupUi(QWidget* page);
};

/// Whether a propagation can start from the focus frame, and why not.
struct PropagationButtonState
{
    // Has no default value: build the struct with both members given, or this flag is
    // indeterminate.
    bool enabled;
    QString toolTip;
};
PropagationButtonState propagationButtonState(bool labelsChosen, bool framesAvailable, bool labelled);

/// The tool "Label Propagation": propagates the labels (or geometric annotations) of the focus frame of a
/// multi-frame dataset to its neighbours by tracking or interpolation, under a progress dialog, as one undo level.
class LabelMapPropagationAction : public AnnotationAction, public SignalReceiver
{
public:
    // The first three texts stand for algorithms and the last two for data types. The handlers
    // algorithmChosen and dataTypeChosen get their choice as text and not as an index.
    static QString const tracking;
    static QString const interpolation;
    static QString const interpolationAndTracking;
    static QString const pixelwiseData;
    static QString const geometricData;

    LabelMapPropagationAction();
    ~LabelMapPropagationAction() override;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;
    bool isProjectCompatible() const override;
    bool isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool local) const override;
    bool areActiveLayersCompatible() const override;
    bool isDataSetCompatible(DataSet const& dataSet) const override;
    QIcon icon() const override;
    QString text() const override { return "Label Propagation"; }
    QString description() const override { return "Propagate label maps in a temporal sequence"; }
    QString docPath() const override { return "annotation.html#label-propagation"; }
    bool isReadOnly() const override { return false; }
    QWidget* ui(QWidget* parent) override;
    std::vector<QWidget*> keptInSight() const override;
    void activate() override;
    void deactivate() override;
    bool inputEvent(QEvent* event) override;

    void updatePropagationButton();
    /// Runs the propagation under a progress dialog and reports its outcome.
    void run();

    Ui_AnnotationActionLabelMapPropagation const& form() const { return m_form; }
    // Null as long as m_algorithm has not been set. The action keeps ownership, so the pointer
    // dies when the member is replaced.
    DataSetPropagationAlgorithm const* lastRun() const { return m_algorithm.get(); }

private:
    void algorithmChosen(QString const& text);
    void dataTypeChosen(QString const& text);

    Ui_AnnotationActionLabelMapPropagation m_form;
    QWidget* m_page = nullptr;
    LabelSelector* m_labels = nullptr;
    Utils::AutoDisconnectSignals m_connections;
    std::unique_ptr<DataSetPropagationAlgorithm> m_algorithm;
};

}    // namespace Ombrelix
