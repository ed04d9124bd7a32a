/*
 * Checks which datasets an export takes and how they are divided into training and validation
 * sets. The fixture builds ten datasets whose tag values follow from their number, so an expected
 * list can be worked out by hand. The candidate test goes through getDatasetsToBeExported, while
 * the later tests hand dataset lists straight to splitDataTrainingValidation and compare sizes,
 * names and overlap. Results are turned into text such as "d0 d3" by the names helpers, so a
 * failure shows the datasets themselves. Random splits are also compared with an independent
 * Python computation of the same shuffle.
 */
#include "export/DataSplits.h"
#include "model/DataDescriptor.h"
#include "model/ProjectSortFilter.h"
#include "sdk/core/Random.h"
#include "tests/model/CapturedLog.h"
#include "tests/model/ProjectFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace Ombrelix {
namespace {

using Export::DataSplits;
using Export::ExportOptions;
using Filtering = ExportOptions::FilteringOptions;
using Splitting = ExportOptions::SplittingOptions;

/// Ten datasets d0 ... d9 with the tags Reviewed (bool, true for d0 to d3), Site (enum Left, Right, Both: d_i has
/// choice i mod 3) and Age (float 10 i).
class DataSplitsTest : public ::testing::Test
{
protected:
    DataSplitsTest()
        : m_project(Project::dummyProject(Flags<Project::ProjectType>{Project::Pixelwise, Project::GeometricAnnotations},
                                          TestSupport::organAndVesselLayers(), TestSupport::pointLayer()))
    {
        // The order of these three calls fixes the tag indices: 0 for Reviewed, 1 for Site and 2
        // for Age. The setters below, the sort filter and the filter lists in the tests all
        // address tags by that position, so a new tag belongs at the end.
        TagSystem& tags = m_project->tagSystem();
        tags.appendNewBoolTag("Reviewed", Qt::red);
        tags.appendNewEnumTag("Site", Qt::green, {"Left", "Right", "Both"});
        tags.appendNewFloatTag("Age", Qt::blue);
        for (int i = 0; i < 10; ++i)
        {
            std::string const name = "d" + std::to_string(i);
            DataDescriptor& dataset = TestSupport::addDescriptor(*m_project, name.c_str(), TestSupport::imageMetadata(1, 1));
            dataset.tagValues.setBool(0, i < 4);
            // The remainder cycles through the choices: Left holds d0 d3 d6 d9, Right holds d1 d4
            // d7 and Both holds d2 d5 d8.
            dataset.tagValues.setEnum(1, std::size_t(i % 3));
            dataset.tagValues.setFloat(2, float(10 * i));
            m_datasets.push_back(&dataset);
        }
    }

    std::vector<TagType> const& tagTypes() const { return m_project->tagSystem().tagTypes(); }

    // Takes one entry per tag, in tag order. A bool or enum entry lists choice indices joined by
    // "|", and for a bool "0" stands for true and "1" for false. A float entry is a condition on
    // x, such as "x >= 20".
    TagFilterState filter(std::vector<QString> filters) const
    {
        TagFilterState state;
        state.filters = std::move(filters);
        return state;
    }

    // The count must not exceed the ten datasets, since the end iterator is computed without a
    // bounds check.
    std::vector<DataDescriptor*> first(std::size_t count) const
    {
        return std::vector<DataDescriptor*>(m_datasets.begin(), m_datasets.begin() + std::ptrdiff_t(count));
    }

    /// The dataset numbers of a list or set, ascending for sets.
    std::string names(std::vector<DataDescriptor*> const& list) const
    {
        std::string text;
        for (DataDescriptor const* dataset : list)
            text += (text.empty() ? "" : " ") + dataset->name.toStdString();
        return text;
    }
    std::string names(DataSplits::DatasetSet const& set) const
    {
        // Walks the fixture's list rather than the set, so the text has project order whatever
        // order the set iterates in. A dataset that is not in m_datasets would be dropped
        // silently.
        std::vector<DataDescriptor*> list;
        for (DataDescriptor* dataset : m_datasets)
            if (set.count(dataset))
                list.push_back(dataset);
        return names(list);
    }

