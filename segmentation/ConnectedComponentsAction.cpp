/*
 * Drives the interactive workflow that splits a label map into connected components, assigns a
 * label to each and writes the labels back. The stage governs everything: Idle shows the label
 * map, Analysing waits for the worker, Assigning shows the component image and enables splitting
 * and assigning. Analyses run on copies, and their stamped results enter through analysisFinished
 * and finishCurrentAnalysis, which existing labels also reach directly. Assignments map component
 * numbers to label positions, and those of locked components are put back after the steps that
 * rebuild or fill the map. Accepting or changed data leads back to Idle.
 */
#include "segmentation/ConnectedComponentsAction.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/CutVolume.h"
#include "sdk/seg/ImageUtils.h"
#include "sdk/view/ImageView2D.h"
#include "sdk/view/RadiologyDisplay.h"
#include "segmentation/ComponentAssignment.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/LabelMapEdit.h"
#include "widgets/LabelSelector.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QWidgetAction>

namespace Ombrelix {

namespace {

QString const componentsTitle = "Connected Components";
/// Regions kept without a limit of the user: component numbers are 8-bit and some stay free for locked labels.
constexpr int unlimitedComponentCount = 251;

// Shares one cursor, built on the first call rather than at program start, because a QPixmap needs
// a running QGuiApplication. The hot spot lies a fifth of the way in from the top left, rounded
// down: a 32-pixel image gives int(6.4) = 6.
QCursor const& penCursor()
{
    static QCursor const cursor = [] {
        QPixmap const pen(":/PenCursor.png");
        return QCursor(pen, int(pen.width() * 0.2), int(pen.height() * 0.2));
    }();
    return cursor;
}

// Drops the fourth component, so a label drawn half transparent in the views still gets a solid
// swatch. The first three must lie in 0 to 1, the range fromRgbF takes.
QColor opaque(Eigen::Vector4d const& colour)
{
    return QColor::fromRgbF(colour[0], colour[1], colour[2], 1.0);
}

/// A menu entry drawn by its own row (a colour square and a rich-text name) that still behaves as a plain entry: the
/// row lets the mouse through to the menu, which then highlights, triggers and walks it with the keys like any other,
/// and the row shows the menu's highlight.
QWidgetAction* labelEntry(QMenu& menu, QColor const& colour, QString const& richName)
{
    auto* const entry = new QWidgetAction(&menu);
    auto* const row = new QWidget(&menu);
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->setAutoFillBackground(true);
    auto* const layout = new QHBoxLayout(row);
    auto* const swatch = new QLabel(row);
    QPixmap square(16, 16);
    square.fill(colour);
    swatch->setPixmap(square);
    auto* const name = new QLabel(richName, row);
    name->setTextFormat(Qt::RichText);
    name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(swatch);
    layout->addWidget(name, 1);
    // The action takes ownership of the row here and deletes it with itself, so the row must not
    // be deleted separately.
    entry->setDefaultWidget(row);
    // The row serves as the connection's context object, so the connection ends with the row and
    // the captured pointers are not used after it is gone. The menu reports whichever entry is
    // hovered, so each row compares that entry with its own and also clears its highlight when
    // another one is hovered.
    QObject::connect(&menu, &QMenu::hovered, row, [entry, row, name](QAction* active) {
        bool const highlighted = active == entry;
        row->setBackgroundRole(highlighted ? QPalette::Highlight : QPalette::Window);
        name->setForegroundRole(highlighted ? QPalette::HighlightedText : QPalette::WindowText);
        // Under the application's style sheet the row's background comes from its rules, not from the role, and
        // the menu repaints only its own entries: the row takes its highlight rule and repaints itself.
        row->setProperty("highlighted", highlighted);
        // A style sheet does not evaluate its property selectors again when a dynamic property
        // changes. Taking the style off and applying it again makes it read the new value.
        row->style()->unpolish(row);
        row->style()->polish(row);
        row->update();
    });
    return entry;
}

}    // namespace

ConnectedComponentsAction::ConnectedComponentsAction()
{
    // Gives each of the 256 possible component numbers a default configuration up front. The
    // outline keeps a pointer to this same component, which refreshColorMap later updates in
    // place.
    auto& labelConfigs = m_componentImage.components().getOrCreate<LabelDataComponent>();
    for (int number = 0; number < componentNumberCount; ++number)
        labelConfigs.setDefaultLabelConfig(number);
    m_componentOutline.setLabelDataComponent(&labelConfigs);
    m_cutSpline.setLabelTextVisible(false);
    m_cutSpline.setPointSize(0.0);
    m_manipulator.setCallback([this](bool primary, bool secondary, Eigen::Vector3d const& world, GUI::View& view) {
        return mouseCallback(primary, secondary, world, view);
    });
    // Queued, so the slot runs from this object's event loop and not inside the worker's emit. A
    // result can therefore arrive after it was cancelled or replaced, which is why
    // analysisFinished checks the pending flag and the stamp first.
    QObject::connect(&m_worker, &ComponentAnalysisWorker::finished, this, &ConnectedComponentsAction::analysisFinished, Qt::QueuedConnection);
}

ConnectedComponentsAction::~ConnectedComponentsAction()
{
    // Takes back the pointer set in the constructor while the component image that owns the label
    // data still exists; members are destroyed only after this body.
    m_componentOutline.setLabelDataComponent(nullptr);
}

// Does nothing before ui() has built the page, since the form's widgets do not exist until then. A
// parameter that is missing leaves its widget as it is.
void ConnectedComponentsAction::configure(Properties const* properties)
{
    if (!properties || !m_page)
        return;
    bool flag = false;
    std::int64_t number = 0;
    if (properties->param("autoStart", flag))
        m_form.AutoStartAnalysis->setChecked(flag);
    // Stored values are clamped to the spin-box ranges, so that a negative number never reads as a huge one.
    if (properties->param("minimumComponentSize", number))
        m_form.MinimumComponentSize->setValue(int(std::clamp<std::int64_t>(number, 1, 99999)));
    if (properties->param("onlyNBiggest", flag))
        m_form.OnlyNBiggest->setChecked(flag);
    if (properties->param("numberBiggest", number))
        m_form.NumberBiggest->setValue(int(std::clamp<std::int64_t>(number, 1, 250)));
}

void ConnectedComponentsAction::configuration(Properties* properties) const
{
    if (!properties || !m_page)
        return;
    properties->setParam("autoStart", m_form.AutoStartAnalysis->isChecked());
    properties->setParam("minimumComponentSize", m_form.MinimumComponentSize->value());
    properties->setParam("onlyNBiggest", m_form.OnlyNBiggest->isChecked());
    properties->setParam("numberBiggest", m_form.NumberBiggest->value());
}

// A frame with a single slice has no use for a split along another view, so those controls are
// shown only for volumes.
void ConnectedComponentsAction::dataSetChanged()
{
    if (!m_page || !dataSet || !dataSet->image || !dataSet->image->img(-1))
        return;
    bool const volume = dataSet->image->img(-1)->slices() > 1;
    m_form.SplitView->setVisible(volume);
    m_form.SplitViewSelection->setVisible(volume);
}

QIcon ConnectedComponentsAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("ComponentsAction.png");
}

