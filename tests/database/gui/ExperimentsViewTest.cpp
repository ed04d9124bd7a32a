/*
 * Tests the Experiments screen on the demo project without running any script or workspace.
 * Experiments are placed in the project by the fixture, and the view's operations for running,
 * re-scoring and adopting are replaced by small functions wherever a test reaches them. A test
 * prepares the project, calls showView(), selects an experiment row and then a result row, and
 * compares tables, labels, selector and display with what it expects. Dialogs never open: `answer`
 * decides the reply and `asked` collects the requests, so `answer` has to be set before the step
 * that raises the question.
 */
#include "tests/database/gui/ExperimentsScreenFixture.h"

#include "model/DataSet.h"
#include "sdk/core/Properties.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "sdk/view/RadiologyDisplay.h"
#include "widgets/TagFilterDropDown.h"
#include "tests/support/SystemInput.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

namespace Ombrelix::Testing {
namespace {

using namespace Database;
using Kind = QtHelpers::DialogRequest::Kind;

// Reads and drives the screen through its form. The helpers use `view` without a check, so
// showView() has to come first, and again after openProject(), which drops the view.
class ExperimentsViewTest : public ExperimentsScreenFixture
{
protected:
    /// The column's texts of the rows the results table shows, in order.
    std::vector<QString> shownColumn(int column) const
    {
        // The model attached to the table is the sorted and filtered one, so row numbers here are
        // positions on the screen and not places in the experiment's result list.
        QAbstractItemModel const* model = view->form().DescriptorsTable->model();
        std::vector<QString> texts;
        for (int row = 0; row < model->rowCount(); ++row)
            texts.push_back(model->index(row, column).data().toString());
        return texts;
    }

    // Selecting the row makes the experiment current. If it has outdated results and the project
    // is writable, this also raises the recompute question.
    void selectExperimentRow(int row) const { view->form().ExperimentsTable->selectRow(row); }

    /// Selects the results row of the dataset, as a click would.
    void selectResultOf(DataDescriptor const& dataset) const
    {
        // Rows are looked up by name because their positions change with sorting. A dataset hidden
        // by the filter has no row, and asking for it fails the test.
        QAbstractItemModel const* model = view->form().DescriptorsTable->model();
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, DataNameColumn).data().toString() == dataset.name)
                return view->form().DescriptorsTable->selectRow(row);
        ADD_FAILURE() << "no row for " << dataset.name.toStdString();
    }

    QStringList selectorItems() const
    {
        QStringList items;
        for (int i = 0; i < view->form().LabelSelector->count(); ++i)
            items << view->form().LabelSelector->itemText(i);
        return items;
    }

    /// What the display's views show: the data of the first view.
    DataList shownData() const { return view->display().display().views().front()->visibleData(); }
};

