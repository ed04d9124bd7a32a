/*
 * Runs a Python script, a workspace or a pixelwise model on an image and returns the resulting
 * label map. An empty region means the whole image; otherwise each runner checks that the region
 * fits, crops what it feeds in, and writes the output into a clone of the caller's labels.
 * Failures detected here are thrown as std::runtime_error, while null stands for a script without
 * output or a cancelled model run. On the GUI thread, workspaces and model loading go through a
 * background run with a window; on other threads they are called directly.
 */
#include "ml/RegionRuns.h"

#include "sdk/core/Log.h"
#include "sdk/image/MemImage.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/ml/MachineLearningModel.h"
#include "sdk/plugin/Workspace.h"
#include "sdk/python/PythonInterpreterInterface.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/RunInBackground.h"
#include "sdk/seg/BasicImageProcessing.h"
#include "sdk/seg/LabelMap.h"
#include "utils/DadoruPythonBridgeInterface.h"
#include "utils/RegionOfInterest.h"
#include "utils/Utils.h"

#include <QApplication>
#include <QThread>

#include <functional>
#include <mutex>
#include <utility>
#include <stdexcept>

namespace Ombrelix::Utils {

namespace {

void throwUnlessCompatible(SharedImageSet const& image, SharedImageSet const& labels)
{
    if (Seg::LabelValidity const validity = Seg::isCompatibleLabelMap(image, labels, true); validity != Seg::LabelValidity::Valid)
        throw std::runtime_error(QString("Generated labels are incompatible with the dataset: %1.").arg(validityToError(validity)).toStdString());
}

/// The region checked against every frame of the image before anything is cut.
void throwUnlessRegionFits(SharedImageSet const& image, RegionOfInterest const& region)
{
    for (int frame = 0; frame < image.size(); ++frame)
        if (Utils::Expected<void> fits = checkRegion(region, image.mem(frame)->dimensions()); !fits)
            throw std::runtime_error(fits.error());
}

// The cut goes into a new set that the caller owns. The input is taken non-const because the
// algorithm wants a mutable pointer.
std::unique_ptr<SharedImageSet> croppedCopy(SharedImageSet& images, RegionOfInterest const& region)
{
    BasicImageProcessing crop(&images);
    crop.setMode(BasicImageProcessing::Crop);
    crop.setCreateNew(true);
    crop.setCropParams(region.lower, region.upper);
    crop.compute();
    OwningDataList output = crop.takeOutput();
    if (crop.status() != Algorithm::Success || output.size() != 1)
        throw std::runtime_error("Unexpected error during cropping");
    // Takes ownership out of the list, so the set outlives `output`.
    std::unique_ptr<SharedImageSet> set = output.extractFirstImage();
    if (!set)
        throw std::runtime_error("Unexpected error during cropping");
    return set;
}

/// A copy of the caller's labels whose region holds the region-sized output, frame by frame.
std::unique_ptr<SharedImageSet> mergedIntoRegion(SharedImageSet const& labels, SharedImageSet const& output, RegionOfInterest const& region)
{
    std::unique_ptr<SharedImageSet> merged = labels.clone();
    // Both sets are walked with one frame index, so their frame counts have to agree.
    if (output.size() != merged->size())
        throw std::runtime_error("Incompatible dimensions");
    for (int frame = 0; frame < merged->size(); ++frame)
    {
        auto* target = merged->mem(frame)->typed<unsigned char>();
        auto const* source = output.mem(frame)->typed<unsigned char>();
        // A frame that cannot be had as unsigned char pixels ends the merge. The partly filled
        // clone is discarded and the caller's labels stay as they were.
        if (!target || !source)
            throw std::runtime_error("Incompatible dimensions");
        updateRegionWithinROI(*target, *source, region);
        // The pixels were written directly through the typed image, so the frame has to be told
        // that its memory has changed.
        merged->get(frame)->setDirtyMem();
    }
    return merged;
}

// Also false without an application object or with a plain QCoreApplication, so the runners then
// open no windows.
bool hasGuiOnThisThread()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    return application && QThread::currentThread() == application->thread();
}

// One mutex for the whole process; a function-local static is initialised once even when two
// threads arrive together.
std::mutex& workspaceRunMutex()
{
    static std::mutex mutex;
    return mutex;
}

}    // namespace

