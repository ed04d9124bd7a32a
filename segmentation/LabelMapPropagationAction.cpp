/*
 * Carries the label map or the geometric annotations of the focused frame over to other frames of
 * an image series. ui() builds the form, activate() offers the data types that the project holds
 * and follows the focus, and run() hands the settings to a DataSetPropagationAlgorithm, runs it
 * behind a progress dialog and records the frames it changed as one undo level. The form's widgets
 * are the only store of the settings, so ui() has to run before configure(), configuration() and
 * activate(). updatePropagationButton() gathers data type, direction, chosen labels and focus to
 * decide whether a run can be started.
 */
#include "segmentation/LabelMapPropagationAction.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/core/Properties.h"
#include "sdk/image/DataPointer.h"
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "segmentation/DataSetPropagationAlgorithm.h"
#include "tools/AnnotationActionSharedState.h"
#include "widgets/LabelSelector.h"
#include "widgets/UiHelpers.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace Ombrelix {

// These texts serve both as entries of the combo boxes and as the values that currentText() is
// compared with, so the two uses can't drift apart.
QString const LabelMapPropagationAction::tracking = "Image-based tracking";
QString const LabelMapPropagationAction::interpolation = "Label map interpolation";
QString const LabelMapPropagationAction::interpolationAndTracking = "Interpolation + Image-based tracking";
QString const LabelMapPropagationAction::pixelwiseData = "Pixelwise Segmentation";
QString const LabelMapPropagationAction::geometricData = "Geometric Annotations";

namespace {

constexpr char const* propagationTitle = "Label Propagation";

/// One parameter grid: minimum and total pyramid levels, iterations per level and the smoothing kernel.
QGroupBox* parameterGroup(QString const& title, QWidget* parent, QSpinBox*& minLevel, QSpinBox*& levels, QSpinBox*& iterations,
                          QSpinBox*& smoothing, int levelsValue, int iterationsValue)
{
    auto* group = new QGroupBox(title, parent);
    auto* grid = new QGridLayout(group);
    auto label = [group](char const* text) {
        auto* widget = new QLabel(text, group);
        widget->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return widget;
    };
    auto spin = [group](int minimum, int maximum, int value) {
        auto* box = new QSpinBox(group);
        box->setRange(minimum, maximum);
        box->setValue(value);
        return box;
    };
    // Assigning through the reference parameters fills the form's own fields, while the group owns
    // the boxes as their parent. The two grids differ only in their start values for levels and
    // iterations: 8 and 100 for interpolation, 3 and 50 for tracking.
    minLevel = spin(1, 99, 1);
    levels = spin(1, 99, levelsValue);
    iterations = spin(0, 9999, iterationsValue);
    smoothing = spin(2, 99, 3);
    grid->addWidget(label("Min Pyramid Level"), 0, 0);
    grid->addWidget(minLevel, 0, 1);
    grid->addWidget(label("Total Pyramid Levels"), 0, 2);
    grid->addWidget(levels, 0, 3);
    grid->addWidget(label("Iterations / Level"), 2, 0);
    grid->addWidget(iterations, 2, 1);
    grid->addWidget(label("Smoothing Kernel"), 2, 2);
    grid->addWidget(smoothing, 2, 3);
    return group;
}

/// The tool's settings and the spin boxes and combos that hold them.
template <class Visit>
void forEachSetting(Ui_AnnotationActionLabelMapPropagation const& form, Visit&& visit)
{
    // The keys are used for the stored configuration and, through run(), for the algorithm's
    // settings. Renaming one here alone would lose stored values and cut the algorithm off from
    // the box.
    visit("numLevels", form.spinBoxLevels);
    visit("minLevel", form.spinBoxMinLevel);
    visit("halfKernelSize", form.spinBoxSmoothing);
    visit("maxIterations", form.spinBoxIterations);
    visit("numLevelsInterpolation", form.spinBoxInterpolationLevels);
    visit("minLevelInterpolation", form.spinBoxInterpolationMinLevel);
    visit("halfKernelSizeInterpolation", form.spinBoxInterpolationSmoothing);
    visit("maxIterationsInterpolation", form.spinBoxInterpolationIterations);
}

// The choices are stored by index and not by text, so the order in which ui() adds the entries is
// part of the stored format. For "algorithm", 0 is tracking, 1 interpolation and 2 the
// combination; inserting an entry in front would change the meaning of saved projects.
template <class Visit>
void forEachChoice(Ui_AnnotationActionLabelMapPropagation const& form, Visit&& visit)
{
    visit("algorithm", form.comboBoxAlgorithm);
    visit("propagationMode", form.comboBoxPropagationMode);
    visit("propagationDir", form.comboBoxDirection);
}

}    // namespace