TEST_F(ExperimentsViewTest, ResultsAreListedSortedAndFilteredByNameAndTags)
{
    // The new names tell natural order from plain text order: by characters "Case10" would come
    // before "case2", both for the capital letter and for the digit 1.
    dataset("Chest 2D A").requestNameChange("case2");
    dataset("Chest 2D B").requestNameChange("Case10");
    dataset("Abdomen 3D A").requestNameChange("my_case_01");
    addExperiment("thresholds", 0,
                  {{&dataset("case2"), 0.9}, {&dataset("Case10"), 0.7}, {&dataset("my_case_01"), 0.5}, {&dataset("Abdomen 3D B"), 0.95, nullptr, true}});
    showView();
    // One result above is marked outdated, so selecting the experiment asks whether to recompute.
    // No keeps it outdated, which the N/A checks below rely on.
    answer = [](auto const&) { return code(QMessageBox::No); };
    selectExperimentRow(0);
    ASSERT_EQ(view->currentExperiment(), project->experiments->at(0));

    QHeaderView* header = view->form().DescriptorsTable->horizontalHeader();
    EXPECT_EQ(header->sortIndicatorSection(), DataNameColumn);
    EXPECT_EQ(shownColumn(DataNameColumn), (std::vector<QString>{"Abdomen 3D B", "case2", "Case10", "my_case_01"}))
        << "numbers by value, case ignored";
    // Ascending on this column means best score first. The outdated result goes last although its
    // stored 0.95 is the highest number, because a score that no longer holds is not ranked.
    header->setSortIndicator(AccuracyColumn, Qt::AscendingOrder);
    EXPECT_EQ(shownColumn(DataNameColumn), (std::vector<QString>{"case2", "Case10", "my_case_01", "Abdomen 3D B"}));
    EXPECT_EQ(shownColumn(AccuracyColumn), (std::vector<QString>{"90%", "70%", "50%", "N/A"}));
    // A click on a thumbnail column would move the header's indicator. The screen puts it back, so
    // that column, direction and row order still agree.
    header->setSortIndicator(PreviewColumn, Qt::DescendingOrder);
    EXPECT_EQ(header->sortIndicatorSection(), AccuracyColumn) << "the thumbnail columns do not sort";
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::AscendingOrder);
    EXPECT_EQ(shownColumn(DataNameColumn), (std::vector<QString>{"case2", "Case10", "my_case_01", "Abdomen 3D B"}));

    QLabel const* count = view->form().LabelNumDatasets;
    EXPECT_EQ(count->text(), "4 / 4 datasets");
    // The selection is made before filtering, to show that it follows its dataset when the row
    // moves from third place to first.
    selectResultOf(dataset("my_case_01"));
    view->form().NameFilter->setText("MY_CASE");
    EXPECT_EQ(shownColumn(DataNameColumn), std::vector<QString>{"my_case_01"});
    EXPECT_EQ(view->currentDescriptor(), &dataset("my_case_01")) << "the shown dataset stays through the filter";
    EXPECT_EQ(view->form().DescriptorsTable->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(count->text(), "1 / 4 datasets");
    EXPECT_TRUE(view->form().NameFilter->styleSheet().startsWith("border-color: "));
    // The three renamed datasets contain "case" in some spelling; "Abdomen 3D B" does not. The
    // accuracy order from before still applies.
    view->form().NameFilter->setText("CASE");
    EXPECT_EQ(shownColumn(DataNameColumn), (std::vector<QString>{"case2", "Case10", "my_case_01"}));
    view->form().NameFilter->clear();
    EXPECT_TRUE(view->form().NameFilter->styleSheet().isEmpty());

    // "Reviewed" is the first tag: true for the two "A" datasets.
    ASSERT_TRUE(view->tagFilter().isVisible() || !view->tagFilter().isHidden());
    view->tagFilter().setBoolFilter(0, TagFilterState::BoolFilter(0));
    // The renamed "A" datasets are case2 and my_case_01, so these two remain.
    EXPECT_EQ(shownColumn(DataNameColumn), (std::vector<QString>{"case2", "my_case_01"}));
    EXPECT_EQ(count->text(), "2 / 4 datasets");
    EXPECT_FALSE(view->tagFilter().styleSheet().isEmpty());
    view->tagFilter().uncheckAll();
    EXPECT_EQ(shownColumn(DataNameColumn).size(), 4u);
    EXPECT_TRUE(view->tagFilter().styleSheet().isEmpty());
}

TEST_F(ExperimentsViewTest, ScoreSummaryAndOutdatedExperiments)
{
    // The average is 3.1 / 4 = 77.5%. With four scores there are two in the middle, 0.7 and 0.9;
    // the expected median is the upper one, 90%, and not their mean of 80%.
    addExperiment("four", 0, {{&dataset("Chest 2D A"), 0.5}, {&dataset("Chest 2D B"), 0.7}, {&dataset("Abdomen 3D A"), 0.9}, {&dataset("Abdomen 3D B"), 1.0}});
    addExperiment("empty", 0, {});
    addExperiment("outdated", 0, {{&dataset("Chest 2D A"), 0.8, nullptr, true}});
    int rescored = 0;
    showView();
    // Stands in for the real scoring: it brings each result's time stamp up to that of the manual
    // label map, which is what ends the outdated state, and leaves the accuracy as it was. The 80%
    // seen later is therefore the stored 0.8.
    view->operations.rescore = [&rescored](Experiments::Experiment& experiment) {
        ++rescored;
        for (auto& result : experiment.results)
            result.labelTimestamp = result.descriptor->pixelwise(0)->fileTimestamp();
        return true;
    };
    QLabel const* summary = view->form().ScoreSummary;

    selectExperimentRow(0);
    EXPECT_EQ(summary->text(), "Average: 77.50% / Median: 90.00%");
    selectExperimentRow(1);
    // An experiment without results differs from one whose results are all outdated: here the
    // average reads 0.00%, there N/A.
    EXPECT_EQ(summary->text(), "Average: 0.00% / Median: N/A");
    EXPECT_TRUE(asked.empty());

    answer = [](auto const&) { return code(QMessageBox::No); };
    selectExperimentRow(2);
    EXPECT_EQ(boxTexts(), std::vector<QString>{"The ground truth of some datasets has been updated since this experiment, do you want to "
                                               "recompute their accuracy score?"});
    // After No the only score stays outdated and is left out, so neither figure has anything to
    // work from.
    EXPECT_EQ(summary->text(), "Average: N/A / Median: N/A");
    EXPECT_EQ(rescored, 0);
    EXPECT_EQ(shownColumn(AccuracyColumn), std::vector<QString>{"N/A"});

    // Going to another experiment and back raises the question a second time, now answered with
    // Yes.
    selectExperimentRow(0);
    answer = [](auto const&) { return code(QMessageBox::Yes); };
    selectExperimentRow(2);
    EXPECT_EQ(rescored, 1);
    EXPECT_EQ(summary->text(), "Average: 80.00% / Median: 80.00%");
    EXPECT_EQ(shownColumn(AccuracyColumn), std::vector<QString>{"80%"});

    // Without a current experiment the summary is blank and the results table empty, instead of
    // keeping the last one's figures.
    view->form().ExperimentsTable->clearSelection();
    EXPECT_EQ(view->currentExperiment(), nullptr);
    EXPECT_TRUE(summary->text().isEmpty());
    EXPECT_EQ(view->form().DescriptorsTable->model()->rowCount(), 0);
}