std::vector<QWidget*> ConnectedComponentsAction::keptInSight() const
{
    return {m_form.AcceptAssignment, m_form.Reset};
}

QWidget* ConnectedComponentsAction::ui(QWidget* parent)
{
    m_page = new QWidget(parent);
    m_form.setupUi(m_page);
    // The selector takes the place of the form's placeholder, and the placeholder pointer is
    // cleared so that nothing reaches the replaced widget through it.
    m_labels = new LabelSelector(sharedState->labelMapSettings, 2, m_page);
    UI::replaceWidget(m_form.LabelSelectorPlaceholder, m_labels);
    m_form.LabelSelectorPlaceholder = nullptr;

    // The button is checkable and its checked state means that an analysis is running: checking it
    // starts one, unchecking it cancels. When no analysis can start, the check is taken back. This
    // uses clicked, so the setChecked calls elsewhere do not start or cancel anything.
    QObject::connect(m_form.StartAnalysis, &QPushButton::clicked, m_page, [this](bool on) {
        if (!on)
            cancelCurrentAnalysis();
        else if (!startAnalysis())
            m_form.StartAnalysis->setChecked(false);
    });
    QObject::connect(m_form.UseLabelsPushbutton, &QPushButton::clicked, m_page, [this] { initFromCurrentLabels(); });
    QObject::connect(m_form.Reset, &QPushButton::clicked, m_page, [this] { backToIdle(); });
    QObject::connect(m_form.AcceptAssignment, &QPushButton::clicked, m_page, [this] { accept(); });
    QObject::connect(m_form.SetUnassignedTo, &QPushButton::clicked, m_page, [this] {
        setUnassignedTo();
        setAssignmentText();
    });
    // Falls back to the locked assignments instead of an empty map, because locked components must
    // keep their labels.
    QObject::connect(m_form.ResetAssignments, &QPushButton::clicked, m_page, [this] {
        m_assignments = m_lockedAssignments;
        refreshColorMap();
        setAssignmentText();
    });
    // Override cursors form a stack, and toggled fires only on a real change of state, so each
    // cursor set here is matched by one restore. Code that leaves this mode must uncheck the
    // button rather than bypass it, or the pen stays on for the whole application. The two manual
    // modes exclude each other: switching one on unchecks the other.
    QObject::connect(m_form.SplitManually, &QPushButton::toggled, m_page, [this](bool on) {
        if (on)
        {
            closePopup();
            m_form.AssignManually->setChecked(false);
            QApplication::setOverrideCursor(penCursor());
        }
        else
            QApplication::restoreOverrideCursor();
        display.update();
    });
    QObject::connect(m_form.AssignManually, &QPushButton::toggled, m_page, [this](bool on) {
        if (on)
            m_form.SplitManually->setChecked(false);
        display.update();
    });
    QObject::connect(m_form.SplitView, &QPushButton::clicked, m_page, [this] { splitAlongSelectedView(); });
    QObject::connect(m_form.OnlyNBiggest, &QCheckBox::toggled, m_form.NumberBiggest, &QSpinBox::setEnabled);
    QObject::connect(m_form.MinimumComponentSize, qOverload<int>(&QSpinBox::valueChanged), m_page, [this] { updateComponentsSizeSuffix(); });
    if (project)
        project->activePixelwiseChanged.connect(this, [this](auto const*) { refillPossibleAssignments(); });
    refillPossibleAssignments();
    fillSplitViewSelection();
    setStage(Stage::Idle);
    return m_page;
}

