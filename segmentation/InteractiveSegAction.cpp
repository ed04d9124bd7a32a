/*
 * Turns brush scribbles into a label preview with a seeded watershed and writes that preview into
 * the label map once it is accepted. Edits of the label map, a new focus frame and a changed mask
 * discard the preview and, with auto-run ticked, arm a single-shot timer that starts the next
 * computation. The watershed's signals come back through post(), which queues them so that
 * started(), setProgress() and stopped() can update the page. Background seeds are stored in the
 * label map itself, so saving, changing the frame and deactivating remove them again. ui() has to
 * run before configure() and activate(), which use its widgets, and m_watershed exists only while
 * the tool is active.
 */
#include "segmentation/InteractiveSegAction.h"

#include "io/LabelMaps.h"
#include "sdk/core/Log.h"
#include "model/DataSet.h"
#include "sdk/core/Properties.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/Mask.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/io/OmbrelixFile.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/Brush.h"
#include "sdk/seg/ImageProcessing.h"
#include "sdk/seg/WatershedTool.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/LabelMapEdit.h"
#include "widgets/LabelSelector.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

// Every start() of the timer begins the wait anew, so strokes or edits less than 200 ms apart end
// in one computation after the last of them.
constexpr int autoRunDelayMs = 200;
// Passed to setInputSmoothing() while the box is ticked; an unticked box passes 0.
constexpr int smoothingOn = 11;
Eigen::Vector4d const backgroundSeedColour(0.376, 0.49, 0.545, 1.0);

// Builds the file dialog's filter once and keeps it. A group becomes an entry such as "NIFTI
// Images (*.nii *.nii.gz)", the entries are joined with ";;", and an entry with the patterns of
// all groups goes in front, where the dialog takes it as the first choice.
QString importFilter()
{
    static QString const filter = [] {
        std::vector<std::pair<QString, QStringList>> const groups{{"MHD Images", {"mhd"}},
                                                                  {"NIFTI Images", {"nii", "nii.gz"}},
                                                                  {"NRRD Images", {"nrrd"}},
                                                                  {"Ombrelix Files", {"oxf"}}};
        QStringList entries, all;
        for (auto const& [name, extensions] : groups)
        {
            QStringList patterns;
            for (QString const& extension : extensions)
                patterns << "*." + extension;
            entries << QString("%1 (%2)").arg(name, patterns.join(' '));
            all << patterns;
        }
        // arg() fills the lowest-numbered marker that is left, so a lone %2 takes the first
        // argument.
        entries.prepend(QString("All supported files (%2)").arg(all.join(' ')));
        return entries.join(";;");
    }();
    return filter;
}

}    // namespace

// Translates a stop reason, given as an int, into the look of the progress bar. Only reason 0
// counts as completed and so leads to an enabled accept button in stopped().
WatershedStopDisplay watershedStopDisplay(int reason)
{
    switch (reason)
    {
    case 0: return {"Completed", "green", true};
    case 1: return {"Need background seeds", "yellow", false};
    case 2: return {"Need at least 2 labels", "yellow", false};
    case 3: return {"%p%", "yellow", false};
    case 4: return {"Unknown error?", "yellow", false};
    default: return {QString(), "yellow", false};
    }
}

InteractiveSegAction::InteractiveSegAction()
{
    m_autoRunTimer.setSingleShot(true);
    m_autoRunTimer.setInterval(autoRunDelayMs);
    // The strokeFinished handler arms this timer without asking whether a tool exists, so the
    // check has to be made here.
    QObject::connect(&m_autoRunTimer, &QTimer::timeout, [this] {
        if (m_watershed)
            startComputation();
    });
}

InteractiveSegAction::~InteractiveSegAction()
{
    // The connected handlers use m_watershed, so they must be gone before it is destroyed.
    m_connections.clear();
    m_watershed.reset();
}

// A key for which param() gives nothing leaves its box as ui() set it: auto-run on, smoothing off.
void InteractiveSegAction::configure(Properties const* properties)
{
    bool value = false;
    if (properties && properties->param("autoRun", value))
        m_autoRun->setChecked(value);
    if (properties && properties->param("smoothing", value))
        m_smoothing->setChecked(value);
}