    std::unique_ptr<Project> m_project;
    // Non-owning pointers in creation order, so index i is dataset d_i. They are usable only as
    // long as m_project lives.
    std::vector<DataDescriptor*> m_datasets;
};

TEST_F(DataSplitsTest, SelectionCandidatesLabelledDatasetsAndLicences)
{
    m_project->datasetLicenses.addNewLicense({});
    QString const licence = m_project->datasetLicenses.definedLicenses().front().id;
    // Each kind of label goes to a different dataset: d1 has label-map layer 0, d2 has layer 1 and
    // d3 has the annotation layer. A lookup in the wrong layer or kind therefore returns a visibly
    // different list.
    m_datasets[1]->pixelwise(0)->setHasData(true);
    m_datasets[2]->pixelwise(1)->setHasData(true);
    m_datasets[3]->geometricAnnotations(0)->setHasData(true);
    // Marks d5 as annotated without giving it any label data. The mark counts for whichever kind
    // or layer is asked for, which is why d5 turns up in the labelled cases, even with a layer out
    // of range.
    m_datasets[5]->considerFrameAnnotated(0, true);
    // The licensed datasets overlap the labelled ones only in part. With layer 1, labelled gives
    // d2 d5 and licensed gives d2 d5 d8, so the combined case must lose d8.
    for (int i : {2, 5, 8})
        m_datasets[std::size_t(i)]->setDatasetLicenseId(licence);

    ProjectSortFilter sortFilter(*m_project);
    // Sorts by descending name and hides Site choice 1, which removes d1, d4 and d7. The
    // descending order is there to show that visible datasets are still exported in project order.
    sortFilter.setSortFilter([](DataDescriptor const* a, DataDescriptor const* b) { return a->name > b->name; },
                             [](DataDescriptor const* d) { return d->tagValues.getEnum(1) != 1; });
    // Neither ascending nor descending, so the expected "d6 d0 d3" can only come from keeping the
    // order of the selection.
    sortFilter.setSelection({m_datasets[6], m_datasets[0], m_datasets[3]});

    struct Case
    {
        std::string name;
        std::function<void(Filtering&)> edit;
        Project::ProjectType kind;
        int layer;
        std::string expected;
        bool withSortFilter = true;
    };
    // Each edit changes only the options its case is about, starting from the defaults. A
    // selection value outside the known ones yields an empty list, not all datasets.
    std::vector<Case> const cases{
        {"all datasets", [](Filtering&) {}, Project::Pixelwise, 0, "d0 d1 d2 d3 d4 d5 d6 d7 d8 d9"},
        {"visible ones in project order", [](Filtering& f) { f.selection = Filtering::VisibleDatasets; }, Project::Pixelwise, 0, "d0 d2 d3 d5 d6 d8 d9"},
        {"selection in its order", [](Filtering& f) { f.selection = Filtering::SelectedDatasets; }, Project::Pixelwise, 0, "d6 d0 d3"},
        {"matching tags",
         [&](Filtering& f) {
             f.selection = Filtering::MatchingTags;
             // Both conditions must hold. Site 0 or 2 leaves d0 d2 d3 d5 d6 d8 d9, and an age of
             // at least 20 then removes d0, whose age is 0.
             f.customDataFilter = filter({"", "0|2", "x >= 20"});
         },
         Project::Pixelwise, 0, "d2 d3 d5 d6 d8 d9"},
        {"unknown selection", [](Filtering& f) { f.selection = 4; }, Project::Pixelwise, 0, ""},
        {"labelled in label-map layer 0", [](Filtering& f) { f.exportOnlyLabeled = true; }, Project::Pixelwise, 0, "d1 d5"},
        {"labelled in label-map layer 1", [](Filtering& f) { f.exportOnlyLabeled = true; }, Project::Pixelwise, 1, "d2 d5"},
        {"labelled in the annotation layer", [](Filtering& f) { f.exportOnlyLabeled = true; }, Project::GeometricAnnotations, 0, "d3 d5"},
        {"tags label every dataset", [](Filtering& f) { f.exportOnlyLabeled = true; }, Project::Classification, 0, "d0 d1 d2 d3 d4 d5 d6 d7 d8 d9"},
        {"no kind: only datasets marked annotated", [](Filtering& f) { f.exportOnlyLabeled = true; }, Project::ProjectType(0), 0, "d5"},
        {"layer out of range", [](Filtering& f) { f.exportOnlyLabeled = true; }, Project::Pixelwise, 7, "d5"},
        {"without licence", [](Filtering& f) { f.licenseFilter.selectedLicenses = {""}; }, Project::Pixelwise, 0, "d0 d1 d3 d4 d6 d7 d9"},
        {"with the licence", [&](Filtering& f) { f.licenseFilter.selectedLicenses = {licence}; }, Project::Pixelwise, 0, "d2 d5 d8"},
        {"labelled and licensed",
         [&](Filtering& f) {
             f.exportOnlyLabeled = true;
             f.licenseFilter.selectedLicenses = {licence};
         },
         Project::Pixelwise, 1, "d2 d5"},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so no edit carries over into the next one.
        Filtering filtering;
        c.edit(filtering);
        EXPECT_EQ(names(Export::getDatasetsToBeExported(*m_project, &sortFilter, filtering, c.kind, c.layer)), c.expected);
    }

    // The database's lists need its sort filter.
    for (auto const& [selection, message] :
         {std::pair{Filtering::VisibleDatasets, "Cannot export datasets visible in the database without an instance of ProjectSortFilter"},
          std::pair{Filtering::SelectedDatasets, "Cannot export datasets selected in the database without an instance of ProjectSortFilter"}})
    {
        // A new capture for each selection, so the message found below was logged for this
        // selection and not for the previous one.
        TestSupport::CapturedLog log;
        Filtering filtering;
        filtering.selection = selection;
        EXPECT_TRUE(Export::getDatasetsToBeExported(*m_project, nullptr, filtering, Project::Pixelwise, 0).empty());
        EXPECT_TRUE(log.contains(Log::Error, "", message));
    }
}

// The training size is the proportion of the datasets with the fraction dropped: 25% of 10 gives
// 2, and 50% of 3 gives 1. With two or more datasets both sides keep at least one, so 100% of 10
// gives 9 and 1, and 0% gives 1 and 9. A single dataset goes to training.
TEST_F(DataSplitsTest, RandomSplitsFollowTheProportionRule)
{
    struct Case
    {
        std::size_t datasets;
        std::int32_t proportion;
        std::int32_t splitNumber;
        std::size_t training;
        std::size_t validation;
        // The expected number of training and validation pairs. Split numbers below 1 count as 1,
        // and large ones stop at maxSplitNumber. Without datasets the requested pairs still exist,
        // but they are empty.
        std::size_t pairs;
    };
    std::vector<Case> const cases{
        {10, 50, 1, 5, 5, 1}, {10, 100, 1, 9, 1, 1}, {10, 0, 1, 1, 9, 1}, {10, 25, 1, 2, 8, 1}, {3, 50, 1, 1, 2, 1},
        {2, 100, 1, 1, 1, 1}, {1, 37, 1, 1, 0, 1},   {0, 50, 2, 0, 0, 2},  {10, 50, 0, 5, 5, 1}, {10, 50, -4, 5, 5, 1},
        {10, 50, 3, 5, 5, 3},
        // A split count no options file can carry is capped rather than allocated.
        {10, 50, 2000000000, 5, 5, std::size_t(ExportOptions::maxSplitNumber)},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.datasets) + " datasets, " + std::to_string(c.proportion) + "%, " + std::to_string(c.splitNumber));
        Splitting splitting;
        splitting.splitProportion = c.proportion;
        splitting.splitNumber = c.splitNumber;
        DataSplits const splits = Export::splitDataTrainingValidation(first(c.datasets), tagTypes(), splitting);
        // Fatal checks, because the loop below indexes both vectors up to the expected number of
        // pairs.
        ASSERT_EQ(splits.training.size(), c.pairs);
        ASSERT_EQ(splits.validation.size(), c.pairs);
        EXPECT_EQ(splits.balancedCount, 0);
        for (std::size_t pair = 0; pair < c.pairs; ++pair)
        {
            EXPECT_EQ(splits.training[pair].size(), c.training);
            EXPECT_EQ(splits.validation[pair].size(), c.validation);
            // A count in a set is 0 or 1, so unequal counts mean the dataset is on exactly one
            // side: neither lost nor used twice.
            for (DataDescriptor* dataset : first(c.datasets))
                EXPECT_NE(splits.training[pair].count(dataset), splits.validation[pair].count(dataset));
        }
    }
}