// Entry 0 stands for the previous label and label position k sits at entry k + 1; setUnassignedTo
// relies on this shift. The first label is preselected when there is one: three labels give four
// entries and index min(1, 3) = 1, no labels give index min(1, 0) = 0.
void ConnectedComponentsAction::refillPossibleAssignments()
{
    QComboBox* const combo = m_form.PossibleAssignments;
    combo->clear();
    combo->addItem("Previous Label");
    for (PixelwiseLabelType const& label : labels())
    {
        QPixmap swatch(combo->iconSize());
        swatch.fill(opaque(label.color));
        combo->addItem(QIcon(swatch), label.name);
    }
    combo->setCurrentIndex(std::min(1, combo->count() - 1));
}

// Stores the address of each volume-slice view as a plain integer in its entry. The entry does not
// keep the view alive, so splitAlongSelectedView looks the address up among the current views
// before using it. Entries are appended without clearing the box, so a second call would duplicate
// them.
void ConnectedComponentsAction::fillSplitViewSelection()
{
    GUI::RadiologyDisplay* const radiology = display.display();
    if (!radiology)
        return;
    for (ImageView2D* view : radiology->viewGroup().views())
    {
        if (!view || !view->sliceView().glSlice().isVolumeSlice())
            continue;
        QPixmap swatch(48, 48);
        Eigen::Vector3d const& colour = view->colour();
        swatch.fill(QColor::fromRgbF(colour.x(), colour.y(), colour.z()));
        // Named by the plane the view shows.
        char const* const names[] = {"Axial View", "Coronal View", "Sagittal View"};
        int const plane = int(view->sliceView().glSlice().plane());
        if (plane >= 0 && plane < 3)
            m_form.SplitViewSelection->addItem(QIcon(swatch), names[plane], QVariant::fromValue(quintptr(view)));
    }
}

void ConnectedComponentsAction::activate()
{
    if (dataSet && dataSet->image)
        m_connections.add(dataSet->image->focusChanged.connect(this, [this](int) { onDataChanged(); }));
    // Changes to the voxels by others make the components stale, while the commit in accept sets
    // m_ownChange so that it does not count as such a change.
    if (DataSet::PixelwiseData* const layer = dataSet ? dataSet->pixelwise() : nullptr)
        m_connections.add(layer->dataTimestampChanged.connect(this, [this](unsigned long long) {
            if (!m_ownChange)
                onDataChanged();
        }));
    m_lastNumberBiggest = m_form.OnlyNBiggest->isChecked() ? m_form.NumberBiggest->value() : -1;
    m_lastMinimumSize = m_form.MinimumComponentSize->value();
    updateResetWarningVisibility();
    updateComponentsSizeSuffix();
    backToIdle();
    startWhenAutomatic();
}

// setChecked does not emit clicked, so the handler in ui() does not run and startAnalysis is
// called once, here. The button ends up checked only if the analysis really started. An already
// checked button means one is running, and nothing happens.
void ConnectedComponentsAction::startWhenAutomatic()
{
    // Not a click of Start: the panel enables the page only after activation, and a disabled button takes no click.
    if (m_form.AutoStartAnalysis->isChecked() && !m_form.StartAnalysis->isChecked())
        m_form.StartAnalysis->setChecked(startAnalysis());
}

// Unchecking the split button first also restores the application's cursor through its toggled
// handler. The connections go last, after the views and the worker are back in the idle state.
void ConnectedComponentsAction::deactivate()
{
    m_form.SplitManually->setChecked(false);
    m_form.AssignManually->setChecked(false);
    closePopup();
    backToIdle();
    m_connections.clear();
}

// The components were computed from one state of one frame, so a new focus or edited voxels
// invalidate them along with their assignments. Everything is dropped before a new analysis may
// start.
void ConnectedComponentsAction::onDataChanged()
{
    backToIdle();
    startWhenAutomatic();
}

bool ConnectedComponentsAction::inputEvent(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* const key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat())
        return false;
    // The two arrays are paired by index. The keys go through click(), so a disabled button
    // ignores its key, for example E while components are still unassigned, yet the event still
    // counts as handled.
    QPushButton* const buttons[] = {m_form.StartAnalysis, m_form.AssignManually, m_form.SplitManually, m_form.AcceptAssignment};
    int const keys[] = {Qt::Key_T, Qt::Key_A, Qt::Key_S, Qt::Key_E};
    for (int i = 0; i < 4; ++i)
        if (key->key() == keys[i])
        {
            buttons[i]->click();
            return true;
        }
    return false;
}

std::vector<PixelwiseLabelType> const& ConnectedComponentsAction::labels() const
{
    // The function returns a reference, so the case without a project or layer needs a list that
    // outlives the call.
    static std::vector<PixelwiseLabelType> const none;
    return project && project->pixelwise() ? project->pixelwise()->types() : none;
}

std::vector<std::uint8_t> ConnectedComponentsAction::labelValues() const
{
    std::vector<std::uint8_t> values;
    for (PixelwiseLabelType const& label : labels())
        values.push_back(label.value);
    return values;
}

// Yields null for a position past the end of the list, so an assignment that no longer matches a
// label is treated as none. The pointer refers into the current label list and must not be kept
// across changes to it.
PixelwiseLabelType const* ConnectedComponentsAction::assignedLabel(std::uint8_t position) const
{
    std::vector<PixelwiseLabelType> const& list = labels();
    return position < list.size() ? &list[position] : nullptr;
}