void InteractiveSegAction::configuration(Properties* properties) const
{
    properties->setParam("autoRun", m_autoRun->isChecked());
    properties->setParam("smoothing", m_smoothing->isChecked());
}

void InteractiveSegAction::init()
{
    BrushAction::init();
    brush()->strokeFinished.connect(this, [this] {
        m_painting = false;
        if (m_autoRun->isChecked())
            m_autoRunTimer.start();
    });
    // A stroke changes the seeds that a running computation started from, so that computation is
    // aborted. While m_painting is set, the label map's change signal doesn't restart the preview;
    // the end of the stroke arms the timer instead.
    brush()->strokeStarted.connect(this, [this] {
        m_painting = true;
        if (m_watershed)
            m_watershed->abortComputation(false);
    });
    // This connection is not kept in m_connections and so isn't dropped by deactivate(). It can
    // fire without a tool, which updateLabelSettings() would dereference.
    sharedState->labelMapSettings.changed.connect(this, [this] {
        if (m_watershed)
            updateLabelSettings();
    });
}

QIcon InteractiveSegAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("InteractiveSegmentationAction.png");
}

QWidget* InteractiveSegAction::ui(QWidget* parent)
{
    QWidget* page = BrushAction::ui(parent);
    // The selector's blank row is overridden with a label of the seed value, so the import and
    // export actions can tell seeds from ordinary labels by comparing the active label's value.
    auto seeds = std::make_unique<PixelwiseLabelType>();
    seeds->id = -1;
    seeds->name = "Background";
    seeds->value = Seg::backgroundSeedValue;
    seeds->color = backgroundSeedColour;
    labelSelector()->setBlankOverride(std::move(seeds));

    auto* group = new QGroupBox("Interactive Segmentation", page);
    auto* layout = new QVBoxLayout(group);
    auto* boxes = new QHBoxLayout();
    m_autoRun = new QCheckBox("Auto-Run Segmentation", group);
    m_autoRun->setChecked(true);
    m_smoothing = new QCheckBox("Smoothing", group);
    boxes->addWidget(m_autoRun);
    boxes->addWidget(m_smoothing);
    layout->addLayout(boxes);
    m_run = new QPushButton("Run Segmentation", group);
    // Checkable, so that the pressed state can show a running computation; started() and stopped()
    // set it.
    m_run->setCheckable(true);
    layout->addWidget(m_run);
    m_progress = new QProgressBar(group);
    layout->addWidget(m_progress);
    m_accept = new QPushButton("Accept Result", group);
    // Enabled in stopped() alone, after a completed computation.
    m_accept->setEnabled(false);
    layout->addWidget(m_accept);

    labelSelector()->addCustomContextMenuAction("Import Selected Label", [this] { customImportAction(); });
    labelSelector()->addCustomContextMenuAction("Export Selected Label", [this] { customExportAction(); });
    // The static cast relies on the brush page having a QVBoxLayout. Inserting at count() puts the
    // group at the end.
    auto* pageLayout = static_cast<QVBoxLayout*>(page->layout());
    pageLayout->insertWidget(pageLayout->count(), group);

    // toggled, unlike clicked, also fires when configure() changes the box, so a restored setting
    // reaches a tool that is already there.
    QObject::connect(m_smoothing, &QCheckBox::toggled, [this](bool checked) {
        if (!m_watershed)
            return;
        m_watershed->setInputSmoothing(checked ? smoothingOn : 0);
        if (m_autoRun->isChecked())
            startComputation();
    });
    // One button starts and aborts, depending on whether the tool is idle. The timer is stopped
    // first, or an auto-run armed just before the click would start a computation the user has
    // just aborted or started by hand.
    QObject::connect(m_run, &QPushButton::clicked, [this] {
        m_autoRunTimer.stop();
        if (!m_watershed)
            return;
        if (m_watershed->isIdle())
            startComputation();
        else
            m_watershed->abortComputation(false);
    });
    // Ticking the box while a computation runs leaves that one alone; unticking it starts and
    // stops nothing.
    QObject::connect(m_autoRun, &QCheckBox::toggled, [this](bool checked) {
        if (checked && m_watershed && m_watershed->isIdle())
            startComputation();
    });
    QObject::connect(m_accept, &QPushButton::clicked, [this] { acceptSegmentation(); });
    return page;
}

