/*
 * Turns selections into what the screen shows, in two stages. Picking a row of the experiments
 * table sets m_current and rebuilds the results rows; picking a results row loads that dataset's
 * image into m_image and its label maps into m_maps, and the selector then decides which map is
 * laid over the image. The views are handed raw pointers to the image and maps, so they are
 * emptied before either is released. Code that rebuilds a table or the selector blocks its
 * signals, so that only user choices and deliberate selections run the handlers. Project and
 * experiment signals drop the current experiment or dataset before it becomes invalid.
 */
#include "database/ExperimentsView.h"

#include "database/ExperimentResults.h"
#include "database/ExperimentRunner.h"
#include "database/ExperimentsScreenRules.h"
#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/DisplayComponents.h"
#include "model/Project.h"
#include "model/ProjectSortFilter.h"
#include "model/ThumbnailLoader.h"
#include "sdk/core/Properties.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "utils/Utils.h"
#include "widgets/TagFilterDropDown.h"
#include "widgets/UiHelpers.h"
#include "widgets/ViewerHandOff.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

namespace Ombrelix::Database {

namespace {

enum ExperimentColumn : int
{
    // The values follow the order of the header labels set in setupUI, so both have to change
    // together. The delete column has an empty label.
    NameColumn = 0,
    CommentColumn = 1,
    DateColumn = 2,
    DeleteColumn = 3
};

// Only an explicit Yes returns true; any other way of ending the box counts as a refusal.
bool askYesNo(QString const& title, QString const& text, QWidget* parent)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    return UI::execMessageBox(box) == QMessageBox::Yes;
}

// The buttons keep their standard ids Yes and No under the new captions, and the switch relies on
// those ids.
RunScope askRunScope(QWidget* parent)
{
    QMessageBox box(QMessageBox::Question, "Experiments",
                    "A filter is curently active on the database. Do you want to run the experiment on all datasets, or "
                    "only the current selection?",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, parent);
    box.button(QMessageBox::Yes)->setText("Run on all");
    box.button(QMessageBox::No)->setText("Run only on selection");
    switch (UI::execMessageBox(box))
    {
    case QMessageBox::Yes: return RunScope::RunOnAll;
    case QMessageBox::No: return RunScope::RunOnSelection;
    // Cancel and any other outcome end here, so dismissing the box does not start a run.
    default: return RunScope::Cancel;
    }
}

QString blueBorder()
{
    return "border-color: " + UI::resolveStyleSheetVariable("blue");
}

}    // namespace

// Members are initialised in the order the class declares them: m_current exists before the model
// and the delegate receive it, and m_model before the sort model that wraps it. The project must
// already have its experiments object, which is dereferenced here.
ExperimentsView::ExperimentsView(Project& project, ProjectSortFilter const& sortFilter, ThumbnailLoader& thumbnailLoader, QWidget* parent)
    : QWidget(parent)
    , m_project(project)
    , m_experiments(*project.experiments)
    , m_sortFilter(sortFilter)
    , m_thumbnailLoader(thumbnailLoader)
    , m_display(new DisplayWidgetMulti)
    , m_model(std::make_unique<ExperimentsModel>(*project.experiments, m_current))
    , m_sortModel(std::make_unique<ExperimentsSortModel>(*m_model))
    , m_delegate(std::make_unique<ExperimentsDelegate>(project, m_current, thumbnailLoader))
    , m_tagFilter(new TagFilterDropDown(project.tagSystem().tagTypes(), "Tag filter", this))
{
    // The default operations create a runner for each call and capture the project by reference,
    // so the project has to outlive this view. They are plain members and can be replaced after
    // construction.
    operations.run = [&project](QString const& name, QString const& scriptPath, std::vector<DataDescriptor*> const& datasets,
                                std::size_t layerIndex, Progress* progress) {
        return ExperimentRunner(project).runExperiment(name, scriptPath, datasets, layerIndex, progress);
    };
    operations.rescore = [&project](Experiments::Experiment& experiment) {
        return ExperimentRunner(project).updateAccuracyScoresOfExperiment(&experiment);
    };
    operations.useResultAsLabel = [&project](Experiments::Experiment const& experiment, Experiments::Experiment::Result& result) {
        return ExperimentResults::useResultAsLabel(project, experiment, result);
    };
    // The order matters: setupSignals connects to widgets and selection models that setupUI
    // creates, and the selection handler uses the three actions, which are null until setupActions
    // has run. Only then are the tables brought to their initial state.
    setupUI();
    setupSignals();
    setupActions();
    changeCurrentExperiment(nullptr);
    refreshExperimentsTable();
}