bool ConnectedComponentsAction::startAnalysis()
{
    if (!dataSet || !active || m_stage == Stage::Analysing)
        return false;
    // In the Assigning stage the analysis runs on the component image rather than the label map,
    // so manual cuts are taken into account. Regions dropped by an earlier run are already
    // background there, and looser limits cannot bring them back; that takes a reset.
    bool const reanalysis = m_stage == Stage::Assigning;
    LabelMapEdit const edit(*this);
    MemImage const* const source = reanalysis ? m_componentImage.mem(0) : (edit.labelMap() ? edit.labelMap()->mem(int(edit.focusedFrame())) : nullptr);
    if (!source || !source->typed<std::uint8_t>())
        return false;

    ConnectedComponents::AnalysisInput input;
    // The worker gets its own copy, so later edits of the source do not affect the running
    // analysis. The cast relies on the check for 8-bit voxels just above.
    input.image.reset(static_cast<ComponentImage*>(source->clone().release()));
    input.minimumSize = m_form.MinimumComponentSize->value();
    input.countLimitedByUser = m_form.OnlyNBiggest->isChecked();
    // A limit of 3 passes 4. The largest stored limit, 250, passes 251, the same as the count used
    // without a limit.
    input.maximumCount = input.countLimitedByUser ? m_form.NumberBiggest->value() + 1 : unlimitedComponentCount;
    if (reanalysis)
    {
        // The input holds component numbers: the locks are those of the locked components.
        for (auto const& [number, position] : m_lockedAssignments)
        {
            input.locked[number] = true;
            input.labelPositions[number] = position;
        }
    }
    else
    {
        input.locked = edit.locked();
        std::vector<PixelwiseLabelType> const& list = labels();
        // Labels that hold the background value are left out of the map, so that value has no
        // label position and counts as unlabelled for the analysis.
        for (std::size_t k = 0; k < list.size(); ++k)
            if (!holdsBackgroundValue(list, k))
                input.labelPositions[list[k].value] = std::uint8_t(k);
    }

    m_labels->setEnabled(false);
    m_labels->setToolTip("Disabled until current analysis is reset or accepted");
    unsigned const stamp = unsigned(++m_analysisCounter);
    // An empty range turns the bar into a busy indicator, as the duration is unknown.
    m_form.AnalysisProgress->setRange(0, 0);
    m_form.AnalysisProgress->setStyleSheet(UI::progressChunkStyle("blue"));
    m_expectedTimestamp = m_analysisCounter;
    // The expected stamp and the pending flag are set before the worker starts, so the result
    // meets the state it is checked against.
    m_analysisPending = true;
    Log::info("", "Analysis {}started, number {}", reanalysis ? "re" : "", stamp);

    m_worker.start(std::move(input), stamp);

    // A re-analysis stays in the Assigning stage: the current components remain visible, and
    // finishCurrentAnalysis recognises by the stage that it should carry their assignments over.
    if (!reanalysis)
        setStage(Stage::Analysing);
    return true;
}

// Cancelling a first analysis leads back to Idle. Cancelling a re-analysis only discards the
// pending result and resets the progress bar and the button; the components and assignments on
// screen stay.
void ConnectedComponentsAction::cancelCurrentAnalysis()
{
    if (m_stage == Stage::Analysing)
    {
        backToIdle();
        return;
    }
    m_analysisPending = false;
    m_worker.discard();
    m_form.AnalysisProgress->setRange(0, 100);
    m_form.AnalysisProgress->setValue(0);
    m_form.StartAnalysis->setChecked(false);
}

void ConnectedComponentsAction::analysisFinished(unsigned timestamp)
{
    if (!m_analysisPending)
    {
        Log::info("", "Not expecting an analysis, ignoring");
        return;
    }
    // Covers a cancelled run followed by a new one: if run 7 was dropped and run 8 is pending, a
    // late signal for 7 passes the pending check but fails here, and 8 is still awaited.
    if (int(timestamp) != m_expectedTimestamp)
    {
        Log::info("", "Outdated analysis, ignoring");
        return;
    }
    std::optional<ComponentAnalysisWorker::Outcome> outcome = m_worker.take(timestamp);
    if (!outcome)
    {
        Log::info("", "Not expecting an analysis, ignoring");
        return;
    }
    m_analysisPending = false;
    m_form.AnalysisProgress->setRange(0, 100);
    m_form.AnalysisProgress->setValue(100);
    m_form.AnalysisProgress->setStyleSheet(UI::progressChunkStyle("green"));
    m_form.StartAnalysis->setChecked(false);
    m_lastNumberBiggest = m_form.OnlyNBiggest->isChecked() ? m_form.NumberBiggest->value() : -1;
    m_lastMinimumSize = m_form.MinimumComponentSize->value();
    ConnectedComponents::AnalysisResult& result = outcome->result;
    Log::info("", "Analysis {} finished, found {} components", timestamp, result.count);
    if (m_stage == Stage::Analysing)
        m_form.SplitManually->setChecked(false);
    // An error is checked before the count, and the state is reset before the message appears.
    // Both an error and an empty result end in Idle, after a re-analysis too, which also drops the
    // earlier components.
    if (!outcome->error.empty())
    {
        backToIdle();
        UI::showError(componentsTitle, QString::fromStdString(outcome->error), m_page);
        return;
    }
    if (result.count == 0)
    {
        backToIdle();
        return;
    }
    finishCurrentAnalysis(std::move(result.components), result.count, std::move(result.lockedAssignments));
    showDroppedForRoom(result.droppedForRoom);
}