TEST_F(DataSplitsTest, RandomSplitsAreReproducibleAndLeaveTheGlobalGeneratorAlone)
{
    Splitting splitting;
    splitting.splitNumber = 3;
    // A negative seed, so that the comparison with numpy also covers the sign extension: -7
    // becomes 2^64 - 7.
    splitting.splitRandomSeed = -7;

    // Records the first draw after seeding with 99, then seeds again and splits before drawing. If
    // the split took even one number from the global generator, the next draw would differ.
    Random::globalGenerator().seed(99);
    auto const expectedDraw = Random::globalGenerator()();
    Random::globalGenerator().seed(99);
    DataSplits const once = Export::splitDataTrainingValidation(m_datasets, tagTypes(), splitting);
    EXPECT_EQ(Random::globalGenerator()(), expectedDraw);

    DataSplits const again = Export::splitDataTrainingValidation(m_datasets, tagTypes(), splitting);
    EXPECT_EQ(once.training, again.training);
    EXPECT_EQ(once.validation, again.validation);
    // Each split continues the sequence, so the three divisions are not all the same.
    EXPECT_FALSE(once.training[0] == once.training[1] && once.training[1] == once.training[2]);

    // The shuffle as stated, on numpy's PCG64 draws from the seed sign-extended to 64 bits: for k = 1 .. n - 1 swap
    // k with (draw mod (k + 1)); the first 5 of the shuffled list go to training.
    auto const reference = TestSupport::runPython(R"(
import sys, numpy as np
seed, n, splits = int(sys.argv[1]), 10, 3
bits = np.random.PCG64(seed % 2**64)
for _ in range(splits):
    order = list(range(n))
    for k in range(1, n):
        j = int(bits.random_raw()) % (k + 1)
        order[k], order[j] = order[j], order[k]
    print(' '.join('d%d' % i for i in sorted(order[:5])))
)",
                                                  {"-7"});
    // Checked before the texts are compared, so a Python error shows its own output instead of a
    // puzzling mismatch.
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    // The names come in project order, which matches the script's sorted numbers, and each line
    // ends in a newline as print writes it. The two texts can therefore be compared whole.
    std::string const ours = names(once.training[0]) + "\n" + names(once.training[1]) + "\n" + names(once.training[2]) + "\n";
    EXPECT_EQ(ours, reference.output);
}

