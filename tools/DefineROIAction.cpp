/*
 * Lets the user set how many voxel layers are cut from each side of an image, by number or by
 * dragging a box. The mask's border is the state both share: a moved control goes through
 * updateMaskFromControls, a dragged box through updateMaskFromBox, and both end in writeBorder.
 * The way back is the maskChanged handler connected in dataSetChanged, which copies the border
 * into the box and the controls. ui() must run before dataSetChanged receives an image, since that
 * sets the control ranges, and activate relies on those ranges when it fills the controls.
 */
#include "tools/DefineROIAction.h"

#include "model/DataSet.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/image/Mask.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/qt/TypedNumberBoxes.h"
#include "sdk/view/ImageView3D.h"
#include "sdk/view/InteractiveCroppingBox.h"
#include "tools/ViewUtils.h"
#include "utils/DadoruSettings.h"
#include "widgets/UiHelpers.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

namespace Ombrelix {

namespace {

/// The application's style fills a slider's groove left of the handle whatever its direction; an inverted slider
/// counts from the right end, so its fill goes from the handle to the right.
void fillFromTheRight(QSlider& slider)
{
    QString const groove = UI::resolveStyleSheetVariable("grey");
    QString const fill = UI::resolveStyleSheetVariable("blue");
    // The sheet needs both colours, so with either one missing the slider keeps the application's
    // style.
    if (groove.isEmpty() || fill.isEmpty())
        return;
    slider.setStyleSheet(QString("QSlider::sub-page:horizontal { background-color: %1; } "
                                 "QSlider::add-page:horizontal { background-color: %2; border-radius: 2px; }")
                             .arg(groove, fill));
}

/// The index of a border in the control table: X lower, X upper, Y lower, ...
std::size_t borderIndex(int axis, bool upper)
{
    // The upper border of Y gives 1 * 2 + 1 = 3. An axis outside 0 to 2 would index past the
    // six-element arrays.
    return std::size_t(axis * 2 + (upper ? 1 : 0));
}

// Translations are looked up under this context string. Qt returns the text unchanged when it
// finds none, so a changed context would silently show untranslated words.
QString roiText(char const* text)
{
    return QCoreApplication::translate("AnnotationActionDefineROI", text);
}

/// Sets a control with its signals blocked, keeping the blocking state it had.
template <class Control>
void setQuietly(Control* control, int value)
{
    // setValue emits valueChanged when the value differs, which would run updateMaskFromControls
    // while other controls still hold old numbers. Restoring the earlier state rather than plain
    // false keeps a caller's own block in force.
    bool const wasBlocked = control->blockSignals(true);
    control->setValue(value);
    control->blockSignals(wasBlocked);
}

// Lowering a maximum clamps a larger value and emits valueChanged, so a new range needs the same
// blocking as a new value.
template <class Control>
void setMaximumQuietly(Control* control, int maximum)
{
    bool const wasBlocked = control->blockSignals(true);
    control->setMaximum(maximum);
    control->blockSignals(wasBlocked);
}

}    // namespace

// Defined here because the header only forward-declares InteractiveCroppingBox, and the unique_ptr
// member needs the complete type.
DefineROIAction::DefineROIAction() = default;

// Drops the box while the other members still exist; left to member destruction it would go after
// m_maskConnection, which is declared later.
DefineROIAction::~DefineROIAction()
{
    m_cropBox.reset();
}

QIcon DefineROIAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("DefineROIAction.png");
}

// Null until ui() has filled the array, so callers need the page to exist first.
QSlider* DefineROIAction::slider(int axis, bool upper) const
{
    return m_sliders[borderIndex(axis, upper)];
}

QSpinBox* DefineROIAction::spinBox(int axis, bool upper) const
{
    return m_spinBoxes[borderIndex(axis, upper)];
}

