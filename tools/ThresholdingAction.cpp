/*
 * Runs a page on which a value range is chosen and the active label is written to the voxels
 * within it. Both sliders and both spin boxes feed setRange, which brings all four into line and
 * hands the result to the threshold tool. activate takes the bounds from the focused frame, binds
 * the threshold tool to the label map and lets refresh pass on locks and active label; deactivate
 * unbinds it. init and ui must run before activate, which uses the threshold tool and the controls
 * they create.
 */
#include "tools/ThresholdingAction.h"

#include "sdk/image/HistogramDataComponent.h"
#include "sdk/image/SharedImageSet.h"
#include "sdk/qt/QtHelpers.h"
#include "sdk/qt/TypedNumberBoxes.h"
#include "sdk/seg/ThresholdTool.h"
#include "tools/AnnotationActionSharedState.h"
#include "tools/LabelMapEdit.h"
#include "widgets/LabelSelector.h"
#include "widgets/FrameSelector.h"
#include "widgets/UiHelpers.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace Ombrelix {

void Ui_AnnotationActionThresholding::setupUi(QWidget* page)
{
    page->setObjectName("AnnotationActionThresholding");
    page->setWindowTitle("Form");
    auto* layout = new QVBoxLayout(page);
    groupBox1 = new QGroupBox("Active Label", page);
    groupBox1->setObjectName("groupBox1");
    auto* labelsLayout = new QVBoxLayout(groupBox1);
    // Only marks the position: ui swaps it for the real selector, as it does with the frame
    // placeholder below.
    LabelSelectorPlaceholder = new QWidget(groupBox1);
    LabelSelectorPlaceholder->setObjectName("DadorUelectorPlaceholder");
    labelsLayout->addWidget(LabelSelectorPlaceholder);

    groupBox = new QGroupBox("Range", page);
    groupBox->setObjectName("groupBox");
    gridLayout = new QGridLayout(groupBox);
    gridLayout->setObjectName("gridLayout");
    // Builds one line of the grid and stores the new widgets through the pointer references. The
    // suffix "Low" yields the object names "SliderLow" and "SpinBoxLow".
    auto row = [&](int index, QString const& labelName, QString const& text, QString const& end, QLabel*& labelWidget, QSlider*& slider,
                   QDoubleSpinBox*& spinBox) {
        labelWidget = new QLabel(text, groupBox);
        labelWidget->setObjectName(labelName);
        slider = new QSlider(Qt::Horizontal, groupBox);
        slider->setObjectName("Slider" + end);
        // Slider steps are whole percent of the distance between the bounds; valueAt and
        // sliderPosition convert them.
        slider->setRange(0, 100);
        spinBox = new TypedDoubleSpinBox(groupBox);
        spinBox->setObjectName("SpinBox" + end);
        gridLayout->addWidget(labelWidget, index, 0);
        gridLayout->addWidget(slider, index, 1);
        gridLayout->addWidget(spinBox, index, 2);
    };
    row(0, "label", "Low", "Low", label, SliderLow, SpinBoxLow);
    row(1, "label_2", "High", "High", label_2, SliderHigh, SpinBoxHigh);

    FrameGroupBox = new QGroupBox("Frame Selection", page);
    FrameGroupBox->setObjectName("FrameGroupBox");
    auto* framesLayout = new QVBoxLayout(FrameGroupBox);
    FrameSelectorPlaceholder = new QWidget(FrameGroupBox);
    FrameSelectorPlaceholder->setObjectName("FrameSelectorPlaceholder");
    framesLayout->addWidget(FrameSelectorPlaceholder);

    Apply = new QPushButton("Apply", page);
    Apply->setObjectName("Apply");
    for (QWidget* widget : {static_cast<QWidget*>(groupBox1), static_cast<QWidget*>(groupBox), static_cast<QWidget*>(FrameGroupBox),
                            static_cast<QWidget*>(Apply)})
        layout->addWidget(widget);
    layout->addStretch();
}

ThresholdingAction::ThresholdingAction() = default;

// Defined here because the header only declares Seg::ThresholdTool, and destroying the unique_ptr
// needs the complete type.
ThresholdingAction::~ThresholdingAction() = default;

void ThresholdingAction::init()
{
    m_threshold = std::make_unique<Seg::ThresholdTool>(display);
}

