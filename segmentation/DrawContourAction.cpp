/*
 * Lets the user draw, edit, pick, generate, propagate and exchange contours that lie over a
 * dataset's label map. Contours live in the store behind m_store, m_drawing holds the contour
 * being edited with its preview, and on flat frames the result is written as pixels through a
 * LabelMapEdit. A drawing runs from draw() or retrieveContour() through startDrawContour() and the
 * manipulator's signals to finalizeDrawContour(), which other operations call first so that no
 * open drawing is left behind. Selections are raw pointers into the store, so they are cleared or
 * looked up again whenever the store changes. Volumes keep one visible annotation per contour and
 * write no pixels.
 */
#include "segmentation/DrawContourAction.h"

#include "model/DataSet.h"
#include "sdk/core/Log.h"
#include "sdk/image/FrameInfoDataComponent.h"
#include "sdk/image/LabelDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/DialogSeam.h"
#include "sdk/qt/ProgressDialog.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/seg/ContoursStorageComponent.h"
#include "sdk/view/GlIsolineRenderer.h"
#include "sdk/view/GlPointBasedAnnotation.h"
#include "sdk/view/GlView.h"
#include "sdk/view/InteractiveObject.h"
#include "sdk/view/PointBasedAnnotationManipulator.h"
#include "sdk/view/View.h"
#include "segmentation/ContourAnnotation.h"
#include "segmentation/ContourDrawing.h"
#include "segmentation/ContourFile.h"
#include "segmentation/ContourPicking.h"
#include "segmentation/ContourPropagation.h"
#include "segmentation/ContourStoreOperations.h"
#include "segmentation/ContourTable.h"
#include "segmentation/InstanceImage.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/LabelMapEdit.h"
#include "tools/UndoAction.h"
#include "utils/DadoruSettings.h"
#include "widgets/LabelSelector.h"
#include "widgets/FrameSelector.h"
#include "widgets/UiHelpers.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace Ombrelix {

namespace {

constexpr char const* contourCategory = "DrawContourAction";
// Texts and positions both carry meaning. showOperation() compares the texts, the F, B and G keys
// select "Propagate" by text, and dataSetChanged() greys out entries by index: 2 is "Generate" and
// 4 is "Propagate". Renaming or reordering an entry means changing those places too.
const QStringList contourOperations = {"Draw", "Clear", "Generate", "Import-Export", "Propagate"};
// The index is cast straight to PropagationDirection in connectPage(), and inputEvent() sets it by
// number (F gives 0, B gives 1, G gives 2), so the order has to match the enum.
const QStringList contourDirections = {"Forward", "Backward", "Backward + Forward"};
constexpr char const* helpBeforePreview = "<b>Left cick</b>: Add a control point<br><b>Right click</b>: Add a a last point and close the contour";
constexpr char const* helpAfterPreview =
    "<b>Left click on a point & drag</b>: Move the entire contour<br><b>Right click & drag</b>: Move a control point<br><b>Ctrl + left "
    "click on an existing point</b>: Add new control points<br><b>Ctrl + right click</b>: Remove a control point";

// Disabling stores 0 under the item-flags role, which greys the item out; enabling puts a fresh item in its place.
void setItemEnabled(QComboBox* box, int index, bool enabled)
{
    if (index < 0 || index >= box->count())
        return;
    // Removing the current entry makes Qt pick another one and emit currentTextChanged, which
    // would switch the visible operation page. The signals stay blocked until the old index is
    // back.
    QSignalBlocker const block(box);
    if (!enabled)
    {
        box->setItemData(index, 0, 255);
        return;
    }
    // The index is saved before the entry is taken out, because removeItem() can shift it. The
    // list has its old length again after insertItem(), so the saved number still names the same
    // entry.
    int const current = box->currentIndex();
    QString const text = box->itemText(index);
    box->removeItem(index);
    box->insertItem(index, text);
    box->setCurrentIndex(current);
}

}    // namespace

// ---------------------------------------------------------------------------------------------------------------
// The tool

DrawContourAction::DrawContourAction() : m_instanceImage(std::make_unique<Contouring::InstanceImage>(nullptr))
{
    // Hover and click events of the views arrive through this callback. It captures this, so the
    // wrapper has to leave the views before the tool is destroyed.
    m_hoverManipulator.setCallback([this](bool click, bool second, Eigen::Vector3d const& world, GUI::View& view) {
        return onMouseMoved(click, second, world, view);
    });
    m_hoverWrapper = std::make_unique<InteractiveObject>(nullptr, &m_hoverManipulator, false);
}

// The views hold plain pointers to the objects taken out here, so each object leaves them while it
// still exists. The null argument stands for the annotation of the current drawing, and the loop
// covers the annotations kept for volumes.
DrawContourAction::~DrawContourAction()
{
    removeDrawingManip();
    hidePreview();
    removeAnnotation(nullptr);
    removeHoverManipulator();
    for (auto const& [contour, annotation] : m_volumeAnnotations)
        removeAnnotation(annotation.get());
    m_instanceImage->deactivate();
}

QIcon DrawContourAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("DrawContourAction.png");
}

// Restores the form from saved properties. A missing key leaves its widget as it is, and a type
// index outside the present entries is ignored. The setters emit their usual signals, so a
// selected contour takes over the new values through onSettingChanged().
void DrawContourAction::configure(Properties const* properties)
{
    if (!properties || !m_page)
        return;
    int type = 0;
    if (properties->param("type", type) && type >= 0 && type < m_form.ContourTypeComboBox->count())
        m_form.ContourTypeComboBox->setCurrentIndex(type);
    bool refine = false;
    if (properties->param("refine", refine))
        m_form.RefineCheckBox->setChecked(refine);
    int value = 0;
    if (properties->param("refineSize", value))
        m_form.RefineSpinBox->setValue(value);
    if (properties->param("radius", value))
        m_form.RadiusSpinBox->setValue(value);
    if (properties->param("adaptiveness", value))
        m_form.AdaptivenessSlider->setValue(value);
}

// Counterpart of configure(): the keys and value types have to stay the same in both. Nothing is
// written before ui() has built the page.
void DrawContourAction::configuration(Properties* properties) const
{
    if (!properties || !m_page)
        return;
    properties->setParam("type", m_form.ContourTypeComboBox->currentIndex());
    properties->setParam("refine", m_form.RefineCheckBox->isChecked());
    properties->setParam("refineSize", m_form.RefineSpinBox->value());
    properties->setParam("radius", m_form.RadiusSpinBox->value());
    properties->setParam("adaptiveness", m_form.AdaptivenessSlider->value());
}

// Builds the page. The combo boxes are filled before connectPage(), so filling them does not run
// the handlers, while showOperation() is called by hand to set the first page.
QWidget* DrawContourAction::ui(QWidget* parent)
{
    m_page = new QWidget(parent);
    m_form.setupUi(m_page);
    m_labels = new LabelSelector(sharedState->labelMapSettings, 7, m_page);
    m_form.LabelSelector->addWidget(m_labels);
    m_generationFrames = new FrameSelector(31, m_page);
    m_clearingFrames = new FrameSelector(31, m_page);
    UI::replaceWidget(m_form.FrameSelectorGenerationPlaceholder, m_generationFrames);
    UI::replaceWidget(m_form.FrameSelectorClearPlaceholder, m_clearingFrames);
    UI::adjustStyleOfTableWithinGroupBox(m_labels, false);
    sharedState->labelMapSettings.changed.connect([this] { onLabelSettingsChanged(); });

    m_form.ContourTypeComboBox->clear();
    m_form.LabelAdaptiveness->setText(QString::number(m_form.AdaptivenessSlider->value()));
    m_form.OperationsModeComboBox->addItems(contourOperations);
    m_form.DirectionComboBox->addItems(contourDirections);
    m_form.DirectionComboBox->setCurrentIndex(0);
    showOperation("Draw");
    connectPage();
    ContourTable(*m_form.ContoursTable).setUp();
    updateContourTable();
    m_form.RefineCheckBox->setCheckable(true);
    m_form.divisionFactorSlider->setValue(20);
    // Called explicitly because the slider emits nothing when it already stands at 20. The label
    // then shows 21, the factor that generateContours() uses.
    setSkipFactor(20);
    updateWidgetsState();
    m_form.DrawContourButton->setToolTip("Press Space");
    m_form.AcceptContourButton->setToolTip("Press Enter");
    m_form.DiscardContourButton->setToolTip("Press Del");
    return m_page;
}

