#pragma once

#include "export/ExportOptions.h"
#include "sdk/core/Configurable.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Signal.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QTableWidget;
class QToolButton;

namespace Ombrelix {

class DataDescriptor;
class DatasetLicenseFilter;
class Project;
class ProjectSortFilter;
class SignalConnection;
class TagFilterDropDown;

namespace IO {
struct OutputFormat;
}

namespace Export {

class CopyProjectPanel;
class MasterLabelEncodingWidget;

/// The widgets of the Export screen's form, named as the user-interface texts and the saved settings know them.
struct ExportForm
{
    QTableWidget* projectSummaryWidget = nullptr;
    QGroupBox* copyBox = nullptr;
    QScrollArea* scrollArea = nullptr;
    QPushButton* pushButtonRunExport = nullptr;

    QLineEdit* lineEditPath = nullptr;
    QToolButton* toolButtonBrowseOutputPath = nullptr;
    QPushButton* pushButtonResetOptions = nullptr;
    QPushButton* pushButtonLoadOptions = nullptr;

    QComboBox* comboBoxSelection = nullptr;
    QWidget* licenseLine = nullptr;
    QCheckBox* onlyLabelledDatasets = nullptr;
    QCheckBox* onlyLabelledFramesOfMultiFrame = nullptr;
    QRadioButton* radioButtonLabelmapAndImage = nullptr;
    QRadioButton* radioButtonLabelmapOnly = nullptr;
    QLabel* labelNbData = nullptr;

    QComboBox* comboBoxFormat = nullptr;
    /// Why the formats that are not offered are missing: which datasets of the export list they cannot write.
    QLabel* labelWithheldFormats = nullptr;
    /// Why the chosen format cannot write the images of the export list (the Export button is off meanwhile).
    QLabel* labelImageRefusal = nullptr;
    /// Which datasets of the export list the chosen format cannot place, which the run leaves out as failed.
    QLabel* labelGridRefusal = nullptr;
    QCheckBox* checkBoxShiftScale = nullptr;
    QCheckBox* checkBoxNiftiLeftHandedness = nullptr;
    QCheckBox* checkBoxUseOriginalDataType = nullptr;
    QCheckBox* checkBoxSplitMultiImages = nullptr;
    QCheckBox* checkBoxApplyMask = nullptr;
    QCheckBox* checkBoxSingleFile = nullptr;
    QCheckBox* checkBoxKeepPatientInfo = nullptr;
    QLabel* labelKeepPatientInfoWarning = nullptr;
    QCheckBox* checkBoxUseDatasetNameAsFilename = nullptr;
    QCheckBox* checkBoxkeepOrientationY = nullptr;

    QGroupBox* groupBoxSplitting = nullptr;
    QComboBox* comboBoxSplittingMode = nullptr;
    QLabel* labelNbTrainingData = nullptr;
    QWidget* widgetSplitRandom = nullptr;
    QSpinBox* spinBoxTrainingProportion = nullptr;
    QSpinBox* spinBoxNbSplits = nullptr;
    QSpinBox* spinBoxRandomSeed = nullptr;
    QLabel* labelBalancedTags = nullptr;
    QLabel* balanceUsingTagsMatching = nullptr;
    QWidget* widgetSplitCrossValidation = nullptr;
    QSpinBox* spinBoxCVFolds = nullptr;
    QSpinBox* spinBoxRandomSeedCV = nullptr;
    QWidget* widgetSplitTags = nullptr;
    QLabel* labelTrainingSetMatching = nullptr;
    QLabel* labelValidationSetMatching = nullptr;
    QLabel* labelWarningSplitting = nullptr;

    QGroupBox* groupBoxScript = nullptr;
    QLineEdit* lineEditScriptPath = nullptr;
    QToolButton* toolButtonScriptPath = nullptr;

    QGroupBox* groupBoxResampling = nullptr;
    QRadioButton* radioButtonResamplingSpacing = nullptr;
    QRadioButton* radioButtonResamplingSize = nullptr;
    QDoubleSpinBox* doubleSpinBoxResX = nullptr;
    QDoubleSpinBox* doubleSpinBoxResY = nullptr;
    QDoubleSpinBox* doubleSpinBoxResZ = nullptr;
    QLabel* labelResZ = nullptr;
    QSpinBox* spinBoxSizeX = nullptr;
    QSpinBox* spinBoxSizeY = nullptr;
    QSpinBox* spinBoxSizeZ = nullptr;
    QLabel* labelSizeZ = nullptr;

    QCheckBox* checkBoxApplyTransformation = nullptr;
    QComboBox* comboBoxImagePaddingMode = nullptr;
    QComboBox* comboBoxLabelPaddingMode = nullptr;