// Creates the widgets with parents below the page, so Qt deletes them with it and the fields are
// plain pointers. The combo boxes stay empty here and are filled by ui() and activate().
// LabelSelectorPlaceholder only keeps the spot that ui() gives to the label selector.
void Ui_AnnotationActionLabelMapPropagation::setupUi(QWidget* page)
{
    page->setObjectName("AnnotationActionLabelMapPropagation");
    page->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(page);
    DataTypeGroup = new QGroupBox("Data Type", page);
    DataTypeGroup->setObjectName("DataTypeGroup");
    DataTypePicker = new QComboBox(DataTypeGroup);
    DataTypePicker->setObjectName("DataTypePicker");
    (new QVBoxLayout(DataTypeGroup))->addWidget(DataTypePicker);
    ActiveLabelGroup = new QGroupBox("Active Labels", page);
    ActiveLabelGroup->setObjectName("ActiveLabelGroup");
    LabelSelectorPlaceholder = new QWidget(ActiveLabelGroup);
    LabelSelectorPlaceholder->setObjectName("DadorUelectorPlaceholder");
    (new QVBoxLayout(ActiveLabelGroup))->addWidget(LabelSelectorPlaceholder);
    LabelSelectorGroup = new QGroupBox("Label Map Propagation", page);
    LabelSelectorGroup->setObjectName("DadorUelectorGroup");
    auto* grid = new QGridLayout(LabelSelectorGroup);
    comboBoxAlgorithm = new QComboBox(LabelSelectorGroup);
    comboBoxAlgorithm->setObjectName("comboBoxAlgorithm");
    grid->addWidget(comboBoxAlgorithm, 0, 0);
    groupBoxInterpolationParameters = parameterGroup("Interpolation Parameters", LabelSelectorGroup, spinBoxInterpolationMinLevel,
                                                     spinBoxInterpolationLevels, spinBoxInterpolationIterations,
                                                     spinBoxInterpolationSmoothing, 8, 100);
    groupBoxInterpolationParameters->setObjectName("groupBoxInterpolationParameters");
    grid->addWidget(groupBoxInterpolationParameters, 1, 0);
    groupBoxTrackingParameters = parameterGroup("Tracking Parameters", LabelSelectorGroup, spinBoxMinLevel, spinBoxLevels,
                                                spinBoxIterations, spinBoxSmoothing, 3, 50);
    groupBoxTrackingParameters->setObjectName("groupBoxTrackingParameters");
    grid->addWidget(groupBoxTrackingParameters, 2, 0);
    groupBox = new QGroupBox("Frame Selection", LabelSelectorGroup);
    groupBox->setObjectName("groupBox");
    auto* frames = new QVBoxLayout(groupBox);
    comboBoxPropagationMode = new QComboBox(groupBox);
    comboBoxPropagationMode->setObjectName("comboBoxPropagationMode");
    comboBoxDirection = new QComboBox(groupBox);
    comboBoxDirection->setObjectName("comboBoxDirection");
    frames->addWidget(comboBoxPropagationMode);
    frames->addWidget(comboBoxDirection);
    grid->addWidget(groupBox, 3, 0);
    ButtonRunPropagation = new QPushButton("Run Propagation", LabelSelectorGroup);
    ButtonRunPropagation->setObjectName("ButtonRunPropagation");
    grid->addWidget(ButtonRunPropagation, 4, 0);
    layout->addWidget(DataTypeGroup);
    layout->addWidget(ActiveLabelGroup);
    layout->addWidget(LabelSelectorGroup);
    // The stretch takes the spare height, so the groups stay together at the top when some of them
    // are hidden.
    layout->addStretch();
}

// The checks run in a fixed order and the first that fails supplies the tool tip. With no labels
// chosen and no frame to go to, the user reads "No labels selected." and meets the second reason
// only after choosing one.
PropagationButtonState propagationButtonState(bool labelsChosen, bool framesAvailable, bool labelled)
{
    if (!labelsChosen)
        return {false, "No labels selected."};
    if (!framesAvailable)
        return {false, "No frames to propagate to."};
    if (!labelled)
        return {false, "This frame does not have labels."};
    return {true, QString()};
}