std::vector<QWidget*> InteractiveSegAction::keptInSight() const
{
    return {m_run->parentWidget()};
}

// Dereferences m_watershed unchecked, so callers make sure that it exists.
void InteractiveSegAction::updateLabelSettings()
{
    LabelMapSettings const& settings = sharedState->labelMapSettings;
    m_watershed->setPreviewOpacity(settings.globalOpacity2D);
    forEachLabelLock([this](std::uint8_t value, bool locked) { m_watershed->setLocking(value, locked); });
}

// Runs the report later through a queued call, with this object as context, so Qt drops the call
// if the action is destroyed first. The generation is noted on posting and compared on running: a
// report posted under generation 4 is dropped once a new activation has raised m_generation to 5.
// The null check covers a deactivation that no activation has followed.
template <class Report>
void InteractiveSegAction::post(Report report)
{
    int const generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation, report] {
            if (m_watershed && generation == m_generation)
                report();
        },
        Qt::QueuedConnection);
}

// Creates what lives only as long as the tool is active: the seed label's entry, the watershed
// tool and the connections. Without a valid label map or an image it returns before
// BrushAction::activate() and creates no tool; the other methods test m_watershed for that case.
void InteractiveSegAction::activate()
{
    LabelMapEdit edit(*this);
    if (!edit.valid() || !dataSet->image)
        return;
    SharedImageSet& labels = *edit.labelMap();
    // Gives the seed value a name and colour in the label map's own component; deactivate()
    // removes the entry again.
    labels.components().getOrCreate<LabelDataComponent>().setLabelConfig(Seg::backgroundSeedValue,
                                                                          {"Background", backgroundSeedColour, true, true});
    BrushAction::activate();

    ++m_generation;
    m_watershed = std::make_unique<Seg::WatershedTool>(*dataSet->image, labels, display);
    // A box ticked before the tool existed (a restored configuration) must reach the new tool too.
    m_watershed->setInputSmoothing(m_smoothing->isChecked() ? smoothingOn : 0);
    updateLabelSettings();
    // The two vectors act as margins on the low and high side of each axis. With 100 voxels along
    // an axis, lower 10 and upper 20, the region starts at 10 and is 70 long. Without a cropping
    // mask both stay zero and the region is the whole image.
    Eigen::Vector3i lower = Eigen::Vector3i::Zero(), upper = Eigen::Vector3i::Zero();
    if (dataSet->croppingMask)
        dataSet->croppingMask->border(lower, upper);
    m_watershed->setCropRegion(dataSet->image->img(-1)->dimensions() - lower - upper, lower);
    m_watershed->enable();
    // The three handlers only queue a report. Its arguments are captured by value because it runs
    // after the signal's handler has returned.
    m_watershed->computationStarted.connect(this, [this] { post([this] { started(); }); });
    m_watershed->progressChanged.connect(this, [this](int value, int maximum) { post([=] { setProgress(value, maximum); }); });
    m_watershed->stopped.connect(this, [this](Seg::WatershedTool::StopReason reason) { post([=] { stopped(int(reason)); }); });

    m_connections.add(edit.layer()->dataTimestampChanged.connect([this](unsigned long long) {
        // Set for any change of the label map, including the tool's own, so it means that the
        // frame may hold seeds. Whether it does is found out by clearSeeds().
        m_seedsEdited = true;
        if (!m_painting && !m_writingResult)
            restartPreview();
    }));
    m_connections.add(dataSet->image->focusChanged.connect([this](int) { frameChanged(); }));
    m_connections.add(dataSet->maskChanged.connect([this] { restartPreview(); }));
    // Background seeds are working state of the tool: they never reach a saved label map.
    m_connections.add(dataSet->aboutToSave.connect([this] {
        // The label map is fetched anew at each save, and without one the loop visits no frame.
        SharedImageSet* labelMap = LabelMapEdit(*this).labelMap();
        for (int frame = 0; labelMap && frame < labelMap->size(); ++frame)
            m_watershed->removeSeedsFromLabelMap(frame);
    }));

    display.update();
    if (m_autoRun->isChecked())
        startComputation();
    // Notes the frame whose seeds frameChanged() has to clear later. Resetting the flag last means
    // that changes made while activating don't count as edits.
    m_seedFrame = dataSet->image->focus();
    m_seedsEdited = false;
}

