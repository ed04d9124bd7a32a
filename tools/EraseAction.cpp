/*
 * Removes labels from a label map in three ways: with a brush, with a lasso cut, and by clearing
 * whole frames or a region. The brush writes through the painter in sharedState and reports back
 * by signal, while the lasso and the clear buttons change voxels through a LabelMapEdit and then
 * commit it. Eraser and scissors exclude each other through their checkable buttons, whose toggled
 * signals do the switching. The painter is shared state, so this tool pushes its settings only
 * while active and pushes them all again in activate(). Both init() and ui() must have run before
 * a button is toggled.
 */
#include "tools/EraseAction.h"

#include "sdk/core/Log.h"
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/Brush.h"
#include "sdk/seg/FreeformSelector.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/LabelMapEdit.h"
#include "utils/RegionOfInterest.h"
#include "widgets/BrushSettingsWidget.h"
#include "widgets/LabelSelector.h"
#include "widgets/FrameSelector.h"
#include "widgets/UiHelpers.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace Ombrelix {

namespace {

QPushButton* button(QString const& name, QString const& text, QString const& toolTip, bool checkable, QWidget* parent)
{
    auto* result = new QPushButton(text, parent);
    result->setObjectName(name);
    result->setToolTip(toolTip);
    result->setCheckable(checkable);
    return result;
}

QGroupBox* group(QString const& name, QString const& title, QWidget* page)
{
    auto* box = new QGroupBox(title, page);
    box->setObjectName(name);
    // The layout installs itself on the box, which is why placeholder() and setupUi can call
    // layout() on it without a check.
    new QVBoxLayout(box);
    return box;
}

// Holds a position in the group's layout until ui() swaps in the real widget, which needs the
// shared settings.
QWidget* placeholder(QString const& name, QGroupBox* parent)
{
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    parent->layout()->addWidget(widget);
    return widget;
}

/// The pen of the 3D scissors, made once, its hot spot at a fifth of its size.
QCursor const& penCursor()
{
    // Built on the first call and not at program start, because a QPixmap needs the application
    // object to exist.
    static QCursor const cursor = [] {
        QPixmap const picture(":/PenCursor.png");
        // The cast cuts the fraction: a picture 32 pixels wide puts the hot spot at int(6.4) = 6.
        return QCursor(picture, int(picture.width() * 0.2), int(picture.height() * 0.2));
    }();
    return cursor;
}

}    // namespace

void Ui_AnnotationActionErase::setupUi(QWidget* page)
{
    page->setObjectName("AnnotationActionErase");
    page->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(page);
    groupBoxLabels = group("groupBoxDadoru", "Labels", page);
    LabelSelectorPlaceholder = placeholder("DadorUelectorPlaceholder", groupBoxLabels);
    groupBox_2 = group("groupBox_2", "Eraser", page);
    EraserEnabled = button("EraserEnabled", "&Erase", "Press E", true, groupBox_2);
    groupBox_2->layout()->addWidget(EraserEnabled);
    EraserOptionsPlaceholder = placeholder("EraserOptionsPlaceholder", groupBox_2);
    groupBox = group("groupBox", "3D Scissors", page);
    CuttingEnabled = button("CuttingEnabled", "C&ut Label Map", "Press U", true, groupBox);
    groupBox->layout()->addWidget(CuttingEnabled);
    groupBoxClear = group("groupBoxClear", "Clear Label Map", page);
    ClearROI = new QCheckBox("Clear only within Region of Interest", groupBoxClear);
    ClearROI->setObjectName("ClearROI");
    groupBoxClear->layout()->addWidget(ClearROI);
    FrameSelectorPlaceholder = placeholder("FrameSelectorPlaceholder", groupBoxClear);
    auto* row = new QHBoxLayout;
    ClearActiveLabel = button("ClearActiveLabel", "Clear Ac&tive Label", "Press T", false, groupBoxClear);
    ClearAllLabels = button("ClearAllDadoru", "Clear &All Labels", "Press A", false, groupBoxClear);
    row->addWidget(ClearActiveLabel);
    row->addWidget(ClearAllLabels);
    // The cast holds because group() gives each box a QVBoxLayout; another layout type there would
    // break it.
    static_cast<QVBoxLayout*>(groupBoxClear->layout())->addLayout(row);
    for (QGroupBox* box : {groupBoxLabels, groupBox_2, groupBox, groupBoxClear})
        layout->addWidget(box);
    layout->addStretch();
}