QIcon ThresholdingAction::icon() const
{
    return QtHelpers::generateMultiSizeIcon("ThresholdingAction.png");
}

QWidget* ThresholdingAction::ui(QWidget* parent)
{
    m_page = new QWidget(parent);
    m_form.setupUi(m_page);
    // The largest double serves as "no range chosen yet". It lies above the upper bound of
    // ordinary image values, so the first recomputeBounds finds the range outside and starts at 25
    // % and 75 %.
    double const largest = std::numeric_limits<double>::max();
    for (QDoubleSpinBox* box : {m_form.SpinBoxLow, m_form.SpinBoxHigh})
    {
        box->setRange(largest, largest);
        box->setValue(largest);
    }
    m_labels = new LabelSelector(sharedState->labelMapSettings, 7, m_page);
    m_frames = new FrameSelector(31, m_page);
    UI::replaceWidget(m_form.LabelSelectorPlaceholder, m_labels);
    UI::replaceWidget(m_form.FrameSelectorPlaceholder, m_frames);
    UI::adjustStyleOfTableWithinGroupBox(m_labels, false);
    // Changes of label selection or locks reach the threshold tool through refresh, so the page
    // needs no other path for them.
    sharedState->labelMapSettings.changed.connect(this, [this] { refresh(); });
    connectControls();
    return m_page;
}

// Each control keeps low at or below high by dragging the other end along. With a range of 20 to
// 60, setting low to 80 gives 80 to 80, and setting high to 10 gives 10 to 10.
void ThresholdingAction::connectControls()
{
    QObject::connect(m_form.SliderLow, &QSlider::valueChanged, m_page, [this](int position) {
        double const low = valueAt(position);
        setRange(low, std::max(low, m_form.SpinBoxHigh->value()));
    });
    QObject::connect(m_form.SliderHigh, &QSlider::valueChanged, m_page, [this](int position) {
        double const high = valueAt(position);
        setRange(std::min(m_form.SpinBoxLow->value(), high), high);
    });
    QObject::connect(m_form.SpinBoxLow, qOverload<double>(&QDoubleSpinBox::valueChanged), m_page,
                     [this](double low) { setRange(low, std::max(low, m_form.SpinBoxHigh->value())); });
    QObject::connect(m_form.SpinBoxHigh, qOverload<double>(&QDoubleSpinBox::valueChanged), m_page,
                     [this](double high) { setRange(std::min(m_form.SpinBoxLow->value(), high), high); });
    QObject::connect(m_form.Apply, &QPushButton::clicked, m_page, [this] { apply(); });
}

// Divides by the distance between the bounds, so recomputeBounds must have set them first. With
// bounds -20 and 1020, the value 240 gives 260 / 1040, which is position 25.
int ThresholdingAction::sliderPosition(double value) const
{
    return int(std::lround((value - m_lower) / (m_upper - m_lower) * 100.0));
}

double ThresholdingAction::valueAt(int position) const
{
    return m_lower + position / 100.0 * (m_upper - m_lower);
}

// The four setters run with signals blocked; otherwise each would call back into this method
// through connectControls before the other controls hold their new values.
void ThresholdingAction::setRange(double low, double high)
{
    {
        QSignalBlocker const blockLow(m_form.SliderLow);
        m_form.SliderLow->setValue(sliderPosition(low));
    }
    {
        QSignalBlocker const blockHigh(m_form.SliderHigh);
        m_form.SliderHigh->setValue(sliderPosition(high));
    }
    {
        QSignalBlocker const blockLow(m_form.SpinBoxLow);
        m_form.SpinBoxLow->setValue(low);
    }
    {
        QSignalBlocker const blockHigh(m_form.SpinBoxHigh);
        m_form.SpinBoxHigh->setValue(high);
    }
    // Read back from the spin boxes, so the threshold tool gets the limited and rounded numbers
    // that the page shows, not the raw arguments.
    if (m_threshold)
        m_threshold->setRangeOriginal(m_form.SpinBoxLow->value(), m_form.SpinBoxHigh->value());
}