QWidget* DefineROIAction::ui(QWidget* parent)
{
    // Qt's parent chain owns the page and everything on it; the member arrays only point at the
    // controls.
    auto* page = new QWidget(parent);
    page->setObjectName("AnnotationActionDefineROI");
    page->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(page);
    auto* roiGroup = new QGroupBox(roiText("Region Of Interest"), page);
    roiGroup->setObjectName("ROIGroup");
    auto* roiLayout = new QVBoxLayout(roiGroup);
    char const* const axisNames[3] = {"X", "Y", "Z"};
    // The second name of each pair is the upper border, which counts layers from the far end: with
    // 100 columns, a Right value of 10 leaves column 89 as the last one inside.
    char const* const rowNames[3][2] = {{"Left", "Right"}, {"Front", "Back"}, {"Bottom", "Top"}};
    for (int axis = 0; axis < 3; ++axis)
    {
        auto* group = new QGroupBox(roiText(axisNames[axis]), roiGroup);
        group->setObjectName(QString("Group") + axisNames[axis]);
        auto* grid = new QGridLayout(group);
        for (bool upper : {false, true})
        {
            int const row = upper ? 1 : 0;
            auto* label = new QLabel(roiText(rowNames[axis][row]), group);
            label->setMinimumWidth(50);
            auto* sliderControl = new QSlider(Qt::Horizontal, group);
            sliderControl->setObjectName(QString(upper ? "SliderUp" : "SliderLow") + axisNames[axis]);
            // An upper border grows as its handle moves from the right end to the left.
            sliderControl->setInvertedAppearance(upper);
            sliderControl->setInvertedControls(upper);
            if (upper)
                fillFromTheRight(*sliderControl);
            auto* spin = new TypedSpinBox(group);
            spin->setObjectName(QString(upper ? "SpinnerUp" : "SpinnerLow") + axisNames[axis]);
            grid->addWidget(label, row, 0);
            grid->addWidget(sliderControl, row, 1);
            grid->addWidget(spin, row, 2);
            m_sliders[borderIndex(axis, upper)] = sliderControl;
            m_spinBoxes[borderIndex(axis, upper)] = spin;
            // The flag names the family that moved, because its partner still holds the old value
            // at this moment. The control itself is the connection's context, so the connection
            // ends with it.
            QObject::connect(sliderControl, &QSlider::valueChanged, sliderControl, [this, upper] { updateMaskFromControls(true, upper); });
            QObject::connect(spin, qOverload<int>(&QSpinBox::valueChanged), spin, [this, upper] { updateMaskFromControls(false, upper); });
        }
        roiLayout->addWidget(group);
        m_axisGroups[std::size_t(axis)] = group;
    }
    m_resetButton = new QPushButton(roiText("Reset"), roiGroup);
    m_resetButton->setObjectName("ResetROIButton");
    roiLayout->addWidget(m_resetButton);
    layout->addWidget(roiGroup);
    QObject::connect(m_resetButton, &QPushButton::clicked, m_resetButton, [this] { resetROI(); });
    return page;
}

// On false the two vectors are left unset, so a caller must test the result before reading them.
bool DefineROIAction::currentBorder(Eigen::Vector3i& lower, Eigen::Vector3i& upper) const
{
    if (!dataSet || !dataSet->croppingMask)
        return false;
    dataSet->croppingMask->border(lower, upper);
    return true;
}

// An unchanged border stops here. That ends the round trip from control or box to mask and back,
// and avoids announcing a change that did not happen.
void DefineROIAction::writeBorder(Eigen::Vector3i const& lower, Eigen::Vector3i const& upper)
{
    Eigen::Vector3i currentLower;
    Eigen::Vector3i currentUpper;
    if (!currentBorder(currentLower, currentUpper) || (lower == currentLower && upper == currentUpper))
        return;
    dataSet->croppingMask->setBorder(lower, upper);
    dataSet->setMaskChanged();
}