TEST_F(ExperimentsViewTest, ReadOnlyProjectsOnlyLook)
{
    addExperiment("outdated", 0, {{&dataset("Chest 2D A"), 0.8, nullptr, true}});
    // openProject() builds the project anew from the folder, so the state in memory, with the
    // experiment just added, is written to the project database first.
    ASSERT_TRUE(ProjectHelpers::writeProjectDB(folder(), [this] {
        ProjectHelpers::ProjectDB db;
        project->configuration(&db.project);
        return db;
    }()));
    openProject(true);
    showView();
    EXPECT_FALSE(view->form().NewExperimentWidget->isEnabled());
    QTableWidget const* table = view->form().ExperimentsTable;
    ASSERT_EQ(table->rowCount(), 1);
    // Column 3 holds the delete button in a writable project.
    EXPECT_EQ(table->cellWidget(0, 3), nullptr) << "no delete button";
    EXPECT_FALSE(table->item(0, 1)->flags().testFlag(Qt::ItemIsEditable));

    selectExperimentRow(0);
    EXPECT_TRUE(asked.empty()) << "nothing to recompute in a read-only project";
    // The result is still recognised as outdated and shown as N/A; only the offer to recompute is
    // left out.
    EXPECT_EQ(view->form().ScoreSummary->text(), "Average: N/A / Median: N/A");
    selectResultOf(dataset("Chest 2D A"));
    EXPECT_FALSE(view->resultActions()[1]->isEnabled()) << "Use Result as Label";
}

TEST_F(ExperimentsViewTest, RemoteProjectsSayWhyTheyOfferNoNewExperiment)
{
    // The view is given the project and the filter by reference. Declared in this order, the view
    // is destroyed first and the project last.
    Project remote(false, Project::Remote, nullptr);
    ProjectSortFilter remoteFilter(remote);
    ExperimentsView remoteView(remote, remoteFilter, *loader);
    EXPECT_FALSE(remoteView.form().NewExperimentWidget->isEnabled());
    EXPECT_FALSE(remoteView.form().NewExperimentReason->isHidden());
    EXPECT_TRUE(remoteView.form().NewExperimentReason->text().contains("project folder"));
    bool ran = false;
    // Records whether the operation was reached. The refusal has to come from runExperiment()
    // itself, before it hands over any work.
    remoteView.operations.run = [&ran](auto const&...) { return ran = true; };
    EXPECT_FALSE(remoteView.runExperiment("x", "/tmp/x.py"));
    EXPECT_FALSE(ran);
}

TEST_F(ExperimentsViewTest, CommentsAndTheLayerChoice)
{
    addExperiment("first", 0, {});
    showView();
    EXPECT_FALSE(view->form().LayerComboBox->isHidden()) << "two label-map layers";
    EXPECT_EQ(view->form().LayerComboBox->count(), 2);
    EXPECT_EQ(view->form().LayerComboBox->itemText(1), "Lesions");

    QTableWidget* table = view->form().ExperimentsTable;
    EXPECT_EQ(table->item(0, 0)->text(), "first");
    // Setting the item's text takes the place of typing in the comment cell; the screen passes the
    // change on to the experiment.
    table->item(0, 1)->setText("threshold at 100");
    EXPECT_EQ(project->experiments->at(0)->comment, "threshold at 100");
    EXPECT_EQ(table->item(0, 1)->text(), "threshold at 100");

    Properties settings;
    view->configuration(&settings);
    bool prefer = false;
    // param() reports whether the entry exists and fills `prefer`. As `prefer` starts as false,
    // the check proves that the entry is written and that its initial value is true.
    EXPECT_TRUE(settings.param("preferPythonOverWorkspaces", prefer) && prefer);
    settings.setParam("preferPythonOverWorkspaces", false);
    view->configure(&settings);
    Properties written;
    view->configuration(&written);
    // `prefer` is still true from the first reading, so finding false shows that configure() took
    // the new value over and configuration() wrote it out.
    EXPECT_TRUE(written.param("preferPythonOverWorkspaces", prefer) && !prefer);
}