std::unique_ptr<SharedImageSet> runPythonScript(QString const& scriptPath, SharedImageSet& image, SharedImageSet& labels,
                                                DataDescriptor& descriptor, RegionOfInterest const& region, QWidget*)
{
    if (!g_pythonInterpreter || !g_pythonBridge)
        throw std::runtime_error("The python integration has not been initialized, please verify your settings.");
    // Declared before the crops and therefore destroyed after them, on a throw too: they are freed
    // while the guard is still held.
    std::unique_ptr<PythonInterpreterInterface::Guard> guard = g_pythonInterpreter->scopedGuard();
    // Without a region the script is handed the caller's own sets, not copies. With one, these
    // pointers move to the crops, which the owners below keep alive through the run.
    SharedImageSet* input = &image;
    SharedImageSet* inputLabels = &labels;
    std::unique_ptr<SharedImageSet> croppedImage;
    std::unique_ptr<SharedImageSet> croppedLabels;
    if (!region.empty())
    {
        throwUnlessRegionFits(image, region);
        croppedImage = croppedCopy(image, region);
        croppedLabels = croppedCopy(labels, region);
        input = croppedImage.get();
        inputLabels = croppedLabels.get();
    }
    std::unique_ptr<SharedImageSet> output = g_pythonBridge->runScriptFile(scriptPath.toStdString(), input, inputLabels, &descriptor);
    if (!output)
        return nullptr;
    // Compared with the input the script saw: with a region the output has the size of the crop
    // and would not match the full image until merged.
    throwUnlessCompatible(*input, *output);
    if (region.empty())
        return output;
    return mergedIntoRegion(labels, *output, region);
}

std::unique_ptr<SharedImageSet> runWorkspace(QString const& workspacePath, SharedImageSet& image, SharedImageSet& labels, RegionOfInterest const& region,
                                             QWidget* parent, bool allowScripts)
{
    // Held until return, so a second call waits from the loading of its workspace onwards.
    std::lock_guard<std::mutex> const oneAtATime(workspaceRunMutex());
    Workspace workspace;
    if (!workspace.loadFromFile(workspacePath.toStdString()))
        throw std::runtime_error("Invalid workspace file.");
    if (!region.empty())
        throwUnlessRegionFits(image, region);

    // The workspace works on copies, so that nothing it does reaches the caller's data.
    std::unique_ptr<SharedImageSet> imageCopy = region.empty() ? image.clone() : croppedCopy(image, region);
    std::unique_ptr<SharedImageSet> labelsCopy = region.empty() ? labels.clone() : croppedCopy(labels, region);
    // Ownership stays here: the copies have to live through the run and the evaluation below,
    // which still reads both.
    workspace.registerData("image", imageCopy.get());
    workspace.registerData("label", labelsCopy.get());

    // Each request for consent gets the one answer the caller chose beforehand; no question is
    // shown.
    Workspace::Consent const consent = [allowScripts](std::string const&) { return allowScripts; };
    auto execute = [&workspace, &consent]() { return workspace.execute(consent); };
    std::optional<Utils::Expected<Workspace::Result>> result;
    if (hasGuiOnThisThread())
        result = QtHelpers::runInBackground(QtHelpers::BackgroundRun{"Running Workspace...", "Run Workspace", parent, false},
                                            [&execute](Progress::Task&) { return execute(); });
    else
        result = execute();
    // Two levels to test: the optional is empty when the background run brought nothing back, and
    // the Expected inside carries the workspace's own failure.
    if (!result || !*result)
        throw std::runtime_error("Error during workspace execution.");

    // As in the host's data model: the copies first, then the outputs; the last image set is the label map (the
    // labels copy itself when the workspace changed it in place or made nothing).
    SharedImageSet const* generated = labelsCopy.get();
    OwningDataList const& outputs = (*result)->data;
    // Later image sets override earlier ones, and other kinds of data fail the cast: image set X,
    // some other data, image set Y selects Y.
    for (std::size_t i = 0; i < outputs.size(); ++i)
        if (auto* set = dynamic_cast<SharedImageSet const*>(outputs[i]))
            generated = set;
    throwUnlessCompatible(*imageCopy, *generated);

    // `generated` points into the labels copy or the result's data, both of which end with this
    // function, so the caller gets a clone or a merged set of its own.
    std::unique_ptr<SharedImageSet> merged = region.empty() ? generated->clone() : mergedIntoRegion(labels, *generated, region);
    // Matters for the plain clone; mergedIntoRegion has already marked its frames.
    for (int frame = 0; frame < merged->size(); ++frame)
        merged->get(frame)->setDirtyMem();
    return merged;
}