// The computation is started from here only, so the pending flag is dropped in every case.
// Otherwise deactivate() could offer a result that the new run has replaced.
void InteractiveSegAction::startComputation()
{
    m_resultPending = false;
    m_watershed->startComputation();
}

// Drops a preview that no longer fits its input, along with the chance to accept it. The timer is
// stopped before the test, so a start armed earlier can't fire during a stroke or after auto-run
// was switched off.
void InteractiveSegAction::restartPreview()
{
    if (!m_watershed)
        return;
    m_watershed->discardResult();
    m_resultPending = false;
    m_accept->setEnabled(false);
    m_autoRunTimer.stop();
    if (!m_painting && m_autoRun->isChecked())
        m_autoRunTimer.start();
}

// removeSeedsFromLabelMap() tells whether a frame had seeds. If none had, neither the timestamp
// nor the undo history is touched, so leaving a frame without seeds adds no empty undo level. The
// new timestamp runs the handler from activate(), which sets m_seedsEdited and restarts the
// preview.
void InteractiveSegAction::clearSeeds(std::vector<std::size_t> const& frames, bool recordUndo)
{
    LabelMapEdit edit(*this);
    std::vector<std::size_t> cleared;
    for (std::size_t frame : frames)
        if (m_watershed->removeSeedsFromLabelMap(int(frame)))
            cleared.push_back(frame);
    if (cleared.empty())
        return;
    edit.layer()->incrementDataTimestamp();
    if (recordUndo)
        sharedState->undo.recordUndoLevel("Clear Background Seeds", cleared);
}

// The focus has already moved when this runs, so m_seedFrame still names the frame that was left.
// Going from frame 3 to 4 clears the seeds of 3 and then notes 4. The flag is reset last, because
// clearing the seeds sets it again through the timestamp signal.
void InteractiveSegAction::frameChanged()
{
    if (!m_watershed)
        return;
    restartPreview();
    if (m_seedsEdited)
        clearSeeds({std::size_t(m_seedFrame)}, true);
    m_seedFrame = dataSet->image->focus();
    m_seedsEdited = false;
}

void InteractiveSegAction::started()
{
    m_run->setChecked(true);
    m_accept->setEnabled(false);
    m_progress->setValue(0);
    // The maximum of 1 holds until setProgress() brings the real one; a range of 0 to 0 would make
    // Qt show a busy indicator.
    m_progress->setMaximum(1);
    m_progress->setFormat("%p%");
    m_progress->setStyleSheet(UI::progressChunkStyle("blue"));
}

void InteractiveSegAction::setProgress(int value, int maximum)
{
    m_progress->setFormat("%p%");
    // The maximum goes first, since QProgressBar ignores a value outside its range.
    m_progress->setMaximum(maximum);
    m_progress->setValue(value);
}

void InteractiveSegAction::stopped(int reason)
{
    m_run->setChecked(false);
    WatershedStopDisplay const shown = watershedStopDisplay(reason);
    if (!shown.format.isEmpty())
        m_progress->setFormat(shown.format);
    if (shown.completed)
    {
        m_progress->setStyleSheet(UI::progressChunkStyle(shown.colour));
        // The range still has the maximum of the last report, so it is fixed before 100 can stand
        // for a full bar.
        m_progress->setRange(0, 100);
        m_progress->setValue(100);
        m_accept->setEnabled(true);
        m_resultPending = true;
    }
    else
    {
        m_progress->setStyleSheet(QString("QProgressBar { color: #000000; background-color: %1; }").arg(UI::resolveStyleSheetVariable(shown.colour)));
        m_progress->setValue(0);
    }
    display.update();
}

