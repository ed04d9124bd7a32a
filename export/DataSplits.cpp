/*
 * Chooses the datasets an export covers and divides them into training and validation sets.
 * `getDatasetsToBeExported` takes the candidates of the chosen selection and then drops those that
 * fail the label or licence conditions; `splitDataTrainingValidation` hands a list to one of three
 * split modes. In a result, `training[i]` and `validation[i]` belong together as one split. The
 * random modes draw from a generator seeded by the options and walk vectors, never the unordered
 * sets, so equal input and seed give equal splits.
 */
#include "export/DataSplits.h"

#include "model/DataDescriptor.h"
#include "model/ProjectSortFilter.h"
#include "sdk/core/Log.h"
#include "sdk/core/Random.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>
#include <utility>

namespace Ombrelix::Export {

namespace {

std::vector<DataDescriptor*> projectDatasets(Project const& project)
{
    // The list borrows its pointers: the project's descriptors must outlive it.
    std::vector<DataDescriptor*> datasets;
    datasets.reserve(project.descriptors.size());
    for (auto const& descriptor : project.descriptors)
        datasets.push_back(descriptor.get());
    return datasets;
}

/// The candidates of the selection; nothing without a sort filter where one is needed.
std::vector<DataDescriptor*> selectionCandidates(Project const& project, ProjectSortFilter const* sortFilter,
                                                 ExportOptions::FilteringOptions const& filtering)
{
    using Filtering = ExportOptions::FilteringOptions;
    std::vector<DataDescriptor*> candidates;
    switch (filtering.selection)
    {
    case Filtering::AllDatasets: return projectDatasets(project);
    case Filtering::VisibleDatasets:
    {
        if (!sortFilter)
        {
            Log::error("", "Cannot export datasets visible in the database without an instance of ProjectSortFilter");
            return {};
        }
        // Project order: the database's sort order plays no part.
        std::unordered_set<DataDescriptor const*> const visible(sortFilter->sortedFiltered().begin(),
                                                                 sortFilter->sortedFiltered().end());
        // The set only answers whether a dataset is visible; walking the project's own list is
        // what keeps the project order.
        for (DataDescriptor* dataset : projectDatasets(project))
            if (visible.count(dataset))
                candidates.push_back(dataset);
        return candidates;
    }
    case Filtering::SelectedDatasets:
        if (!sortFilter)
        {
            Log::error("", "Cannot export datasets selected in the database without an instance of ProjectSortFilter");
            return {};
        }
        // Unlike the other selections, this one keeps the order in which the sort filter hands it
        // over.
        return sortFilter->selection();
    case Filtering::MatchingTags:
    {
        // The matcher is built once from the tag types and then applied to each dataset's values.
        auto const matches = filtering.customDataFilter.matchFunction(project.tagSystem().tagTypes());
        for (DataDescriptor* dataset : projectDatasets(project))
            if (matches(dataset->tagValues.values()))
                candidates.push_back(dataset);
        return candidates;
    }
    // An unknown selection exports nothing rather than everything.
    default: return {};
    }
}

// A dataset that counts as annotated in general passes at once. Otherwise the export type decides:
// geometric and pixelwise exports need a record with data at `exportIndex`, while a classification
// export accepts every dataset, whatever the index.
bool isAnnotated(DataDescriptor const& dataset, Project::ProjectType exportType, int exportIndex)
{
    if (dataset.isConsideredAnnotated(std::nullopt))
        return true;
    // No particular annotation is chosen. This also keeps negative values away from the unsigned
    // casts below.
    if (exportIndex < 0)
        return exportType == Project::Classification;
    switch (exportType)
    {
    case Project::GeometricAnnotations:
    {
        auto const* record = dataset.geometricAnnotations(std::size_t(exportIndex));
        return record && record->hasData();
    }
    case Project::Classification: return true;
    case Project::Pixelwise:
    {
        auto const* record = dataset.pixelwise(std::size_t(exportIndex));
        return record && record->hasData();
    }
    }
    return false;
}

/// Fisher-Yates from the front: for k = 1 .. n - 1, j = draw mod (k + 1), swap k and j.
template <class T>
void shuffle(std::vector<T>& list, Random::Pcg64Engine& engine)
{
    // Each step draws exactly one number, even when nothing is swapped, so the generator's
    // position afterwards depends only on the list's length. For a, b, c with the draws 7 and 4: 7
    // mod 2 = 1 leaves b in place, 4 mod 3 = 1 swaps c and b, giving a, c, b.
    for (std::size_t k = 1; k < list.size(); ++k)
    {
        std::size_t const j = std::size_t(engine() % std::uint64_t(k + 1));
        if (j != k)
            std::swap(list[k], list[j]);
    }
}

/// The generator of one split, seeded with the option's seed sign-extended to 64 bits.
Random::Pcg64Engine seededEngine(std::int32_t seed)
{
    // A seed of -1 becomes 2^64 - 1, so negative seeds work and differ from the positive ones.
    return Random::Pcg64Engine(std::uint64_t(std::int64_t(seed)));
}

/// How many of a group of n go to training: proportion × n / 100, with at least one dataset left for validation
/// once the group has two, and at least one for training.
std::int64_t trainingCount(std::int64_t n, std::int32_t proportion)
{
    // Computed in 64 bits, so the product cannot overflow. With 80 percent, 10 datasets give 8.
    // With 100 percent, 2 datasets give 2, lowered to 1 to leave one for validation; a single
    // dataset is lowered to 0 and then raised to 1, so it goes to training.
    std::int64_t const a = std::int64_t(proportion) * n;
    std::int64_t b = a / 100;
    if (b == n && a >= 100)
        --b;
    if (b == 0)
        b = 1;
    // For an empty group the minimum of one set above would exceed the group; the clamp brings it
    // back to 0.
    return std::clamp<std::int64_t>(b, 0, n);
}

using DatasetSet = DataSplits::DatasetSet;

void splitByProportion(std::vector<DataDescriptor const*> group, std::int32_t proportion, Random::Pcg64Engine& engine,
                       DatasetSet& training, DatasetSet& validation, DatasetSet& unplaced)
{
    // The first `count` datasets after the shuffle go to training, the rest to validation. `group`
    // is a copy, so shuffling it leaves the caller's list as it was, while `engine` is shared and
    // moves on for the next call.
    std::int64_t const count = trainingCount(std::int64_t(group.size()), proportion);
    shuffle(group, engine);
    for (std::size_t i = 0; i < group.size(); ++i)
    {
        DataDescriptor const* dataset = group[i];
        if (std::int64_t(i) < count)
        {
            // A dataset listed twice in the group stays in the set it reached first, so the two
            // sets never overlap.
            if (!validation.count(dataset))
                training.insert(dataset);
        }
        else if (!training.count(dataset))
            validation.insert(dataset);
        // Tells `randomSplits` which datasets are left for its second group.
        unplaced.erase(dataset);
    }
}

DataSplits randomSplits(std::vector<DataDescriptor*> const& datasets, std::vector<TagType> const& tagTypes,
                        ExportOptions::SplittingOptions const& splitting)
{
    DataSplits splits;
    // One generator serves all splits: each continues where the previous one stopped, so the
    // splits differ, and raising the number of splits leaves the earlier ones unchanged.
    Random::Pcg64Engine engine = seededEngine(splitting.splitRandomSeed);
    // At least one split is made, even for a number of zero or less.
    std::int32_t const splitCount = std::clamp(splitting.splitNumber, 1, ExportOptions::maxSplitNumber);
    bool const balanced = splitting.balanceDataFilter.hasFilter();
    auto const matchesBalance = splitting.balanceDataFilter.matchFunction(tagTypes);
    std::vector<DataDescriptor const*> const input(datasets.begin(), datasets.end());

    for (std::int32_t split = 0; split < splitCount; ++split)
    {
        DatasetSet training;
        DatasetSet validation;
        DatasetSet unplaced(input.begin(), input.end());
        if (balanced)
        {
            // Groups are collected in input order, so that a seed always gives the same split.
            std::vector<DataDescriptor const*> matching;
            // A dataset listed twice is taken once, so that it does not inflate the group size the
            // proportion is applied to.
            for (DataDescriptor const* dataset : input)
                if (unplaced.count(dataset) && matchesBalance(dataset->tagValues.values()) &&
                    std::find(matching.begin(), matching.end(), dataset) == matching.end())
                    matching.push_back(dataset);
            // The same in every split, because neither the input nor the filter changes between
            // them.
            splits.balancedCount = std::int32_t(matching.size());
            // Matching datasets and the others are divided separately by the same proportion, so
            // both kinds are spread alike over training and validation. Each group rounds down by
            // itself: 5 matching and 5 others at 50 percent give 2 + 2 training datasets, not 5.
            // Swapping the two calls would change the result for a given seed, since they share
            // the generator.
            splitByProportion(std::move(matching), splitting.splitProportion, engine, training, validation, unplaced);

            std::vector<DataDescriptor const*> others;
            for (DataDescriptor const* dataset : input)
                if (unplaced.count(dataset) && std::find(others.begin(), others.end(), dataset) == others.end())
                    others.push_back(dataset);
            splitByProportion(std::move(others), splitting.splitProportion, engine, training, validation, unplaced);
        }
        else
        {
            splits.balancedCount = 0;
            // `input` is passed by value, so every split shuffles the original order and not the
            // previous split's.
            splitByProportion(input, splitting.splitProportion, engine, training, validation, unplaced);
        }
        splits.training.push_back(std::move(training));
        splits.validation.push_back(std::move(validation));
    }
    return splits;
}

DataSplits crossValidationSplits(std::vector<DataDescriptor*> const& datasets, ExportOptions::SplittingOptions const& splitting)
{
    DataSplits splits;
    // Fewer than two datasets cannot fill two folds: the result is one split with everything in
    // training and an empty validation set.
    if (datasets.size() < 2)
    {
        splits.training.emplace_back(datasets.begin(), datasets.end());
        splits.validation.emplace_back();
        return splits;
    }

    Random::Pcg64Engine engine = seededEngine(splitting.splitRandomSeedCV);
    std::vector<DataDescriptor const*> shuffled(datasets.begin(), datasets.end());
    shuffle(shuffled, engine);

    std::int64_t const n = std::int64_t(shuffled.size());
    // Between 2 and n folds, which is possible because n is at least 2 here; a wish for 1 fold
    // becomes 2. No fold is left empty.
    std::int64_t const folds = std::max<std::int64_t>(std::min<std::int64_t>(splitting.foldsNumber, n), 2);
    std::int64_t const quotient = n / folds;
    std::int64_t const remainder = n % folds;
    std::int64_t begin = 0;
    for (std::int64_t fold = 0; fold < folds; ++fold)
    {
        // The first `remainder` folds take one dataset more, so the sizes add up to n: 10 datasets
        // in 4 folds give 3, 3, 2 and 2, that is the positions 0-2, 3-5, 6-7 and 8-9.
        std::int64_t const end = std::min(n, begin + std::max<std::int64_t>(1, quotient) + (fold < remainder ? 1 : 0));
        DatasetSet training;
        DatasetSet validation;
        // The fold's range is validation and all the rest is training, so over all folds each
        // position is in validation exactly once.
        for (std::int64_t i = 0; i < n; ++i)
            (i >= begin && i < end ? validation : training).insert(shuffled[std::size_t(i)]);
        splits.training.push_back(std::move(training));
        splits.validation.push_back(std::move(validation));
        begin = end;
    }
    return splits;
}

DataSplits tagSplits(std::vector<DataDescriptor*> const& datasets, std::vector<TagType> const& tagTypes,
                     ExportOptions::SplittingOptions const& splitting)
{
    DataSplits splits;
    DatasetSet training;
    DatasetSet validation;
    // A filter without conditions leaves its set empty, whatever its matcher would say about a
    // dataset.
    bool const useTraining = splitting.trainingSetFilter.hasFilter();
    bool const useValidation = splitting.validationSetFilter.hasFilter();
    auto const matchesTraining = splitting.trainingSetFilter.matchFunction(tagTypes);
    auto const matchesValidation = splitting.validationSetFilter.matchFunction(tagTypes);
    for (DataDescriptor const* dataset : datasets)
    {
        bool const inTraining = useTraining && matchesTraining(dataset->tagValues.values());
        bool const inValidation = useValidation && matchesValidation(dataset->tagValues.values());
        // The two filters are independent: a dataset that matches both goes into both sets and
        // raises `overlap`, and one that matches neither is in no set.
        if (inTraining)
            training.insert(dataset);
        if (inValidation)
            validation.insert(dataset);
        if (inTraining && inValidation)
            splits.overlap = true;
    }
    splits.training.push_back(std::move(training));
    splits.validation.push_back(std::move(validation));
    return splits;
}

}    // namespace

std::vector<DataDescriptor*> getDatasetsToBeExported(Project const& project, ProjectSortFilter const* sortFilter,
                                                     ExportOptions::FilteringOptions const& filtering,
                                                     Project::ProjectType exportType, int exportIndex)
{
    std::vector<DataDescriptor*> datasets = selectionCandidates(project, sortFilter, filtering);
    // Removes in place and keeps the order of what remains.
    auto const drop = [&](auto predicate) { datasets.erase(std::remove_if(datasets.begin(), datasets.end(), predicate), datasets.end()); };
    // Null entries go first, because the conditions below dereference each dataset.
    drop([](DataDescriptor const* dataset) { return dataset == nullptr; });
    if (filtering.exportOnlyLabeled)
        drop([&](DataDescriptor const* dataset) { return !isAnnotated(*dataset, exportType, exportIndex); });
    drop([&](DataDescriptor const* dataset) { return !filtering.licenseFilter.accepts(dataset->datasetLicenseId()); });
    return datasets;
}

DataSplits splitDataTrainingValidation(std::vector<DataDescriptor*> const& datasets, std::vector<TagType> const& tagTypes,
                                       ExportOptions::SplittingOptions const& splitting)
{
    std::vector<DataDescriptor*> present;
    // The split modes read each dataset's tag values or put it into a set, so null entries are
    // filtered out once for all of them.
    std::copy_if(datasets.begin(), datasets.end(), std::back_inserter(present), [](DataDescriptor const* dataset) { return dataset != nullptr; });
    switch (splitting.splitMode)
    {
    case ExportOptions::SplittingOptions::Random: return randomSplits(present, tagTypes, splitting);
    case ExportOptions::SplittingOptions::CrossValidation: return crossValidationSplits(present, splitting);
    case ExportOptions::SplittingOptions::Tags: return tagSplits(present, tagTypes, splitting);
    // An unknown mode gives a result without any split, unlike an empty input in a known mode,
    // which still gives at least one pair of empty sets.
    default: return DataSplits();
    }
}

}    // namespace Ombrelix::Export