EraseAction::EraseAction() = default;

// The override cursor belongs to the whole application, so without this the pen would stay after
// the tool is gone.
EraseAction::~EraseAction()
{
    showPenCursor(false);
}

// Does nothing before ui() has made the page, as the values live in its widgets. An entry that is
// not found leaves its widget as it is.
void EraseAction::configure(Properties const* properties)
{
    if (!properties || !m_page)
        return;
    bool clearROI = false;
    if (properties->param("clearROI", clearROI))
        m_form.ClearROI->setChecked(clearROI);
    int mode = 0;
    // A stored mode this selector does not offer is ignored.
    if (properties->param("frameSelection", mode) && mode >= 0 && mode < m_frames->modeBox()->count())
        m_frames->setMode(mode);
}

// Writes the same two keys that configure reads; a key renamed on one side only would lose the
// stored value.
void EraseAction::configuration(Properties* properties) const
{
    if (!properties || !m_page)
        return;
    properties->setParam("clearROI", m_form.ClearROI->isChecked());
    properties->setParam("frameSelection", m_frames->mode());
}

void EraseAction::init()
{
    m_eraser = std::make_unique<Seg::Brush>(sharedState->painter, display);
    m_eraser->setShowIsolinePreview(false);
    m_eraser->setShowCirclePreview(true);
    m_eraser->setPreviewColor(0.8, 0.8, 0.8, 1.0);
    // Handles each change the brush reports. It only flags the label map and marks it edited; the
    // undo level is recorded in the connectStrokes callback below, so single changes do not each
    // create one.
    m_eraser->labelMapModified.connect(this, [this](bool) {
        LabelMapEdit edit(*this);
        if (!edit.valid())
            return;
        std::size_t const frame = edit.focusedFrame();
        // Null when the label map carries no frame information; then no frame counts as propagated
        // and addFrame is skipped.
        auto const* frames = edit.labelMap()->components().get<FrameInfoDataComponent>();
        if (frames && frames->frameType(frame) == FrameInfoDataComponent::Type::Propagated)
            edit.addFrame(frame, true, LabelMapEdit::Changes::MarkedByWriter);
        edit.setFlags();
        edit.markEdited();
    });
    connectStrokes(*m_eraser, [this] {
        LabelMapEdit edit(*this);
        edit.addFrame(edit.focusedFrame());
        edit.recordUndoLevel("Erase");
    });
    m_selector = std::make_unique<Seg::FreeformSelector>(display);
    m_selector->selectionMade.connect(this, [this] { lassoCut(); });
}

// Refreshes the page even without a dataset, but adapts the brush and the frame selector only when
// there is an image.
void EraseAction::dataSetChanged()
{
    updateUI();
    if (!dataSet || !dataSet->image)
        return;
    m_brushSettings->adaptToImage(*dataSet->image->img());
    m_frames->setSize(dataSet->image->size());
    // Asked after setSize, so the answer is for the new number of frames.
    m_frames->setVisible(m_frames->useful());
}

QIcon EraseAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("EraserAction.png");
}

QWidget* EraseAction::ui(QWidget* parent)
{
    m_page = new QWidget(parent);
    m_form.setupUi(m_page);
    m_labels = new LabelSelector(sharedState->labelMapSettings, 15, m_page);
    m_brushSettings = new BrushSettingsWidget(sharedState->brushSettings, 33, m_page);
    m_frames = new FrameSelector(31, m_page);
    UI::replaceWidget(m_form.LabelSelectorPlaceholder, m_labels);
    UI::replaceWidget(m_form.EraserOptionsPlaceholder, m_brushSettings);
    UI::replaceWidget(m_form.FrameSelectorPlaceholder, m_frames);
    UI::adjustStyleOfTableWithinGroupBox(m_labels, false);

    // The settings are shared, so they can change while this tool is inactive. Pushing them then
    // would set label 0 on the painter under another tool; activate() catches up instead.
    sharedState->labelMapSettings.changed.connect(this, [this] {
        if (active)
            updatePainter(false, true);
    });
    sharedState->brushSettings.changed.connect(this, [this](bool alignViews) {
        if (!active)
            return;
        if (alignViews)
            alignViewsMaybe();
        updatePainter(true, false);
    });
    QObject::connect(m_form.ClearActiveLabel, &QPushButton::clicked, m_page, [this] { clearLabels(true); });
    QObject::connect(m_form.ClearAllLabels, &QPushButton::clicked, m_page, [this] { clearLabels(false); });
    QObject::connect(m_form.EraserEnabled, &QPushButton::toggled, m_page, [this](bool on) { setEraser(on); });
    QObject::connect(m_form.CuttingEnabled, &QPushButton::toggled, m_page, [this](bool on) { setCutting(on); });
    return m_page;
}

