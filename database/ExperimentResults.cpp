/*
 * Computes score statistics and a voxel-wise difference map from experiment results, and can turn
 * a result into a dataset's manual label map. The first two only read their input.
 * useResultAsLabel changes files and model state: it repeats the check of
 * whyResultCannotBecomeLabel, unloads the open dataset, copies the label map and then its
 * thumbnail, and only then updates the score and the record.
 */
#include "database/ExperimentResults.h"

#include "model/DataDescriptor.h"
#include "model/DataSet.h"
#include "model/Project.h"
#include "sdk/core/AtomicFile.h"
#include "sdk/core/Log.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/seg/LabelMap.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

namespace Ombrelix::ExperimentResults {

namespace {

QString percentText(std::optional<double> value)
{
    // Scores are fractions, so 0.855 becomes "85.50%".
    return value ? QString::number(*value * 100.0, 'f', 2) + "%" : QString("N/A");
}

/// Replaces `target` by a copy of `source` through a temporary file renamed over it.
Utils::Expected<void> copyOver(QString const& source, QString const& target)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return Utils::makeUnexpected(input.errorString().toStdString());
    QByteArray const bytes = input.readAll();
    // readAll gives back what it got even when reading breaks off, so the error state is checked
    // before the bytes may replace the target.
    if (input.error() != QFileDevice::NoError)
        return Utils::makeUnexpected(input.errorString().toStdString());
    return Filesystem::writeFileAtomically(target.toStdString(), std::string_view(bytes.constData(), std::size_t(bytes.size())));
}

Utils::Expected<void> copyResultFile(QString const& source, QString const& target)
{
    if (Utils::Expected<void> copied = copyOver(source, target); !copied)
    {
        Log::warn("", "Could not copy {} to {}: {}", source.toStdString(), target.toStdString(), copied.error());
        return Utils::makeUnexpected(("Could not copy labels from " + source + " to : " + target).toStdString());
    }
    Log::info("", "{}", ("Copied file from " + source + " to : " + target).toStdString());
    return {};
}

}    // namespace

Statistics statistics(Experiments::Experiment const& experiment)
{
    std::vector<double> scores;
    for (Experiments::Experiment::Result const& result : experiment.results)
        if (result.accuracy >= 0.0)
            scores.push_back(result.accuracy);
    Statistics statistics;
    // Returning here also keeps the division and the median's index below valid, as both need at
    // least one score.
    if (scores.empty())
    {
        statistics.average = 0.0;
        return statistics;
    }
    statistics.average = std::accumulate(scores.begin(), scores.end(), 0.0) / double(scores.size());
    // Only the element at the middle index has to be in its sorted place, so a full sort is not
    // needed. For 0.9, 0.6, 0.8, 0.7 the index is 4 / 2 = 2, which gives 0.8 as median, beside an
    // average of 0.75.
    std::nth_element(scores.begin(), scores.begin() + std::ptrdiff_t(scores.size() / 2), scores.end());
    statistics.median = scores[scores.size() / 2];
    return statistics;
}

QString summaryText(Statistics const& statistics)
{
    return QString("Average: %1 / Median: %2").arg(percentText(statistics.average), percentText(statistics.median));
}

std::unique_ptr<SharedImageSet> differenceMap(SharedImageSet const& image, SharedImageSet const& result, SharedImageSet const& groundTruth)
{
    std::unique_ptr<SharedImageSet> difference = Seg::createCompatibleLabelMap(image);
    for (int frame = 0; frame < difference->size(); ++frame)
    {
        auto* target = difference->mem(frame)->typed<std::uint8_t>();
        auto const* computed = result.mem(frame) ? result.mem(frame)->typed<std::uint8_t>() : nullptr;
        auto const* manual = groundTruth.mem(frame) ? groundTruth.mem(frame)->typed<std::uint8_t>() : nullptr;
        std::size_t const count = target->elementCount();
        // The loop below walks three raw buffers with one index, so all must hold the same number
        // of 8-bit voxels. One unfit frame discards the whole map.
        if (!computed || !manual || computed->elementCount() != count || manual->elementCount() != count)
            return nullptr;
        std::uint8_t const* a = computed->pointer();
        std::uint8_t const* b = manual->pointer();
        std::uint8_t* out = target->pointer();
        // Result 3 against manual 3 gives 2, 3 against 0 or 1 gives 1, and 0 against 0 stays 0.
        for (std::size_t i = 0; i < count; ++i)
            out[i] = a[i] != b[i] ? 1 : (a[i] ? 2 : 0);
        // The voxels were written through a raw pointer, so the image must be told that its memory
        // copy changed.
        difference->get(frame)->setDirtyMem();
    }
    return difference;
}

std::optional<QString> whyResultCannotBecomeLabel(Project const& project, Experiments::Experiment const& experiment,
                                                  Experiments::Experiment::Result const& result)
{
    if (project.readOnly || project.type != Project::Local)
        return QString("The project is open read-only.");
    // The null test comes first, and useResultAsLabel relies on it: it dereferences the descriptor
    // and the layer index without testing them again.
    if (!result.descriptor || result.descriptor->readOnly)
        return QString("The dataset is read-only.");
    if (!project.experiments->layerIndexOfExperiment(&experiment))
        return QString("The layer of this experiment no longer exists.");
    return std::nullopt;
}

Utils::Expected<void> useResultAsLabel(Project& project, Experiments::Experiment const& experiment, Experiments::Experiment::Result& result)
{
    if (std::optional<QString> const reason = whyResultCannotBecomeLabel(project, experiment, result))
        return Utils::makeUnexpected(reason->toStdString());
    // Must come before the copy, so that pending edits are settled before the label file is
    // replaced. If they cannot be saved, no file has been touched yet.
    if (project.currentDataSet && !project.unloadCurrentDataSet(nullptr))
        return Utils::makeUnexpected(std::string("The edits of the open dataset could not be saved, so its labels were left as they are."));

    Experiments const& experiments = *project.experiments;
    DataDescriptor::PixelwiseData& record = *result.descriptor->pixelwise(*experiments.layerIndexOfExperiment(&experiment));
    if (Utils::Expected<void> copied = copyResultFile(experiments.experimentResultPath(experiment, *result.descriptor), record.dataPath()); !copied)
        return copied;
    // A failure here does not return at once: the label map is already replaced, so the score and
    // record must follow it. The error is handed back at the end.
    Utils::Expected<void> const thumbnail =
        copyResultFile(experiments.experimentResultThumbnailPath(experiment, *result.descriptor), record.thumbnailPath());
    result.accuracy = 1.0;
    // Results that recorded the earlier timestamp no longer match the record, say 7 against 8, so
    // ExperimentRunner::updateAccuracyScoresOfExperiment scores them again.
    record.fileTimestamp() += 1;
    record.setHasData(true);
    return thumbnail;
}

}    // namespace Ombrelix::ExperimentResults
