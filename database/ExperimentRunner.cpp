/*
 * Runs a script, workspace or model over a list of datasets, scores each result against the manual
 * labels and stores the outcome as an experiment in the project. runExperiment checks its input
 * before it writes anything, then lets DatasetScoring call MethodRun per dataset and collect files
 * in a private RunFolder. Only a run without failure has its folders moved into place and its
 * experiment registered; otherwise RunFolder's destructor removes the files.
 * updateAccuracyScoresOfExperiment later rescores stored results whose manual labels have changed.
 */
#include "database/ExperimentRunner.h"

#include "files/PathLoading.h"
#include "files/Saving.h"
#include "files/Thumbnails.h"
#include "ml/RegionRuns.h"
#include "ml/RunAlgorithmRules.h"
#include "model/DataDescriptor.h"
#include "model/Project.h"
#include "sdk/core/Progress.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/python/PythonInterpreterInterface.h"
#include "sdk/seg/ImageUtils.h"
#include "sdk/seg/LabelMap.h"
#include "utils/DadoruPythonBridgeInterface.h"
#include "utils/RegionOfInterest.h"
#include "utils/Utils.h"
#include "widgets/UiHelpers.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>
#include <set>
#include <stdexcept>

namespace Ombrelix {

namespace {

using Experiment = Experiments::Experiment;

QString const experimentsTitle = "Experiments";

enum class ExperimentMethod
{
    PythonScript,
    Workspace,
    Model
};

/// By the path's case-sensitive ending: ".py", ".oxw", ".configtxt" or ".yaml".
std::optional<ExperimentMethod> methodOfScript(QString const& path)
{
    // Decided before kindOf is asked, so a ".configtxt" path is a model whatever kindOf makes of
    // it.
    if (path.endsWith(".configtxt"))
        return ExperimentMethod::Model;
    switch (RunAlgorithmRules::kindOf(path))
    {
    case RunAlgorithmRules::Kind::PythonScript: return ExperimentMethod::PythonScript;
    case RunAlgorithmRules::Kind::Workspace: return ExperimentMethod::Workspace;
    case RunAlgorithmRules::Kind::Model: return ExperimentMethod::Model;
    case RunAlgorithmRules::Kind::Unsupported: break;
    }
    return std::nullopt;
}

/// The values of the layer's labels, 0 (the background) left out.
std::vector<int> scoredLabelValues(Project const& project, std::size_t layerIndex)
{
    // The set drops repeated values and sorts them: labels valued 0, 3, 1 and 3 give {1, 3}.
    std::set<int> values;
    for (PixelwiseLabelType const& label : project.pixelwiseLayers[layerIndex]->types())
        if (label.value != 0)
            values.insert(label.value);
    return {values.begin(), values.end()};
}

RegionOfInterest storedRegion(DataDescriptor const& descriptor)
{
    RegionOfInterest region;
    region.lower = descriptor.viewerMetadata.roiLower;
    region.upper = descriptor.viewerMetadata.roiUpper;
    return region;
}

/// The manual label map of the layer: the stored file when there is one, else an all-zero map of the image.
std::unique_ptr<SharedImageSet> loadManualLabels(DataDescriptor::PixelwiseData const& record, SharedImageSet const& image, DataDescriptor const& descriptor)
{
    // A dataset without manual labels can thus still be run: the method and the scoring get an
    // empty map instead of an error.
    if (!QFileInfo::exists(record.dataPath()))
        return Seg::createCompatibleLabelMap(image);
    Utils::Expected<std::unique_ptr<SharedImageSet>> loaded = record.loadLabelMap(nullptr);
    // A load that succeeds with a null pointer is refused as well, but only a failed one has an
    // error text to append.
    if (!loaded || !*loaded)
        throw std::runtime_error(QString("Couldn't load the label map of %1").arg(descriptor.name).toStdString() + (loaded ? "" : ": " + loaded.error()));
    return std::move(*loaded);
}

/// Applies the experiment's method to one dataset at a time. A Python script is loaded by the first dataset and
/// run again for the others.
class MethodRun
{
public:
    MethodRun(ExperimentMethod method, QString scriptPath) : m_method(method), m_scriptPath(std::move(scriptPath)) {}