LabelMapPropagationAction::LabelMapPropagationAction() = default;

LabelMapPropagationAction::~LabelMapPropagationAction() = default;

// A null argument changes nothing, and a key for which param() gives nothing leaves its widget as
// it is.
void LabelMapPropagationAction::configure(Properties const* properties)
{
    if (!properties)
        return;
    // Values from a project are clamped to what the widgets offer.
    forEachSetting(m_form, [&](char const* key, QSpinBox* box) {
        int value = 0;
        if (properties->param(key, value))
            box->setValue(value);
    });
    // QSpinBox::setValue() clamps by itself, but a combo box doesn't. A stored algorithm index of
    // 2 in a project that offers tracking alone becomes clamp(2, 0, 0) = 0. The boxes must already
    // hold their entries: with an empty one the upper bound would be -1, below the lower bound,
    // which std::clamp doesn't allow.
    forEachChoice(m_form, [&](char const* key, QComboBox* box) {
        int value = 0;
        if (properties->param(key, value))
            box->setCurrentIndex(std::clamp(value, 0, box->count() - 1));
    });
}

// Also called by run(), so the algorithm gets the same values that a project would store.
void LabelMapPropagationAction::configuration(Properties* properties) const
{
    forEachSetting(m_form, [&](char const* key, QSpinBox* box) { properties->setParam(key, box->value()); });
    forEachChoice(m_form, [&](char const* key, QComboBox* box) { properties->setParam(key, box->currentIndex()); });
}

bool LabelMapPropagationAction::isProjectCompatible() const
{
    return project && (project->pixelwise(0) || project->geometricAnnotations(0));
}

bool LabelMapPropagationAction::isProjectCompatible(Flags<Project::ProjectType> const& kinds, bool) const
{
    return kinds.test(Project::Pixelwise) || kinds.test(Project::GeometricAnnotations);
}

// Makes the same two calls as activate() does when it fills the data type picker, so if this
// holds, the picker gets at least one entry.
bool LabelMapPropagationAction::areActiveLayersCompatible() const
{
    return project && (project->pixelwise() || project->geometricAnnotations());
}

// With a single frame there is no other frame to propagate to.
bool LabelMapPropagationAction::isDataSetCompatible(DataSet const& candidate) const
{
    return candidate.image && candidate.image->size() > 1;
}

QIcon LabelMapPropagationAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("LabelPropagationAction.png");
}

std::vector<QWidget*> LabelMapPropagationAction::keptInSight() const
{
    return {m_form.ButtonRunPropagation};
}

QWidget* LabelMapPropagationAction::ui(QWidget* parent)
{
    m_page = new QWidget(parent);
    m_form.setupUi(m_page);
    m_labels = new LabelSelector(sharedState->labelMapSettings, 0x37, m_page);
    UI::replaceWidget(m_form.LabelSelectorPlaceholder, m_labels);
    UI::adjustStyleOfTableWithinGroupBox(m_labels, false);

    // The handlers are connected before the combo boxes are filled, so adding the first entry can
    // already call them. updatePropagationButton() copes with that by returning while the tool
    // isn't active.
    QObject::connect(m_form.ButtonRunPropagation, &QPushButton::clicked, [this] { run(); });
    QObject::connect(m_form.comboBoxAlgorithm, &QComboBox::currentTextChanged, [this](QString const& text) { algorithmChosen(text); });
    QObject::connect(m_form.DataTypePicker, &QComboBox::currentTextChanged, [this](QString const& text) { dataTypeChosen(text); });
    QObject::connect(m_form.comboBoxDirection, &QComboBox::currentTextChanged, [this] { updatePropagationButton(); });
    sharedState->labelMapSettings.changed.connect(this, [this] { updatePropagationButton(); });

    // Without pixelwise labels tracking is the only algorithm, so there is nothing to choose and
    // the box stays hidden.
    m_form.comboBoxAlgorithm->hide();
    m_form.comboBoxAlgorithm->addItem(tracking);
    if (project && project->settings.projectType.test(Project::Pixelwise))
    {
        m_form.comboBoxAlgorithm->addItems({interpolation, interpolationAndTracking});
        m_form.comboBoxAlgorithm->show();
    }
    m_form.comboBoxAlgorithm->setCurrentIndex(0);
    // Called directly as well, because setting the index to the one it already has sends no
    // signal, and the two parameter groups must match the choice from the start.
    algorithmChosen(m_form.comboBoxAlgorithm->currentText());
    m_form.comboBoxPropagationMode->addItems({"Propagate over all subsequent frames", "Propagate and update reference with labeled frames",
                                              "Propagate until next labeled frame"});
    m_form.comboBoxPropagationMode->setCurrentIndex(1);
    m_form.comboBoxDirection->addItems({"Forward", "Backward", "Backward + Forward"});
    m_form.comboBoxDirection->setCurrentIndex(0);
    return m_page;
}