TEST_F(ExperimentsViewTest, OneClickOnDeleteRemovesTheExperimentWithoutAQuestion)
{
    Experiments::Experiment* experiment = addExperiment("doomed", 0, {{&dataset("Chest 2D A"), 0.8}});
    // Both paths are taken now, because the experiment they are derived from no longer exists
    // after the delete.
    QString const results = project->experiments->experimentDir(*experiment);
    QString const thumbnails = project->experiments->experimentThumbnailDir(*experiment);
    showView();
    selectExperimentRow(0);
    selectResultOf(dataset("Chest 2D A"));
    ASSERT_EQ(view->currentDescriptor(), &dataset("Chest 2D A"));

    auto* remove = qobject_cast<QToolButton*>(view->form().ExperimentsTable->cellWidget(0, 3));
    ASSERT_TRUE(remove);
    bool emptiedFirst = false;
    // Looks at the screen at the moment the project announces the removal. By then the view must
    // have let go of experiment, dataset and rows, while the result folder is still on disk; the
    // folder checks further down show that it goes afterwards.
    project->experiments->experimentRemoved.connect(view.get(), [&](Experiments::Experiment const*) {
        emptiedFirst = !view->currentExperiment() && !view->currentDescriptor() && view->form().DescriptorsTable->model()->rowCount() == 0 &&
                       QFileInfo(results).isDir();
    });
    answer = [](auto const&) { return code(QMessageBox::No); };
    // Selecting rows may have recorded requests, so the list starts empty before the click that is
    // being tested.
    asked.clear();
    TestSupport::clickOn(remove);
    EXPECT_TRUE(asked.empty()) << "no question before the delete";
    EXPECT_TRUE(emptiedFirst) << "the table and the display are empty before the folders go";
    EXPECT_EQ(project->experiments->count(), 0u);
    EXPECT_EQ(view->form().ExperimentsTable->rowCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(results));
    EXPECT_FALSE(QFileInfo::exists(thumbnails));
    EXPECT_TRUE(shownData().empty());
}

TEST_F(ExperimentsViewTest, TheDisplayShowsTheChosenMapAndKeepsTheChoiceAcrossDatasets)
{
    // The Lesions layer: the "A" datasets have a manual tumour map, the "B" ones none.
    addExperiment("lesions", 1, {{&dataset("Chest 2D A"), 0.6}, {&dataset("Abdomen 3D A"), 0.4}, {&dataset("Chest 2D B"), 1.0}});
    showView();
    selectExperimentRow(0);
    selectResultOf(dataset("Chest 2D A"));
    // All three maps are on offer because this dataset has a manual tumour map; without one there
    // is nothing to compare the result with.
    EXPECT_EQ(selectorItems(), (QStringList{"Experiment result", "Ground truth", "Difference"}));
    EXPECT_EQ(view->form().LabelSelector->currentText(), "Experiment result");
    // Item 0 is the image and item 1 the label map over it. The next check compares addresses: the
    // display shows the very object that resultMaps() holds, not a copy.
    ASSERT_EQ(shownData().size(), 2);
    EXPECT_EQ(shownData().items()[1], view->resultMaps().labelMap(ShownLabelMap::Result));

    view->form().LabelSelector->setCurrentText("Difference");
    EXPECT_EQ(shownData().items()[1], view->resultMaps().labelMap(ShownLabelMap::Difference));
    selectResultOf(dataset("Abdomen 3D A"));
    // The choice is kept when the next dataset offers the same map.
    EXPECT_EQ(view->form().LabelSelector->currentText(), "Difference");
    EXPECT_EQ(shownData().items()[1], view->resultMaps().labelMap(ShownLabelMap::Difference));
    selectResultOf(dataset("Chest 2D B"));
    // "Chest 2D B" has no manual map, so the chosen "Difference" is not available and the screen
    // falls back to the result.
    EXPECT_EQ(selectorItems(), QStringList{"Experiment result"});
    EXPECT_EQ(shownData().items()[1], view->resultMaps().labelMap(ShownLabelMap::Result));

    // A result file changed on disk: the display stays empty, the selector as it was.
    QString const resultPath = project->experiments->experimentResultPath(*view->currentExperiment(), dataset("Abdomen 3D A"));
    QFile::remove(resultPath);
    // The label map of "Chest 2D A" is written where the result for "Abdomen 3D A" belongs, so the
    // file does not fit its dataset's image. Erasing the value 0 changes no voxel; the helper
    // serves only to get a copy of the manual map.
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(*resultErasing(dataset("Chest 2D A"), 1, 0), resultPath, true, nullptr));
    selectResultOf(dataset("Abdomen 3D A"));
    EXPECT_TRUE(shownData().empty());
    // "Abdomen 3D A" has a manual map and would offer three entries. The single entry is what the
    // previous dataset left behind.
    EXPECT_EQ(selectorItems(), QStringList{"Experiment result"});

    view->form().DescriptorsTable->clearSelection();
    EXPECT_EQ(view->currentDescriptor(), nullptr);
    EXPECT_TRUE(shownData().empty());
}

