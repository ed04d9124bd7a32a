/*
 * Holds typed pointers to the widgets of the contour tool's page, so that the tool can read and
 * change them without searching the widget tree. The pointers are null until `setupUi` has run,
 * and the struct does not own what they point to: the widgets are deleted with the page. Copying
 * the struct copies the pointers, not the page.
 */
#pragma once

// Forward declarations suffice for pointers, but code that calls into a widget must include its Qt
// header. They stay outside the namespace, since inside it they would declare different types.
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace Ombrelix {

/// The page form of the contour tool.
struct Ui_AnnotationActionDrawContour
{
    QGroupBox* LabelSelectorGroup = nullptr;
    QVBoxLayout* LabelSelector = nullptr;
    QGroupBox* CreationModeGroupBox = nullptr;
    QComboBox* OperationsModeComboBox = nullptr;
    QGroupBox* DrawContourGroupBox = nullptr;
    QPushButton* DrawContourButton = nullptr;
    QComboBox* ContourTypeComboBox = nullptr;
    QWidget* ClosedContoursParams = nullptr;
    QCheckBox* RefineCheckBox = nullptr;
    QSpinBox* RefineSpinBox = nullptr;
    QWidget* OpenContoursParams = nullptr;
    QSpinBox* RadiusSpinBox = nullptr;
    QSlider* AdaptivenessSlider = nullptr;
    QLabel* LabelAdaptiveness = nullptr;
    /// Holds "Accept" and "Discard", which the panel keeps in sight under the scrolling page.
    QWidget* ContourDecisionButtons = nullptr;
    QPushButton* AcceptContourButton = nullptr;
    QPushButton* DiscardContourButton = nullptr;
    QGroupBox* HelpBox = nullptr;
    QLabel* HelpText = nullptr;
    QGroupBox* GenerateContourGroupBox = nullptr;
    QPushButton* FromSegmentationsButton = nullptr;
    // Typed as a plain QWidget, although `setupUi` stores a push button here.
    QWidget* FrameSelectorGenerationPlaceholder = nullptr;
    QSlider* divisionFactorSlider = nullptr;
    QLabel* labelDivisionFactor = nullptr;
    QCheckBox* checkBoxGenerateActiveLabel = nullptr;
    QGroupBox* ModifyGroupBox = nullptr;
    QPushButton* ClearAllLabelButton = nullptr;
    QWidget* FrameSelectorClearPlaceholder = nullptr;
    QCheckBox* checkBoxOnlyActiveLabel = nullptr;
    QCheckBox* PreserveSegmentationCheckBox = nullptr;
    QGroupBox* ImportExportGroupBox = nullptr;
    QPushButton* ImportButton = nullptr;
    QPushButton* ExportButton = nullptr;
    QGroupBox* PropagateGroupBox = nullptr;
    QPushButton* PropagateButton = nullptr;
    QComboBox* DirectionComboBox = nullptr;
    // One of three mutually exclusive scopes; "All" is checked at the start.
    QRadioButton* radioButtonPropagateSelected = nullptr;
    QRadioButton* radioButtonPropagateActiveLabel = nullptr;
    QRadioButton* radioButtonPropagateAll = nullptr;
    QGroupBox* ContoursListGroupBox = nullptr;
    QRadioButton* radioButtonViewAllFrames = nullptr;
    QRadioButton* radioButtonViewFocusFrame = nullptr;
    QCheckBox* checkBoxViewManual = nullptr;
    QCheckBox* checkBoxViewPropagated = nullptr;
    QCheckBox* checkBoxViewOnlyActiveLabel = nullptr;
    QTableWidget* ContoursTable = nullptr;

    // Must run before any member is dereferenced. The page has to outlive every use of the
    // pointers.
    void setupUi(QWidget* page);
};

}    // namespace Ombrelix