// The combined algorithm meets both conditions, so both parameter groups are shown for it.
void LabelMapPropagationAction::algorithmChosen(QString const& text)
{
    m_form.groupBoxInterpolationParameters->setVisible(text == interpolation || text == interpolationAndTracking);
    m_form.groupBoxTrackingParameters->setVisible(text == tracking || text == interpolationAndTracking);
}

// The chosen labels count for pixelwise data only, so their group is hidden for geometric
// annotations, and the button is judged again by the rules of the new kind.
void LabelMapPropagationAction::dataTypeChosen(QString const& text)
{
    m_form.ActiveLabelGroup->setVisible(text == pixelwiseData);
    updatePropagationButton();
}

// Refills the data type picker on each activation and keeps the earlier choice where it is still
// offered. project must be set, as it is used unchecked.
void LabelMapPropagationAction::activate()
{
    QString const remembered = m_form.DataTypePicker->currentText();
    {
        // clear() and addItem() would otherwise call dataTypeChosen() for a picker that is only
        // half filled. It is called once below, when the final entry is set.
        QSignalBlocker blocker(m_form.DataTypePicker);
        m_form.DataTypePicker->clear();
        if (project->pixelwise())
            m_form.DataTypePicker->addItem(pixelwiseData);
        if (project->geometricAnnotations())
            m_form.DataTypePicker->addItem(geometricData);
        // With one data type there is nothing to pick, so the group shows only if both are there.
        m_form.DataTypeGroup->setVisible(m_form.DataTypePicker->count() == 2);
        // findText() gives -1 if the remembered type is no longer offered, or if nothing was
        // remembered on the first activation; the first entry is taken then.
        int const index = m_form.DataTypePicker->findText(remembered);
        m_form.DataTypePicker->setCurrentIndex(index >= 0 ? index : 0);
    }
    dataTypeChosen(m_form.DataTypePicker->currentText());
    if (dataSet && dataSet->image)
        m_connections.add(dataSet->image->focusChanged.connect([this](int) { updatePropagationButton(); }));
    updatePropagationButton();
}

void LabelMapPropagationAction::deactivate()
{
    sharedState->frameColorFunction = nullptr;
    m_connections.clear();
}

// Passes key events on to the label selector while it is visible, so its keys work without a click
// into it first. Presses and releases both go through keyPressEvent().
bool LabelMapPropagationAction::inputEvent(QEvent* event)
{
    if ((event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) || !m_labels->isVisible())
        return false;
    // Qt creates events as accepted, so the flag is cleared first. The result is then true only if
    // the selector really took the key.
    event->setAccepted(false);
    m_labels->keyPressEvent(static_cast<QKeyEvent*>(event));
    return event->isAccepted();
}

void LabelMapPropagationAction::updatePropagationButton()
{
    if (!active)
        return;
    QString const kind = m_form.DataTypePicker->currentText();
    // Without a dataset or an image the focus is -1, and both labelled and available stay false.
    int const focus = dataSet && dataSet->image ? dataSet->image->focus() : -1;
    bool labelled = false;
    if (dataSet && focus >= 0)
    {
        // Serves both layer types through its auto parameter. A missing layer or a frame beyond
        // the end of the flag list counts as unlabelled, which also keeps the index in range.
        auto flagOf = [focus](auto const* layer) {
            return layer && std::size_t(focus) < layer->hasData().size() && layer->hasData()[std::size_t(focus)];
        };
        labelled = kind == pixelwiseData ? flagOf(dataSet->pixelwise()) : kind == geometricData && flagOf(dataSet->geometricAnnotations());
    }
    QString const direction = m_form.comboBoxDirection->currentText();
    bool available = false;
    // In a series of 10 frames, frame 9 has nothing ahead of it and frame 0 nothing behind it. For
    // both directions together no position is excluded, since a compatible dataset has more than
    // one frame.
    if (dataSet && focus >= 0)
        available = direction == "Forward" ? focus < dataSet->image->size() - 1 : direction == "Backward" ? focus != 0 : direction == "Backward + Forward";
    std::vector<std::size_t> const& chosen = sharedState->labelMapSettings.active;
    // The value 0 alone is no choice: {} and {0} give false, {3} and {0, 3} give true. Geometric
    // annotations pass without any label.
    bool const labelsChosen = kind != pixelwiseData || chosen.size() > 1 || (chosen.size() == 1 && chosen[0] != 0);
    PropagationButtonState const state = propagationButtonState(labelsChosen, available, labelled);
    m_form.ButtonRunPropagation->setEnabled(state.enabled);
    m_form.ButtonRunPropagation->setToolTip(state.toolTip);
}