std::unique_ptr<SharedImageSet> runPixelwiseModel(QString const& modelPath, SharedImageSet& image, SharedImageSet& labels, RegionOfInterest const& region)
{
    // Labels are not cropped here: the model sees the image alone, and the labels serve as the
    // base of the merge.
    std::unique_ptr<SharedImageSet> croppedImage;
    if (!region.empty())
    {
        throwUnlessRegionFits(image, region);
        croppedImage = croppedCopy(image, region);
    }
    SharedImageSet& input = croppedImage ? *croppedImage : image;

    auto const create = [&modelPath](std::function<bool()> const& goOn) {
        return ML::MachineLearningModel::createWithStatus(modelPath.toStdString(), ML::PredictionOutput::Segmentation, goOn);
    };
    std::pair<std::unique_ptr<ML::MachineLearningModel>, ML::Status> created;
    if (hasGuiOnThisThread())
    {
        // A model may load for long (or, running its own code, without end): the window goes on answering, and
        // Cancel stops the model process.
        auto loaded = QtHelpers::runInBackground(QtHelpers::BackgroundRun{"Loading the model...", "Run Algorithm", nullptr, true},
                                                 [&create](Progress::Task& task) { return create([&task] { return !task.wasCanceled(); }); });
        // No result from the background run is treated as a cancelled load: null, as for a
        // cancelled prediction, instead of an exception.
        if (!loaded)
            return nullptr;
        created = std::move(*loaded);
    }
    else
        created = create({});
    auto& [model, status] = created;
    if (!model)
        throw std::runtime_error("Impossible to create the model: " + status.error.value_or("please check the model path/configuration") +
                                 " (see the log file for more details).");

    std::unique_ptr<ProgressDialog> progress;
    if (hasGuiOnThisThread())
        progress = std::make_unique<ProgressDialog>(nullptr, Qt::FramelessWindowHint);
    model->setProgress(progress.get());
    std::unique_ptr<SharedImageSet> prediction = model->predict(input);
    // The dialog is destroyed before the model, since it was declared later; clearing the pointer
    // keeps the model from holding on to a dead dialog.
    model->setProgress(nullptr);
    // Cancel matters only if no prediction came back; one that finished despite a late Cancel is
    // still used.
    if (!prediction && progress && progress->canceled())
    {
        Log::info("RegionRuns", "The prediction of '{}' was cancelled", modelPath.toStdString());
        return nullptr;
    }
    if (!prediction)
        throw std::runtime_error("Impossible to run this machine learning model.");
    // The prediction takes over the flag of the set the model ran on, starting from true, before
    // it is merged or returned.
    bool topDown = true;
    input.properties().param("topDown", topDown);
    prediction->properties().setParam("topDown", topDown);
    // The engine hands back plain images; without a region nothing else makes the prediction a label map.
    prediction->setModality(Data::Modality::Label);

    std::unique_ptr<SharedImageSet> result = region.empty() ? std::move(prediction) : mergedIntoRegion(labels, *prediction, region);
    // Checked after the merge and against the caller's full image, whereas the other two runners
    // compare their output with the cropped input before merging.
    throwUnlessCompatible(image, *result);
    return result;
}

}    // namespace Ombrelix::Utils
