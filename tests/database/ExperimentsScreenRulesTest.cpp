/*
 * Checks the rules behind the experiments screen by comparing their results with literal expected
 * values. They cover script picking, score and count texts, the label map to display, the datasets
 * of a run, and the order and thumbnails of the result list. The rules are called as free
 * functions on ready values, except for two cases: the run scope needs a project with descriptors,
 * and the sort memory carries state from one call to the next.
 */
#include "database/ExperimentsModel.h"
#include "database/ExperimentsScreenRules.h"

#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "tests/model/ProjectFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Ombrelix::Testing {
namespace {

using namespace Database;
using namespace TestSupport;

TEST(ExperimentsScreenRulesTest, ScriptPickerOffersPythonOnlyWithAnInterpreter)
{
    // The first flag decides whether Python scripts are offered, the second whether they come
    // before the workspace entry. Here Python is left out although the second flag is set.
    EXPECT_EQ(experimentScriptFilters(false, true), "Ombrelix Workspace (*.oxw);;Ombrelix ML Model (*.configtxt *.yaml)");
    EXPECT_EQ(experimentScriptFilters(true, true),
              "Python script (*.py);;Ombrelix Workspace (*.oxw);;Ombrelix ML Model (*.configtxt *.yaml)");
    EXPECT_EQ(experimentScriptFilters(true, false),
              "Ombrelix Workspace (*.oxw);;Python script (*.py);;Ombrelix ML Model (*.configtxt *.yaml)");

    // The name ends at the first dot of the file name, not the last. Dots in directory names do
    // not count, so "/a/b.c/model" gives "model".
    EXPECT_EQ(experimentNameFromScript("/a/b/seg.final.py"), "seg");
    EXPECT_EQ(experimentNameFromScript("/a/b.c/model"), "model");
}

TEST(ExperimentsScreenRulesTest, ScoresAndCounts)
{
    EXPECT_EQ(accuracyText(0.87354), "87.35%");
    EXPECT_EQ(accuracyText(1.0), "100%");
    EXPECT_EQ(accuracyText(0.0), "0%");
    EXPECT_EQ(datasetCountText(1, 4), "1 / 4 datasets");
}

TEST(ExperimentsScreenRulesTest, DisplayChoicesKeepTheUsersPick)
{
    QStringList const withManual = resultDisplayChoices(true);
    QStringList const resultOnly = resultDisplayChoices(false);
    EXPECT_EQ(withManual, (QStringList{"Experiment result", "Ground truth", "Difference"}));
    EXPECT_EQ(resultOnly, QStringList{"Experiment result"});
    // A pick survives as long as the new list still contains it; otherwise, as with an empty pick,
    // the first choice takes over.
    EXPECT_EQ(keptDisplayChoice("Difference", withManual), "Difference");
    EXPECT_EQ(keptDisplayChoice("Difference", resultOnly), "Experiment result");
    EXPECT_EQ(keptDisplayChoice("", withManual), "Experiment result");

    EXPECT_EQ(shownLabelMap("Experiment result"), ShownLabelMap::Result);
    EXPECT_EQ(shownLabelMap("Ground truth"), ShownLabelMap::GroundTruth);
    EXPECT_EQ(shownLabelMap("Difference"), ShownLabelMap::Difference);
    EXPECT_EQ(shownLabelMap("difference"), ShownLabelMap::None) << "names compare exactly";
}

TEST(ExperimentsScreenRulesTest, RunScopeTakesAllInProjectOrderOrTheShownOnesInTheirOrder)
{
    Project project(false, Project::Local, nullptr);
    DataDescriptor* a = &addDescriptor(project, "a", imageMetadata(1, 1));
    DataDescriptor* b = &addDescriptor(project, "b", imageMetadata(1, 1));
    DataDescriptor* c = &addDescriptor(project, "c", imageMetadata(1, 1));
    // The shown list runs against the project order and lacks b, so the two scopes cannot pass by
    // giving the same result.
    std::vector<DataDescriptor*> const shown{c, a};

    // Two of three datasets are shown, so the two scopes differ and the user has to choose. With
    // all three shown there is nothing to ask.
    EXPECT_TRUE(runNeedsScopeQuestion(shown.size(), project.descriptors.size()));
    EXPECT_FALSE(runNeedsScopeQuestion(3, 3));
    EXPECT_EQ(datasetsOfRun(RunScope::RunOnAll, project, shown), (std::vector<DataDescriptor*>{a, b, c}));
    EXPECT_EQ(datasetsOfRun(RunScope::RunOnSelection, project, shown), shown);
    EXPECT_TRUE(datasetsOfRun(RunScope::Cancel, project, shown).empty());
}

TEST(ExperimentsScreenRulesTest, AccuracyOrderListsCurrentScoresDownThenOutdatedOnes)
{
    struct Row
    {
        double accuracy;
        bool current;
    };
    // The outdated 0.95 is the highest score and still ends last, behind even the current row with
    // -1.0.
    std::vector<Row> rows{{0.5, true}, {0.95, false}, {0.9, true}, {0.7, true}, {-1.0, true}};
    std::stable_sort(rows.begin(), rows.end(), [](Row const& a, Row const& b) {
        return resultBeforeByAccuracy(a.accuracy, a.current, b.accuracy, b.current);
    });
    std::vector<double> order;
    for (Row const& row : rows)
        order.push_back(row.accuracy);
    EXPECT_EQ(order, (std::vector<double>{0.9, 0.7, 0.5, -1.0, 0.95}));
}

TEST(ExperimentsScreenRulesTest, ThumbnailCells)
{
    // 125-pixel cell at (10, 20): a 200 × 100 image fills the 117 pixels of width and is centred vertically.
    EXPECT_EQ(thumbnailTarget(QRect(10, 20, 125, 125), QSize(200, 100)), QRect(14, 53, 117, 58));
    // Height is the limit here: 100 grows to 117 and 50 to 58.5, cut to 58. The left edge is (125
    // - 58) / 2 = 33, the top is the 4-pixel margin.
    EXPECT_EQ(thumbnailTarget(QRect(0, 0, 125, 125), QSize(50, 100)), QRect(33, 4, 58, 117));

    struct Case
    {
        QString path;
        std::vector<int> columns;
    };
    for (Case const& c : {Case{"image.png", {PreviewColumn, GroundTruthColumn}}, Case{"result.png", {PreviewColumn}},
                          Case{"manual.png", {GroundTruthColumn}}, Case{"other.png", {}}})
        EXPECT_EQ(columnsShowingThumbnail(c.path, "image.png", "manual.png", "result.png"), c.columns) << c.path.toStdString();
}

TEST(ExperimentsScreenRulesTest, ThumbnailHeadersDoNotChangeTheSort)
{
    ResultSortMemory memory;
    using Sort = ResultSortMemory::Sort;
    EXPECT_EQ(memory.current(), (Sort{DataNameColumn, Qt::AscendingOrder}));
    EXPECT_EQ(memory.requested({AccuracyColumn, Qt::DescendingOrder}), (Sort{AccuracyColumn, Qt::DescendingOrder}));
    // A click on a thumbnail column returns the last real sort, here the accuracy sort requested
    // just before, so these calls depend on their order.
    EXPECT_EQ(memory.requested({PreviewColumn, Qt::AscendingOrder}), (Sort{AccuracyColumn, Qt::DescendingOrder}));
    EXPECT_EQ(memory.requested({GroundTruthColumn, Qt::DescendingOrder}), (Sort{AccuracyColumn, Qt::DescendingOrder}));
    EXPECT_EQ(memory.requested({DataNameColumn, Qt::DescendingOrder}), (Sort{DataNameColumn, Qt::DescendingOrder}));
}

}    // namespace
}    // namespace Ombrelix::Testing