// Reads all six borders from one family of controls, resolves overlaps in local copies and writes
// the result. The controls are not corrected here; they follow through the maskChanged handler.
void DefineROIAction::updateMaskFromControls(bool fromSliders, bool upperChanged)
{
    if (!dataSet || !dataSet->image || !dataSet->image->get())
        return;
    Eigen::Vector3i lower;
    Eigen::Vector3i upper;
    for (int axis = 0; axis < 3; ++axis)
    {
        lower[axis] = fromSliders ? slider(axis, false)->value() : spinBox(axis, false)->value();
        upper[axis] = fromSliders ? slider(axis, true)->value() : spinBox(axis, true)->value();
    }
    Eigen::Vector3i const dimensions = dataSet->image->get()->descriptor().dimensions();
    // The region is empty once the first kept layer reaches dimension minus upper. With 100
    // layers, lower 60 and upper 50, 60 >= 50 holds: a moved upper border sets lower to 49, a
    // moved lower border sets upper to 39, and either way one layer is left.
    for (int axis = 0; axis < 3; ++axis)
        if (lower[axis] >= dimensions[axis] - upper[axis])
        {
            if (upperChanged)
                lower[axis] = dimensions[axis] - upper[axis] - 1;
            else
                upper[axis] = dimensions[axis] - lower[axis] - 1;
        }
    writeBorder(lower, upper);
}

// Zeroes the controls silently and then writes once, so the mask changes in one step instead of
// once per control.
void DefineROIAction::resetROI()
{
    for (std::size_t i = 0; i < 6; ++i)
    {
        setQuietly(m_sliders[i], 0);
        setQuietly(m_spinBoxes[i], 0);
    }
    updateMaskFromControls(true, true);
}

// Relies on the maxima set in dataSetChanged, since setValue would clamp a border above them.
// Without a mask the controls keep their values.
void DefineROIAction::updateControlsFromMask()
{
    Eigen::Vector3i lower;
    Eigen::Vector3i upper;
    if (!currentBorder(lower, upper))
        return;
    for (int axis = 0; axis < 3; ++axis)
        for (bool isUpper : {false, true})
        {
            int const value = isUpper ? upper[axis] : lower[axis];
            setQuietly(slider(axis, isUpper), value);
            setQuietly(spinBox(axis, isUpper), value);
        }
}

// Does nothing until activate has made the box, so the mask may change while the tool has not been
// used yet.
void DefineROIAction::updateCropBoxFromMask()
{
    Eigen::Vector3i lower;
    Eigen::Vector3i upper;
    if (!m_cropBox || !dataSet || !dataSet->image || !dataSet->image->get() || !currentBorder(lower, upper))
        return;
    m_cropBox->update(*dataSet->image->get(), lower, upper);
}

void DefineROIAction::updateMaskFromBox()
{
    if (!m_cropBox || !dataSet || !dataSet->image || !dataSet->image->get())
        return;
    SharedImage const& image = *dataSet->image->get();
    Eigen::Vector3i lower;
    Eigen::Vector3i upper;
    m_cropBox->cropOffsets(image, lower, upper);
    // A negative offset becomes 0, which puts that side back on the image's edge.
    lower = lower.cwiseMax(0);
    upper = upper.cwiseMax(0);
    // A box dragged beyond the image or collapsed to nothing keeps one voxel layer, as the controls do.
    Eigen::Vector3i const dimensions = image.descriptor().dimensions();
    for (int axis = 0; axis < 3; ++axis)
        if (lower[axis] >= dimensions[axis] - upper[axis])
        {
            // Here the lower border wins, as no moved side is known. With 100 layers, lower 30 and
            // upper 90 become 30 and 69; lower 120 is first cut to 99, giving upper 0.
            lower[axis] = std::min(lower[axis], dimensions[axis] - 1);
            upper[axis] = dimensions[axis] - lower[axis] - 1;
        }
    writeBorder(lower, upper);
}

void DefineROIAction::updateDisplay()
{
    // The cast gives null for views of other kinds, so only 3D views have their volume view
    // signalled.
    for (InteractiveViewAdapter const& view : display.views(0))
        if (auto* volume = dynamic_cast<ImageView3D*>(view.view()))
            volume->volumeView().changed.emitSignal();
    display.update();
}

// Adds the box only to views that show this dataset's image. They receive a plain pointer; the
// action keeps ownership.
void DefineROIAction::addCropBoxToViews()
{
    if (!dataSet || !m_cropBox)
        return;
    for (InteractiveViewAdapter const& view : display.dataViews(dataSet->image.get(), 0))
        view.addObject(m_cropBox.get());
    updateDisplay();
}