TEST_F(ExperimentsViewTest, TheImageIsShownWithItsOwnWindow)
{
    // "Chest 2D A" has no stored window (its values run from -1010 to 160); "Abdomen 3D A" is given one.
    dataset("Abdomen 3D A").viewerMetadata.window2d = 300;
    dataset("Abdomen 3D A").viewerMetadata.level2d = 40;
    addExperiment("organs", 0, {{&dataset("Chest 2D A"), 0.5}, {&dataset("Abdomen 3D A"), 0.5}});
    showView();
    selectExperimentRow(0);
    struct Case
    {
        char const* name;
        // Lower limit for a window fitted to the image, read only when `stored` is empty. Values
        // from -1010 to 160 span 1170, so 100 leaves the fitting plenty of room and still rules
        // out an empty window.
        double minimumWindow;
        // Window and level as stored with the dataset, to be shown unchanged; empty if it has
        // none.
        std::optional<std::pair<double, double>> stored;
    };
    for (Case const& c : {Case{"Chest 2D A", 100.0, std::nullopt}, Case{"Abdomen 3D A", 0.0, std::pair{300.0, 40.0}}})
    {
        SCOPED_TRACE(c.name);
        selectResultOf(dataset(c.name));
        ASSERT_FALSE(shownData().empty());
        auto const* image = dynamic_cast<SharedImageSet const*>(shownData().items()[0]);
        ASSERT_NE(image, nullptr);
        // The window is read from the display options attached to the shown image, which is where
        // the screen has put it.
        auto const* options = image->components().get<DisplayOptions2d>();
        ASSERT_NE(options, nullptr);
        if (c.stored)
        {
            EXPECT_EQ(options->window(), c.stored->first);
            EXPECT_EQ(options->level(), c.stored->second);
        }
        else
            EXPECT_GT(options->window(), c.minimumWindow) << "a window fitted to the image, not an empty one";
    }
}

