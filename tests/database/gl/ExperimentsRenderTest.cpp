/*
 * Takes the real application window through one long session on the demo project: a workspace run
 * started from the form, sorting, filtering, the difference map, adopting a result as manual
 * labels and showing a volume. Each step builds on the one before, so the order matters: adoption
 * changes the very labels that the final scoring compares against. Dialogs are answered with Yes
 * and their texts recorded, and an image is saved after each stage. The difference map is also
 * written to a file and compared with one that Python computes from the stored label maps.
 */
#include "app/DemoProject.h"
#include "app/MainView.h"
#include "database/ExperimentsView.h"
#include "files/Saving.h"
#include "model/DataDescriptor.h"
#include "model/Experiments.h"
#include "model/Project.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/view/DisplayWidgetMulti.h"
#include "tests/annotation/gl/ProjectWindowSupport.h"
#include "tests/support/TestSupport.h"
#include "utils/DadoruSettings.h"
#include "widgets/TagFilterDropDown.h"
#include "tests/sdk/view/ViewTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Ombrelix;
using namespace Ombrelix::Database;

namespace {

// Saves the window's present look under the given name in the working folder. A failed save fails
// the test but still returns the image.
QImage shoot(QMainWindow* window, char const* name)
{
    // Several short rounds let queued work, and the events which that work posts in turn, run
    // before the window is grabbed; a single round could catch a half-updated screen.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    QImage const shot = window->grab().toImage();
    EXPECT_TRUE(shot.save(QDir::currentPath() + "/" + name));
    return shot;
}

// Reads the texts from the table's own model, so they come in the order shown, without the rows
// that a filter hides.
std::vector<QString> shownColumn(ExperimentsView const& screen, int column)
{
    QAbstractItemModel const* model = screen.form().DescriptorsTable->model();
    std::vector<QString> texts;
    for (int row = 0; row < model->rowCount(); ++row)
        texts.push_back(model->index(row, column).data().toString());
    return texts;
}

// Finds the row by its shown name, since sorting and filtering move rows. A name that is filtered
// out counts as missing and fails the test.
void selectResultOf(ExperimentsView const& screen, QString const& name)
{
    QAbstractItemModel const* model = screen.form().DescriptorsTable->model();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->index(row, DataNameColumn).data().toString() == name)
            return screen.form().DescriptorsTable->selectRow(row);
    ADD_FAILURE() << "no row for " << name.toStdString();
}

/// A workspace that turns every kidney voxel (2) of the manual labels into liver (1).
QString kidneyAsLiverWorkspace(QString const& folder)
{
    QString const path = folder + "/kidney-as-liver.oxw";
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<propertyfile version=\"1\">\n"
               "<param name=\"workspaceVersion\" kind=\"int\">10</param>\n<property name=\"Algorithms\">\n"
               "<property name=\"Seg.ReplaceValues\">\n<param name=\"inputUids\" kind=\"string\">label</param>\n"
               "<param name=\"oldValues\" kind=\"int[]\">2</param>\n<param name=\"newValues\" kind=\"int[]\">1</param>\n"
               "</property>\n</property>\n</propertyfile>\n");
    // The QFile closes when it goes out of scope on return, so the run finds a completely written
    // workspace.
    return path;
}

}    // namespace

