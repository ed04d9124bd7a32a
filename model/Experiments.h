#pragma once

#include "sdk/core/Configurable.h"
#include "sdk/core/Expected.h"
#include "sdk/core/Signal.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Ombrelix {

class DataDescriptor;
class Project;
class Properties;

/// The experiments of a project: each one applied a segmentation method to datasets and scored every result against
/// the manual label map of one pixelwise layer. The records are stored in the project file's "experiments" group;
/// the result label maps and their thumbnails live in folders named after the experiment, which are created by the
/// run and removed here together with the records. Lives on the GUI thread.
class Experiments : public SignalReceiver, public Configurable
{
public:
    struct Experiment
    {
        /// One scored dataset.
        struct Result
        {
            DataDescriptor* descriptor = nullptr;
            /// The overlap score in 0..1; negative when not scored.
            double accuracy = -1.0;
            /// The file timestamp of the dataset's manual label map when the score was computed.
            std::uint64_t labelTimestamp = 0;
        };

        /// Unique within the project; the name of the experiment's folders.
        QString name;
        QString comment;
        /// Creation time in milliseconds since the epoch.
        std::uint64_t date = 0;
        /// The pixelwise layer whose manual labels are the ground truth.
        QString layerId;
        /// The file name of the script, workspace or model that was run.
        QString scriptName;
        /// In the order the datasets were processed, at most one per dataset.
        std::vector<Result> results;
    };

    explicit Experiments(Project const& project);
    ~Experiments() override;

    /// Replaces the list by the stored one. Throws std::runtime_error "Missing …" naming the first missing key and
    /// then keeps the list it had. Results naming no dataset of the project are dropped with a warning.
    void configure(Properties const* group) override;
    void configuration(Properties* group) const override;

    std::size_t count() const { return m_experiments.size(); }
    /// The experiment at `index` in list order; null past the end. Valid until it is removed or the list replaced.
    Experiment* at(std::size_t index) const;
    bool contains(Experiment const* experiment) const;

    /// The name a new experiment asking for `requested` gets: the characters < > : " / | ? * become "_", then
    /// "_<n>" is counted up (or "_2" appended) until no experiment has it. An error (with the text for the user)
    /// for a name that would not be one plain folder name: ".", "..", control characters, over 200 bytes. An empty
    /// request gives an empty error text: the run ends without a message.
    Utils::Expected<QString> uniqueName(QString const& requested) const;

    /// Appends a finished experiment and emits experimentAdded, then experimentsChanged.
    Experiment* addExperiment(std::unique_ptr<Experiment> experiment);
    /// Emits experimentRemoved, removes the experiment's folders and the record, then emits experimentsChanged. An
    /// experiment not in the list is ignored.
    void removeExperiment(Experiment const* experiment);
    /// Removes (as above) every experiment whose layer is none of the project's pixelwise layers.
    void removeExperimentsOfDeletedLayers();
    /// Removes a dataset's results, with their result files and thumbnails, from every experiment; null is ignored.
    void removeDataFromDescriptor(DataDescriptor const* descriptor);
    /// Removes a dataset's results from every experiment and leaves the files (a copy of the project that goes
    /// without the dataset).
    void forgetResultsOf(DataDescriptor const* descriptor);
    /// Replaces the comment of a listed experiment and emits experimentCommentChanged.
    void setComment(Experiment const* experiment, QString comment);

    /// The index of the project's pixelwise layer that the experiment scored against; none for null or no such layer.
    std::optional<std::size_t> layerIndexOfExperiment(Experiment const* experiment) const;
    /// A result is current while it is scored and its timestamp is not older than its dataset's manual label map.
    bool isResultCurrent(Experiment const& experiment, Experiment::Result const& result) const;
    /// Some result of a listed experiment is not current (false for an experiment whose layer is gone).
    bool isOutdated(Experiment const& experiment) const;

    /// Project folder + "/experiments/" + name + "/".
    QString experimentDir(QString const& name) const;
    QString experimentDir(Experiment const& experiment) const { return experimentDir(experiment.name); }
    /// Project folder + "/thumbnails/experiments/" + name + "/".
    QString experimentThumbnailDir(QString const& name) const;
    QString experimentThumbnailDir(Experiment const& experiment) const { return experimentThumbnailDir(experiment.name); }
    /// experimentDir + dataset identifier + ".oxf".
    QString experimentResultPath(Experiment const& experiment, DataDescriptor const& descriptor) const;
    /// experimentThumbnailDir + dataset identifier + ".png".
    QString experimentResultThumbnailPath(Experiment const& experiment, DataDescriptor const& descriptor) const;

    Signal<Experiment const*> experimentAdded;
    /// Emitted while the experiment and its folders still exist.
    Signal<Experiment const*> experimentRemoved;
    Signal<Experiment const*> experimentCommentChanged;
    /// After every addition and removal.
    Signal<> experimentsChanged;

private:
    std::vector<std::unique_ptr<Experiment>>::const_iterator find(Experiment const* experiment) const;
    void removeExperimentFolders(QString const& name) const;

    Project const& m_project;
    std::vector<std::unique_ptr<Experiment>> m_experiments;
};

}    // namespace Ombrelix
