#pragma once

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QWidget;

namespace Ombrelix {

/// The form of the import dialog: the row of tab buttons, the page stack "tabs" and its first two pages, Project
/// and Data List (the DICOM and Other Files pages are added by the dialog). Texts are translated in the context
/// "ImportDialog".
class Ui_ImportDialog
{
public:
    QPushButton* SwitchToDicom = nullptr;
    QPushButton* SwitchToFiles = nullptr;
    QPushButton* SwitchToProjectImport = nullptr;
    QPushButton* SwitchToTextFile = nullptr;
    QButtonGroup* buttonGroup = nullptr;
    QStackedWidget* tabs = nullptr;

    QWidget* ImportProject = nullptr;
    QLineEdit* OtherProjectPath = nullptr;
    QToolButton* OtherProjectSelect = nullptr;
    QToolButton* OtherProjectRecent = nullptr;
    QCheckBox* AddNew = nullptr;
    QCheckBox* ForceCopy = nullptr;
    QCheckBox* CopyLabelData = nullptr;
    QCheckBox* UpdateExisting = nullptr;
    QCheckBox* PreserveTags = nullptr;
    QPushButton* StartProjectImport = nullptr;

    QWidget* ImportDataList = nullptr;
    QLabel* listImportHelp = nullptr;
    QLabel* listImportHelpSegmentation = nullptr;
    /// Says that a list's column of geometric-annotation files is left out.
    QLabel* dataListNote = nullptr;
    QLineEdit* dataListLineEdit = nullptr;
    QToolButton* SelectDataList = nullptr;
    QGroupBox* groupBoxData = nullptr;
    QListWidget* DatasList = nullptr;
    QGroupBox* groupBoxLabels = nullptr;
    QListWidget* LabelList = nullptr;
    QComboBox* listCopyOrLink = nullptr;
    QPushButton* ListImport = nullptr;

    void setupUi(QDialog* ImportDialog);
};

}    // namespace Ombrelix