TEST_F(DataSplitsTest, BalancedRandomSplitDividesEachGroup)
{
    Splitting splitting;
    // Picks the reviewed datasets d0 to d3 as the group to balance; the other six form the second
    // group.
    splitting.balanceDataFilter = filter({"0", "", ""});
    // An unbalanced split could also put two reviewed datasets into training by chance, so several
    // seeds are tried.
    for (std::int32_t seed : {1, 42, 2024})
    {
        splitting.splitRandomSeed = seed;
        DataSplits const splits = Export::splitDataTrainingValidation(m_datasets, tagTypes(), splitting);
        EXPECT_EQ(splits.balancedCount, 4);
        ASSERT_EQ(splits.training.size(), 1u);
        std::size_t reviewedInTraining = 0;
        for (DataDescriptor const* dataset : splits.training[0])
            reviewedInTraining += dataset->tagValues.getBool(0) ? 1 : 0;
        EXPECT_EQ(reviewedInTraining, 2u);
        // Each group is halved on its own: 2 of the 4 reviewed and 3 of the 6 others make 5.
        EXPECT_EQ(splits.training[0].size(), 5u);
        EXPECT_EQ(splits.validation[0].size(), 5u);
    }
}

// The number of folds is kept between 2 and the number of datasets: 1 and -3 become 2, and 1000000
// folds for 10 datasets become 10. When the division leaves a remainder, the first folds take one
// dataset more, so 7 datasets in 5 folds give 2, 2, 1, 1, 1.
TEST_F(DataSplitsTest, CrossValidationFolds)
{
    struct Case
    {
        std::size_t datasets;
        std::int32_t folds;
        std::vector<std::size_t> validationSizes;
    };
    std::vector<Case> const cases{
        {7, 5, {2, 2, 1, 1, 1}}, {3, 5, {1, 1, 1}}, {6, 1, {3, 3}}, {6, -3, {3, 3}}, {10, 10, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {10, 1000000, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.datasets) + " datasets, " + std::to_string(c.folds) + " folds");
        Splitting splitting;
        splitting.splitMode = Splitting::CrossValidation;
        splitting.foldsNumber = c.folds;
        std::vector<DataDescriptor*> const datasets = first(c.datasets);
        DataSplits const splits = Export::splitDataTrainingValidation(datasets, tagTypes(), splitting);
        ASSERT_EQ(splits.validation.size(), c.validationSizes.size());
        // Collects the validation datasets over all folds. No repeated insertion together with the
        // full final size proves that each dataset is validated exactly once.
        DataSplits::DatasetSet validated;
        for (std::size_t fold = 0; fold < splits.validation.size(); ++fold)
        {
            EXPECT_EQ(splits.validation[fold].size(), c.validationSizes[fold]);
            EXPECT_EQ(splits.training[fold].size() + splits.validation[fold].size(), c.datasets);
            for (DataDescriptor const* dataset : splits.validation[fold])
            {
                EXPECT_EQ(splits.training[fold].count(dataset), 0u);
                EXPECT_TRUE(validated.insert(dataset).second) << "validated twice";
            }
        }
        EXPECT_EQ(validated.size(), c.datasets);
    }

    Splitting splitting;
    splitting.splitMode = Splitting::CrossValidation;
    // Fewer than two datasets cannot be divided into folds. The result is then one pair instead of
    // none, with a single dataset placed in training and nothing left to validate on.
    DataSplits const none = Export::splitDataTrainingValidation({}, tagTypes(), splitting);
    ASSERT_EQ(none.training.size(), 1u);
    EXPECT_TRUE(none.training[0].empty() && none.validation[0].empty());
    DataSplits const one = Export::splitDataTrainingValidation(first(1), tagTypes(), splitting);
    ASSERT_EQ(one.training.size(), 1u);
    EXPECT_EQ(names(one.training[0]), "d0");
    EXPECT_TRUE(one.validation[0].empty());
}