TEST_F(ExperimentsViewTest, DeletedDatasetsAndLayersLeaveTheScreen)
{
    addExperiment("organs", 0, {{&dataset("Chest 2D A"), 0.6}, {&dataset("Chest 2D B"), 0.7}});
    addExperiment("lesions", 1, {{&dataset("Chest 2D A"), 0.5}});
    showView();
    selectExperimentRow(0);
    // Serves to select the dataset and then to name it for deletion; it is not used after that.
    DataDescriptor* shown = &dataset("Chest 2D A");
    selectResultOf(*shown);
    ASSERT_EQ(view->currentDescriptor(), shown);

    // Deleting a dataset also takes its results out of the experiments. The shown one is gone, so
    // the display empties and "organs" keeps one result, counted against the three datasets left
    // in the project.
    ASSERT_TRUE(project->deleteDescriptors({shown}));
    EXPECT_EQ(view->currentDescriptor(), nullptr);
    EXPECT_TRUE(shownData().empty());
    EXPECT_EQ(shownColumn(DataNameColumn), std::vector<QString>{"Chest 2D B"});
    EXPECT_EQ(view->form().LabelNumDatasets->text(), "1 / 3 datasets");

    // The Lesions layer goes, and with it its experiment; the layer row hides with one layer left.
    selectExperimentRow(1);
    ASSERT_EQ(view->currentExperiment(), project->experiments->at(1));
    PixelwiseLayer const& organs = *project->pixelwiseLayers[0];
    Project::PixelwiseLayers onlyOrgans;
    // Builds the new layer list from Organs alone, under the same name and id, so that its
    // experiment can still find it. The first entry of types() is left out of the labels handed
    // over.
    onlyOrgans.push_back(std::make_unique<PixelwiseLayer>(
        organs.name(), organs.id(), std::vector<PixelwiseLabelType>(organs.types().begin() + 1, organs.types().end())));
    Project::GeometricAnnotationLayers annotations;
    GeometricAnnotationLayer const& findings = *project->geometricAnnotationLayers[0];
    annotations.push_back(std::make_unique<GeometricAnnotationLayer>(findings.name(), findings.id(), findings.types()));
    std::vector<std::optional<std::size_t>> keepAnnotations;
    // Maps each annotation type to itself, so the findings stay as they are and only the Lesions
    // layer disappears.
    for (std::size_t i = 0; i < findings.types().size(); ++i)
        keepAnnotations.push_back(i);
    // {0, 1, 2} likewise keeps the label values of Organs unchanged. The references to the old
    // layers are last used before this call, which replaces those layers.
    ASSERT_TRUE(project->applyNewLayers(project->settings.projectType, std::move(onlyOrgans), {{0, 1, 2}}, std::move(annotations),
                                        {keepAnnotations}, nullptr));
    // The current experiment belonged to the removed layer, so the screen has to drop it as well;
    // "organs" is the one that remains.
    EXPECT_EQ(view->currentExperiment(), nullptr);
    EXPECT_EQ(project->experiments->count(), 1u);
    EXPECT_EQ(view->form().ExperimentsTable->rowCount(), 1);
    EXPECT_TRUE(view->form().LayerComboBox->isHidden());
    EXPECT_TRUE(view->form().LayerLabel->isHidden());
}

TEST_F(ExperimentsViewTest, RunAsksWhichDatasetsWhileTheDatabaseIsFiltered)
{
    showView();
    std::vector<DataDescriptor*> ran;
    // The project has two layers, so 99 cannot be mistaken for an index that was really passed on.
    std::size_t ranLayer = 99;
    // Records what the screen hands over and appends an empty experiment, as a run would; the
    // screen can then make it the current one.
    view->operations.run = [&](QString const& name, QString const&, std::vector<DataDescriptor*> const& datasets, std::size_t layer, Progress*) {
        ran = datasets;
        ranLayer = layer;
        addExperiment(name, layer, {});
        return true;
    };
    std::vector<DataDescriptor*> all;
    for (auto const& descriptor : project->descriptors)
        all.push_back(descriptor.get());

    EXPECT_TRUE(view->runExperiment("plain", "/scripts/x.py"));
    EXPECT_TRUE(asked.empty()) << "no filter, no question";
    EXPECT_EQ(ran.size(), all.size());
    EXPECT_EQ(view->currentExperiment(), project->experiments->at(0)) << "the new experiment becomes current";

    // The Database screen shows the "B" datasets, "Chest 2D B" first.
    sortFilter->setSortFilter([](DataDescriptor const* a, DataDescriptor const* b) { return a->name > b->name; },
                              [](DataDescriptor const* d) { return d->name.endsWith("B"); });
    // Cancel stops the run before the operation is called, so `ran` stays empty and no experiment
    // is added.
    answer = [](auto const&) { return code(QMessageBox::Cancel); };
    ran.clear();
    EXPECT_FALSE(view->runExperiment("cancelled", "/scripts/x.py"));
    EXPECT_TRUE(ran.empty());
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text, "A filter is curently active on the database. Do you want to run the experiment on all datasets, or only the "
                             "current selection?");

    answer = [](auto const&) { return code(QMessageBox::No); };
    view->form().LayerComboBox->setCurrentIndex(1);
    EXPECT_TRUE(view->runExperiment("selection", "/scripts/x.py"));
    // No stands for "only the current selection". The datasets come in the order of the Database
    // screen, where the names run backwards: "Chest 2D B" before "Abdomen 3D B".
    EXPECT_EQ(ran, (std::vector<DataDescriptor*>{&dataset("Chest 2D B"), &dataset("Abdomen 3D B")}));
    EXPECT_EQ(ranLayer, 1u);
    EXPECT_EQ(view->currentExperiment(), project->experiments->at(1));

    answer = [](auto const&) { return code(QMessageBox::Yes); };
    EXPECT_TRUE(view->runExperiment("all", "/scripts/x.py"));
    // Yes passes on the full list in the project's own order, with neither the filter nor the
    // sorting applied.
    EXPECT_EQ(ran, all);
}