// Blocks until the propagation has ended, while the dialog keeps events flowing. Everything after
// compute() therefore has to reckon with a changed dataset.
void LabelMapPropagationAction::run()
{
    if (!dataSet || !dataSet->image)
        return;
    DataSet::PixelwiseData* layer = dataSet->pixelwise();
    if (layer)
        layer->refreshFlagsByHistogram();
    // The algorithm gets the values of all labels in the project's layer besides the active and
    // the locked ones. The list stays empty if there is no such layer.
    std::vector<std::uint8_t> values;
    if (auto const* labelLayer = project->pixelwise())
        for (PixelwiseLabelType const& label : labelLayer->types())
            values.push_back(label.value);

    // Each run makes a new algorithm, so the status and the frame list read below can't come from
    // an earlier run.
    m_algorithm = std::make_unique<DataSetPropagationAlgorithm>(dataSet, sharedState->labelMapSettings.active,
                                                                sharedState->labelMapSettings.lockedLabels(), std::move(values));
    m_algorithm->setDataKind(m_form.DataTypePicker->currentText() == geometricData ? DataSetPropagationAlgorithm::DataKind::GeometricAnnotations
                                                                                    : DataSetPropagationAlgorithm::DataKind::LabelMap);
    // Redraws the views as frames are finished, so the progress can be seen; the connection is cut
    // right after compute().
    auto repaint = m_algorithm->framePropagated.connect([this] { display.update(); });
    Properties settings;
    configuration(&settings);
    m_algorithm->configure(&settings);

    // The progress dialog's event loop may let the window replace the dataset (a switch, a lock or a deletion from the
    // server): the run then stops, and nothing of the dataset it started on is touched afterwards.
    DataPointer<SharedImageSet> const propagatedImage = dataSet->image.get();
    ProgressDialog progress(m_form.ButtonRunPropagation, Qt::FramelessWindowHint);
    m_algorithm->setProgress(&progress);
    m_algorithm->compute();
    repaint->disconnect();
    // layer is a plain pointer fetched before the run and may no longer be valid once the image is
    // gone, so this return has to come before the code below uses it.
    if (!propagatedImage)
    {
        Log::info("", "The dataset was closed during the propagation; it stopped");
        display.update();
        return;
    }

    // A status of 0 is success, two values have a message of their own, and any other gets the
    // general error. None of these branches returns, so frames finished before an interruption are
    // still flagged and can be undone.
    int const status = m_algorithm->status();
    if (status == DataSetPropagationAlgorithm::statusCancelled)
        UI::showInfo(propagationTitle, "Propagation interrupted");
    else if (status == DataSetPropagationAlgorithm::statusNoPropagation)
    {
        // No error is shown if the focused frame is itself marked as propagated. Without frame
        // information, as when there is no label map layer, the message does appear.
        auto const* frames = layer && layer->labelMap ? layer->labelMap->components().get<FrameInfoDataComponent>() : nullptr;
        int const focus = dataSet->image->focus();
        if (!frames || frames->frameType(std::size_t(focus)) != FrameInfoDataComponent::Type::Propagated)
            UI::showError(propagationTitle, "This propagation is not possible. You are maybe missing the selected labels in the focus "
                                            "frame, or in the frames in the chosen direction in the case of interpolation.");
    }
    else if (status != 0)
        UI::showError(propagationTitle, "Error while propagating labels");

    std::vector<std::size_t> const& frames = m_algorithm->propagatedFrames();
    if (layer)
        for (std::size_t frame : frames)
            layer->setHasData(frame, true, true);
    // All frames of the run share one undo level, so a single undo takes back the whole
    // propagation. If no frame was reached, none is recorded.
    if (!frames.empty())
        sharedState->undo.recordUndoLevel("Propagate Label Map", frames);
    display.update();
}

}    // namespace Ombrelix