// Each connection names m_page as its context object, so Qt drops it when the page is destroyed
// and no handler runs with dead widgets.
void DrawContourAction::connectPage()
{
    Ui_AnnotationActionDrawContour& f = m_form;
    QObject::connect(f.OperationsModeComboBox, &QComboBox::currentTextChanged, m_page, [this](QString const& text) { showOperation(text); });
    for (QAbstractButton* filter : std::initializer_list<QAbstractButton*>{f.radioButtonViewAllFrames, f.radioButtonViewFocusFrame, f.checkBoxViewManual,
                                                                           f.checkBoxViewPropagated, f.checkBoxViewOnlyActiveLabel})
        QObject::connect(filter, &QAbstractButton::toggled, m_page, [this] { updateContourTable(); });
    QObject::connect(f.divisionFactorSlider, &QSlider::valueChanged, m_page, [this](int value) { setSkipFactor(value); });
    // A combo box reports -1 when it has no current entry. Clamping turns that into 0, so the cast
    // yields one of the three listed directions.
    QObject::connect(f.DirectionComboBox, qOverload<int>(&QComboBox::currentIndexChanged), m_page,
                     [this](int index) { setPropagationDirection(PropagationDirection(std::clamp(index, 0, 2))); });
    QObject::connect(f.ContoursTable, &QTableWidget::customContextMenuRequested, m_page, [this](QPoint const& at) { showTableContextMenu(at); });
    // Choosing a row loads its contour for editing. The tool clears the selection itself in
    // several places, for example in accept(), and this signal then arrives with nothing selected;
    // the test keeps that from retrieving a contour.
    QObject::connect(f.ContoursTable, &QTableWidget::itemSelectionChanged, m_page, [this] {
        if (!m_form.ContoursTable->selectedItems().isEmpty() && m_form.ContoursTable->currentItem())
            retrieveContour(m_form.ContoursTable->currentItem()->row());
    });
    // Renaming happens by editing column 0. updateContourTable() blocks the table's signals while
    // it fills the rows, so this handler does not see its own refreshes as edits.
    QObject::connect(f.ContoursTable, &QTableWidget::itemChanged, m_page, [this](QTableWidgetItem* item) {
        if (item->column() == 0)
            if (Seg::Contour* contour = getContourFromTableItem(item))
                contour->name = item->text().toStdString();
    });
    QObject::connect(f.DrawContourButton, &QPushButton::clicked, m_page, [this] { draw(); });
    QObject::connect(f.DiscardContourButton, &QPushButton::clicked, m_page, [this] { discard(); });
    QObject::connect(f.AcceptContourButton, &QPushButton::clicked, m_page, [this] { accept(); });
    QObject::connect(f.ClearAllLabelButton, &QPushButton::clicked, m_page, [this] { removeAllContours(m_form.checkBoxOnlyActiveLabel->isChecked()); });
    QObject::connect(f.FromSegmentationsButton, &QPushButton::clicked, m_page, [this] { generateContours(); });
    QObject::connect(f.ContourTypeComboBox, qOverload<int>(&QComboBox::currentIndexChanged), m_page, [this] { onTypeChanged(); });
    // Whether the preview is shown at all depends on this box for closed types, as showPreview()
    // tests. So the preview is recomputed, taken out of the views and offered again, and
    // showPreview() makes the decision anew.
    QObject::connect(f.RefineCheckBox, &QCheckBox::toggled, m_page, [this] {
        onSettingChanged();
        if (m_drawing.isPreviewReady())
        {
            updatePreview();
            hidePreview();
            showPreview();
        }
    });
    // The margin has an effect on the picture when refinement is on, so the costly preview update
    // is left out otherwise. The contour itself takes over the value in both cases.
    QObject::connect(f.RefineSpinBox, qOverload<int>(&QSpinBox::valueChanged), m_page, [this] {
        onSettingChanged();
        if (m_drawing.isPreviewReady() && m_form.RefineCheckBox->isChecked())
            updatePreview();
    });
    QObject::connect(f.RadiusSpinBox, qOverload<int>(&QSpinBox::valueChanged), m_page, [this] {
        onSettingChanged();
        if (m_drawing.isPreviewReady())
            updatePreview();
    });
    QObject::connect(f.AdaptivenessSlider, &QSlider::valueChanged, m_page, [this](int value) {
        onSettingChanged();
        m_form.LabelAdaptiveness->setText(QString::number(value));
        if (m_drawing.isPreviewReady())
            updatePreview();
    });
    QObject::connect(f.ExportButton, &QPushButton::clicked, m_page, [this] {
        QString const path = QtHelpers::getSaveFilename(m_form.ImportExportGroupBox, QObject::tr("Export Contours"), "exportContours",
                                                        QObject::tr("JSON file (*.json);;XML file (*.xml)"));
        exportContours(path.toStdString());
    });
    QObject::connect(f.ImportButton, &QPushButton::clicked, m_page, [this] {
        QString const path = QtHelpers::getOpenFilename(m_form.ImportExportGroupBox, QObject::tr("Import Contours"), "importContours",
                                                        QObject::tr("JSON file (*json);;XML files (*.xml)"));
        if (!path.isEmpty())
            importContours(path.toStdString());
    });
    QObject::connect(f.PropagateButton, &QPushButton::clicked, m_page, [this] { propagateContours(); });
}

void DrawContourAction::showOperation(QString const& operation)
{
    m_form.DrawContourGroupBox->setVisible(operation == "Draw");
    m_form.ContourDecisionButtons->setVisible(operation == "Draw");
    m_form.GenerateContourGroupBox->setVisible(operation == "Generate");
    m_form.ImportExportGroupBox->setVisible(operation == "Import-Export");
    m_form.ModifyGroupBox->setVisible(operation == "Clear");
    m_form.PropagateGroupBox->setVisible(operation == "Propagate");
}

// The slider counts skipped steps from 0 to 99, while the label shows the resulting factor from 1
// to 100: 0 shows 1 and 99 shows 100. Writing the clamped value silently avoids calling this
// handler again from its own change.
void DrawContourAction::setSkipFactor(int value)
{
    int const clamped = std::clamp(value, 0, 99);
    QtHelpers::setSilent(m_form.divisionFactorSlider, clamped);
    m_form.labelDivisionFactor->setText(QString::number(clamped + 1));
}

void DrawContourAction::setPropagationDirection(PropagationDirection direction)
{
    m_direction = direction;
}

// Discard needs a running drawing, Accept a finished preview. The Del and Enter keys go through
// click(), which Qt ignores on a disabled button, so these states also decide whether the keys do
// anything.
void DrawContourAction::updateWidgetsState()
{
    if (!m_page)
        return;
    QSignalBlocker const blockDiscard(m_form.DiscardContourButton);
    QSignalBlocker const blockAccept(m_form.AcceptContourButton);
    m_form.DiscardContourButton->setEnabled(m_drawing.isDrawing());
    m_form.AcceptContourButton->setEnabled(m_drawing.isPreviewReady());
    m_form.HelpBox->setVisible(m_drawing.isDrawing());
    m_form.HelpText->setText(m_drawing.isPreviewReady() ? helpAfterPreview : helpBeforePreview);
}

// Null without a dataset or without an active pixelwise layer. The pointer is looked up on each
// call and not owned, so callers test it and do not keep it across a dataset change.
SharedImageSet* DrawContourAction::labelMap() const
{
    DataSet::PixelwiseData* layer = dataSet ? dataSet->pixelwise() : nullptr;
    return layer ? layer->labelMap.get() : nullptr;
}

// An image without a focused frame reports a negative focus, which becomes 0 here, so the result
// can be used as a frame index. Without an image the answer is 0 as well.
int DrawContourAction::focusedFrame() const
{
    return dataSet && dataSet->image ? std::max(0, dataSet->image->focus()) : 0;
}

// Empty when the page has not been built or no label is active. Callers treat this as "nothing can
// be written" instead of falling back to the background value 0.
std::optional<int> DrawContourAction::activeLabelValue() const
{
    PixelwiseLabelType const* label = m_labels ? m_labels->activeLabel(false) : nullptr;
    return label ? std::optional<int>(label->value) : std::nullopt;
}

// Label values without an entry in the project's layer, or a missing project, fall back to the
// number: value 7 becomes "7". Generated contour names therefore still tell the labels apart.
QString DrawContourAction::labelName(int value) const
{
    if (PixelwiseLayer const* layer = project ? project->pixelwise() : nullptr)
        for (PixelwiseLabelType const& type : layer->types())
            if (type.value == value)
                return type.name;
    return QString::number(value);
}

// Built anew for each use from the current label map and m_volume instead of being kept, so it
// does not outlive a dataset change. Without an image the label map also serves as the image.
std::optional<ContourStoreOperations> DrawContourAction::storeOperations() const
{
    SharedImageSet* labels = labelMap();
    if (!labels)
        return std::nullopt;
    return ContourStoreOperations(*labels, dataSet->image ? *dataSet->image : *labels, m_volume);
}

