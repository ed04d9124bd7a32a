/*
 * Gives access to the widgets of the page through plain pointers that are null until setupUi fills
 * them. The struct owns none of them: they belong to the page passed in and die with it, so the
 * pointers must not be used afterwards.
 */
#pragma once

// Declarations are enough for pointer members; code that calls into a widget includes its Qt
// header itself.
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QWidget;

namespace Ombrelix {

/// The page form of the connected-components tool.
struct Ui_AnnotationActionConnectedComponents
{
    QGroupBox* groupBox_3 = nullptr;
    QWidget* LabelSelectorPlaceholder = nullptr;
    QGroupBox* groupBox = nullptr;
    QGroupBox* groupBox_2 = nullptr;
    QLabel* label = nullptr;
    QSpinBox* MinimumComponentSize = nullptr;
    QLabel* MinCompVolumeLabel = nullptr;
    QCheckBox* OnlyNBiggest = nullptr;
    // Starts disabled, with a range of 1 to 250.
    QSpinBox* NumberBiggest = nullptr;
    QLabel* label_3 = nullptr;
    QLabel* LabelWarningReset = nullptr;
    /// Says how many regions were dropped because component numbers ran out; hidden otherwise.
    QLabel* LabelDroppedForRoom = nullptr;
    QPushButton* StartAnalysis = nullptr;
    QCheckBox* AutoStartAnalysis = nullptr;
    QProgressBar* AnalysisProgress = nullptr;
    QLabel* label_2 = nullptr;
    QPushButton* UseLabelsPushbutton = nullptr;
    QGroupBox* BoxSplit = nullptr;
    QPushButton* SplitManually = nullptr;
    QPushButton* SplitView = nullptr;
    QComboBox* SplitViewSelection = nullptr;
    QGroupBox* BoxAssign = nullptr;
    QLabel* UnassignedComponents = nullptr;
    QPushButton* AssignManually = nullptr;
    QPushButton* SetUnassignedTo = nullptr;
    QComboBox* PossibleAssignments = nullptr;
    QPushButton* ResetAssignments = nullptr;
    QPushButton* AcceptAssignment = nullptr;
    QPushButton* Reset = nullptr;

    // Call once per page, before reading any member.
    void setupUi(QWidget* page);
};

}    // namespace Ombrelix