TEST_F(ExperimentsViewTest, ScriptPickerFillsPathAndName)
{
    showView();
    // The second dot matters: the suggested name ends at the first one, so "seg.final.py" gives
    // "seg" and not "seg.final".
    QString const script = folder() + "/seg.final.py";
    QFile file(script);
    // An empty file will do. It only has to exist, since the picker's answer is ignored for a path
    // that does not, as the end of this test shows.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    answer = [&script](QtHelpers::DialogRequest const& request) {
        QtHelpers::DialogAnswer chosen;
        if (request.kind == Kind::OpenFile)
            chosen.paths = QStringList{script};
        return chosen;
    };
    view->form().toolButtonBrowseAlgo->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].key, "runExperiment");
    EXPECT_EQ(asked[0].title, "Run Experiment");
    EXPECT_EQ(asked[0].options, (QStringList{"Ombrelix Workspace (*.oxw)", "Ombrelix ML Model (*.configtxt *.yaml)"})) << "no interpreter here";
    EXPECT_EQ(view->form().lineEditAlgoPath->text(), script);
    EXPECT_EQ(view->form().lineEditExpName->text(), "seg");

    view->form().lineEditExpName->setText("mine");
    view->form().toolButtonBrowseAlgo->click();
    // A name is suggested only for an empty field; one that was typed in survives the second pick.
    EXPECT_EQ(view->form().lineEditExpName->text(), "mine");

    // Cleared so that the check after the next pick can tell a rejected path from one left over.
    view->form().lineEditAlgoPath->clear();
    answer = [](auto const&) {
        QtHelpers::DialogAnswer chosen;
        chosen.paths = QStringList{"/no/such/script.py"};
        return chosen;
    };
    view->form().toolButtonBrowseAlgo->click();
    EXPECT_TRUE(view->form().lineEditAlgoPath->text().isEmpty());
}

TEST_F(ExperimentsViewTest, UseResultAsLabelAsksAndIsOffForReadOnlyDatasets)
{
    addExperiment("adopt", 0, {{&dataset("Chest 2D A"), 0.6}, {&dataset("Chest 2D B"), 0.7}});
    showView();
    std::vector<DataDescriptor*> adopted;
    // Stands in for the adoption. It sets the score to 1.0 but also moves the manual label map's
    // time stamp on by one, which leaves the result older than the labels it was scored against.
    view->operations.useResultAsLabel = [&adopted](Experiments::Experiment const&, Experiments::Experiment::Result& result) {
        adopted.push_back(result.descriptor);
        result.accuracy = 1.0;
        ++result.descriptor->pixelwise(0)->fileTimestamp();
        return Utils::Expected<void>();
    };
    selectExperimentRow(0);
    QAction* load = view->resultActions()[0];
    QAction* use = view->resultActions()[1];
    QAction* open = view->resultActions()[2];
    EXPECT_EQ(load->text(), "Load");
    EXPECT_EQ(use->text(), "Use Result as Label");
    EXPECT_EQ(open->text(), "Open in Dodazeza Redid");
    // With an experiment selected but no result row there is nothing to act on, so all three
    // actions are off.
    EXPECT_FALSE(load->isEnabled());
    EXPECT_FALSE(open->isEnabled());
    EXPECT_FALSE(use->isEnabled());

    // Set before the row is selected, because selecting it is what brings the actions up to date.
    dataset("Chest 2D B").readOnly = true;
    selectResultOf(dataset("Chest 2D B"));
    EXPECT_TRUE(load->isEnabled());
    EXPECT_FALSE(use->isEnabled()) << "a read-only dataset keeps its labels";

    selectResultOf(dataset("Chest 2D A"));
    ASSERT_TRUE(use->isEnabled());
    answer = [](auto const&) { return code(QMessageBox::No); };
    use->trigger();
    EXPECT_EQ(boxTexts(), std::vector<QString>{"The existing labels will be overwritten. Are you sure you want to proceed?"});
    // The answer No must keep the operation from being called at all.
    EXPECT_TRUE(adopted.empty());

    answer = [](auto const&) { return code(QMessageBox::Yes); };
    use->trigger();
    EXPECT_EQ(adopted, std::vector<DataDescriptor*>{&dataset("Chest 2D A")});
    // The time stamp outweighs the score: the adopted result reads N/A although its accuracy is
    // now 1.0, while the other row is untouched.
    EXPECT_EQ(shownColumn(AccuracyColumn), (std::vector<QString>{"N/A", "70%"})) << "outdated until re-scored";
}