    // Never returns null for the three methods: each yields a label map or throws, and the caller
    // dereferences the result untested.
    std::unique_ptr<SharedImageSet> operator()(SharedImageSet& image, SharedImageSet& labels, DataDescriptor& descriptor)
    {
        switch (m_method)
        {
        case ExperimentMethod::PythonScript: return runScript(image, labels, descriptor);
        case ExperimentMethod::Workspace:
            // The user chose the workspace to run, which allows its steps that run code.
            if (auto result = Utils::runWorkspace(m_scriptPath, image, labels, storedRegion(descriptor), nullptr, true))
                return result;
            throw std::runtime_error("Error during execution of workspace");
        case ExperimentMethod::Model:
            if (auto result = Utils::runPixelwiseModel(m_scriptPath, image, labels, storedRegion(descriptor)))
                return result;
            throw std::runtime_error("Error during execution of experiment");
        }
        return nullptr;
    }

private:
    std::unique_ptr<SharedImageSet> runScript(SharedImageSet& image, SharedImageSet& labels, DataDescriptor& descriptor)
    {
        // Both globals can be null, so they are tested before the guard is taken and the bridge is
        // called.
        if (!Utils::g_pythonBridge || !Utils::g_pythonInterpreter)
            throw std::runtime_error("Python support is not available.");
        std::unique_ptr<PythonInterpreterInterface::Guard> const guard = Utils::g_pythonInterpreter->scopedGuard();
        // For three datasets the first call goes to runScriptFile and the next two to
        // runLoadedScript. The guard above is held until the function returns and so covers either
        // call.
        std::unique_ptr<SharedImageSet> result =
            m_scriptLoaded ? Utils::g_pythonBridge->runLoadedScript(&image, &labels, &descriptor)
                           : Utils::g_pythonBridge->runScriptFile(m_scriptPath.toUtf8().toStdString(), &image, &labels, &descriptor);
        // Set only after the call has returned: a script that throws while it is being loaded does
        // not count as loaded.
        m_scriptLoaded = true;
        if (!result)
            throw std::runtime_error("The script returned no label map.");
        return result;
    }

    ExperimentMethod const m_method;
    QString const m_scriptPath;
    bool m_scriptLoaded = false;
};

/// The private working folder of one run, "temp/run-…" in the project folder, with "data" and "thumbnails". It is
/// removed with everything left in it when the run ends, and "temp" too when nothing else is left there.
class RunFolder
{
public:
    static std::unique_ptr<RunFolder> create(QString const& projectFolder)
    {
        // QTemporaryDir creates only its own folder, so "temp" has to exist first. Working inside
        // the project folder also lets moveInto rename whole folders instead of copying their
        // files.
        if (!QDir().mkpath(projectFolder + "/temp"))
            return nullptr;
        // The constructor is private, which rules out std::make_unique.
        auto folder = std::unique_ptr<RunFolder>(new RunFolder(projectFolder));
        // Returning null here destroys `folder`, whose destructor removes whatever part was
        // already created.
        if (!folder->m_dir.isValid() || !QDir(folder->m_dir.path()).mkdir("data") || !QDir(folder->m_dir.path()).mkdir("thumbnails"))
            return nullptr;
        return folder;
    }
    RunFolder(RunFolder const&) = delete;
    RunFolder& operator=(RunFolder const&) = delete;
    ~RunFolder()
    {
        // The run's own folder must go first, since rmdir only removes an empty "temp". If another
        // run still has its folder there, rmdir fails and "temp" stays.
        m_dir.remove();
        QDir(m_projectFolder).rmdir("temp");
    }

    QString dataDir() const { return m_dir.path() + "/data"; }
    QString thumbnailDir() const { return m_dir.path() + "/thumbnails"; }

