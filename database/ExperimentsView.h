#pragma once

#include "database/ExperimentResultMaps.h"
#include "database/ExperimentsModel.h"
#include "sdk/core/Configurable.h"
#include "sdk/core/Signal.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTableView;
class QTableWidget;
class QToolButton;

namespace Ombrelix {

class DataDescriptor;
class DisplayWidgetMulti;
class Progress;
class Project;
class ProjectSortFilter;
class SharedImageSet;
class TagFilterDropDown;
class ThumbnailLoader;

namespace Database {

/// The widgets of the Experiments screen, by their object names.
struct ExperimentsForm
{
    QSplitter* splitter = nullptr;
    QGroupBox* NewExperimentWidget = nullptr;
    QLineEdit* lineEditExpName = nullptr;
    QLabel* LayerLabel = nullptr;
    QComboBox* LayerComboBox = nullptr;
    QLineEdit* lineEditAlgoPath = nullptr;
    QToolButton* toolButtonBrowseAlgo = nullptr;
    QPushButton* RunExperiment = nullptr;
    /// Why the group cannot start runs, when the user could not tell.
    QLabel* NewExperimentReason = nullptr;
    QTableWidget* ExperimentsTable = nullptr;
    QLineEdit* NameFilter = nullptr;
    QWidget* TagFilterPlaceholder = nullptr;
    QLabel* LabelNumDatasets = nullptr;
    QTableView* DescriptorsTable = nullptr;
    QLabel* ScoreSummary = nullptr;
    QComboBox* LabelSelector = nullptr;
    QWidget* VisualizerContainer = nullptr;

    /// Builds the form into `view`.
    void setupUi(QWidget* view);
};

/// What the screen asks of the experiment runner; the project's runner by default, stand-ins in tests.
struct ExperimentOperations
{
    /// Runs a new experiment; true when it was added.
    std::function<bool(QString const& name, QString const& scriptPath, std::vector<DataDescriptor*> const& datasets,
                       std::size_t layerIndex, Progress* progress)>
        run;
    /// Re-scores the outdated results of an experiment; false when some could not be scored.
    std::function<bool(Experiments::Experiment& experiment)> rescore;
    /// Makes a result the dataset's manual label map of the experiment's layer; the error says what failed.
    std::function<Utils::Expected<void>(Experiments::Experiment const& experiment, Experiments::Experiment::Result& result)> useResultAsLabel;
};

/// The Experiments screen: new experiments (name, layer, script), the list of previous ones with their comments, the
/// results of the selected one with a score summary, and a selected dataset's image with its result, ground truth or
/// their difference.
class ExperimentsView : public QWidget, public SignalReceiver, public Configurable
{
public:
    ExperimentsView(Project& project, ProjectSortFilter const& sortFilter, ThumbnailLoader& thumbnailLoader, QWidget* parent = nullptr);
    ~ExperimentsView() override;

    /// The setting "preferPythonOverWorkspaces".
    void configure(Properties const* properties) override;
    void configuration(Properties* properties) const override;

    /// Starts a run on the Database screen's datasets (or all, as the user chooses while a filter hides some); on
    /// success the new experiment becomes current. False when nothing was added.
    bool runExperiment(QString const& name, QString const& scriptPath);
    /// The script picker; fills the path (and an empty name) from the chosen file.
    void browseScript();
    void changeCurrentExperiment(Experiments::Experiment* experiment);
    void refreshExperimentsTable();

    void changeCurrentDescriptor(DataDescriptor* dataset);
    void reloadLabels();
    void refreshVisibleData();
    std::optional<QModelIndex> findCurrentDescriptorInTable() const;
    void thumbnailRegenerated(QString const& path, QString const& id);

    /// The results-table actions on the selected rows.
    void loadSelected();
    void useSelectedResultsAsLabel();
    void openSelectedInViewer();

    ExperimentOperations operations;

    ExperimentsForm const& form() const { return m_form; }
    Experiments::Experiment* currentExperiment() const { return m_current.experiment; }
    DataDescriptor* currentDescriptor() const { return m_currentDescriptor; }
    ExperimentResultMaps const& resultMaps() const { return m_maps; }
    TagFilterDropDown& tagFilter() const { return *m_tagFilter; }
    DisplayWidgetMulti& display() const { return *m_display; }
    std::vector<QAction*> resultActions() const;

private:
    void setupUI();
    void setupSignals();
    void setupActions();
    void setupResultsTable();
    void refreshLayerComboBox();
    void refreshTagFilterButton();
    void deleteExperiment(Experiments::Experiment* experiment);
    void onExperimentSelectionChanged();
    void onResultSelectionChanged();
    /// Load and the viewer need one selected row; adopting results needs rows whose labels may be replaced.
    void updateResultActions();
    void onNameFilterChanged(QString const& text);
    void onTagFilterChanged();
    void updateScoreSummary(bool scored);
    /// Selects the shown dataset's row, signals blocked, when the table shows it; says whether it does.
    bool selectCurrentDescriptorRow();
    /// The shown dataset's row selected and its maps reloaded for the current experiment, or no dataset shown.
    void reselectCurrentRow();
    std::vector<Experiments::Experiment::Result*> selectedResults() const;
    void clearDisplay();
    void resetViews();

    Project& m_project;
    Experiments& m_experiments;
    ProjectSortFilter const& m_sortFilter;
    ThumbnailLoader& m_thumbnailLoader;
    ExperimentsForm m_form;
    DisplayWidgetMulti* m_display = nullptr;
    CurrentExperiment m_current;
    DataDescriptor* m_currentDescriptor = nullptr;
    std::unique_ptr<SharedImageSet> m_image;
    ExperimentResultMaps m_maps;
    std::unique_ptr<ExperimentsModel> m_model;
    std::unique_ptr<ExperimentsSortModel> m_sortModel;
    std::unique_ptr<ExperimentsDelegate> m_delegate;
    TagFilterDropDown* m_tagFilter = nullptr;
    ResultSortMemory m_sortMemory;
    bool m_preferPythonOverWorkspaces = true;
    /// The views wait for a size to fit the image into.
    bool m_resetPending = false;
    QAction* m_loadAction = nullptr;
    QAction* m_useResultAction = nullptr;
    QAction* m_openInViewerAction = nullptr;
};

}    // namespace Database
}    // namespace Ombrelix