// An experiment run from the screen on the demo project, then sorted, filtered, its difference map shown and one
// result adopted as the manual labels. Kept as "experiments-after-run.png", "experiments-filtered.png",
// "experiments-difference.png", "experiments-adopted.png" and "experiments-volume.png" in the test's working folder
// for a person to look at.
TEST(ExperimentsRender, RunSortFilterShowTheDifferenceAndAdoptAResult)
{
    OMBRELIX_REQUIRE_OPENGL();
    QTemporaryDir dir;
    ASSERT_TRUE(TestSupport::startApplicationForWindows("ExperimentsRender"));
    DadoruSettings().m_enableExperiments = true;
    ASSERT_TRUE(Dadoru::createDemoProject(dir.path() + "/demo"));
    Dadoru::LocalOpening opened = TestSupport::openProjectWindow(dir.path() + "/demo");
    ASSERT_TRUE(opened.controller);
    QMainWindow* window = opened.controller->window();
    Project& project = *opened.controller->project();
    Dadoru::MainView& main = *opened.controller->mainView();
    main.switchToExperiments();
    ASSERT_EQ(main.currentScreen(), 2);
    ExperimentsView& screen = main.experimentsView();
    std::vector<QString> questions;
    // Nobody is there to click, so each dialog gets Yes at once. The recorded texts let later
    // steps check what was asked, and give the failure message below a reason when the run leaves
    // no experiment.
    QtHelpers::DialogAnswerer const previous = QtHelpers::setDialogAnswerer([&questions](QtHelpers::DialogRequest const& request) {
        questions.push_back(request.text);
        QtHelpers::DialogAnswer yes;
        yes.code = QMessageBox::Yes;
        return std::optional(yes);
    });

    screen.form().lineEditExpName->setText("kidney as liver");
    screen.form().lineEditAlgoPath->setText(kidneyAsLiverWorkspace(dir.path()));
    screen.form().RunExperiment->click();
    ASSERT_EQ(project.experiments->count(), 1u) << (questions.empty() ? "" : questions.back().toStdString());
    Experiments::Experiment& experiment = *project.experiments->at(0);
    ASSERT_EQ(screen.currentExperiment(), &experiment);
    EXPECT_EQ(screen.form().ExperimentsTable->item(0, 0)->text(), "kidney as liver");
    // One result for each of the demo project's four datasets.
    ASSERT_EQ(experiment.results.size(), 4u);
    screen.form().DescriptorsTable->horizontalHeader()->setSortIndicator(AccuracyColumn, Qt::AscendingOrder);
    std::vector<QString> const scores = shownColumn(screen, AccuracyColumn);
    // chopped(1) takes off the percent sign, so "90%" compares as 90. The comparison is "greater
    // than", which means that the ascending indicator on the accuracy column lists falling scores;
    // equal scores may stand in either order.
    EXPECT_TRUE(std::is_sorted(scores.begin(), scores.end(), [](QString const& a, QString const& b) {
        return a.chopped(1).toDouble() > b.chopped(1).toDouble();
    })) << "best first";
    EXPECT_TRUE(screen.form().ScoreSummary->text().startsWith("Average: "));
    shoot(window, "experiments-after-run.png");

    screen.form().NameFilter->setText("chest");
    // Name and tag filters combine: "chest" alone leaves two datasets, and the tag then drops
    // "Chest 2D B".
    screen.tagFilter().setBoolFilter(0, TagFilterState::BoolFilter(0));    // reviewed
    EXPECT_EQ(shownColumn(screen, DataNameColumn), std::vector<QString>{"Chest 2D A"});
    EXPECT_EQ(screen.form().LabelNumDatasets->text(), "1 / 4 datasets");
    shoot(window, "experiments-filtered.png");
    screen.form().NameFilter->clear();
    screen.tagFilter().uncheckAll();

    // The difference map over "Chest 2D A", checked voxel by voxel against numpy on the stored files.
    selectResultOf(screen, "Chest 2D A");
    DataDescriptor& chest = *screen.currentDescriptor();
    screen.form().LabelSelector->setCurrentText("Difference");
    shoot(window, "experiments-difference.png");
    SharedImageSet const* difference = screen.resultMaps().labelMap(ShownLabelMap::Difference);
    ASSERT_TRUE(difference);
    QString const ours = dir.path() + "/difference.oxf";
    // The map goes through a file because the comparison runs in a separate Python process.
    ASSERT_TRUE(IO::saveSharedImageSetToOxf(*difference, ours, true, nullptr));
    // The expected map is 0 where both maps are empty, 2 where they hold the same label and 1
    // where they differ. A kidney voxel turned into liver has result 1 and truth 2, so it becomes
    // 1. The script prints whether the maps are equal, then how many voxels have the values 0, 1
    // and 2.
    TestSupport::ProcessResult const compared = TestSupport::runPython(
        "import sys, numpy as np; sys.path.insert(0, sys.argv[4]); from oxf_reader import read_oxf\n"
        "result, truth, ours = (read_oxf(p)[0] for p in sys.argv[1:4])\n"
        "expected = np.where((result == 0) & (truth == 0), 0, np.where(result == truth, 2, 1))\n"
        "print(int((expected == ours).all()), *np.bincount(expected.ravel(), minlength=3))",
        {project.experiments->experimentResultPath(experiment, chest), chest.pixelwise(0)->dataPath(), ours,
         TestSupport::sourceDir() + "/tests/support"});
    ASSERT_EQ(compared.exitCode, 0) << compared.output;
    // Four numbers are expected: the equality flag at index 0, then the counts of the values 0, 1
    // and 2 at 1 to 3. minlength=3 keeps the last count in the output even if no voxel agrees.
    QStringList const counts = QString::fromStdString(compared.output).split(' ', Qt::SkipEmptyParts);
    ASSERT_EQ(counts.size(), 4) << compared.output;
    EXPECT_EQ(counts[0], "1") << "our difference map equals numpy's";
    EXPECT_GT(counts[2].toInt(), 0) << "the kidney differs";
    EXPECT_GT(counts[3].toInt(), 0) << "the liver agrees";

    // Adopting the result: outdated until re-scored, then a perfect score.
    questions.clear();
    screen.resultActions()[1]->trigger();
    EXPECT_EQ(questions, std::vector<QString>{"The existing labels will be overwritten. Are you sure you want to proceed?"});
    // The lines below take the first selected row without checking that there is one, so the row
    // is selected again before its score is read.
    selectResultOf(screen, "Chest 2D A");
    EXPECT_EQ(screen.form().DescriptorsTable->selectionModel()->selectedRows().front().siblingAtColumn(AccuracyColumn).data().toString(), "N/A");
    // The question comes up when an experiment gets selected. Clearing first makes the next
    // selectRow a real change of selection.
    screen.form().ExperimentsTable->clearSelection();
    questions.clear();
    screen.form().ExperimentsTable->selectRow(0);
    EXPECT_EQ(questions.size(), 1u) << "asks whether to recompute";
    selectResultOf(screen, "Chest 2D A");
    // The manual labels are now the result itself, so scoring one against the other finds no
    // difference.
    EXPECT_EQ(screen.form().DescriptorsTable->selectionModel()->selectedRows().front().siblingAtColumn(AccuracyColumn).data().toString(), "100%");
    shoot(window, "experiments-adopted.png");

    // A volume in the slice and volume views, with its manual label map.
    selectResultOf(screen, "Abdomen 3D A");
    screen.form().LabelSelector->setCurrentText("Ground truth");
    shoot(window, "experiments-volume.png");
    EXPECT_EQ(screen.display().display().laidOutViews().size(), 4u);

    QtHelpers::setDialogAnswerer(previous);
    window->close();
}