// Refreshes m_store, which becomes null when there is no label map. Callers test it afterwards.
// Passing false suits plain lookups, where showing an empty list should not bring a store into
// being.
void DrawContourAction::findStore(bool create)
{
    std::optional<ContourStoreOperations> const operations = storeOperations();
    m_store = operations ? operations->store(create) : nullptr;
}

// The instance image answers which contour lies under the mouse. onMouseMoved() leaves early on
// volumes, so no updates are requested for them.
void DrawContourAction::requestInstanceUpdate(std::vector<int> const& frames)
{
    if (!m_volume)
        m_instanceImage->requestUpdate(frames);
}

void DrawContourAction::waitForInstanceImage()
{
    m_instanceImage->waitUntilComplete();
}

// ---------------------------------------------------------------------------------------------------------------
// Dataset, activation, input

void DrawContourAction::dataSetChanged()
{
    // The old annotations leave the views before the map is emptied, since the map shares their
    // ownership. Its keys are pointers to contours of the previous store, so neither the map nor
    // the selection may survive the change.
    for (auto const& [contour, annotation] : m_volumeAnnotations)
        removeAnnotation(annotation.get());
    m_volumeAnnotations.clear();
    m_drawing.clearSelection();
    m_store = nullptr;
    if (dataSet)
    {
        SharedImageSet* labels = labelMap();
        if (!labels)
            return;
        findStore(true);
        m_multiFrame = dataSet->image && dataSet->image->size() > 1;
        if (m_page)
        {
            for (QWidget* widget : std::initializer_list<QWidget*>{m_form.radioButtonViewAllFrames, m_form.radioButtonViewFocusFrame,
                                                                   m_generationFrames, m_clearingFrames})
                widget->setVisible(m_multiFrame);
            // Propagation needs a second frame to carry a contour to, so entry 4 is greyed out for
            // single-frame datasets. Entry 2, generation, is greyed out further down for volumes.
            setItemEnabled(m_form.OperationsModeComboBox, 4, m_multiFrame);
        }
        m_volume = dataSet->image && dataSet->image->get() && dataSet->image->get()->descriptor().dimension() == 3;
        if (m_page)
            setItemEnabled(m_form.OperationsModeComboBox, 2, !m_volume);
        if (m_volume)
        {
            // Each stored contour of a volume gets its own annotation, kept in the map for as long
            // as the contour exists. Only those of the focused frame enter the views;
            // onFocusChanged() exchanges them later.
            for (auto const& [contour, index] : m_store->filterContours(Seg::Contour::AllModes))
            {
                std::shared_ptr<GlPolyLine> annotation = createAnnotation(contour->points, QString::fromStdString(Seg::Contour::typeToString(contour->type)));
                if (!annotation)
                    continue;
                colourAnnotation(*annotation, contour->label);
                ContourAnnotation::refreshCurve(*annotation, *contour);
                m_volumeAnnotations[contour] = annotation;
                if (active && contour->frame == focusedFrame())
                    addAnnotation(annotation.get());
            }
            // Picking by instance image is not used on volumes, so it is detached from any dataset
            // and the normal hand-over at the end is skipped.
            m_instanceImage->dataSetChanged(nullptr, false);
            return;
        }
    }
    m_instanceImage->dataSetChanged(dataSet, active);
}

void DrawContourAction::activate()
{
    findStore(true);
    // The first match wins: manual contours, then propagated frames, then frames with data, then
    // frames considered annotated. A frame with both a manual contour and pixels therefore gets
    // the contour colour. The function captures this, which is why deactivate() resets it.
    sharedState->frameColorFunction = [this](int frame) -> std::pair<bool, QColor> {
        if (m_store && m_store->hasContours(frame, Seg::Contour::Manual))
            return {true, sharedState->frameColorContours};
        SharedImageSet* labels = labelMap();
        auto const* info = labels ? labels->components().get<FrameInfoDataComponent>() : nullptr;
        if (info && info->hasTypeAtFrame(std::size_t(frame), FrameInfoDataComponent::Type::Propagated))
            return {true, sharedState->frameColorMarked};
        if (dataSet && dataSet->hasData(std::size_t(frame)))
            return {true, sharedState->frameColorHasData};
        if (dataSet && dataSet->descriptor.isConsideredAnnotated(std::size_t(frame)))
            return {true, sharedState->frameColorAnnotated};
        return {false, QColor()};
    };
    m_drawing.select(m_drawing.selected(), -1);
    if (!m_volume)
        m_instanceImage->activate();
    for (auto const& [contour, annotation] : m_volumeAnnotations)
        if (contour->frame == focusedFrame())
            addAnnotation(annotation.get());
    QStringList const& types = ContourAnnotation::typeTexts(m_volume);
    // The list of types depends on m_volume, so it is refilled when the number of entries differs.
    // Signals are blocked because clear() and the first added entry would each run onTypeChanged()
    // on a half-filled list.
    if (m_form.ContourTypeComboBox->count() != types.size())
    {
        QSignalBlocker const block(m_form.ContourTypeComboBox);
        m_form.ContourTypeComboBox->clear();
        m_form.ContourTypeComboBox->addItems(types);
    }
    m_form.ContourTypeComboBox->setCurrentIndex(1);
    if (dataSet && dataSet->image)
    {
        m_generationFrames->setSize(dataSet->image->size());
        m_clearingFrames->setSize(dataSet->image->size());
    }
    updateContourTable();
    if (dataSet && dataSet->image)
        m_activeConnections.push_back(dataSet->image->focusChanged.connect(this, [this](int frame) { onFocusChanged(frame); }));
    m_activeConnections.push_back(sharedState->labelMapSettings.changed.connect(this, [this] { updatePreviewColor(); }));
    // A contour still being drawn is kept, as when the tool is left: a save writes what the views show, and closing
    // asks about it as about any unsaved edit.
    if (dataSet)
        m_activeConnections.push_back(dataSet->pendingEditsFinishing.connect(this, [this] {
            if (m_drawing.isDrawing())
                accept();
        }));
    // The undo tool can be absent, so this connection is held separately and tested before it is
    // cut in deactivate().
    if (UndoAction* undo = sharedState->undo.tool())
        m_undoConnection = undo->levelRestored.connect(this, [this] { afterUndoRestored(); });
    addHoverManipulator();
    display.update();
}

// The open drawing is finished first, while the store, the selection and the page's settings are
// still in place. The pointers are dropped after that, and activate() looks the store up again.
void DrawContourAction::deactivate()
{
    sharedState->frameColorFunction = nullptr;
    finalizeDrawContour(true);
    removeHoverManipulator();
    for (auto const& [contour, annotation] : m_volumeAnnotations)
        removeAnnotation(annotation.get());
    // finalizeDrawContour() can leave things in the views: on volumes the accepted annotation
    // stays, and without an active label it returns before releasing anything. This call clears up
    // both cases.
    releaseDrawing(false);
    m_form.ContoursTable->clearSelection();
    m_drawing.clearSelection();
    for (auto const& connection : m_activeConnections)
        connection->disconnect();
    m_activeConnections.clear();
    if (m_undoConnection)
        m_undoConnection->disconnect();
    m_undoConnection.reset();
    m_store = nullptr;
    m_instanceImage->deactivate();
    m_drawing.clearUndos();
}

void DrawContourAction::afterUndoRestored()
{
    // The store was replaced by the level's copy: nothing the tool pointed into survives.
    if (m_drawing.isDrawing())
    {
        // The selected contour belonged to the replaced store, so the pointer is dropped before
        // the drawing is released. The drawing is not finalized here, because that would write a
        // contour of the old state into the restored one.
        m_drawing.select(nullptr, m_drawing.selectedIndex());
        releaseDrawing(false);
    }
    m_drawing.clearSelection();
    findStore(false);
    // The annotations are keyed by contour pointers of the old store, so they are rebuilt from the
    // restored one.
    if (m_volume)
        dataSetChanged();
    updateContourTable();
    if (dataSet && dataSet->image)
    {
        // An undo level can differ in any frame, so each frame of the image is requested: an image
        // of 3 frames gives 0, 1 and 2.
        std::vector<int> frames(std::size_t(dataSet->image->size()));
        for (std::size_t i = 0; i < frames.size(); ++i)
            frames[i] = int(i);
        requestInstanceUpdate(frames);
    }
}