    /// Filled by the screen with its own widgets.
    QWidget* datasetFilterPlaceholder = nullptr;
    QWidget* licenseFilterPlaceholder = nullptr;
    QWidget* labelEncodingPlaceholder = nullptr;
    QWidget* balancingTagsPlaceholder = nullptr;
    QWidget* trainingSetPlaceholder = nullptr;
    QWidget* validationSetPlaceholder = nullptr;

    /// Builds the form on `screen`.
    void setupUi(QWidget* screen);
};

/// The Export screen: one form over an export options record. While it is shown it derives from the form the
/// datasets the export would write, the formats that can hold them and the training/validation split, and it runs
/// the export, copies the project and summarises its datasets. The form is the state: `optionsFromGui` builds a
/// record whenever one is needed, and `configure`/`configuration` are the saved settings ("export").
class ExportView : public QWidget, public SignalReceiver, public Configurable
{
public:
    ExportView(Project& project, ProjectSortFilter const& sortFilter, QWidget* parent = nullptr);
    ~ExportView() override;

    /// Saves the open dataset and the project file before a copy reads them; without it nothing is saved.
    std::function<Utils::Expected<void>()> saveProject;

    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    ExportOptions optionsFromGui() const;
    /// Why the chosen format cannot write the images the form asks for (empty when it can).
    QString imageRefusal() const;
    void optionsToGui(ExportOptions const& options);

    void updateExportedData();
    void updateSupportedFormats();
    void updateSplittingModes();
    void updateDataSplitting();
    void updateExportButtonStatus();
    void updateProjectSummary();

    void resetOptions();
    void loadOptionsFromFile();
    void runExport();

    std::vector<DataDescriptor*> const& exportedDatasets() const { return m_exportedDatasets; }
    std::vector<IO::OutputFormat const*> const& supportedFormats() const { return m_supportedFormats; }
    ExportForm const& form() const { return m_form; }
    MasterLabelEncodingWidget& labelEncodingWidget() const { return *m_labelEncodingWidget; }
    TagFilterDropDown& datasetFilterDropDown() const { return *m_datasetFilterDropDown; }
    TagFilterDropDown& balancingFilterDropDown() const { return *m_balancingFilterDropDown; }
    TagFilterDropDown& trainingFilterDropDown() const { return *m_trainingFilterDropDown; }
    TagFilterDropDown& validationFilterDropDown() const { return *m_validationFilterDropDown; }
    DatasetLicenseFilter& licenseFilterWidget() const { return *m_licenseFilterWidget; }
    CopyProjectPanel& copyPanel() const { return *m_copyPanel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void initGUI();
    void setupTagFilters();
    void connectProject();
    void connectFormatControls();
    void connectSplitControls();
    void connectResamplingControls();
    void browseOutputFolder();
    void browseScript();
    void formatChanged(int index);
    void applyPatientInfoWarning();
    void applyLabelsOnly(bool labelsOnly);
    void applyLabelledOnly(bool labelledOnly);
    void applyResampling();
    void splittingModeChanged(int mode);
    void watchExportedDatasets();
    /// The user agrees to run the script of the options, unless they picked it themselves.
    bool scriptConfirmed(ExportOptions const& options);
    /// Shows what a slot throws instead of letting it reach the event loop.
    void guarded(QString const& title, std::function<void()> const& action);

    Project& m_project;
    ProjectSortFilter const& m_sortFilter;
    ExportForm m_form;
    std::vector<DataDescriptor*> m_exportedDatasets;
    /// Counts the datasets again once the changes that came together (a burst of server events) have been applied.
    QTimer m_recount;
    /// The destruction notices of the listed datasets, kept for those that stay listed.
    std::unordered_map<DataDescriptor*, std::shared_ptr<SignalConnection>> m_exportedWatches;
    MasterLabelEncodingWidget* m_labelEncodingWidget = nullptr;
    TagFilterDropDown* m_datasetFilterDropDown = nullptr;
    TagFilterDropDown* m_balancingFilterDropDown = nullptr;
    TagFilterDropDown* m_trainingFilterDropDown = nullptr;
    TagFilterDropDown* m_validationFilterDropDown = nullptr;
    DatasetLicenseFilter* m_licenseFilterWidget = nullptr;
    std::vector<IO::OutputFormat const*> m_supportedFormats;
    CopyProjectPanel* m_copyPanel = nullptr;
    /// The script path the user picked or agreed to run.
    QString m_confirmedScript;
};

}    // namespace Export
}    // namespace Ombrelix