void ConnectedComponentsAction::showDroppedForRoom(int dropped)
{
    // Runs after each successful analysis, so a notice from an earlier run disappears when nothing
    // was dropped this time.
    m_form.LabelDroppedForRoom->setVisible(dropped > 0);
    m_form.LabelDroppedForRoom->setText(
        QString("%1 component%2 could not be kept: at most 256 components, locked labels included, fit into the component image.")
            .arg(dropped)
            .arg(dropped == 1 ? "" : "s"));
}

// Common end of an analysis and of the start from existing labels; `image` must not be null. It
// replaces the components, their count and both assignment maps together, since numbers have a
// meaning only for the image they belong to.
void ConnectedComponentsAction::finishCurrentAnalysis(std::unique_ptr<ComponentImage> image, int count, ComponentAssignments locked)
{
    ComponentAssignments carried;
    // Must run before the old image is cleared, because it looks up old numbers under the new
    // components. If new component 1 has its first voxel where old component 2 lay, it takes over
    // the assignment of 2. In other stages nothing is carried over.
    if (m_stage == Stage::Assigning && !m_assignments.empty() && m_componentImage.mem(0))
        carried = ConnectedComponents::carriedOver(*image, static_cast<ComponentImage const&>(*m_componentImage.mem(0)), m_assignments);
    m_assignments = std::move(carried);
    m_lockedAssignments = std::move(locked);
    // Written last, so that a locked component's own label wins over a carried one.
    for (auto const& [number, position] : m_lockedAssignments)
        m_assignments[number] = position;
    m_componentCount = count;
    m_componentImage.clear();
    Eigen::Matrix4d const matrix = dataSet && dataSet->image ? dataSet->image->matrix(-1) : Eigen::Matrix4d::Identity();
    m_componentImage.add(std::move(image), matrix);
    m_componentImage.setModality(Data::Modality::Label);
    // The components are as opaque as the label map they replace in the views, so that their outlines stand out.
    DataSet::PixelwiseData const* const layer = dataSet ? dataSet->pixelwise() : nullptr;
    if (auto const* const shown = layer && layer->labelMap ? layer->labelMap->components().get<DisplayOptions2d>() : nullptr)
        m_componentImage.components().getOrCreate<DisplayOptions2d>().setAlpha(shown->alpha());
    m_componentOutline.setLabelMap(m_componentImage.getShared(0));
    refreshColorMap();
    setStage(Stage::Assigning);
}

void ConnectedComponentsAction::initFromCurrentLabels()
{
    Log::info("", "Initializing connected components from existing labels");
    // Entering Analysing first has two effects: finishCurrentAnalysis does not carry over
    // assignments from earlier components, and a failure below makes cancelCurrentAnalysis go back
    // to Idle.
    setStage(Stage::Analysing);
    LabelMapEdit const edit(*this);
    MemImage const* const frame = edit.labelMap() ? edit.labelMap()->mem(int(edit.focusedFrame())) : nullptr;
    if (!frame || !frame->typed<std::uint8_t>())
    {
        Log::error("", "Labelmap is not 8bit");
        cancelCurrentAnalysis();
        return;
    }
    // The copy is renumbered in place, so the label map itself stays untouched.
    std::unique_ptr<ComponentImage> copy(static_cast<ComponentImage*>(frame->clone().release()));
    ConnectedComponents::LabelComponents components = ConnectedComponents::componentsFromLabels(*copy, labelValues(), edit.locked());
    if (components.count >= componentNumberCount)
    {
        UI::showError("Too many components", "The initialization generated more than 256 components. This is not supported at the moment.", m_page);
        cancelCurrentAnalysis();
        return;
    }
    m_labels->setEnabled(false);
    m_labels->setToolTip("Disabled until current analysis is reset or accepted");
    finishCurrentAnalysis(std::move(copy), components.count, std::move(components.lockedAssignments));
}

// Reads the old stage before setStage overwrites it, since that tells what has to be released. The
// outline lets go of the component image before the image is cleared. Calling it in Idle is
// harmless and refreshes the views and controls, which activate uses.
void ConnectedComponentsAction::backToIdle()
{
    if (m_stage == Stage::Assigning)
    {
        m_componentOutline.setLabelMap(nullptr);
        m_componentImage.clear();
        m_assignments.clear();
        m_lockedAssignments.clear();
        m_componentCount = 0;
    }
    if (m_stage != Stage::Idle)
    {
        m_worker.discard();
        m_analysisPending = false;
    }
    setStage(Stage::Idle);
    m_labels->setEnabled(true);
    m_labels->setToolTip(QString());
    m_form.AnalysisProgress->setRange(0, 100);
    m_form.AnalysisProgress->setValue(0);
    m_form.AnalysisProgress->setFormat(QString());
    m_form.StartAnalysis->setChecked(false);
    m_form.LabelDroppedForRoom->hide();
}

void ConnectedComponentsAction::showComponentsInViews(bool show)
{
    // Removes the objects from all views first, including views that no longer show this image,
    // and only then adds them to the matching ones. Repeated calls therefore do not add them
    // twice.
    for (InteractiveViewAdapter const& view : display.views())
    {
        view.removeObject(&m_componentOutline);
        view.removeObject(&m_manipulatorObject);
    }
    if (!show || !dataSet || !dataSet->image)
        return;
    for (InteractiveViewAdapter const& view : display.dataViews(dataSet->image.get()))
    {
        view.addObject(&m_componentOutline);
        view.addObject(&m_manipulatorObject);
    }
}