void ThresholdingAction::recomputeBounds()
{
    if (!dataSet || !dataSet->image)
        return;
    SharedImageSet const& image = *dataSet->image;
    auto const [minimum, maximum] = LazyInstantiatedDataComponent<HistogramDataComponent, SharedImageSet>::get(image)->minmaxOriginal(image.focus());
    // A constant frame gets bounds one unit either side, so that the sliders still have a range to divide.
    double const margin = maximum > minimum ? 0.02 * (maximum - minimum) : 1.0;
    m_lower = minimum - margin;
    m_upper = maximum + margin;
    // Read before the boxes get their new limits: setting the limits clamps the values, and the
    // test below could no longer tell that the old range lay outside.
    double low = m_form.SpinBoxLow->value();
    double high = m_form.SpinBoxHigh->value();
    for (QDoubleSpinBox* box : {m_form.SpinBoxLow, m_form.SpinBoxHigh})
    {
        // Clamping would emit valueChanged and run setRange while only one box has its new limits.
        QSignalBlocker const block(box);
        box->setRange(m_lower, m_upper);
    }
    // One end outside is enough to drop both. With bounds -20 and 1020 the range restarts at 240
    // to 760.
    if (low < m_lower || high > m_upper)
    {
        low = m_lower + 0.25 * (m_upper - m_lower);
        high = m_lower + 0.75 * (m_upper - m_lower);
    }
    setRange(low, high);
}

void ThresholdingAction::refresh()
{
    if (m_threshold && project && project->pixelwise())
    {
        // Every lock state is passed on, unlocked ones included, so that a label unlocked since
        // the last call is no longer spared.
        forEachLabelLock([this](std::uint8_t value, bool locked) { m_threshold->setPreserveLabel(value, locked); });
        // The active entry is an index into the layer's label list and may be outdated, so it is
        // checked before use. Without a usable one the threshold tool keeps its previous label.
        LabelMapSettings const& settings = sharedState->labelMapSettings;
        if (!settings.active.empty() && settings.layer && settings.active.front() < settings.layer->types().size())
            m_threshold->setActiveLabel(settings.layer->types()[settings.active.front()].value);
    }
    display.update();
}

void ThresholdingAction::apply()
{
    LabelMapEdit edit(*this);
    if (!dataSet || !dataSet->image || !edit.valid())
        return;
    auto const [first, last] = m_frames->range(dataSet->image->focus());
    PixelwiseLabelType const* label = m_labels->activeLabel(true);
    if (!label)
        return;
    m_threshold->setActiveLabel(label->value);
    // The last frame is included. Each frame is registered with the edit after it is written, and
    // one commit after the loop covers them all.
    for (int frame = first; frame <= last; ++frame)
    {
        m_threshold->apply(frame);
        edit.addFrame(std::size_t(frame));
    }
    edit.commit(levelName("Threshold label {}", label));
}

void ThresholdingAction::activate()
{
    recomputeBounds();
    if (!dataSet || !dataSet->image)
        return;
    SharedImageSet* const image = dataSet->image.get();
    // Connects once per image set: activating again on the same one keeps the connection, as a
    // second would recompute the bounds twice per frame change. A different image set replaces the
    // old connection.
    if (!m_focusConnection || !m_focusConnection->isConnected() || m_watched != image)
    {
        if (m_focusConnection)
            m_focusConnection->disconnect();
        m_watched = image;
        m_focusConnection = image->focusChanged.connect(this, [this, image](int) {
            // The connection outlives deactivate, so a signal may come from an image set that is
            // no longer the current one; its bounds must not reach the page.
            if (dataSet && dataSet->image.get() == image)
                recomputeBounds();
        });
    }
    m_frames->setSize(image->size());
    m_form.FrameGroupBox->setVisible(m_frames->useful());
    DataSet::PixelwiseData* const layer = dataSet->pixelwise();
    // A dataset without a label layer still gets the image, with a null label map. The target is
    // set before enable, and refresh then adds label and locks.
    m_threshold->setTargetLabelMap(image, layer ? layer->labelMap.get() : nullptr);
    m_threshold->enable();
    refresh();
}

void ThresholdingAction::deactivate()
{
    m_threshold->setTargetLabelMap(nullptr, nullptr);
    m_threshold->disable();
    display.update();
}

bool ThresholdingAction::inputEvent(QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* const key = static_cast<QKeyEvent*>(event);
    m_labels->keyPressEvent(key);
    // The selector decides: a key it leaves accepted counts as handled here, and other keys are
    // reported as unhandled.
    return key->isAccepted();
}

}    // namespace Ombrelix
