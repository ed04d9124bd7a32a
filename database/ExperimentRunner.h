#pragma once

#include "model/Experiments.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Progress;
class Project;

/// Runs new experiments of a local project and re-scores old ones against the manual label maps.
///
/// A run applies a Python script (".py"), a workspace (".oxw") or an ML model configuration (".configtxt",
/// ".yaml") to each dataset in turn, scores the result with the Dice overlap of every label value of the layer
/// (except 0) and keeps it. The run works in a folder of its own under "temp" in the project folder, which is
/// removed whatever happens; the experiment's folders appear only when every dataset succeeded (or the run was
/// cancelled between datasets). Failures are shown in an error box titled "Experiments". GUI thread only.
class ExperimentRunner
{
public:
    explicit ExperimentRunner(Project& project);

    /// Why the project cannot run new experiments (no project folder, read-only), or none.
    static std::optional<QString> whyNoNewExperiment(Project const& project);

    /// Runs `scriptPath` (a path or a "file:///" URL) on the datasets, scored against the pixelwise layer at
    /// `layerIndex`, and adds the experiment under a sanitised unique form of `name`. One progress step per dataset;
    /// a cancel takes effect before the next dataset and keeps the results so far. True when the experiment was
    /// added; an empty name or a layer out of range give false without a message.
    bool runExperiment(QString const& name, QString const& scriptPath, std::vector<DataDescriptor*> const& datasets, std::size_t layerIndex,
                       Progress* progress);

    /// Re-scores the results that are not current (unscored, or the manual label map changed since). False, keeping
    /// those results, when the experiment is not listed or its layer gone, a dataset has no manual label map, or a
    /// map or a stored result cannot be read or scored. Emits nothing.
    bool updateAccuracyScoresOfExperiment(Experiments::Experiment* experiment);

private:
    Project& m_project;
};

}    // namespace Ombrelix