void ConnectedComponentsAction::setStage(Stage stage)
{
    // Stored first because setAssignmentText, called at the end, reads it. That call also decides
    // whether Accept is enabled in the Assigning stage; here it is only switched off.
    m_stage = stage;
    bool const assigning = stage == Stage::Assigning;
    m_form.BoxSplit->setEnabled(assigning);
    m_form.BoxAssign->setEnabled(assigning);
    if (!assigning)
    {
        // Unchecking the manual modes also runs their toggled handlers, which restore the cursor
        // if the pen was active.
        m_form.AcceptAssignment->setEnabled(false);
        m_form.SplitManually->setChecked(false);
        m_form.AssignManually->setChecked(false);
    }
    if (dataSet && dataSet->image)
    {
        DataSet::PixelwiseData* const layer = dataSet->pixelwise();
        for (InteractiveViewAdapter const& view : display.dataViews(dataSet->image.get()))
        {
            if (stage == Stage::Idle)
                view.setVisibleData(DataList{dataSet->image.get(), layer ? layer->labelMap.get() : nullptr});
            else if (stage == Stage::Analysing)
                view.setVisibleData(DataList{dataSet->image.get()});
            else
                view.setVisibleData(DataList{dataSet->image.get(), &m_componentImage});
            // The other outlines are hidden while analysing and shown again in Idle. Entering
            // Assigning leaves them as they are, so after an analysis they stay hidden.
            if (stage == Stage::Assigning)
                continue;
            for (GlObject* object : view.view()->glView().objects())
                if (auto* const outline = dynamic_cast<GlIsolineRenderer*>(object); outline && outline != &m_componentOutline)
                    outline->setVisible(stage == Stage::Idle);
        }
        showComponentsInViews(assigning);
    }
    setAssignmentText();
    display.update();
}

void ConnectedComponentsAction::setAssignmentText()
{
    if (m_stage != Stage::Assigning)
    {
        m_form.UnassignedComponents->setText(QString());
        m_form.AcceptAssignment->setEnabled(false);
        return;
    }
    // The background is part of the component count but needs no label, hence the minus one: with
    // a count of 5 and 3 assigned components, 5 - 1 - 3 leaves 1 unassigned. Accept is enabled
    // only at exactly zero.
    int const unassigned = m_componentCount - 1 - ComponentAssignment::assignedCount(m_assignments, labels().size());
    m_form.UnassignedComponents->setText(QString("%1 unassigned component%2").arg(unassigned).arg(unassigned == 1 ? "" : "s"));
    m_form.AcceptAssignment->setEnabled(unassigned == 0);
    m_form.AcceptAssignment->setToolTip(unassigned == 0 ? QString() : "All components need to be assigned before accepting");
}

void ConnectedComponentsAction::refreshColorMap()
{
    if (auto* const labelConfigs = m_componentImage.components().get<LabelDataComponent>())
        labelConfigs->setLabelConfigs(ComponentAssignment::labelConfigs(m_assignments, labels()));
    display.update();
}

void ConnectedComponentsAction::updateComponentsSizeSuffix()
{
    if (!m_page || !dataSet || !dataSet->image || !dataSet->image->img(-1))
        return;
    ImageDescriptor const& descriptor = dataSet->image->img(-1)->descriptor();
    int const value = m_form.MinimumComponentSize->value();
    QString const unit = descriptor.slices() == 1 && descriptor.height() > 1 ? " pixel" : " voxel";
    m_form.MinimumComponentSize->setSuffix(unit + (value > 1 ? "s" : ""));
    // The voxel's volume is divided by the determinant: the world-to-data matrix gives the world volume of any grid.
    auto const [amount, amountUnit] = Utils::volumeDisplay(std::size_t(value), descriptor, dataSet->image->matrix(-1).inverse());
    m_form.MinCompVolumeLabel->setText(amount + " " + amountUnit);
}

void ConnectedComponentsAction::updateResetWarningVisibility()
{
    int const numberBiggest = m_form.OnlyNBiggest->isChecked() ? m_form.NumberBiggest->value() : -1;
    bool const wouldKeepMore = numberBiggest > m_lastNumberBiggest || m_form.MinimumComponentSize->value() < m_lastMinimumSize;
    m_form.LabelWarningReset->setVisible(m_stage != Stage::Idle && wouldKeepMore);
}

QPoint ConnectedComponentsAction::pointerPosition() const
{
    // A stored position takes precedence over the real mouse pointer, for both the popup and the
    // label menu.
    return m_pointerPosition ? *m_pointerPosition : QCursor::pos();
}

void ConnectedComponentsAction::closePopup()
{
    m_hoverPopup.reset();
}

// `component` must hold a value, as it is dereferenced unchecked; mouseCallback tests that first.
// Without a valid label the popup shows the component's number, otherwise the label's name and
// colour. The existing popup is handed over and replaced by the returned one.
void ConnectedComponentsAction::updatePopup(std::optional<std::uint8_t> component)
{
    auto const assigned = m_assignments.find(*component);
    PixelwiseLabelType const* const label = assigned == m_assignments.end() ? nullptr : assignedLabel(assigned->second);
    QString text = QString("Component #%1").arg(*component);
    std::optional<QColor> colour;
    if (label)
    {
        text = label->name + (m_lockedAssignments.count(*component) ? " (locked)" : "");
        colour = opaque(label->color);
    }
    m_hoverPopup = UI::getTypePopup(std::move(m_hoverPopup), pointerPosition(), text, colour);
}