// Unchecking the other button emits its toggled signal, so setCutting(false) has disabled the
// selector before the brush is enabled. Switching off leaves the other button alone, so the two
// handlers cannot call each other in a loop.
void EraseAction::setEraser(bool on)
{
    if (on)
    {
        m_form.CuttingEnabled->setChecked(false);
        m_eraser->enable();
    }
    else
        m_eraser->disable();
}

// The mirror of setEraser, plus the pen cursor, which is shown only if the tool is also active.
void EraseAction::setCutting(bool on)
{
    if (on)
    {
        m_form.EraserEnabled->setChecked(false);
        m_selector->enable();
    }
    else
        m_selector->disable();
    showPenCursor(on && active);
}

// Pushes settings and labels both, because changes made while the tool was inactive were ignored.
void EraseAction::activate()
{
    m_selector->setImageToBeSelected(dataSet ? dataSet->image.get() : nullptr);
    updatePainter(true, true);
    alignViewsMaybe();
}

void EraseAction::deactivate()
{
    m_selector->setImageToBeSelected(nullptr);
    // Unchecking runs setEraser(false) and setCutting(false) through toggled, which disables the
    // brush and the selector.
    m_form.EraserEnabled->setChecked(false);
    m_form.CuttingEnabled->setChecked(false);
    // The pen belongs to the active tool only.
    showPenCursor(false);
}

void EraseAction::updatePainter(bool settings, bool label)
{
    Seg::LabelPainter& painter = sharedState->painter;
    if (settings)
    {
        painter.setRadiusMM(sharedState->brushSettings.radius);
        // Set on each push because the painter keeps its values between uses of the shared state.
        painter.setAdaptiveness(0.0);
        m_eraser->setPaintIn2D(sharedState->brushSettings.only2D);
    }
    if (label)
    {
        // Painting label 0 is what makes the brush an eraser. Each lock is passed on whether true
        // or false, so a label unlocked since the last push loses its protection.
        painter.setLabel(0);
        forEachLabelLock([&](std::uint8_t value, bool locked) { painter.setPreserveLabel(value, locked); });
    }
    display.update();
}

// Qt keeps override cursors on a stack, so each set needs exactly one restore. The flag makes
// repeated calls harmless: a second restore could take away a cursor set by someone else.
void EraseAction::showPenCursor(bool show)
{
    if (show == m_penCursorShown)
        return;
    m_penCursorShown = show;
    if (show)
        QApplication::setOverrideCursor(penCursor());
    else
        QApplication::restoreOverrideCursor();
}

void EraseAction::updateUI()
{
    showPenCursor(active && m_form.CuttingEnabled->isChecked());
    if (dataSet)
    {
        auto const& metadata = dataSet->descriptor.viewerMetadata;
        // The checkbox is offered only if at least one side is cropped. Hiding it does not uncheck
        // it; clearLabels then copies two zero borders.
        m_form.ClearROI->setVisible(!metadata.roiLower.isZero() || !metadata.roiUpper.isZero());
    }
    display.update();
}

// Turns the finished selection into one edit of the focused frame. Past the first check, each way
// out clears the selection, so none is left over for the next cut.
void EraseAction::lassoCut()
{
    SharedImageSet* const selection = m_selector->selectedVolume();
    LabelMapEdit edit(*this);
    if (!selection || !edit.valid())
        return;
    MemImage const& mask = *selection->mem();
    std::size_t const frame = edit.focusedFrame();
    MemImage const& labels = *edit.labelMap()->mem(int(frame));
    // An empty selection is dropped without a message, before the layout check could report it as
    // an error.
    if (mask.descriptor().voxelCount() * std::size_t(mask.channels()) == 0)
    {
        m_selector->clearSelectedVolume();
        return;
    }
    // The cut walks mask and labels by the same index: it needs the same layout.
    if (mask.dimensions() != labels.dimensions() || mask.channels() != labels.channels())
    {
        Log::error("", "The lasso selection ({} voxels) does not fit the label map ({} voxels); nothing was cut",
                   mask.descriptor().elementCount(), labels.descriptor().elementCount());
        m_selector->clearSelectedVolume();
        return;
    }
    auto const* inside = static_cast<std::uint8_t const*>(mask.data());
    // Where the mask is non-zero a voxel keeps its label, and where it is zero the label becomes
    // 0. The pointer reads the selection's memory, so the selection may be cleared only after this
    // write.
    bool const cut = edit.write(frame, [&](std::size_t i, std::uint8_t current) { return inside[i] ? current : std::uint8_t(0); });
    m_selector->clearSelectedVolume();
    if (cut)
        edit.commit("Lasso Cut");
}