    /// Moves both folders to their places as the experiment's folders: both or neither.
    bool moveInto(QString const& resultsFolder, QString const& thumbnailsFolder) const
    {
        QDir const project(m_projectFolder);
        // Only the parent folders are made here. The two targets themselves must not exist yet,
        // which runExperiment checks before the run.
        if (!project.mkpath("thumbnails/experiments") || !project.mkpath("experiments"))
            return false;
        if (!QDir().rename(thumbnailDir(), thumbnailsFolder))
            return false;
        if (QDir().rename(dataDir(), resultsFolder))
            return true;
        // The thumbnails were already moved, so they are taken back into the run folder, where the
        // destructor removes them with the results.
        QDir().rename(thumbnailsFolder, thumbnailDir());
        return false;
    }

private:
    explicit RunFolder(QString projectFolder) : m_projectFolder(std::move(projectFolder)), m_dir(m_projectFolder + "/temp/run-XXXXXX") {}

    // Must stay declared before m_dir, whose initialiser reads it: members are initialised in the
    // order of their declaration.
    QString const m_projectFolder;
    QTemporaryDir m_dir;
};

/// What a run does with each dataset: load, apply the method, check, score and keep the result in the run folder.
class DatasetScoring
{
public:
    // The project, method and folder are held by reference and must outlive this object. The label
    // values are computed once here and used for every dataset.
    DatasetScoring(Project const& project, std::size_t layerIndex, MethodRun& method, RunFolder const& folder)
        : m_project(project), m_layerIndex(layerIndex), m_values(scoredLabelValues(project, layerIndex)), m_method(method), m_folder(folder)
    {
    }