// Returns true when the tool has used the event. Wheel events are handled first, then the tool's
// own keys, and remaining key presses go to the label selector.
bool DrawContourAction::inputEvent(QEvent* event)
{
    if (event->type() == QEvent::Wheel)
    {
        PointBasedAnnotationManipulator const* manipulator = m_drawing.manipulator();
        // Leaving the frame while points are still being placed would finish the drawing through
        // onFocusChanged(). The wheel is therefore swallowed with a hint. Volumes, and drawings
        // whose points are already placed, let it through.
        if (!m_volume && manipulator && manipulator->interactionMode() == PointBasedAnnotationManipulator::Place)
        {
            UI::showInfo("Draw contour", "Please finish drawing the contour before moving to another frame. Right-click to complete the drawing "
                                         "action or press Del to delete the contour.");
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Auto-repeat does not count as a press. Together with once(), holding a key runs its action a
    // single time, while the repeats and the release are still reported as used and do not reach
    // another handler.
    bool const press = event->type() == QEvent::KeyPress && !key->isAutoRepeat();
    Qt::KeyboardModifiers const modifiers = key->modifiers() & ~Qt::KeypadModifier;
    bool const redoWithY = DadoruSettings().m_redoWithCtrlY.value();
    auto once = [&](auto&& action) {
        if (press)
            action();
        return true;
    };
    // Redo is not used at the newest state, so that the panel's label-map redo runs.
    auto redoStep = [&] {
        if (!m_drawing.canRedo())
            return false;
        return once([&] { activeContourUndoStep(true); });
    };
    switch (key->key())
    {
    case Qt::Key_Z:
        // Ctrl+Z belongs to the contour while one is selected. Otherwise it is passed on unused,
        // so another undo can take it.
        if (modifiers == Qt::ControlModifier)
        {
            if (!m_drawing.selected())
                return false;
            if (press)
                activeContourUndoStep(false);
            return true;
        }
        // The setting decides which of the two redo shortcuts is live, Ctrl+Shift+Z here or Ctrl+Y
        // below. The other one falls through to the label selector.
        if (!redoWithY && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
            return redoStep();
        break;
    case Qt::Key_F:
    case Qt::Key_B:
    case Qt::Key_G:
        return once([&] {
            m_form.OperationsModeComboBox->setCurrentText("Propagate");
            // Setting the index emits its signal at once, so m_direction is up to date when
            // propagateContours() runs on the next line.
            m_form.DirectionComboBox->setCurrentIndex(key->key() == Qt::Key_F ? 0 : key->key() == Qt::Key_B ? 1 : 2);
            propagateContours();
        });
    case Qt::Key_Y:
        if (redoWithY && modifiers == Qt::ControlModifier)
            return redoStep();
        break;
    case Qt::Key_Delete:
        // The keys click the buttons instead of calling the methods, so a disabled button also
        // disables its key.
        return once([&] { m_form.DiscardContourButton->click(); });
    case Qt::Key_Space:
        return once([&] { m_form.DrawContourButton->click(); });
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return once([&] { m_form.AcceptContourButton->click(); });
    default:
        break;
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    m_labels->keyPressEvent(key);
    return key->isAccepted();
}

void DrawContourAction::activeContourUndoStep(bool redo)
{
    switch (m_drawing.undoStep(redo))
    {
    // The step went back to placing points, so the preview is built from scratch. hidePreview()
    // has to come first: it finds the affected views by the old outline, which makePreviewImage()
    // replaces.
    case ContourDrawing::Restored::Placing:
        hidePreview();
        makePreviewImage(redo ? 4.0 : 2.0);
        m_drawing.setCurrentFrame(focusedFrame());
        updatePreviewColor();
        showPreview();
        break;
    case ContourDrawing::Restored::Editing: updatePreview(); break;
    case ContourDrawing::Restored::Nothing: break;
    }
    display.update();
}

// ---------------------------------------------------------------------------------------------------------------
// Drawing

ContourDrawing::Settings DrawContourAction::drawingSettings() const
{
    ContourDrawing::Settings settings;
    settings.typeText = m_form.ContourTypeComboBox->currentText();
    settings.refine = m_form.RefineCheckBox->isChecked();
    settings.refineMargin = m_form.RefineSpinBox->value();
    settings.radius = m_form.RadiusSpinBox->value();
    settings.adaptiveness = m_form.AdaptivenessSlider->value();
    return settings;
}

// Starts a new contour: finish the previous one, put an empty contour into the store, select it
// there and hand over to the manipulator. The contour is in the store from the first click on, so
// discard() and too short drawings have to remove it again.
void DrawContourAction::draw()
{
    finalizeDrawContour(true);
    findStore(true);
    if (!m_store)
        return;
    Seg::Contour contour;
    // On volumes the view settings are saved with the contour; retrieveContour() applies them
    // again when the contour is picked later.
    if (m_volume)
        display.configuration(&contour.properties);
    if (!updateContour(contour))
    {
        UI::showError("Add contour", "Cannot create a contour. Have you selected an active label?");
        Log::error(contourCategory, "Cannot create a contour. Have you selected an active label?");
        return;
    }
    int const frame = focusedFrame();
    m_drawing.setCurrentFrame(frame);
    contour.frame = frame;
    contour.name = generateContourName(contour);
    int const index = m_store->add(contour);
    // The selection has to point at the contour inside the store, not at the local variable, which
    // ends with this function. The index is kept beside it because removal works by frame and
    // index.
    m_drawing.select(m_store->contour(frame, index), index);
    updateContourTable();
    if (m_volume)
    {
        // startDrawContour() creates the annotation itself for flat frames only. On volumes it has
        // to exist beforehand and be entered in the map, so that it stays visible after the
        // drawing is accepted.
        m_drawing.setAnnotation(createAnnotation({}, {}));
        if (GlPolyLine* annotation = m_drawing.annotation())
        {
            colourAnnotation(*annotation, m_drawing.selected()->label);
            m_volumeAnnotations[m_drawing.selected()] = m_drawing.sharedAnnotation();
            addAnnotation(annotation);
        }
    }
    startDrawContour({});
}

// The instance image is asked for the drawing's own frame, which m_drawing still remembers after
// the selection has been cleared.
void DrawContourAction::accept()
{
    finalizeDrawContour(true);
    m_form.ContoursTable->clearSelection();
    m_drawing.clearSelection();
    requestInstanceUpdate({m_drawing.currentFrame()});
}

void DrawContourAction::acceptAsClosedSpline()
{
    if (m_drawing.convertToClosedSpline())
        accept();
}

// A contour too short to keep is already removed by finalizeDrawContour(). The following
// removeContour() then finds no selection and merely clears the undo steps, so calling both is
// harmless.
void DrawContourAction::discard()
{
    finalizeDrawContour(false);
    removeContour();
    requestInstanceUpdate({m_drawing.currentFrame()});
}

std::vector<QWidget*> DrawContourAction::keptInSight() const
{
    return {m_form.ContourDecisionButtons};
}

// Copies the form's settings and the active label into the contour, and returns false if m_drawing
// refuses them. A name is generated only when there is none, so a name the user typed survives
// later changes of settings.
bool DrawContourAction::updateContour(Seg::Contour& contour)
{
    if (!m_drawing.updateContour(contour, drawingSettings(), activeLabelValue()))
        return false;
    if (contour.name.empty())
        contour.name = generateContourName(contour);
    return true;
}

std::string DrawContourAction::generateContourName(Seg::Contour const& contour) const
{
    return ContourDrawing::generateContourName(contour, m_store, focusedFrame(), labelName(contour.label).toStdString());
}

std::shared_ptr<GlPolyLine> DrawContourAction::createAnnotation(std::vector<Eigen::Vector3d> const& points, QString const& typeText) const
{
    return ContourAnnotation::create(points, typeText.isEmpty() ? m_form.ContourTypeComboBox->currentText() : typeText);
}

void DrawContourAction::colourAnnotation(GlPolyLine& annotation, int labelValue) const
{
    if (PixelwiseLayer const* layer = project ? project->pixelwise() : nullptr)
        for (PixelwiseLabelType const& type : layer->types())
            if (type.value == labelValue)
                annotation.setColour(type.color.head<3>());
}

// A null argument means the annotation of the current drawing. removeAnnotation() follows the same
// convention, so a caller that holds a possibly empty pointer has to know that null does not mean
// "nothing".
void DrawContourAction::addAnnotation(GlPolyLine* annotation) const
{
    GlPolyLine* shown = annotation ? annotation : m_drawing.annotation();
    if (!dataSet || !shown)
        return;
    for (InteractiveViewAdapter const& view : display.dataViews(dataSet->image.get()))
        view.addObject(shown);
    display.update();
}

void DrawContourAction::removeAnnotation(GlPolyLine* annotation) const
{
    GlPolyLine* shown = annotation ? annotation : m_drawing.annotation();
    if (!dataSet || !shown)
        return;
    // Adding goes to the views that show the image, but removal goes through all views of the
    // display. This also reaches a view that has stopped showing the image in the meantime.
    for (InteractiveViewAdapter const& view : display.views())
        view.removeObject(shown);
    display.update();
}

void DrawContourAction::addDrawingManip()
{
    if (!dataSet || !m_drawing.manipulatorObject())
        return;
    for (InteractiveViewAdapter const& view : display.dataViews(dataSet->image.get()))
        view.addObject(m_drawing.manipulatorObject());
}

void DrawContourAction::removeDrawingManip()
{
    if (!dataSet || !m_drawing.manipulatorObject())
        return;
    for (InteractiveViewAdapter const& view : display.views())
        view.removeObject(m_drawing.manipulatorObject());
}

void DrawContourAction::addHoverManipulator()
{
    if (!dataSet)
        return;
    for (InteractiveViewAdapter const& view : display.dataViews(dataSet->image.get()))
        view.addObject(m_hoverWrapper.get());
    display.update();
}

void DrawContourAction::removeHoverManipulator()
{
    for (InteractiveViewAdapter const& view : display.views())
        view.removeObject(m_hoverWrapper.get());
    display.update();
}

void DrawContourAction::makePreviewImage(double outlineThickness)
{
    m_drawing.makePreview(labelMap(), focusedFrame(), outlineThickness);
}

void DrawContourAction::startDrawContour(std::vector<Eigen::Vector3d> const& points)
{
    if (!dataSet)
        return;
    // The old manipulator leaves the views before it is released, since they hold a plain pointer
    // to it. Picking a contour while another one is open comes through here as well.
    removeDrawingManip();
    m_drawing.releaseManipulator();
    // On flat frames a new annotation replaces the old one. On volumes the caller has already set
    // it, because it is shared with m_volumeAnnotations.
    if (!m_volume)
    {
        removeAnnotation(nullptr);
        m_drawing.setAnnotation(createAnnotation(points, {}));
        addAnnotation(nullptr);
    }
    std::shared_ptr<SharedImage> image = dataSet->image && !dataSet->image->empty() ? dataSet->image->getShared(focusedFrame()) : nullptr;
    if (!m_drawing.start(points, std::move(image)))
        return;
    PointBasedAnnotationManipulator* manipulator = m_drawing.manipulator();
    manipulator->changed.connect(this, [this](PointBasedAnnotationManipulator*) { m_drawing.followAnnotation(); });
    manipulator->finished.connect(this, [this](PointBasedAnnotationManipulator*) { onManipulatorFinished(); });
    // The order counts: updatePreviewColor() colours the preview only if it exists, and
    // showPreview() puts it into the views only then.
    makePreviewImage(4.0);
    m_drawing.setCurrentFrame(focusedFrame());
    updatePreviewColor();
    addDrawingManip();
    showPreview();
    display.update();
    updateWidgetsState();
    // Recorded last, so the first undo step describes a complete drawing with its annotation,
    // manipulator and frame in place.
    m_drawing.recordStart();
}

void DrawContourAction::onManipulatorFinished()
{
    ContourDrawing::Step const step = m_drawing.finishStep();
    if (step.acceptAsClosedSpline)
    {
        // Accepting releases the manipulator, which is still handling the event that got here: later.
        if (m_page)
            QTimer::singleShot(0, m_page, [this, contour = m_drawing.selected()] {
                // The drawing can end or another contour can be picked before the timer fires. The
                // captured pointer is only compared, not followed, so it does no harm if its
                // contour is gone by then.
                if (m_drawing.isDrawing() && m_drawing.selected() == contour)
                    acceptAsClosedSpline();
            });
        return;
    }
    // Editing can turn an automatic contour into a manual one. The list filters by that mode, so
    // it has to be refreshed.
    if (step.becameManual)
        updateContourTable();
    if (step.previewDue)
        updatePreview();
}

void DrawContourAction::releaseDrawing(bool annotationStays)
{
    // Out of the views first, whatever ends the drawing: nothing is released while a view still draws or asks it.
    removeDrawingManip();
    if (!annotationStays)
        removeAnnotation(nullptr);
    // hidePreview() needs the outline to find the views it has to restore, so it comes before
    // release().
    hidePreview();
    m_drawing.release();
    updateWidgetsState();
}

// Ends the drawing, and does nothing if none is running. An accepted contour is written to its own
// frame and committed; one that is too short is removed from the store either way. The frame and
// the length test are taken first, because removeContour() makes the selected pointer invalid.
void DrawContourAction::finalizeDrawContour(bool acceptDrawing)
{
    if (!m_drawing.isDrawing())
        return;
    if (Seg::Contour const* selected = m_drawing.selected())
    {
        int const frame = selected->frame;
        bool const tooShort = m_drawing.tooShort();
        if (tooShort)
            removeContour();
        if (!acceptDrawing)
            m_drawing.clearUndos();
        if (acceptDrawing && !tooShort)
        {
            // Without an active label on a flat frame nothing is written and the drawing stays
            // open, preview included. Callers that need it gone have to release it themselves, as
            // deactivate() does.
            if (!m_volume && !activeLabelValue())
                return;
            LabelMapEdit edit(*this);
            // Writes the frame's contours, not just the selected one. On volumes this call does
            // nothing, yet the frame is still added to the edit and committed, so the change to
            // the store is covered there too.
            writeContoursToFrame(frame, edit);
            edit.addFrame(std::size_t(frame));
            edit.commit("Draw contour");
            m_drawing.clearUndos();
        }
    }
    // On volumes an accepted contour stays visible as its annotation.
    releaseDrawing(m_volume && acceptDrawing);
}

// Recomputes the preview from the current points and settings. When m_drawing reports that nothing
// was updated, the views and buttons stay as they are; otherwise Accept may become available,
// hence the widget update.
void DrawContourAction::updatePreview()
{
    SharedImageSet* labels = labelMap();
    if (!dataSet || !labels)
        return;
    if (!m_drawing.updatePreview(dataSet->image ? *dataSet->image : *labels, *labels, focusedFrame(),
                                 sharedState->labelMapSettings.lockedLabels(), m_volume))
        return;
    display.update();
    updateWidgetsState();
}

void DrawContourAction::showPreview()
{
    SharedImageSet* labels = labelMap();
    // A closed type without refinement shows just its annotation, and the label map stays visible.
    // In the other cases the preview takes the label map's place in the views.
    bool const closedWithoutRefine = !m_form.RefineCheckBox->isChecked() && ContourAnnotation::isClosed(m_form.ContourTypeComboBox->currentText());
    if (closedWithoutRefine || !dataSet || !m_drawing.preview() || !labels)
        return;
    for (InteractiveViewAdapter const& view : display.dataViews(dataSet->image.get()))
    {
        view.showData(m_drawing.preview());
        view.hideData(labels);
        // The isolines of the label map are hidden before the preview's outline is added. The
        // outline is a GlIsolineRenderer too, so in the opposite order this loop would hide it as
        // well.
        for (GlObject* object : view.view()->glView().objects())
            if (dynamic_cast<GlIsolineRenderer*>(object))
                object->setVisible(false);
        view.addObject(m_drawing.previewOutline());
    }
    display.update();
}

void DrawContourAction::hidePreview()
{
    SharedImageSet* labels = labelMap();
    GlIsolineRenderer* outline = m_drawing.previewOutline();
    if (!dataSet || !outline)
        return;
    for (InteractiveViewAdapter const& view : display.views())
    {
        auto const& objects = view.view()->glView().objects();
        // The outline marks the views that showPreview() has changed. Views without it are
        // skipped, so their layers and isolines are not switched on by mistake, and a second call
        // in a row changes nothing.
        if (std::find(objects.begin(), objects.end(), outline) == objects.end())
            continue;
        view.hideData(m_drawing.preview());
        view.showData(labels);
        view.removeObject(outline);
        for (GlObject* object : view.view()->glView().objects())
            if (dynamic_cast<GlIsolineRenderer*>(object))
                object->setVisible(true);
    }
    display.update();
}

void DrawContourAction::updatePreviewColor()
{
    std::optional<int> const label = activeLabelValue();
    SharedImageSet* labels = labelMap();
    if (!m_drawing.annotation() || !label)
        return;
    if (m_drawing.preview() && labels)
    {
        PixelwiseLabelType const* type = m_labels->activeLabel(false);
        // A label map without a configuration for the label still previews in the layer's colour of the label.
        m_drawing.colourPreview(labels->components().getOrCreate<LabelDataComponent>(), *label,
                                type ? std::optional<Eigen::Vector4d>(type->color) : std::nullopt);
    }
    colourAnnotation(*m_drawing.annotation(), *label);
    display.update();
}

void DrawContourAction::onLabelSettingsChanged()
{
    updatePreviewColor();
    if (std::optional<int> const label = activeLabelValue())
    {
        // Activating another label moves the selected contour to it. syncContour2GUIState()
        // triggers this handler too, but after it has made the contour's own label the active one,
        // so the contour keeps its label.
        if (Seg::Contour* selected = m_drawing.selected())
            selected->label = *label;
        if (m_form.checkBoxViewOnlyActiveLabel->isChecked())
            updateContourTable();
    }
}

void DrawContourAction::onFocusChanged(int frame)
{
    if (m_volume)
    {
        for (auto const& [contour, annotation] : m_volumeAnnotations)
        {
            // Taken out first in each case, so an annotation that is already shown is not added a
            // second time.
            removeAnnotation(annotation.get());
            if (contour->frame == frame)
                addAnnotation(annotation.get());
        }
        display.update();
    }
    if (m_drawing.selected())
    {
        requestInstanceUpdate({m_drawing.selected()->frame});
        finalizeDrawContour(true);
        // retrieveContour() selects a contour before it moves the focus. With the focus on frame 3
        // and a contour picked on frame 7, this handler runs with frame 7 and a selected contour
        // of frame 7, and the selection has to survive. The pointer is tested again because
        // finalizing may have removed a short contour.
        if (m_drawing.selected() && m_drawing.selected()->frame == frame)
        {
            updateContourTable();
            return;
        }
    }
    m_drawing.select(nullptr, -1);
    updateContourTable();
}

void DrawContourAction::onSettingChanged()
{
    if (Seg::Contour* selected = m_drawing.selected())
        updateContour(*selected);
}

void DrawContourAction::onTypeChanged()
{
    QString const text = m_form.ContourTypeComboBox->currentText();
    if (m_drawing.selected())
    {
        // This type cannot take over the present points, so a new drawing is started. Points still
        // being placed are thrown away, while a drawing past that stage is accepted first. The
        // click then runs draw() with the new type, and the lines below work on the contour it
        // selected.
        if (text == "Closed Loop")
        {
            PointBasedAnnotationManipulator const* manipulator = m_drawing.manipulator();
            bool const placing = manipulator && manipulator->interactionMode() == PointBasedAnnotationManipulator::Place;
            finalizeDrawContour(!placing);
            if (placing)
                removeContour();
            m_form.DrawContourButton->click();
        }
        if (m_drawing.selected() && !updateContour(*m_drawing.selected()))
            Log::warn(contourCategory, "An issue with the update of the contour");
        if (GlPolyLine* annotation = m_drawing.annotation())
        {
            annotation->setClosed(ContourAnnotation::isClosed(text));
            if (m_drawing.selected())
                ContourAnnotation::refreshCurve(*annotation, *m_drawing.selected());
        }
        // The type decides whether a preview is shown at all, so it is taken out and offered again
        // after the update.
        updatePreview();
        hidePreview();
        showPreview();
    }
    m_form.ClosedContoursParams->setVisible(ContourAnnotation::isClosed(text));
    m_form.OpenContoursParams->setVisible(!ContourAnnotation::isClosed(text));
}

// ---------------------------------------------------------------------------------------------------------------
// The list and picking

Seg::Contour* DrawContourAction::getContourFromTableItem(QTableWidgetItem const* item) const
{
    return ContourTable::contourOf(item, m_store);
}

void DrawContourAction::updateContourTable()
{
    if (!m_page)
        return;
    ContourTable const table(*m_form.ContoursTable);
    // Filling the table would otherwise emit itemSelectionChanged and itemChanged, which would
    // open a contour for editing or write names back into the store.
    QSignalBlocker const block(m_form.ContoursTable);
    ContourTable::Filter filter;
    // The two mode flags are combined as bits, so both boxes can be on together. With neither on,
    // the mask is 0.
    filter.modes = (m_form.checkBoxViewManual->isChecked() ? Seg::Contour::Manual : 0) |
                   (m_form.checkBoxViewPropagated->isChecked() ? Seg::Contour::Automatic : 0);
    table.clear();
    if (!dataSet)
        return;
    table.setColumns(m_multiFrame);
    if (!m_store)
        findStore(false);
    if (!m_store)
        return;
    // With a single frame there is nothing to choose, so the list is limited to the focused frame
    // whatever the radio button says.
    if (m_form.radioButtonViewFocusFrame->isChecked() || !m_multiFrame)
        filter.frame = focusedFrame();
    filter.onlyActiveLabel = m_form.checkBoxViewOnlyActiveLabel->isChecked();
    if (filter.onlyActiveLabel)
        filter.activeLabel = activeLabelValue();
    table.fill(*m_store, filter, m_multiFrame, m_drawing.selected());
}

void DrawContourAction::showTableContextMenu(QPoint const& position)
{
    QTableWidgetItem* item = m_form.ContoursTable->itemAt(position);
    if (!item)
        return;
    QMenu menu;
    QAction* manual = menu.addAction("Set to Manual");
    menu.addAction("Set to Automatic");
    QAction const* chosen = QtHelpers::execMenu(menu, m_form.ContoursTable->viewport()->mapToGlobal(position));
    if (chosen)
        setCreationMode(item, chosen == manual ? Seg::Contour::Manual : Seg::Contour::Automatic);
}

void DrawContourAction::setCreationMode(QTableWidgetItem const* item, Seg::Contour::CreationMode mode)
{
    if (Seg::Contour* contour = getContourFromTableItem(item))
        contour->creationMode = mode;
    updateContourTable();
}

// Opens a stored contour for editing: finish the open drawing, select the contour, move the focus
// to its frame, take its pixels out of the label map and start the manipulator with its points.
void DrawContourAction::retrieveContour(int row)
{
    if (row < 0)
        return;
    if (!m_store)
        findStore(false);
    QTableWidgetItem* item = m_form.ContoursTable->item(row, 0);
    Seg::Contour* contour = getContourFromTableItem(item);
    if (!contour)
        return;
    // Frame and index are read before updateContourTable() is called, since rebuilding the table
    // destroys the item they come from.
    int const frame = ContourTable::frameOf(*item);
    int index = ContourTable::indexOf(*item);
    if (m_drawing.isDrawing())
    {
        finalizeDrawContour(true);
        // A contour of two points or fewer was removed: the picked one may have moved up in its frame's list.
        auto const list = m_store ? m_store->contours(frame) : std::vector<Seg::Contour*>{};
        // The contour is searched by address, as its index can have changed. If entry 2 was picked
        // and the short drawing at entry 1 was removed, the contour is now found at index 1. If it
        // is no longer in the list, the pick is given up.
        auto const found = std::find(list.begin(), list.end(), contour);
        if (found == list.end())
            return;
        index = int(found - list.begin());
        updateContourTable();
    }
    // Selected before setFocus(), because onFocusChanged() runs inside that call and drops a
    // selection whose frame is not the new one.
    m_drawing.select(contour, index);
    if (dataSet && dataSet->image && frame != focusedFrame())
    {
        dataSet->image->setFocus(frame);
        if (SharedImageSet* labels = labelMap())
            labels->setFocus(frame);
    }
    m_drawing.setCurrentFrame(frame);
    // Has to run before startDrawContour(), which takes the annotation's type from the combo box.
    syncContour2GUIState();
    LabelMapEdit edit(*this);
    // The stored pixels make way for the preview while the contour is being edited. Nothing is
    // committed here; finalizeDrawContour() writes the contour back and commits, and
    // removeContour() commits its removal.
    removeContourSegmentation({contour}, frame, edit);
    edit.setFlags();
    if (m_volume)
    {
        // The lookup adds an empty entry when the contour has no annotation yet, and the next
        // lines fill it. Being a reference, the assignment goes into the map.
        auto& annotation = m_volumeAnnotations[contour];
        if (!annotation)
            annotation = createAnnotation({}, {});
        m_drawing.setAnnotation(annotation);
    }
    startDrawContour(contour->points);
    // On volumes the views return to where they were when the contour was drawn.
    if (m_volume && m_drawing.selected())
        display.configure(&m_drawing.selected()->properties);
    updatePreview();
}

void DrawContourAction::syncContour2GUIState()
{
    Seg::Contour const* selected = m_drawing.selected();
    if (!selected)
    {
        Log::debug(contourCategory, "No active contour, syncing does not do anything");
        return;
    }
    LabelMapSettings& settings = sharedState->labelMapSettings;
    if (settings.layer)
    {
        auto const& types = settings.layer->types();
        for (std::size_t i = 0; i < types.size(); ++i)
            if (types[i].value == selected->label)
            {
                // The signal is sent only if the active label really changes, so picking another
                // contour of the same label does not run the listeners again.
                bool const changed = settings.active.empty() || settings.active.front() != i;
                settings.active = {i};
                if (changed)
                    settings.changed.emitSignal();
            }
    }
    {
        // With signals on, the new index would run onTypeChanged(), which copies the form into the
        // selected contour while the other widgets still hold values of the previous one. The
        // parameter groups are therefore switched by hand below.
        QSignalBlocker const block(m_form.ContourTypeComboBox);
        m_form.ContourTypeComboBox->setCurrentIndex(comboBoxIndexFromType(selected->type));
    }
    QString const text = m_form.ContourTypeComboBox->currentText();
    m_form.ClosedContoursParams->setVisible(ContourAnnotation::isClosed(text));
    m_form.OpenContoursParams->setVisible(!ContourAnnotation::isClosed(text));
    if (selected->type == Seg::Contour::Type::OpenSpline)
    {
        QSignalBlocker const blockSlider(m_form.AdaptivenessSlider);
        QSignalBlocker const blockRadius(m_form.RadiusSpinBox);
        // Open splines store adaptiveness and radius as optional values. One that is missing
        // leaves its widget at the present setting.
        if (selected->adaptiveness)
            m_form.AdaptivenessSlider->setValue(*selected->adaptiveness);
        if (selected->radius)
            m_form.RadiusSpinBox->setValue(*selected->radius);
        return;
    }
    QSignalBlocker const blockRefine(m_form.RefineCheckBox);
    // For the other types a stored radius means that refinement was on, and its value is the
    // margin: a radius of 5 ticks the box and sets the margin to 5, no radius clears the box.
    if (selected->radius)
    {
        QSignalBlocker const blockMargin(m_form.RefineSpinBox);
        m_form.RefineSpinBox->setValue(*selected->radius);
        m_form.RefineCheckBox->setChecked(true);
    }
    else
        m_form.RefineCheckBox->setChecked(false);
}

int DrawContourAction::comboBoxIndexFromType(Seg::Contour::Type type) const
{
    // A frame counts as flat when it has at most one slice and more than one row. The index of a
    // type depends on this, and on the number of entries in the list.
    bool const flat = dataSet && dataSet->image && dataSet->image->get() && dataSet->image->get()->descriptor().slices() <= 1 &&
                      dataSet->image->get()->descriptor().height() > 1;
    return ContourAnnotation::typeIndex(type, flat, m_form.ContourTypeComboBox->count());
}

bool DrawContourAction::onMouseMoved(bool click, bool secondFlag, Eigen::Vector3d const& world, GUI::View const& view)
{
    // The popup is taken out of the member, so each early return destroys the old one through
    // closePopup(). The branches that show a popup pass it on to be used again and store the
    // result back.
    std::unique_ptr<QWidget> popup = std::move(m_hoverPopup);
    auto closePopup = [&](bool result) {
        popup.reset();
        return result;
    };
    SharedImageSet* labels = labelMap();
    if (!dataSet || !labels || m_volume || secondFlag || !m_store)
        return closePopup(false);
    int const frame = focusedFrame();
    m_drawing.setCurrentFrame(frame);
    if (m_store->size(frame) == 0)
        return closePopup(false);
    std::optional<std::uint8_t> const value = Seg::getValueAt(*labels, view, world);
    if (!value)
        return closePopup(false);
    // A click on the background finishes the open drawing and clears the selection. It is reported
    // as used, unlike plain hovering, which returns false.
    if (click && *value == 0)
    {
        finalizeDrawContour(true);
        m_form.ContoursTable->clearSelection();
        m_drawing.clearSelection();
        requestInstanceUpdate({frame});
        return closePopup(true);
    }
    std::optional<Eigen::Vector3i> const voxel = Seg::getPixelCoordinatesAt(*labels, view, world);
    // A position outside the label map has no voxel and counts as Outside. The instance image may
    // also still be computing, which pick() reports as Loading; the click then has no effect
    // beyond the popup.
    int const answer = voxel ? m_instanceImage->getContourAt(frame, voxel->x(), voxel->y(), voxel->z()) : int(Contouring::InstanceImage::Outside);
    auto const contours = m_store->contours(frame);
    PixelwiseLayer const* layer = project ? project->pixelwise() : nullptr;
    ContourPicking::Pick const picked =
        ContourPicking::pick(answer, contours, *value, layer ? std::optional<std::size_t>(layer->types().size()) : std::nullopt);
    if (picked.kind == ContourPicking::Pick::Kind::Loading)
    {
        m_hoverPopup = UI::getTypePopup(std::move(popup), QCursor::pos(), "Loading information...", std::nullopt);
        return false;
    }
    if (picked.kind == ContourPicking::Pick::Kind::None)
        return closePopup(false);
    int const index = picked.index;
    if (click)
    {
        popup.reset();
        // The click goes through the table instead of calling retrieveContour(), so the list and
        // the edited contour stay in step: a changed selection there is what opens a contour.
        ContourTable(*m_form.ContoursTable).setCurrentContour(frame, index);
        return true;
    }
    // The answer of the instance image and the store's list come from different places, so the
    // index is checked against the list before it is used.
    if (std::size_t(index) >= contours.size())
        return closePopup(false);
    Seg::Contour const& contour = *contours[std::size_t(index)];
    if (!layer)
        return closePopup(false);
    for (PixelwiseLabelType const& type : layer->types())
        if (type.value == contour.label)
        {
            QColor const colour = QColor::fromRgbF(type.color.x(), type.color.y(), type.color.z());
            m_hoverPopup = UI::getTypePopup(std::move(popup), QCursor::pos(), QString::fromStdString(contour.name), colour);
            return false;
        }
    return closePopup(false);
}

// ---------------------------------------------------------------------------------------------------------------
// Store operations and file exchange

void DrawContourAction::removeContour()
{
    Seg::Contour* selected = m_drawing.selected();
    // Removal goes by frame and index, so a negative index counts as no selection. The undo steps
    // still go, as they belong to a drawing that has ended.
    if (m_drawing.selectedIndex() < 0 || !selected)
    {
        m_drawing.clearUndos();
        return;
    }
    auto const entry = m_volumeAnnotations.find(selected);
    if (entry != m_volumeAnnotations.end())
    {
        removeAnnotation(entry->second ? entry->second.get() : nullptr);
        m_volumeAnnotations.erase(entry);
    }
    // Copied before the removal, after which the selected pointer is invalid. The selection is
    // cleared right afterwards for the same reason, before the table looks at it.
    int const frame = selected->frame;
    if (!m_store || !m_store->remove(frame, m_drawing.selectedIndex()))
        Log::error(contourCategory, "Error in removal.");
    m_drawing.clearSelection();
    updateContourTable();
    LabelMapEdit edit(*this);
    edit.addFrame(std::size_t(frame));
    edit.commit("Remove contour");
    m_form.ContoursTable->setCurrentItem(nullptr);
}

void DrawContourAction::removeAllContours(bool onlyActive)
{
    if (!m_store)
        return;
    finalizeDrawContour(true);
    m_drawing.clearSelection();
    std::optional<int> const label = activeLabelValue();
    std::optional<ContourStoreOperations> const operations = storeOperations();
    if (!label || !operations || !dataSet->image)
        return;
    ContourStoreOperations::Clearing clearing;
    clearing.range = m_clearingFrames->range(focusedFrame());
    if (onlyActive)
        clearing.onlyLabel = label;
    clearing.preserveSegmentation = m_form.PreserveSegmentationCheckBox->isChecked();
    LabelMapEdit edit(*this);
    // The callback is given each contour that goes, so its annotation leaves the views and the
    // map. An entry left behind would be keyed by a pointer to a deleted contour.
    std::vector<int> const frames = operations->removeAllContours(clearing, edit, [this](Seg::Contour* contour) {
        auto const entry = m_volumeAnnotations.find(contour);
        if (entry == m_volumeAnnotations.end())
            return;
        removeAnnotation(entry->second ? entry->second.get() : nullptr);
        m_volumeAnnotations.erase(entry);
    });
    findStore(false);
    requestInstanceUpdate(frames);
    // Flags follow the pixels: a preserved segmentation keeps its frames marked.
    edit.commit("Clear contours");
    updateContourTable();
    display.update();
}

void DrawContourAction::exportContours(std::string const& path)
{
    if (!m_store)
        return;
    std::optional<ContourFile::Format> const format = ContourFile::formatOf(path);
    if (!format)
    {
        Log::warn("DrawCountourAction", "File extension not supported");
        return;
    }
    if (!ContourFile::write(*m_store, path, *format))
        UI::showError("Export Contours", QString("The contours could not be written to %1.").arg(QString::fromStdString(path)));
}

void DrawContourAction::importContours(std::string const& path)
{
    std::error_code error;
    if (!dataSet || !labelMap() || !std::filesystem::exists(path, error))
        return;
    // The file is read completely into a separate store before anything is changed, so a broken
    // file leaves the drawing, the contours and the label map as they were. The number of frames
    // is passed along for the reader.
    Utils::Expected<std::unique_ptr<Seg::ContoursStorageComponent>> read = ContourFile::read(path, labelMap()->size());
    if (!read)
    {
        Log::error(contourCategory, "Contours not imported from {}: {}", path, read.error());
        UI::showError("Import Contours", QString("The contours could not be read: %1").arg(QString::fromStdString(read.error())));
        return;
    }
    finalizeDrawContour(true);
    // assign() replaces the store's content, so no pointer to a former contour may be kept beyond
    // this point.
    m_drawing.clearSelection();
    findStore(true);
    m_store->assign(**read);
    LabelMapEdit edit(*this);
    std::vector<int> frames;
    for (int frame = 0; frame < labelMap()->size(); ++frame)
        frames.push_back(frame);
    edit.addFrame(std::size_t(focusedFrame()));
    edit.commit("Import contours");
    // The annotations still belong to the replaced contours and are rebuilt from the imported
    // ones.
    if (m_volume)
        dataSetChanged();
    requestInstanceUpdate(frames);
    updateContourTable();
}

// ---------------------------------------------------------------------------------------------------------------
// Contours and label maps

void DrawContourAction::generateContours()
{
    std::vector<std::uint8_t> labels;
    if (m_form.checkBoxGenerateActiveLabel->isChecked())
    {
        std::optional<int> const label = activeLabelValue();
        if (!label)
            return;
        labels.push_back(std::uint8_t(*label));
    }
    else if (PixelwiseLayer const* layer = project ? project->pixelwise() : nullptr)
        for (PixelwiseLabelType const& type : layer->types())
            labels.push_back(type.value);
    generateContours(labels, m_generationFrames->range(focusedFrame()));
}

void DrawContourAction::generateContours(std::vector<std::uint8_t> const& labels, std::pair<int, int> range)
{
    std::optional<ContourStoreOperations> const operations = storeOperations();
    if (!operations)
        return;
    // An accepted drawing is written to the label map first, so its pixels take part in the
    // tracing.
    finalizeDrawContour(true);
    m_drawing.clearSelection();
    ContourStoreOperations::Tracing tracing;
    tracing.labels = labels;
    // The names run parallel to the labels: the entry at position i names the label at position i.
    for (std::uint8_t value : labels)
        tracing.names.push_back(labelName(value).toStdString());
    tracing.range = range;
    // The slider starts at 0 and the factor at 1: the default position 20 gives 21, as shown
    // beside the slider.
    tracing.divisionFactor = m_form.divisionFactorSlider->value() + 1;
    ProgressDialog progress(m_form.FromSegmentationsButton, Qt::FramelessWindowHint);
    LabelMapEdit edit(*this);
    std::vector<int> frames;
    try
    {
        frames = operations->generateContours(tracing, &progress, edit);
    }
    catch (std::exception const& error)
    {
        UI::showError("Generate", QString("The contours could not be traced: %1").arg(error.what()));
        // When tracing throws, the method leaves without committing the edit. The store is looked
        // up again only after success, since the operation may have been the one to create it.
        return;
    }
    findStore(false);
    edit.commit("Generate contours");
    requestInstanceUpdate(frames);
    updateContourTable();
    display.update();
}

void DrawContourAction::writeContoursToFrame(int frame, LabelMapEdit& edit)
{
    std::optional<ContourStoreOperations> const operations = storeOperations();
    // Volumes keep their contours as annotations, so this does nothing for them. Callers need not
    // make the distinction themselves.
    if (m_volume || !operations || !m_store)
        return;
    operations->writeContoursToFrame(frame, edit);
    requestInstanceUpdate({frame});
}

void DrawContourAction::removeContourSegmentation(std::vector<Seg::Contour const*> contours, int frame, LabelMapEdit& edit)
{
    std::optional<ContourStoreOperations> const operations = storeOperations();
    if (!operations)
        return;
    // A negative frame stands for the drawing's frame, and an empty list for the selected contour.
    // With neither contours nor a selection, an empty list is passed on.
    if (frame < 0)
        frame = m_drawing.currentFrame();
    if (contours.empty() && m_drawing.selected())
        contours.push_back(m_drawing.selected());
    operations->removeContourSegmentation(contours, frame, edit);
}

// ---------------------------------------------------------------------------------------------------------------
// Propagation

std::pair<int, int> DrawContourAction::getBoundariesForPropagation(std::string const& name, int label) const
{
    int const focus = focusedFrame();
    // Without a store no frame holds a key contour.
    if (!m_store)
        return {focus, focus};
    return ContourPropagation::boundaries(*m_store, focus, m_direction, label, name);
}

void DrawContourAction::propagateContours()
{
    int const focus = focusedFrame();
    if (!m_store || m_store->size(focus) == 0)
    {
        UI::showInfo("Propagation", "No contours in this frame");
        return;
    }
    std::optional<int> const label = activeLabelValue();
    if (m_form.radioButtonPropagateActiveLabel->isChecked() && !label)
    {
        UI::showInfo("Propagation", "Please select an active label or disable only active label propagation.");
        return;
    }
    Seg::Contour const* source = getContourFromTableItem(m_form.ContoursTable->currentItem());
    if (m_form.radioButtonPropagateSelected->isChecked() && (m_form.ContoursTable->selectedItems().isEmpty() || !source))
    {
        UI::showInfo("Propagation", "Please select a contour to propagate or disable selected contour propagation.");
        return;
    }
    // The name is copied because finalizing the open drawing can remove that very contour and
    // leave the pointer invalid. The track is later found by name.
    std::string const sourceName = source ? source->name : std::string();
    if (m_drawing.selected())
        finalizeDrawContour(true);
    m_drawing.clearSelection();
    m_form.ContoursTable->clearSelection();

    ContourPropagation propagation(*m_store, focus, m_direction);
    ContourPropagation::Scope const scope = m_form.radioButtonPropagateAll->isChecked()             ? ContourPropagation::Scope::All
                                            : m_form.radioButtonPropagateActiveLabel->isChecked() ? ContourPropagation::Scope::ActiveLabel
                                                                                                  : ContourPropagation::Scope::Selected;
    propagation.collectTracks(scope, label, sourceName);
    if (propagation.tracks().empty())
    {
        UI::showInfo("Propagation", "Cannot propagate because there are no valid contours for propagation. Have you selected to propagate only "
                                    "the active label but are missing such contours?");
        Log::warn(contourCategory, "Cannot propagate because there are no contours to propagate.");
        return;
    }
    // Every track is checked before anything changes, so that an aborted run leaves store and label map alone.
    for (std::string const& invalid : propagation.invalidTracks())
    {
        std::string const text = "Cannot propagate contour " + invalid + " because the boundaries for the propagation are invalid.";
        UI::showInfo("Propagation", QString::fromStdString(text + " Do you have manually defined contours for start and end? Maybe you want to "
                                                                  "propagate only a selected contour?"));
        Log::warn(contourCategory, "{}", text);
    }
    if (auto const problem = propagation.check())
    {
        Log::error(contourCategory, "{}", *problem);
        UI::showError("Propagation", QString::fromStdString(*problem));
        return;
    }
    ProgressDialog progress(m_form.PropagateButton, Qt::FramelessWindowHint);
    LabelMapEdit edit(*this);
    std::vector<int> written;
    try
    {
        // Pixels of contours that are replaced come out of the label map through the same edit
        // that later receives the new ones, so one commit covers both.
        written = propagation.run(&progress, [&](std::vector<Seg::Contour const*> const& replaced, int frame) {
            removeContourSegmentation(replaced, frame, edit);
        });
    }
    catch (std::exception const& error)
    {
        Log::error(contourCategory, "An error occurred during the propagation: {}", error.what());
        // The method goes on after an error. The list of written frames is then still empty, but
        // the callback may already have removed pixels, and those changes have to be committed.
        UI::showError("Propagation", QString("An error occurred during the propagation: %1").arg(error.what()));
    }
    auto task = progress.addTask(int(written.size()), "Writing to frames...");
    for (int frame : written)
    {
        task->incrementStep();
        writeContoursToFrame(frame, edit);
    }
    // Either list can be the one with content: after a failed run the edit may hold frames
    // although nothing is in the list of written ones. If both are empty, nothing changed and no
    // commit is made.
    if (!written.empty() || !edit.frames().empty())
        edit.commit("Propagate contours");
    updateContourTable();
    display.update();
}

}    // namespace Ombrelix