// Clears the active label or all unlocked labels over a range of frames, with one commit at the
// end for all of them.
void EraseAction::clearLabels(bool activeOnly)
{
    LabelMapEdit edit(*this);
    if (!edit.valid() || !dataSet->image)
        return;
    // Only the first mode needs an active label. When clearing all labels it may be null: value is
    // then 0 and is never compared.
    PixelwiseLabelType const* label = m_labels->activeLabel(true);
    if (activeOnly && !label)
        return;
    // Unchecked, the stored region still exists but the whole frame is cleared.
    RegionOfInterest region;
    if (m_form.ClearROI->isChecked())
    {
        region.lower = dataSet->descriptor.viewerMetadata.roiLower;
        region.upper = dataSet->descriptor.viewerMetadata.roiUpper;
    }
    // The range includes its last frame and may start below zero, hence the max. Its upper end is
    // not trusted either: the hasData test skips frames past the end as well as those without
    // labels.
    auto const [first, last] = m_frames->range(dataSet->image->focus());
    std::uint8_t const value = label ? label->value : 0;
    std::array<bool, 256> const& locked = edit.locked();
    for (int frame = std::max(first, 0); frame <= last; ++frame)
    {
        if (std::size_t(frame) >= edit.layer()->hasData().size() || !edit.layer()->hasData()[std::size_t(frame)])
            continue;
        TypedImage<std::uint8_t>* const labels = edit.labelMap()->mem(frame)->typed<std::uint8_t>();
        // The clearing works on 8-bit labels only, so a frame of another type is skipped.
        if (!labels)
            continue;
        std::uint8_t* const voxels = labels->pointer();
        bool anyLabel = false;
        Utils::runFunctionsROI(
            *labels, region,
            [&](std::size_t index) {
                // With label 2 active, only voxels equal to 2 become 0, and the lock table is not
                // consulted. When clearing all, a voxel of label 5 becomes 0 unless locked[5] is
                // set.
                if (activeOnly ? voxels[index] == value : !locked[voxels[index]])
                    voxels[index] = 0;
            },
            [](std::size_t) {}, [&](std::size_t index) { anyLabel = anyLabel || voxels[index] != 0; });
        // anyLabel was gathered after clearing, so a frame that still holds a locked label is
        // reported as having data.
        edit.addFrame(std::size_t(frame), anyLabel);
    }
    edit.commit(activeOnly ? levelName("Clear Label {}", label) : std::string("Clear All Labels"));
}

// The wheel goes to the brush settings alone. Keys are offered to the brush settings and the label
// selector first, so their shortcuts win over the four handled here.
bool EraseAction::inputEvent(QEvent* event)
{
    if (event->type() == QEvent::Wheel)
        return forwardToWidgets(event, m_brushSettings, nullptr);
    if (event->type() != QEvent::KeyPress)
        return false;
    if (forwardToWidgets(event, m_brushSettings, m_labels))
        return true;
    auto* const key = static_cast<QKeyEvent*>(event);
    QPushButton* target = nullptr;
    switch (key->key())
    {
    case Qt::Key_A: target = m_form.ClearAllLabels; break;
    case Qt::Key_E: target = m_form.EraserEnabled; break;
    case Qt::Key_T: target = m_form.ClearActiveLabel; break;
    case Qt::Key_U: target = m_form.CuttingEnabled; break;
    default: return false;
    }
    // A held key would otherwise switch the eraser on and off repeatedly. The repeats are still
    // consumed, so they do not reach other handlers.
    if (!key->isAutoRepeat())
        target->click();
    return true;
}

}    // namespace Ombrelix
