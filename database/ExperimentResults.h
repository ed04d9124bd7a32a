#pragma once

#include "model/Experiments.h"
#include "sdk/core/Expected.h"

#include <QString>

#include <memory>
#include <optional>

namespace Ombrelix {

class Project;
class SharedImageSet;

/// What the Experiments screen computes from an experiment's results, without widgets.
namespace ExperimentResults {

/// Average and median of the scored results (a negative accuracy is no score and left out). Without a scored
/// result the average is 0 and there is no median. The median of an even count is the upper middle value.
struct Statistics
{
    std::optional<double> average;
    std::optional<double> median;
};
Statistics statistics(Experiments::Experiment const& experiment);
/// "Average: 90.00% / Median: 85.50%", "N/A" for a missing value.
QString summaryText(Statistics const& statistics);

/// Per voxel of every frame of the image: 0 where result and ground truth are both 0, 2 where they hold the same
/// label, 1 where they differ, as a label map compatible with the image. Null when the result or the ground truth
/// has not the image's frames of unsigned 8-bit voxels (a result file changed on disk).
std::unique_ptr<SharedImageSet> differenceMap(SharedImageSet const& image, SharedImageSet const& result, SharedImageSet const& groundTruth);

/// Why "Use Result as Label" is not offered for the result (a read-only project or dataset, a layer gone), or none.
std::optional<QString> whyResultCannotBecomeLabel(Project const& project, Experiments::Experiment const& experiment,
                                                  Experiments::Experiment::Result const& result);

/// Makes the result the dataset's manual label map of the experiment's layer: the project's current dataset is
/// unloaded, the result file and its thumbnail are copied over the label map and its thumbnail (each through a
/// temporary copy renamed over the target, so a failed copy keeps the old file), the accuracy becomes 1 and the
/// label map's timestamp moves on. The error names the copy that failed; when the label map itself could not be
/// replaced nothing else changes. The caller drops its cached label-map thumbnail.
Utils::Expected<void> useResultAsLabel(Project& project, Experiments::Experiment const& experiment, Experiments::Experiment::Result& result);

}    // namespace ExperimentResults
}    // namespace Ombrelix