// The pending state is dropped before the result is applied, so one result can't be accepted
// twice, whatever the outcome. applyResult() comes first; the timestamp, the frame's data flag and
// the undo level follow only if it succeeds.
bool InteractiveSegAction::acceptSegmentation()
{
    m_resultPending = false;
    m_accept->setEnabled(false);
    if (!m_watershed || !m_watershed->applyResult())
        return false;
    LabelMapEdit edit(*this);
    std::size_t const frame = edit.focusedFrame();
    {
        // The accepted result computed again would only be offered for accepting once more.
        QScopedValueRollback<bool> const writing(m_writingResult, true);
        edit.layer()->incrementDataTimestamp();
    }
    edit.layer()->setHasData(frame, true, false);
    sharedState->undo.recordUndoLevel("Interactive Segmentation", {frame});
    return true;
}

// The order matters. A pending result is offered while m_watershed can still apply it, the seeds
// are then removed through the same tool, and only after that is it destroyed.
void InteractiveSegAction::deactivate()
{
    if (m_resultPending)
    {
        // Cleared before the box opens, because the box runs an event loop and a nested call must
        // not ask again.
        m_resultPending = false;
        QMessageBox question(QMessageBox::Question, "Interactive Segmentation",
                             "The result of the interactive segmentation has not been accepted and will be discarded. "
                             "Would you like to accept the result?",
                             QMessageBox::Yes | QMessageBox::No);
        UI::withoutDefaultButton(question);
        if (UI::execMessageBox(question) == QMessageBox::Yes)
            acceptSegmentation();
        else
        {
            // Replaces the "Completed" text of the discarded result with Qt's default format.
            m_progress->resetFormat();
            m_progress->setValue(0);
        }
    }
    LabelMapEdit edit(*this);
    if (SharedImageSet* labels = edit.labelMap())
    {
        if (auto* component = labels->components().get<LabelDataComponent>())
            component->removeLabel(Seg::backgroundSeedValue);
        if (m_watershed)
        {
            // Seeds may lie on any frame (an undo can bring them back): all go, the focused frame's with an undo level.
            std::vector<std::size_t> others;
            for (int frame = 0; frame < labels->size(); ++frame)
                if (frame != m_seedFrame)
                    others.push_back(std::size_t(frame));
            clearSeeds({std::size_t(m_seedFrame)}, true);
            clearSeeds(others, false);
        }
    }
    m_watershed.reset();
    // Clearing the seeds may have armed the timer through the timestamp handler, so it is stopped
    // only now.
    m_autoRunTimer.stop();
    BrushAction::deactivate();
    m_connections.clear();
    display.update();
}

// Fits a loaded file to one frame or to the whole dataset and sets the focus so that the caller
// can read mem(-1) in both cases. With 20 frames and frame 7 focused, a one-frame file is fitted
// to image 7 alone and gets focus 0, while a file of 20 frames is fitted to all and gets focus 7.
// A loading error is returned as it came.
Utils::Expected<std::unique_ptr<SharedImageSet>> InteractiveSegAction::loadOneFrameOrAll(QString const& path, std::size_t frame,
                                                                                        Progress* progress) const
{
    auto loaded = IO::loadLabelMapFromPath(path, nullptr, progress);
    if (!loaded)
        return loaded;
    SharedImageSet const& image = *dataSet->image;
    // The export writes the focused frame alone: such a file fits that frame of the dataset.
    SharedImageSet focusedFrame;
    if ((*loaded)->size() == 1 && image.size() > 1)
        focusedFrame.add(image.getShared(int(frame)));
    auto fitted = IO::fitLabelMapToImage(std::move(loaded).value(), focusedFrame.empty() ? image : focusedFrame, progress);
    if (fitted)
        (*fitted)->setFocus(focusedFrame.empty() ? int(frame) : 0);
    return fitted;
}