bool ConnectedComponentsAction::mouseCallback(bool primaryHeld, bool secondaryHeld, Eigen::Vector3d const& world, GUI::View& view)
{
    std::optional<std::uint8_t> const component = Seg::getValueAt(m_componentImage, view, world);
    if (m_form.SplitManually->isChecked())
    {
        if (m_componentCount >= componentNumberCount)
        {
            Log::warn("", "Too many components, cannot split further");
            return false;
        }
        // While the button is held, each call adds a point to the cut line, and the first one also
        // puts the line into this view. The first call without the button ends the stroke.
        if (primaryHeld)
        {
            if (!m_pressed)
                view.glView().addObject(&m_cutSpline);
            m_pressed = true;
            std::vector<Eigen::Vector3d> points = m_cutSpline.points();
            points.push_back(world);
            m_cutSpline.setPoints(points);
            display.update();
            return true;
        }
        if (!m_pressed)
            return false;
        // The cut reads the points of the spline, so it must come before they are cleared.
        // Unchecking the button afterwards limits the mode to one cut per activation and restores
        // the cursor.
        splitFromSpline(view);
        m_pressed = false;
        view.glView().removeObject(&m_cutSpline);
        m_cutSpline.setPoints({});
        m_form.SplitManually->setChecked(false);
        return true;
    }

    // The popup belongs to plain hovering: any held button, an unfinished press, the background or
    // a place outside the components closes it.
    if (!primaryHeld && !secondaryHeld && !m_pressed && component && *component != 0)
        updatePopup(component);
    else
        closePopup();
    // Goes on only when the button state differs from the remembered one. Held but not yet
    // remembered is a press, which is just recorded; remembered but no longer held is a release,
    // which opens the menu for the component under the pointer at that moment.
    if (!m_form.AssignManually->isChecked() || primaryHeld == m_pressed)
        return false;
    if (!component || *component == 0)
        return false;
    closePopup();
    if (m_lockedAssignments.count(*component))
        return false;
    m_pressed = primaryHeld;
    if (primaryHeld)
        return true;
    chooseLabelFor(*component);
    return true;
}

void ConnectedComponentsAction::chooseLabelFor(std::uint8_t component)
{
    QMenu menu;
    std::vector<PixelwiseLabelType> const& list = labels();
    for (std::size_t k = 0; k < list.size(); ++k)
    {
        // A label counts as used as soon as any component, locked ones included, is assigned to
        // its position.
        bool used = false;
        for (auto const& [number, position] : m_assignments)
            used = used || position == k;
        // The name is escaped because the row renders rich text; a name containing "<" would
        // otherwise be read as markup.
        QWidgetAction* const entry =
            labelEntry(menu, opaque(list[k].color), list[k].name.toHtmlEscaped() + (used ? QString() : "<font color=#828282> (unused) </font>"));
        entry->setText(list[k].name);
        entry->setData(int(k));
        menu.addAction(entry);
    }
    // The entry's data is the label's position in the list, which is what the assignments store.
    // Closing the menu without a choice changes nothing.
    if (QAction* const chosen = QtHelpers::execMenu(menu, pointerPosition()))
    {
        m_assignments[component] = std::uint8_t(chosen->data().toInt());
        setAssignmentText();
        refreshColorMap();
    }
}

void ConnectedComponentsAction::setUnassignedTo()
{
    std::vector<PixelwiseLabelType> const& list = labels();
    if (ComponentAssignment::assignedCount(m_assignments, list.size()) == m_componentCount - 1)
    {
        Log::info("", "All are assigned, quick exit");
        return;
    }
    // Entry 0 means the previous label, so entry 2 stands for label position 1. With no selection
    // the index is -1, which is handled like entry 0.
    int const choice = m_form.PossibleAssignments->currentIndex();
    if (choice > 0)
        ComponentAssignment::assignUnassignedTo(m_assignments, m_lockedAssignments, list.size(), m_componentCount, std::uint8_t(choice - 1));
    else
    {
        LabelMapEdit const edit(*this);
        MemImage const* const frame = edit.labelMap() ? edit.labelMap()->mem(int(edit.focusedFrame())) : nullptr;
        auto const* const values = frame ? frame->typed<std::uint8_t>() : nullptr;
        auto const* const components = m_componentImage.mem(0) ? m_componentImage.mem(0)->typed<std::uint8_t>() : nullptr;
        // Components and label map are compared voxel by voxel, so both must have the same number
        // of elements; otherwise the assignments stay as they are.
        if (!values || !components || values->elementCount() != components->elementCount())
            return;
        // Lookup from label value to label position. Values that no label holds, and the
        // background value, keep position 0.
        std::array<std::uint8_t, componentNumberCount> positions{};
        for (std::size_t k = 0; k < list.size(); ++k)
            if (!holdsBackgroundValue(list, k))
                positions[list[k].value] = std::uint8_t(k);
        ComponentAssignment::assignPreviousLabels(m_assignments, m_lockedAssignments, list.size(), *components, *values, positions);
    }
    for (auto const& [number, position] : m_lockedAssignments)
        m_assignments[number] = position;
    refreshColorMap();
}