// The ground truth column shows the manual label map over the image thumbnail, the preview column the result; before
// the image thumbnail is cached a cell shows nothing and the thumbnail is asked for.
TEST_F(ExperimentsViewTest, ThumbnailCellsOverlayTheirOwnLabelMaps)
{
    DataDescriptor& chest = dataset("Chest 2D A");
    Experiments::Experiment* experiment = addExperiment("paint", 0, {{&chest, 0.6}});
    CurrentExperiment const current{experiment, 0};
    // A cache of its own keeps the test in control of which thumbnails exist when a cell is
    // painted.
    ThumbnailLoader cache(16, false);
    ExperimentsDelegate delegate(*project, current, cache);
    ExperimentsModel model(*project->experiments, current);

    // Paints one cell onto a white square without any table. White that is still there afterwards
    // means that the delegate drew nothing at that point.
    auto paintCell = [&](int column) {
        QImage cell(125, 125, QImage::Format_ARGB32);
        cell.fill(Qt::white);
        QPainter painter(&cell);
        QStyleOptionViewItem option;
        option.rect = cell.rect();
        delegate.paint(&painter, option, model.index(0, column));
        return cell;
    };
    // Puts a 40 by 40 image of one colour into the cache under the given path. In a grey-scale
    // image `value` becomes the label value of every pixel; other formats get a mid grey and
    // ignore it.
    auto cache8 = [&cache, &chest](QString const& path, QImage::Format format, int value) {
        auto image = std::make_unique<QImage>(40, 40, format);
        image->fill(format == QImage::Format_Grayscale8 ? QColor(value, value, value) : QColor(128, 128, 128));
        cache.addThumbnail(path, chest.id, image);
    };

    EXPECT_EQ(paintCell(GroundTruthColumn).pixelColor(62, 62), QColor(Qt::white)) << "no image thumbnail yet";
    cache8(chest.thumbnailPath(), QImage::Format_RGB32, 0);
    cache8(chest.pixelwise(0)->thumbnailPath(), QImage::Format_Grayscale8, 2);    // kidney everywhere
    cache8(project->experiments->experimentResultThumbnailPath(*experiment, chest), QImage::Format_Grayscale8, 1);    // liver
    // Both cells have the same grey beneath, so they differ only by the overlay. Kidney green is
    // 200 and liver green 80, a gap of 120 times the opacity; the required 30 is reached above a
    // quarter.
    QColor const groundTruth = paintCell(GroundTruthColumn).pixelColor(62, 62);
    QColor const result = paintCell(PreviewColumn).pixelColor(62, 62);
    // Liver (220, 80, 60) and kidney (240, 200, 70) at half their alpha over grey.
    EXPECT_GT(groundTruth.green(), result.green() + 30) << "kidney over the ground truth, liver over the result";
    // Liver alone has much more red than green, 220 against 80, so this also shows that the
    // preview did not pick up the kidney map.
    EXPECT_GT(result.red(), result.green() + 30);
    // The pixel at x = 1 lies inside the margin and has to stay white even with all thumbnails in
    // the cache.
    EXPECT_EQ(paintCell(GroundTruthColumn).pixelColor(1, 62), QColor(Qt::white)) << "a 4-pixel margin";
}

TEST_F(ExperimentsViewTest, LoadAndOpenActOnOneSelectedRow)
{
    addExperiment("look", 0, {{&dataset("Chest 2D A"), 0.6}, {&dataset("Chest 2D B"), 0.7}});
    showView();
    selectExperimentRow(0);
    QAction* load = view->resultActions()[0];
    QAction* open = view->resultActions()[2];
    // Both actions are triggered with an experiment selected but no result row; nothing may be
    // loaded and no dialog may appear.
    load->trigger();
    open->trigger();
    EXPECT_EQ(project->currentDataSet, nullptr);
    EXPECT_TRUE(asked.empty()) << "no row, nothing done";

    selectResultOf(dataset("Chest 2D B"));
    load->trigger();
    ASSERT_TRUE(project->currentDataSet);
    // The addresses are compared: the loaded data set refers to the project's own dataset object.
    EXPECT_EQ(&project->currentDataSet->descriptor, &dataset("Chest 2D B"));
    EXPECT_TRUE(asked.empty());

    // Without a viewer application set, the hand-off says so.
    open->trigger();
    EXPECT_EQ(asked.size(), 1u);
}

}    // namespace
}    // namespace Ombrelix::Testing