    // Any failure is thrown with a message for the user; runExperiment catches it, adds the
    // dataset's name and ends the run.
    Experiment::Result operator()(DataDescriptor& descriptor)
    {
        std::unique_ptr<SharedImageSet> image = descriptor.loadImage(nullptr);
        if (!image)
            throw std::runtime_error(QString("Couldn't load image %1").arg(descriptor.name).toStdString());
        // Name, id and project folder are attached before the method runs, so that it finds them
        // on the image it is given.
        image->setName(descriptor.name.toStdString());
        image->properties().setParam("id", descriptor.id.toStdString());
        image->properties().setParam("projectDir", m_project.settings.path.toStdString());

        DataDescriptor::PixelwiseData const& record = *descriptor.pixelwise(m_layerIndex);
        std::unique_ptr<SharedImageSet> manual = loadManualLabels(record, *image, descriptor);
        std::unique_ptr<SharedImageSet> result = m_method(*image, *manual, descriptor);
        // Checked before the result is scored, drawn or saved, so a map that does not fit the
        // image ends the run and leaves nothing of this dataset behind.
        if (Seg::LabelValidity const validity = Seg::isCompatibleLabelMap(*image, *result, true); validity != Seg::LabelValidity::Valid)
            throw std::runtime_error(QString("Result label map is invalid: %1.").arg(Utils::validityToError(validity)).toStdString());
        Seg::ensureCompatibleLabelMap(*image, *result);
        result->components().getOrCreate<LabelDataComponent>().detectLabels(*result);

        double const score = Utils::computeAccuracyScore(*manual, *result, m_values);
        std::unique_ptr<QImage> const thumbnail = IO::generateThumbnail(*result, 200);
        // Both files are named after the dataset's id, not its name, so datasets with the same
        // name do not overwrite each other.
        QString const thumbnailPath = m_folder.thumbnailDir() + "/" + descriptor.id + ".png";
        if (!thumbnail)
            throw std::runtime_error("Could not render the thumbnail of the result.");
        if (Utils::Expected<void> saved = IO::saveThumbnail(*thumbnail, thumbnailPath); !saved)
            throw std::runtime_error("Could not write the thumbnail of the result: " + saved.error());
        if (!IO::saveSharedImageSetToOxf(*result, m_folder.dataDir() + "/" + descriptor.id + ".oxf", true, nullptr))
            throw std::runtime_error("Could not write the result file.");
        // A score that could not be computed is stored as -1.0, which
        // ExperimentResults::statistics leaves out and updateAccuracyScoresOfExperiment tries
        // again. The timestamp records which state of the manual labels was scored.
        return {&descriptor, std::isnan(score) ? -1.0 : score, record.fileTimestamp()};
    }

private:
    Project const& m_project;
    std::size_t const m_layerIndex;
    std::vector<int> const m_values;
    MethodRun& m_method;
    RunFolder const& m_folder;
};

QString contextOf(DataDescriptor const& descriptor)
{
    return descriptor.name + " (" + QString::fromStdString(descriptor.absoluteDataSourcePath().toLocalFile()) + ")";
}

}    // namespace

ExperimentRunner::ExperimentRunner(Project& project) : m_project(project) {}

std::optional<QString> ExperimentRunner::whyNoNewExperiment(Project const& project)
{
    // Remote projects are tested before the general case below, which would otherwise answer for
    // them with its less specific reason.
    if (project.type == Project::Remote)
        return QString("Experiments keep their results in the project folder, and a project on a server has none.");
    if (project.type != Project::Local)
        return QString("Experiments keep their results in the project folder, and this project has none.");
    if (project.readOnly)
        return QString("The project is open read-only.");
    return std::nullopt;
}

bool ExperimentRunner::runExperiment(QString const& name, QString const& scriptPath, std::vector<DataDescriptor*> const& datasets, std::size_t layerIndex,
                                     Progress* progress)
{
    // An unknown layer or an empty name returns false without a message; the checks that follow
    // explain themselves in a box.
    if (layerIndex >= m_project.pixelwiseLayers.size() || name.isEmpty())
        return false;
    if (std::optional<QString> const reason = whyNoNewExperiment(m_project))
    {
        UI::showError(experimentsTitle, *reason);
        return false;
    }
    // Results are kept under the dataset's identifier in this project: a dataset of another project has no place here.
    for (DataDescriptor const* descriptor : datasets)
        if (!descriptor || m_project.findDescriptorFromID(descriptor->id) != descriptor)
        {
            UI::showError(experimentsTitle, "The datasets of an experiment must belong to the project.");
            return false;
        }
    Experiments& experiments = *m_project.experiments;
    // The name may come back changed, so the folders and the experiment's own name below use this
    // one, not `name`.
    Utils::Expected<QString> const uniqueName = experiments.uniqueName(name);
    if (!uniqueName)
    {
        UI::showError(experimentsTitle, QString::fromStdString(uniqueName.error()));
        return false;
    }
    QString const projectFolder = m_project.settings.path;
    QString const resultsFolder = projectFolder + "/experiments/" + *uniqueName;
    QString const thumbnailsFolder = projectFolder + "/thumbnails/experiments/" + *uniqueName;
    // exists() follows links and is false for one whose target is gone, so links are tested
    // separately. Both folders must be free because moveInto renames onto these paths.
    for (QString const& folder : {resultsFolder, thumbnailsFolder})
        if (QFileInfo::exists(folder) || QFileInfo(folder).isSymLink())
        {
            UI::showError(experimentsTitle, "The desination folder already exists.");
            return false;
        }
    QString const script = RunAlgorithmRules::localPath(scriptPath);
    if (!QFileInfo(script).isFile())
    {
        UI::showError(experimentsTitle, "This file does not exist.");
        return false;
    }
    std::optional<ExperimentMethod> const method = methodOfScript(script);
    if (!method)
    {
        UI::showError(experimentsTitle, "Only Python scripts (.py), workspaces (.oxw) and machine learning models (.configtxt, .yaml) can be run.");
        return false;
    }
    // From here on every return destroys the run folder, so no later error path has to clean up.
    std::unique_ptr<RunFolder> const folder = RunFolder::create(projectFolder);
    if (!folder)
        return false;

    auto experiment = std::make_unique<Experiment>();
    experiment->name = *uniqueName;
    experiment->date = std::uint64_t(QDateTime::currentMSecsSinceEpoch());
    // Keeps what follows the last slash: "/a/b/run.py" gives "run.py". Without a slash lastIndexOf
    // returns -1, and the text is taken from 0, that is, whole.
    experiment->scriptName = script.mid(script.lastIndexOf('/') + 1);
    // The layer is remembered by its id, since an index would point elsewhere once layers are
    // added or removed before it.
    experiment->layerId = m_project.pixelwiseLayers[layerIndex]->id();

    MethodRun run(*method, script);
    DatasetScoring scoring(m_project, layerIndex, run, *folder);
    std::optional<QString> failure;
    {
        // Null without a progress object. The enclosing block ends the task before any error box
        // below is shown.
        std::unique_ptr<Progress::Task> const task = progress ? progress->addTask(int(datasets.size()), "Computing...") : nullptr;
        for (DataDescriptor* descriptor : datasets)
        {
            if (task)
            {
                task->incrementStep();
                // A cancel leaves `failure` unset, so the results reached so far are kept as an
                // experiment: cancelled at the second of three datasets, it holds one result.
                if (task->wasCanceled())
                    break;
            }
            try
            {
                experiment->results.push_back(scoring(*descriptor));
            }
            catch (std::exception const& error)
            {
                // An exception with an empty text gets the general message, as there would be
                // nothing to show after the dataset's name.
                failure = *error.what() ? "Error during experiment on data " + contextOf(*descriptor) + " : " + QString::fromStdString(error.what())
                                        : "Unknown error during algorithm execution";
                break;
            }
            catch (...)
            {
                // Catches what does not derive from std::exception, so that nothing thrown by a
                // method leaves this function.
                failure = "Unknown error during algorithm execution";
                break;
            }
        }
    }
    if (failure)
    {
        UI::showError(experimentsTitle, *failure);
        return false;
    }
    // The script goes into the data folder before the move, so it arrives together with the
    // results it produced.
    if (!QFile::copy(script, folder->dataDir() + "/" + experiment->scriptName))
    {
        UI::showError(experimentsTitle, "Could not copy " + script + " into the experiment folder.");
        return false;
    }
    if (!folder->moveInto(resultsFolder, thumbnailsFolder))
    {
        UI::showError(experimentsTitle, "Could not move the results into the experiment folder " + resultsFolder + ".");
        return false;
    }
    // Registered last, once both folders are in place, so the project does not list an experiment
    // whose files could not be stored.
    experiments.addExperiment(std::move(experiment));
    return true;
}

bool ExperimentRunner::updateAccuracyScoresOfExperiment(Experiments::Experiment* experiment)
{
    Experiments const& experiments = *m_project.experiments;
    // Membership is tested before the pointer is used for anything else, so an experiment that is
    // no longer in the project only yields false.
    std::optional<std::size_t> const layerIndex = experiments.contains(experiment) ? experiments.layerIndexOfExperiment(experiment) : std::nullopt;
    if (!layerIndex)
        return false;
    std::vector<int> const values = scoredLabelValues(m_project, *layerIndex);
    bool complete = true;
    for (Experiment::Result& result : experiment->results)
    {
        DataDescriptor::PixelwiseData const& record = *result.descriptor->pixelwise(*layerIndex);
        // Skipped only if the score is valid and was made against the current manual labels. A
        // result stamped 4 is scored again when the record stands at 5, and a negative score is
        // retried even when the stamps agree.
        if (result.labelTimestamp == record.fileTimestamp() && result.accuracy >= 0.0)
            continue;
        Utils::Expected<std::unique_ptr<SharedImageSet>> manual =
            record.hasData() ? record.loadLabelMap(nullptr) : Utils::makeUnexpected(std::string("no manual label map"));
        std::unique_ptr<SharedImageSet> const stored =
            IO::loadSharedImageSetFromPath(experiments.experimentResultPath(*experiment, *result.descriptor), "", {}, nullptr);
        // Missing manual labels or an unreadable result file count as NaN, which joins them with a
        // score that could not be computed.
        double const score = manual && *manual && stored ? Utils::computeAccuracyScore(**manual, *stored, values) : std::nan("");
        if (std::isnan(score))
        {
            // The old accuracy and timestamp stay as they are, so the next call tries this result
            // again. The other results are still updated, and the return value tells that at least
            // one was not.
            complete = false;
            continue;
        }
        result.accuracy = score;
        result.labelTimestamp = record.fileTimestamp();
    }
    return complete;
}

}    // namespace Ombrelix