void ConnectedComponentsAction::accept()
{
    if (m_stage != Stage::Assigning)
        return;
    for (auto const& [number, position] : m_lockedAssignments)
        m_assignments[number] = position;
    // Resolves the assignments once into a table from component number to label value. It has 256
    // entries, so any 8-bit voxel is a valid index in the write below.
    std::array<std::uint8_t, componentNumberCount> const values = ComponentAssignment::labelValues(m_assignments, labelValues());

    LabelMapEdit edit(*this);
    std::size_t const frame = edit.focusedFrame();
    MemImage const* const target = edit.labelMap() ? edit.labelMap()->mem(int(frame)) : nullptr;
    auto const* const components = m_componentImage.mem(0) ? m_componentImage.mem(0)->typed<std::uint8_t>() : nullptr;
    if (!target || !components || target->elementCount() != components->elementCount())
    {
        Log::error("", "The components do not fit the label map any more; nothing was written");
        return;
    }
    edit.write(frame, [&](std::size_t i, std::uint8_t) { return values[(*components)[i]]; }, LabelMapEdit::Locks::Overwrite);
    // Keeps the timestamp handler from treating this commit as a foreign edit, which would reset
    // the action and, with automatic start, begin a new analysis. The reset below comes after the
    // write, which still reads the component image.
    m_ownChange = true;
    edit.commit("Connected components assignment");
    m_ownChange = false;
    backToIdle();
}

// Needs at least one free number: a count of 256 uses 0 to 255, and nothing is cut. The mask comes
// from the drawn line as seen in the given view.
void ConnectedComponentsAction::splitFromSpline(GUI::View const& view)
{
    if (m_componentCount > componentNumberCount - 1 || !m_componentImage.mem(0))
        return;
    std::unique_ptr<SharedImageSet> const mask = Seg::cutVolume(m_componentImage, view, m_cutSpline.points());
    auto const* const inside = mask && mask->mem(0) ? mask->mem(0)->typed<std::uint8_t>() : nullptr;
    if (!inside)
        return;
    auto& components = static_cast<ComponentImage&>(*m_componentImage.mem(0));
    ConnectedComponents::CutResult const cut =
        ConnectedComponents::cutByMask(components, *inside, m_componentCount, m_assignments, m_lockedAssignments);
    // A refused cut has changed neither image nor assignments, so returning here leaves a
    // consistent state.
    if (!cut.refusal.empty())
    {
        UI::showError(componentsTitle, QString::fromStdString(cut.refusal), m_page);
        return;
    }
    // The cut may have renumbered the components, so the locked assignments are entered again
    // under their current numbers.
    for (auto const& [number, position] : m_lockedAssignments)
        m_assignments[number] = position;
    m_componentCount = cut.count;
    // The voxels were edited in place, so the image has to be told that its memory changed.
    m_componentImage.get(0)->setDirtyMem();
    setAssignmentText();
    refreshColorMap();
    // The part inside the mask gets one number even when it consists of separate pieces. With
    // automatic start, a re-analysis of the component image then gives unconnected pieces numbers
    // of their own.
    startWhenAutomatic();
    display.update();
}

void ConnectedComponentsAction::splitAlongSelectedView()
{
    auto* const chosen = reinterpret_cast<ImageView2D*>(m_form.SplitViewSelection->currentData().value<quintptr>());
    GUI::RadiologyDisplay* const radiology = display.display();
    std::vector<ImageView2D*> const views = radiology ? radiology->viewGroup().views() : std::vector<ImageView2D*>();
    // The stored address is only compared here; it is dereferenced after it has been found among
    // the views that exist now.
    if (!chosen || std::find(views.begin(), views.end(), chosen) == views.end())
    {
        UI::showError("Internal error", "Could not map the combobox selection to a view", m_page);
        return;
    }
    Slice const& slice = chosen->sliceView().glSlice().slice();
    Eigen::Vector3d const normal = slice.normal();
    Log::info("", "Splitting along slice view with normal: {} {} {}", normal.x(), normal.y(), normal.z());
    SharedImage* const frame = m_componentImage.get(-1);
    auto* const numbers = m_componentImage.mem(-1) ? m_componentImage.mem(-1)->typed<std::uint8_t>() : nullptr;
    m_componentCount = 0;
    if (frame && numbers)
    {
        std::set<std::uint8_t> locked;
        for (auto const& [number, position] : m_lockedAssignments)
            locked.insert(number);
        // Distances to the plane are linear in the voxel indices.
        ConnectedComponents::VoxelPlane plane;
        // The distance at voxel (0, 0, 0) is the origin, and the difference to the neighbouring
        // voxel on an axis is that axis's step. With a distance of 2.0 at the origin and 1.5 at
        // (1, 0, 0), the x step is -0.5, so along x the plane is met at voxel 4 and voxels beyond
        // it lie on the negative side.
        plane.origin = slice.distance(frame->pixelToWorld(Eigen::Vector3d::Zero()));
        for (int axis = 0; axis < 3; ++axis)
            plane.step[axis] = slice.distance(frame->pixelToWorld(Eigen::Vector3d::Unit(axis))) - plane.origin;
        ConnectedComponents::PlaneSplit const split = ConnectedComponents::splitAlongPlane(*numbers, plane, locked);
        frame->setDirtyMem();
        m_componentCount = split.count;
        if (split.incomplete)
            UI::showError("Warning", "The cut generated too many components. Some components did not got split.", m_page);
    }
    setAssignmentText();
    refreshColorMap();
    display.update();
}

}    // namespace Ombrelix