// The models and the delegate are members and are destroyed before the child widgets, which the
// QWidget base deletes later. The table therefore has to let go of its model here.
ExperimentsView::~ExperimentsView()
{
    disconnectAll();
    // Empties the views before the image they point to is freed.
    changeCurrentDescriptor(nullptr);
    m_current = {};
    m_form.DescriptorsTable->setModel(nullptr);
    m_form.DescriptorsTable->setItemDelegate(nullptr);
}

void ExperimentsView::setupUI()
{
    m_form.setupUi(this);
    m_form.VisualizerContainer->layout()->addWidget(m_display);
    // Completes a reset that resetViews had to postpone. The call is queued so that it runs after
    // the resize or show event has been handled, and returning false lets the display receive the
    // event as usual.
    new UI::LambdaFilter(m_display, [this](QObject*, QEvent* event) {
        if ((event->type() == QEvent::Resize || event->type() == QEvent::Show) && m_resetPending && m_image)
            QMetaObject::invokeMethod(this, [this] { resetViews(); }, Qt::QueuedConnection);
        return false;
    });
    UI::replaceWidget(m_form.TagFilterPlaceholder, m_tagFilter);
    // The placeholder has been replaced by the tag filter, so its pointer is cleared to keep it
    // from being used.
    m_form.TagFilterPlaceholder = nullptr;
    m_tagFilter->setObjectName("TagFilter");
    // Without tags there is nothing to filter by and the button stays hidden;
    // refreshTagFilterButton repeats this when the tag types change.
    m_tagFilter->setVisible(!m_tagFilter->empty());

    m_form.splitter->setChildrenCollapsible(false);
    // QSplitter scales the sizes to the space it has, so two equal values give each side half.
    m_form.splitter->setSizes({1, 1});
    setupResultsTable();

    QTableWidget* table = m_form.ExperimentsTable;
    table->setColumnCount(4);
    table->setHorizontalHeaderLabels({"Name", "Comment", "Date", ""});
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setShowGrid(false);
    table->verticalHeader()->hide();
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setDropIndicatorShown(false);
    table->setTabKeyNavigation(false);
    QHeaderView* header = table->horizontalHeader();
    // The user may drag this width; refreshExperimentsTable fits it to the names only when the
    // table is first filled.
    header->setSectionResizeMode(NameColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(CommentColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(DateColumn, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(DeleteColumn, QHeaderView::Fixed);
    // The width of the button column follows the header height, truncated to whole pixels: a
    // height of 25 gives 32.
    header->resizeSection(DeleteColumn, int(1.3 * header->sizeHint().height()));

    // An empty optional means that runs are possible. Otherwise the group is disabled and the
    // reason is shown in it.
    std::optional<QString> const noNewExperiment = ExperimentRunner::whyNoNewExperiment(m_project);
    m_form.NewExperimentWidget->setEnabled(!noNewExperiment);
    m_form.NewExperimentReason->setText(noNewExperiment.value_or(QString()));
    m_form.NewExperimentReason->setVisible(noNewExperiment.has_value());
    refreshLayerComboBox();
}

void ExperimentsView::setupResultsTable()
{
    QTableView* table = m_form.DescriptorsTable;
    // Setting a model gives the view a new selection model, so this has to come before
    // setupSignals connects to that selection model.
    table->setModel(m_sortModel.get());
    // The delegate paints only the two image columns; the name and the score keep the default
    // painting.
    table->setItemDelegateForColumn(GroundTruthColumn, m_delegate.get());
    table->setItemDelegateForColumn(PreviewColumn, m_delegate.get());
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setDropIndicatorShown(false);
    table->setTabKeyNavigation(false);
    table->setMouseTracking(true);
    table->verticalHeader()->hide();
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The same 125 pixels are used for the two image columns below, which makes their cells
    // square.
    table->verticalHeader()->setDefaultSectionSize(125);
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(GroundTruthColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(PreviewColumn, QHeaderView::Fixed);
    header->resizeSection(GroundTruthColumn, 125);
    header->resizeSection(PreviewColumn, 125);
    header->setSectionResizeMode(DataNameColumn, QHeaderView::Stretch);
    header->setSectionResizeMode(AccuracyColumn, QHeaderView::ResizeToContents);
    table->setSortingEnabled(true);
    table->sortByColumn(DataNameColumn, Qt::AscendingOrder);
    // Connected after the initial sort by name, so that sort does not pass through m_sortMemory.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this, header](int column, Qt::SortOrder order) {
        // m_sortMemory decides which sort remains in force after a click on a header. If it
        // accepts the requested one, the table has already sorted and nothing is left to do.
        ResultSortMemory::Sort const kept = m_sortMemory.requested({column, order});
        if (kept.column == column && kept.order == order)
            return;
        // Blocking the header keeps this handler from being called again by its own correction.
        // The table does not hear of the change either, so the model is sorted explicitly.
        QSignalBlocker const blocker(header);
        header->setSortIndicator(kept.column, kept.order);
        m_sortModel->sort(kept.column, kept.order);
    });
}

void ExperimentsView::setupSignals()
{
    // The dataset still exists at this point, so the display releases it now. The selection is
    // cleared silently because the change of dataset is made directly below. Other datasets need
    // nothing until descriptorsRemoved rebuilds the rows.
    m_project.descriptorAboutToBeRemoved.connect(this, [this](DataDescriptor const* dataset) {
        if (dataset != m_currentDescriptor)
            return;
        {
            QSignalBlocker const blocker(m_form.DescriptorsTable->selectionModel());
            m_form.DescriptorsTable->clearSelection();
        }
        changeCurrentDescriptor(nullptr);
    });
    m_project.descriptorsRemoved.connect(this, [this] {
        m_model->reset();
        m_sortModel->invalidate();
    });
    m_project.descriptorChanged.connect(this, [this](DataDescriptor*) { m_sortModel->invalidate(); });
    // m_current stores a layer index, which a change of the layers could leave pointing at a
    // different layer, so the experiment is dropped beforehand.
    m_project.layersAboutToChange.connect(this, [this] { changeCurrentExperiment(nullptr); });
    m_project.layersChanged.connect(this, [this] { refreshLayerComboBox(); });
    // The checked tags are released while the old tag types still exist; the button is rebuilt
    // once the new ones are in place.
    m_project.tagSystem().tagTypesAboutToChange.connect(this, [this] { m_tagFilter->uncheckAll(); });
    m_project.tagSystem().tagTypesChanged.connect(this, [this](auto const&) { refreshTagFilterButton(); });
    m_experiments.experimentCommentChanged.connect(this, [this](Experiments::Experiment const*) { refreshExperimentsTable(); });
    // Catches removals that do not come from deleteExperiment, which has already dropped the
    // experiment by then.
    m_experiments.experimentRemoved.connect(this, [this](Experiments::Experiment const* experiment) {
        if (experiment == m_current.experiment)
            changeCurrentExperiment(nullptr);
    });
    m_experiments.experimentsChanged.connect(this, [this] { refreshExperimentsTable(); });

    connect(m_form.ExperimentsTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { onExperimentSelectionChanged(); });
    // Writes an edited comment back. The row number is used as the index into the experiments, so
    // this table must stay in their order and not be sorted. refreshExperimentsTable blocks the
    // table's signals, otherwise filling the cells would end up here too.
    connect(m_form.ExperimentsTable, &QTableWidget::cellChanged, this, [this](int row, int column) {
        Experiments::Experiment* experiment = m_experiments.at(std::size_t(row));
        if (column == CommentColumn && experiment)
            m_experiments.setComment(experiment, m_form.ExperimentsTable->item(row, column)->text());
    });
    connect(m_form.DescriptorsTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { onResultSelectionChanged(); });
    connect(m_form.LabelSelector, &QComboBox::currentTextChanged, this, [this] { refreshVisibleData(); });
    // Queued, so the repaint runs from the event loop and not inside the loader's signal.
    connect(&m_thumbnailLoader, &ThumbnailLoader::thumbnailLoaded, this,
            [this](QString const& path, QString const& id) { thumbnailRegenerated(path, id); }, Qt::QueuedConnection);
    connect(m_form.toolButtonBrowseAlgo, &QToolButton::clicked, this, [this] { browseScript(); });
    connect(m_form.RunExperiment, &QPushButton::clicked, this,
            [this] { runExperiment(m_form.lineEditExpName->text(), m_form.lineEditAlgoPath->text()); });
    connect(m_form.NameFilter, &QLineEdit::textChanged, this, [this](QString const& text) { onNameFilterChanged(text); });
    connect(m_tagFilter, &TagFilterDropDown::filtersChanged, this, [this] { onTagFilterChanged(); });
    // Counts the rows left after filtering against all datasets of the project: 3 rows with 10
    // datasets read "3 / 10 datasets".
    auto const updateCount = [this] {
        m_form.LabelNumDatasets->setText(datasetCountText(m_sortModel->rowCount(), int(m_project.descriptors.size())));
    };
    connect(m_sortModel.get(), &QAbstractItemModel::layoutChanged, this, updateCount);
    connect(m_sortModel.get(), &QAbstractItemModel::modelReset, this, updateCount);
    connect(m_sortModel.get(), &QAbstractItemModel::rowsInserted, this, updateCount);
    connect(m_sortModel.get(), &QAbstractItemModel::rowsRemoved, this, updateCount);
    // The first text has to be set by hand, since the model signals emitted so far came before the
    // connections.
    updateCount();
}

void ExperimentsView::setupActions()
{
    QTableView* table = m_form.DescriptorsTable;
    m_loadAction = new QAction("Load", table);
    m_useResultAction = new QAction("Use Result as Label", table);
    m_openInViewerAction = new QAction("Open in Dodazeza Redid", table);
    connect(m_loadAction, &QAction::triggered, this, [this] { loadSelected(); });
    connect(m_useResultAction, &QAction::triggered, this, [this] { useSelectedResultsAsLabel(); });
    connect(m_openInViewerAction, &QAction::triggered, this, [this] { openSelectedInViewer(); });
    table->addActions({m_loadAction, m_useResultAction, m_openInViewerAction});
    // Makes the table build its context menu from the actions added above, in that order.
    table->setContextMenuPolicy(Qt::ActionsContextMenu);
    updateResultActions();
}

std::vector<QAction*> ExperimentsView::resultActions() const
{
    return {m_loadAction, m_useResultAction, m_openInViewerAction};
}

void ExperimentsView::configure(Properties const* properties)
{
    if (properties)
        properties->param("preferPythonOverWorkspaces", m_preferPythonOverWorkspaces);
}

void ExperimentsView::configuration(Properties* properties) const
{
    if (properties)
        properties->setParam("preferPythonOverWorkspaces", m_preferPythonOverWorkspaces);
}

void ExperimentsView::refreshLayerComboBox()
{
    // The position of an entry is the index of its layer, and runExperiment passes it on as such,
    // so the entries must keep the order of pixelwiseLayers. After a rebuild the first layer is
    // selected again.
    QSignalBlocker const blocker(m_form.LayerComboBox);
    m_form.LayerComboBox->clear();
    for (auto const& layer : m_project.pixelwiseLayers)
        m_form.LayerComboBox->addItem(layer->name());
    // A single layer leaves nothing to choose, but its entry stays in the hidden box so that the
    // current index is still 0.
    bool const several = m_project.pixelwiseLayers.size() > 1;
    m_form.LayerComboBox->setVisible(several);
    m_form.LayerLabel->setVisible(several);
}

void ExperimentsView::refreshTagFilterButton()
{
    m_tagFilter->refresh();
    m_tagFilter->setVisible(!m_tagFilter->empty());
}

void ExperimentsView::browseScript()
{
    QString const path = QtHelpers::getOpenFilename(this, "Run Experiment", "runExperiment",
                                                    experimentScriptFilters(Utils::g_pythonInterpreter != nullptr, m_preferPythonOverWorkspaces));
    // An empty path means the picker was cancelled.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    m_form.lineEditAlgoPath->setText(path);
    // A name the user has already typed is kept. Otherwise "segment.v2.py" suggests "segment",
    // since the name ends at the first dot.
    if (m_form.lineEditExpName->text().isEmpty())
        m_form.lineEditExpName->setText(experimentNameFromScript(path));
}

bool ExperimentsView::runExperiment(QString const& name, QString const& scriptPath)
{
    // Asked again here because this method is public and can be called while the group is
    // disabled.
    if (ExperimentRunner::whyNoNewExperiment(m_project) || !operations.run)
        return false;
    std::vector<DataDescriptor*> const& shown = m_sortFilter.sortedFiltered();
    // With 4 of 10 datasets shown the user is asked; with 10 of 10 both answers would mean the
    // same number of datasets, so the shown ones are used without a question.
    RunScope const scope = runNeedsScopeQuestion(shown.size(), m_project.descriptors.size()) ? askRunScope(this) : RunScope::RunOnSelection;
    if (scope == RunScope::Cancel)
        return false;
    std::vector<DataDescriptor*> const datasets = datasetsOfRun(scope, m_project, shown);
    ProgressDialog progress(UI::getProgressParent(this));
    bool const added = operations.run(name, scriptPath, datasets, std::size_t(m_form.LayerComboBox->currentIndex()), &progress);
    // Takes the last row as the new experiment. Selecting it goes through
    // onExperimentSelectionChanged, which makes it current.
    if (added && m_form.ExperimentsTable->rowCount() > 0)
        m_form.ExperimentsTable->setCurrentCell(m_form.ExperimentsTable->rowCount() - 1, NameColumn);
    progress.close();
    return added;
}

// Rebuilds all rows from the experiments without changing the current one. With signals let
// through, filling the comments would store them again and the selection changes would switch the
// experiment.
void ExperimentsView::refreshExperimentsTable()
{
    QTableWidget* table = m_form.ExperimentsTable;
    QSignalBlocker const tableBlocker(table);
    QSignalBlocker const selectionBlocker(table->selectionModel());
    // Remembered before the rows are set, so that the name column is fitted on the first filling
    // only and later refreshes keep the width the user chose.
    bool const wasEmpty = table->rowCount() == 0;
    table->clearContents();
    table->setRowCount(int(m_experiments.count()));
    bool const writable = !m_project.readOnly;
    for (std::size_t i = 0; i < m_experiments.count(); ++i)
    {
        Experiments::Experiment* experiment = m_experiments.at(i);
        int const row = int(i);
        auto* name = new QTableWidgetItem(experiment->name);
        name->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(row, NameColumn, name);
        auto* comment = new QTableWidgetItem(experiment->comment);
        // Only the comment can be edited, and only while the project is writable.
        comment->setFlags(writable ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable : Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(row, CommentColumn, comment);
        // The stored date counts milliseconds since the epoch and is shown in the system's short
        // format.
        auto* date = new QTableWidgetItem(QLocale::system().toString(QDateTime::fromMSecsSinceEpoch(qint64(experiment->date)), QLocale::ShortFormat));
        date->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        table->setItem(row, DateColumn, date);
        if (writable)
        {
            auto* remove = new QToolButton(table);
            remove->setObjectName("DeleteExperiment");
            remove->setIcon(QIcon(":/Delete.png"));
            remove->setToolTip("Delete this experiment and its results");
            // The button captures the experiment and not its row, because rows shift when an
            // earlier experiment is deleted.
            connect(remove, &QToolButton::clicked, this, [this, experiment] { deleteExperiment(experiment); });
            table->setCellWidget(row, DeleteColumn, remove);
        }
        // The current experiment may be on a different row than before, so its selection is
        // restored here, without running the handler.
        if (experiment == m_current.experiment)
            table->selectRow(row);
    }
    if (wasEmpty && table->rowCount() > 0)
    {
        // Uniting the text rectangles yields the width of the widest name, and 20 pixels are added
        // as a margin: 130 becomes 150.
        QFontMetrics const metrics(table->font());
        QRect names;
        for (int row = 0; row < table->rowCount(); ++row)
            names = names.united(metrics.boundingRect(table->item(row, NameColumn)->text()));
        table->horizontalHeader()->resizeSection(NameColumn, names.width() + 20);
    }
}

void ExperimentsView::deleteExperiment(Experiments::Experiment* experiment)
{
    // Ignores a pointer that the project's experiments no longer contain.
    if (!m_experiments.contains(experiment))
        return;
    // The results rows and m_current refer to the experiment, so they are released while it still
    // exists.
    if (experiment == m_current.experiment)
        changeCurrentExperiment(nullptr);
    m_experiments.removeExperiment(experiment);
}

void ExperimentsView::onExperimentSelectionChanged()
{
    QModelIndexList const rows = m_form.ExperimentsTable->selectionModel()->selectedRows();
    changeCurrentExperiment(rows.isEmpty() ? nullptr : m_experiments.at(std::size_t(rows.front().row())));
}

// Makes an experiment current, or none for null. Null is not stopped by the first check, so the
// results are cleared even if no experiment was current.
void ExperimentsView::changeCurrentExperiment(Experiments::Experiment* experiment)
{
    if (experiment == m_current.experiment && experiment)
        return;
    std::optional<std::size_t> const layer = m_experiments.layerIndexOfExperiment(experiment);
    // An experiment whose layer cannot be found is refused, and the previous one stays current.
    if (experiment && !layer)
        return;
    bool const outdated = experiment && m_experiments.isOutdated(*experiment);
    // Has to be set before the model is reset, so that the rows are rebuilt for the new
    // experiment.
    m_current = {experiment, layer.value_or(0)};
    m_model->reset();
    m_sortModel->invalidate();

    if (!experiment)
    {
        m_form.DescriptorsTable->setCurrentIndex({});
        m_form.ScoreSummary->clear();
        changeCurrentDescriptor(nullptr);
        return;
    }
    // Scores of an outdated experiment are left out of the summary unless the user agrees to
    // recompute them. In a read-only project the question is not asked.
    bool scored = !outdated;
    if (outdated && !m_project.readOnly &&
        askYesNo("Experiments",
                 "The ground truth of some datasets has been updated since this experiment, do you want to recompute their "
                 "accuracy score?",
                 this))
    {
        if (operations.rescore)
            (void)operations.rescore(*experiment);
        // The rows are rebuilt a second time to show the recomputed scores.
        m_model->reset();
        m_sortModel->invalidate();
        scored = true;
    }
    updateScoreSummary(scored);
    // Resetting the model drops the selection without a signal, so the dataset shown before is
    // still current. It is looked up among the new rows, which lets the user compare experiments
    // on the same image.
    reselectCurrentRow();
}

void ExperimentsView::updateScoreSummary(bool scored)
{
    // Reads the current experiment when scored is true, so one must be set then. Otherwise default
    // statistics stand for the missing scores.
    m_form.ScoreSummary->setText(
        ExperimentResults::summaryText(scored ? ExperimentResults::statistics(*m_current.experiment) : ExperimentResults::Statistics()));
}

bool ExperimentsView::selectCurrentDescriptorRow()
{
    QItemSelectionModel* selection = m_form.DescriptorsTable->selectionModel();
    // The selection handler is kept out while the row is selected, which is why the actions are
    // updated by hand below. If the filters hide the row, the selection is left as it is.
    QSignalBlocker const blocker(selection);
    std::optional<QModelIndex> const row = findCurrentDescriptorInTable();
    if (row)
    {
        selection->setCurrentIndex(*row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_form.DescriptorsTable->scrollTo(*row);
    }
    updateResultActions();
    return row.has_value();
}

void ExperimentsView::reselectCurrentRow()
{
    // If the dataset is listed, its image stays loaded and only the maps are replaced. Otherwise
    // the selection and the display are both cleared.
    if (selectCurrentDescriptorRow())
    {
        reloadLabels();
        return;
    }
    {
        QSignalBlocker const blocker(m_form.DescriptorsTable->selectionModel());
        m_form.DescriptorsTable->selectionModel()->clear();
    }
    changeCurrentDescriptor(nullptr);
    // Needed once more, because the selection was cleared silently after
    // selectCurrentDescriptorRow had updated the actions.
    updateResultActions();
}

void ExperimentsView::onResultSelectionChanged()
{
    updateResultActions();
    std::vector<Experiments::Experiment::Result*> const selected = selectedResults();
    // The table allows one selected row, so the first result is the selected one.
    changeCurrentDescriptor(selected.empty() ? nullptr : selected.front()->descriptor);
}

void ExperimentsView::updateResultActions()
{
    std::vector<Experiments::Experiment::Result*> const selected = selectedResults();
    // One result that cannot become a label disables the action for the whole selection. An empty
    // selection would satisfy none_of and is excluded first, which also means the experiment is
    // dereferenced only when there is a result to check.
    bool const adoptable = !selected.empty() && std::none_of(selected.begin(), selected.end(), [this](auto const* result) {
        return ExperimentResults::whyResultCannotBecomeLabel(m_project, *m_current.experiment, *result).has_value();
    });
    m_loadAction->setEnabled(selected.size() == 1);
    m_openInViewerAction->setEnabled(selected.size() == 1);
    m_useResultAction->setEnabled(adoptable);
}

std::vector<Experiments::Experiment::Result*> ExperimentsView::selectedResults() const
{
    std::vector<Experiments::Experiment::Result*> results;
    for (QModelIndex const& row : m_form.DescriptorsTable->selectionModel()->selectedRows())
        if (Experiments::Experiment::Result* result = ExperimentsModel::resultOf(row))
            results.push_back(result);
    return results;
}

void ExperimentsView::onNameFilterChanged(QString const& text)
{
    m_sortModel->setNameFilter(text);
    m_form.NameFilter->setStyleSheet(text.isEmpty() ? QString() : blueBorder());
    // Filtering can move the shown dataset's row or bring it back, so it is selected again if it
    // is listed.
    selectCurrentDescriptorRow();
}

void ExperimentsView::onTagFilterChanged()
{
    bool const filtering = m_tagFilter->hasFilter();
    // With no tag checked an empty function is passed, so no tag condition is set.
    m_sortModel->setTagPredicate(filtering ? m_tagFilter->matchFunction() : TagFilterState::MatchFunction());
    m_tagFilter->setStyleSheet(filtering ? blueBorder() : QString());
}

std::optional<QModelIndex> ExperimentsView::findCurrentDescriptorInTable() const
{
    if (!m_currentDescriptor)
        return std::nullopt;
    // Searches the sorted and filtered rows, so the returned index can be used with the table
    // directly and a dataset hidden by a filter is not found.
    for (int row = 0; row < m_sortModel->rowCount(); ++row)
    {
        QModelIndex const index = m_sortModel->index(row, 0);
        if (Experiments::Experiment::Result const* result = ExperimentsModel::resultOf(index); result && result->descriptor == m_currentDescriptor)
            return index;
    }
    return std::nullopt;
}

void ExperimentsView::thumbnailRegenerated(QString const& path, QString const& id)
{
    // The signal is delivered later from the event loop, and the experiment may have been dropped
    // in the meantime.
    if (!m_current.experiment)
        return;
    for (int row = 0; row < m_sortModel->rowCount(); ++row)
    {
        Experiments::Experiment::Result const* result = ExperimentsModel::resultOf(m_sortModel->index(row, 0));
        if (!result || result->descriptor->id != id)
            continue;
        DataDescriptor const& dataset = *result->descriptor;
        // A thumbnail file can be the dataset's own picture or an overlay of one of the image
        // columns. Comparing the path with all three limits the repaint to the cells that use it.
        std::vector<int> const columns =
            columnsShowingThumbnail(path, dataset.thumbnailPath(), m_delegate->overlayPath(GroundTruthColumn, dataset),
                                    m_delegate->overlayPath(PreviewColumn, dataset));
        if (columns.empty())
            continue;
        for (int column : columns)
            m_form.DescriptorsTable->update(m_sortModel->index(row, column));
        return;
    }
}

void ExperimentsView::clearDisplay()
{
    for (GUI::View* view : m_display->display().views())
        view->setVisibleData(DataList());
}

// Shows a dataset, or nothing for null. A repeated call with the same dataset returns at once, so
// the image is not loaded again, even if loading it had failed.
void ExperimentsView::changeCurrentDescriptor(DataDescriptor* dataset)
{
    if (dataset == m_currentDescriptor)
        return;
    // The views must let go of the old image before m_image is reset below.
    clearDisplay();
    m_currentDescriptor = dataset;
    m_image.reset();
    if (dataset)
    {
        ProgressDialog progress(UI::getProgressParent(this));
        progress.setCancellable(false);
        m_image = dataset->loadImage(&progress);
        progress.close();
        if (m_image)
        {
            // A dataset without a stored window keeps the one fitted to its image when it was loaded.
            if (dataset->isWindowingInitialized())
                Utils::setWindowLevel(*m_image, dataset->viewerMetadata);
            // Keeps the label maps on the same frame as the image when the user moves through a
            // series.
            m_image->focusChanged.connect(this, [this](int frame) { m_maps.focusFrame(frame); });
            SharedImage const* frame = m_image->get(-1);
            // An image with one slice is shown in the 2D view alone, one with 120 slices in the
            // MPR and 3D views. Without a frame the choice falls on the latter.
            bool const flat = frame && frame->descriptor().slices() < 2;
            m_display->show2DView(flat);
            m_display->showMPRViews(!flat);
            m_display->show3DView(!flat);
            // The image is given to the views before the reset, which fits them to it.
            for (GUI::View* view : m_display->display().views())
                view->setVisibleData(DataList({m_image.get()}));
            resetViews();
        }
        reloadLabels();
    }
    else
    {
        m_maps.clear();
        // m_image is null here, so this hands the views an empty list.
        refreshVisibleData();
    }
    m_display->update();
}

void ExperimentsView::resetViews()
{
    // A view fits the image into the rectangle it has when reset: the display is laid out for its size first, or,
    // while it has none (hidden), once it gets one.
    double const ratio = m_display->devicePixelRatioF();
    // The layout works in device pixels: a 400 x 300 widget at a ratio of 1.5 becomes 600 x 450.
    QSize const size(int(m_display->width() * ratio), int(m_display->height() * ratio));
    // While the flag is set, the event filter installed in setupUI calls this method again on the
    // next show or resize.
    m_resetPending = !m_display->isVisible() || size.isEmpty();
    if (m_resetPending)
        return;
    m_display->display().layout(size);
    for (GUI::View* view : m_display->display().views())
        view->reset();
}

void ExperimentsView::reloadLabels()
{
    // The views may still show the old maps, so they are emptied before the maps are released.
    clearDisplay();
    m_maps.clear();
    // The load comes last in the condition, so it runs only with an experiment, a dataset and an
    // image present.
    if (!m_current.experiment || !m_currentDescriptor || !m_image ||
        !m_maps.load(m_project, *m_current.experiment, m_current.layerIndex, *m_currentDescriptor, *m_image))
        return;
    {
        // Clearing and refilling the selector would trigger a refresh for each change of its text.
        // Blocked, it leads to the single refresh below.
        QSignalBlocker const blocker(m_form.LabelSelector);
        // Read before the selector is cleared. A dataset without ground truth does not offer
        // "Difference", so a previous choice of it falls back to the first entry.
        QString const previous = m_form.LabelSelector->currentText();
        QStringList const choices = m_maps.choices();
        m_form.LabelSelector->clear();
        m_form.LabelSelector->addItems(choices);
        m_form.LabelSelector->setCurrentText(keptDisplayChoice(previous, choices));
    }
    refreshVisibleData();
}

void ExperimentsView::refreshVisibleData()
{
    DataList shown;
    if (m_image)
    {
        shown.add(m_image.get());
        // No map is returned when the choice names none that is loaded; the image is then shown
        // alone.
        if (SharedImageSet* labels = m_maps.labelMap(shownLabelMap(m_form.LabelSelector->currentText())))
            shown.add(labels);
    }
    for (GUI::View* view : m_display->display().views())
        view->setVisibleData(shown);
    m_display->update();
}

void ExperimentsView::loadSelected()
{
    std::vector<Experiments::Experiment::Result*> const selected = selectedResults();
    if (selected.size() != 1)
        return;
    ProgressDialog progress(UI::getProgressParent(this));
    // The open dataset is saved before the selected one is loaded.
    if (m_project.currentDataSet)
        (void)m_project.currentDataSet->save(&progress);
    Utils::Expected<DataSet*> const loaded = m_project.loadDataSet(*selected.front()->descriptor, &progress);
    progress.close();
    // An interruption by the user arrives as an error as well, but needs no message.
    if (!loaded && loaded.error() != "INTERRUPTED")
        UI::showError("Load Dataset", QString::fromStdString(loaded.error()), this);
}

void ExperimentsView::useSelectedResultsAsLabel()
{
    std::vector<Experiments::Experiment::Result*> const selected = selectedResults();
    // The question is the last condition, so it appears only if the action can go ahead. The
    // action's enabled state is checked because this method can also be called directly, and it
    // carries the verdict of updateResultActions on the selected results.
    if (selected.empty() || !m_current.experiment || !operations.useResultAsLabel || !m_useResultAction->isEnabled() ||
        !askYesNo("Use Result as Label", "The existing labels will be overwritten. Are you sure you want to proceed?", this))
        return;
    for (Experiments::Experiment::Result* result : selected)
    {
        // A failure is reported for its own result and the loop goes on with the next.
        if (Utils::Expected<void> const used = operations.useResultAsLabel(*m_current.experiment, *result); !used)
            UI::showError("Use Result as Label", QString::fromStdString(used.error()), this);
        // The stored thumbnail shows the label map from before, so it is removed for the layer of
        // this experiment.
        if (DataDescriptor::PixelwiseData const* record = result->descriptor->pixelwise(m_current.layerIndex))
            m_thumbnailLoader.removeThumbnail(record->thumbnailPath(), result->descriptor->id);
    }
    // The new ground truth can change what the rows show and how they sort, so they are rebuilt.
    m_model->reset();
    m_sortModel->invalidate();
    // The shown dataset's ground truth is now its result.
    reselectCurrentRow();
}

void ExperimentsView::openSelectedInViewer()
{
    std::vector<Experiments::Experiment::Result*> const selected = selectedResults();
    if (selected.size() != 1 || !m_current.experiment)
        return;
    DataDescriptor const& dataset = *selected.front()->descriptor;
    // The viewer also receives the path of this dataset's result in the current experiment, which
    // is why an experiment has to be set.
    UI::openInViewer(m_project, dataset, false, m_experiments.experimentResultPath(*m_current.experiment, dataset));
}

}    // namespace Ombrelix::Database