// Goes through display.views(0) rather than the views of the image, so it also works when no
// dataset is left.
void DefineROIAction::removeCropBoxFromViews()
{
    if (m_cropBox)
        for (InteractiveViewAdapter const& view : display.views(0))
            view.removeObject(m_cropBox.get());
    updateDisplay();
}

// The old box and connection are dropped before the check, so neither outlives its dataset even
// when the new one is null or has no image.
void DefineROIAction::dataSetChanged()
{
    m_cropBox.reset();
    if (m_maskConnection)
        m_maskConnection->disconnect();
    m_maskConnection.reset();
    if (!dataSet || !dataSet->image || !dataSet->image->get())
        return;
    Eigen::Vector3i const dimensions = dataSet->image->get()->descriptor().dimensions();
    // An image with a single slice has nothing to crop along Z.
    m_axisGroups[2]->setVisible(dimensions.z() > 1);
    for (int axis = 0; axis < 3; ++axis)
        for (bool upper : {false, true})
        {
            // With 100 layers the maximum is 99, so one border alone cannot empty the region. An
            // unblocked clamp here would write the previous dataset's borders into the new mask.
            setMaximumQuietly(slider(axis, upper), dimensions[axis] - 1);
            setMaximumQuietly(spinBox(axis, upper), dimensions[axis] - 1);
        }
    m_maskConnection = dataSet->maskChanged.connect(this, [this] {
        updateCropBoxFromMask();
        updateControlsFromMask();
        updateDisplay();
    });
}

// Needs a dataset with an image, which both callers check first. The colour is read from the
// settings on each call, so a changed setting shows at the next activation.
void DefineROIAction::setMasking(int mode2d, int mode3d)
{
    SharedImageSet& image = *dataSet->image;
    Eigen::Vector4d const colour = DadoruSettings().m_maskRenderingColor.value();
    auto& options2d = image.components().getOrCreate<DisplayOptions2d>();
    auto& options3d = image.components().getOrCreate<DisplayOptions3d>();
    options2d.setMaskingColor(colour);
    options3d.setMaskingColor(colour);
    options2d.setMaskingMode(mode2d);
    options3d.setMaskingMode(mode3d);
}

void DefineROIAction::activate()
{
    if (!dataSet || !dataSet->image || !dataSet->image->get())
        return;
    SharedImage const& image = *dataSet->image->get();
    // The box is made once per dataset and reused on later activations, because only
    // dataSetChanged and the destructor drop it.
    if (!m_cropBox)
    {
        m_cropBox = std::make_unique<InteractiveCroppingBox>(image, Eigen::Vector3i::Zero(), Eigen::Vector3i::Zero());
        m_cropBox->changed.connect(this, [this] { updateMaskFromBox(); });
        m_cropBox->setLineWidth(2);
    }
    // The new box starts with zero offsets, so it takes the stored border before it is added to
    // the views.
    updateCropBoxFromMask();
    updateControlsFromMask();
    setMasking(3, 2);
    // A stored 0 means true here. It adds bit 8 to the reset flags (7 becomes 15); deactivate does
    // the same on top of 16 (23 becomes 31).
    bool const alignToGrid = DadoruSettings().m_alignViewsToVoxelGrid.value() == 0;
    ViewUtils::resetViews(display, image, Flags<ViewUtils::ResetFlag>(alignToGrid ? 15 : 7), true);
    addCropBoxToViews();
    display.update();
}

// Masking and views are reset only if an image is left, but the box leaves the views in any case.
// It is kept for the next activation.
void DefineROIAction::deactivate()
{
    if (dataSet && dataSet->image && dataSet->image->get())
    {
        setMasking(1, 1);
        bool const alignToGrid = DadoruSettings().m_alignViewsToVoxelGrid.value() == 0;
        ViewUtils::resetViews(display, *dataSet->image->get(), Flags<ViewUtils::ResetFlag>(alignToGrid ? 31 : 23), true);
    }
    removeCropBoxFromViews();
    display.update();
}

}    // namespace Ombrelix