// Each side is chosen by its own filter, so a dataset may land on both sides or on neither. Shared
// datasets are kept on both sides and reported through the overlap flag.
TEST_F(DataSplitsTest, SplitByTagsAndUnknownMode)
{
    struct Case
    {
        std::vector<QString> training;
        std::vector<QString> validation;
        std::string expectedTraining;
        std::string expectedValidation;
        bool overlap;
    };
    // In the second case Reviewed gives d0 to d3 and Site Left gives d0 d3 d6 d9, so d0 and d3
    // overlap. In the third, "x > 70" is strict and leaves out d7, whose age is exactly 70. In the
    // last, Site Both gives d2 d5 d8 and "x < 30" keeps only d2.
    std::vector<Case> const cases{
        {{"0", "", ""}, {"1", "", ""}, "d0 d1 d2 d3", "d4 d5 d6 d7 d8 d9", false},
        {{"0", "", ""}, {"", "0", ""}, "d0 d1 d2 d3", "d0 d3 d6 d9", true},
        {{"", "", ""}, {"", "", "x > 70"}, "", "d8 d9", false},
        {{}, {"", "2", "x < 30"}, "", "d2", false},
    };
    for (Case const& c : cases)
    {
        SCOPED_TRACE(c.expectedTraining + " / " + c.expectedValidation);
        Splitting splitting;
        splitting.splitMode = Splitting::Tags;
        splitting.trainingSetFilter = filter(c.training);
        splitting.validationSetFilter = filter(c.validation);
        DataSplits const splits = Export::splitDataTrainingValidation(m_datasets, tagTypes(), splitting);
        ASSERT_EQ(splits.training.size(), 1u);
        EXPECT_EQ(names(splits.training[0]), c.expectedTraining);
        EXPECT_EQ(names(splits.validation[0]), c.expectedValidation);
        EXPECT_EQ(splits.overlap, c.overlap);
    }

    Splitting unknown;
    unknown.splitMode = 3;
    // An unknown mode yields no pairs at all, unlike cross-validation of an empty list, which
    // yields one empty pair.
    DataSplits const splits = Export::splitDataTrainingValidation(m_datasets, tagTypes(), unknown);
    EXPECT_TRUE(splits.training.empty() && splits.validation.empty());
}

}    // namespace
}    // namespace Ombrelix