void InteractiveSegAction::customImportAction()
{
    if (!m_watershed || !m_watershed->isIdle())
        return;
    QString const path = QtHelpers::getOpenFilename(labelSelector(), QObject::tr("Import selected label"), "importSelectedLabel", importFilter());
    if (path.isEmpty())
        return;
    // Label and frame are read after the file dialog has closed, so they are those of that moment.
    LabelMapEdit edit(*this);
    PixelwiseLabelType const* active = labelSelector()->activeLabel(true);
    if (!active || !edit.valid())
        return;
    std::size_t const frame = edit.focusedFrame();
    bool const seeds = active->value == Seg::backgroundSeedValue;
    QString const what = seeds ? QString("background seeds") : "the label " + active->name;
    ProgressDialog progress(page(), Qt::FramelessWindowHint);
    auto loaded = loadOneFrameOrAll(path, frame, &progress);
    if (!loaded)
    {
        UI::showError("Import Label Map", "Could not load " + what + " from " + path + ": " + QString::fromStdString(loaded.error()),
                      labelSelector());
        return;
    }
    if (seeds)
    {
        if (!m_watershed->setBackgroundSeeds(**loaded, nullptr))
        {
            UI::showError("Import Background Seeds",
                          "Could not load background seeds from " + path + ". LabelMap and DataSet might be incompatible.", page());
            return;
        }
        // The tool set the seeds, not edit.write(), so the frame has to be named to the edit
        // before the commit.
        edit.addFrame(frame);
        edit.commit("Import Background Seeds");
        return;
    }
    MemImage const* imported = (*loaded)->mem(-1);
    MemImage const* current = edit.labelMap()->mem(-1);
    // The write below uses one index for both images and reads the file's voxels as bytes, so the
    // type and the voxel count have to match.
    if (!imported || !current || imported->type() != PixelType::UByte || imported->elementCount() != current->elementCount())
        return;
    // Every labelled voxel of the file takes the active label; locked labels keep theirs.
    auto const* values = static_cast<std::uint8_t const*>(imported->data());
    std::uint8_t const label = active->value;
    edit.write(frame, [&](std::size_t i, std::uint8_t voxel) { return values[i] != 0 ? label : voxel; });
    edit.commit("Import Selected Label");
}

void InteractiveSegAction::customExportAction()
{
    LabelMapEdit edit(*this);
    if (!m_watershed || !m_watershed->isIdle() || !edit.valid())
        return;
    QString const path = QtHelpers::getSaveFilename(labelSelector(), QObject::tr("Export selected label"), "importSelectedLabel",
                                                    "Ombrelix File (*.oxf)");
    PixelwiseLabelType const* active = labelSelector()->activeLabel(true);
    if (path.isEmpty() || !active)
        return;
    MemImage const* labels = edit.labelMap()->mem(-1);
    if (!labels)
    {
        Log::error("", "Dataset does not have a labelmap");
        return;
    }
    // Both thresholds are the active value, so the selection is that one label.
    std::unique_ptr<TypedImage<std::uint8_t>> selected = ImageProcessing::createThresholded(*labels, active->value, active->value);
    if (!selected)
    {
        Log::error("", "Thresholding labelmap failed");
        return;
    }
    // 253 is no value a label-map file may hold, so the seeds are written as a selection of ones, which the import
    // takes back as seeds.
    if (active->value == Seg::backgroundSeedValue)
        for (std::size_t i = 0; i < selected->elementCount(); ++i)
            (*selected)[i] = (*selected)[i] != 0 ? 1 : 0;
    SharedImageSet exported;
    exported.setModality(Data::Modality::Label);
    exported.add(std::move(selected), edit.labelMap()->matrix(-1));
    ProgressDialog progress(page(), Qt::FramelessWindowHint);
    if (!OmbrelixFile(path.toStdString(), &progress).save(&exported))
    {
        // findChild() gives null if the page has no such group; the box then simply has no parent.
        QMessageBox box(QMessageBox::Critical, QObject::tr("Export failed"),
                        QObject::tr("The labelmap could not be exported to the given path. Please check that the path exists and is writable"),
                        QMessageBox::Ok, page()->findChild<QGroupBox*>("BrushGroup"));
        UI::execMessageBox(box);
    }
}

}    // namespace Ombrelix
