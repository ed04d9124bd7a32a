#pragma once

#include "export/ExportOptions.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Project;
class ProjectSortFilter;
struct TagType;

namespace Export {

/// The training and validation sets of one or more splits. The sets point to the project's descriptors and must
/// not outlive them; the order inside a set means nothing.
struct DataSplits
{
    using DatasetSet = std::unordered_set<DataDescriptor const*>;

    /// One training set per split.
    std::vector<DatasetSet> training;
    /// Entry i belongs with `training` entry i.
    std::vector<DatasetSet> validation;
    /// Random mode with a balance filter: how many datasets matched it; otherwise 0.
    std::int32_t balancedCount = 0;
    /// Tags mode: at least one dataset is in both sets.
    bool overlap = false;
};

/// The datasets an export covers, by `filtering`: the candidates of its selection (all, visible in the database,
/// selected in the database, matching its tag filter), without the unannotated ones when only labelled datasets are
/// exported, and only those whose licence the licence filter admits. `exportType` and `exportIndex` name the
/// exported kind and layer. Visible and selected datasets need `sortFilter`; without one the error is logged and the
/// list is empty.
std::vector<DataDescriptor*> getDatasetsToBeExported(Project const& project, ProjectSortFilter const* sortFilter,
                                                     ExportOptions::FilteringOptions const& filtering,
                                                     Project::ProjectType exportType, int exportIndex);

/// Divides `datasets` into training and validation sets by `splitting`: random splits (optionally balanced by a
/// tag filter), cross-validation folds, or one split by tag filters. The random modes draw from their own generator
/// seeded with the options' seed, so that the same options and input order give the same split every time and the
/// process-wide generator is left alone.
DataSplits splitDataTrainingValidation(std::vector<DataDescriptor*> const& datasets, std::vector<TagType> const& tagTypes,
                                       ExportOptions::SplittingOptions const& splitting);

}    // namespace Export
}    // namespace Ombrelix
