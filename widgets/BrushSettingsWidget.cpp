/*
 * Keeps a selectable set of brush controls in step with the shared `BrushSettings`. A user's
 * change writes the field and emits `changed`; the widget listens to that signal itself, and
 * `updateValues` then copies the settings back into the controls with their signals blocked. This
 * makes a slider and its spin box follow each other, shows changes made by other tools, and ends
 * the cycle after one round. Controls that were not asked for stay null, which the helpers and
 * handlers allow for. Wheel and key shortcuts take the same path, and `adaptToImage` supplies the
 * radius bounds.
 */
#include "widgets/BrushSettingsWidget.h"

#include "sdk/image/MemImage.h"
#include "sdk/qt/TypedNumberBoxes.h"
#include "widgets/BrushSettings.h"
#include "widgets/ImageUtils.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace Ombrelix {

namespace {

// One wheel event moves the size by this share of the radius range, or the adaptiveness by this amount.
constexpr double wheelStep = 0.03;

QSlider* percentSlider(QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);
    return slider;
}

// Sets a value without running the control's handlers. A slider holds whole percents, so an
// adaptiveness of 0.375 shows as 37; if the handler ran, it would write 0.37 back into the
// settings. The blocker restores the previous signal state when it goes out of scope.
template <class Control, class Value>
void setSilently(Control* control, Value value)
{
    if (!control)
        return;
    QSignalBlocker blocker(control);
    control->setValue(value);
}

void setCheckedSilently(QCheckBox* box, bool checked)
{
    if (!box)
        return;
    QSignalBlocker blocker(box);
    box->setChecked(checked);
}

// Adds no row when both boxes are missing, so no empty layout is left behind.
void addCheckBoxRow(QVBoxLayout* layout, QCheckBox* left, QCheckBox* right)
{
    if (!left && !right)
        return;
    auto* row = new QHBoxLayout;
    for (QCheckBox* box : {left, right})
        if (box)
            row->addWidget(box);
    layout->addLayout(row);
}

void setToolTipIfPresent(QWidget* control, QString const& text)
{
    if (control)
        control->setToolTip(text);
}

// Toggles the box through its own handler; false when there is no such box.
bool toggleIfPresent(QCheckBox* box, QKeyEvent const& event)
{
    if (!box)
        return false;
    // Repeats from a held key are swallowed: the box does not flip again, yet the key counts as
    // handled. The toggle itself emits the box's signal, so the connected handler writes the
    // setting.
    if (!event.isAutoRepeat())
        box->toggle();
    return true;
}

}    // namespace

// The controls must exist before they are laid out and connected. The settings are held by
// reference and have to outlive the widget, whose destructor still uses its connection to them.
BrushSettingsWidget::BrushSettingsWidget(BrushSettings& settings, Flags<SettingsOption> options, QWidget* parent)
    : QWidget(parent), m_settings(settings)
{
    buildControls(options);
    buildLayout();
    connectControls();
    setTooltipsForShortcuts();
    updateValues();
    m_settingsConnection = m_settings.changed.connect([this](bool) { updateValues(); });
}

BrushSettingsWidget::~BrushSettingsWidget()
{
    // The connected lambda captures this widget, and the shared settings live on, so a later
    // change would otherwise call into a destroyed object.
    m_settingsConnection->disconnect();
}

void BrushSettingsWidget::buildControls(Flags<SettingsOption> options)
{
    if (options.test(BrushSize))
    {
        m_sizeSlider = percentSlider(this);
        m_sizeSpinBox = new TypedDoubleSpinBox(this);
        m_sizeSpinBox->setSuffix(QStringLiteral(" mm"));
        // The spin box shows the diameter.
        m_sizeSpinBox->setRange(2.0 * m_minRadius, 2.0 * m_maxRadius);
    }
    if (options.test(BrushAdaptiveness))
    {
        m_adaptivenessSlider = percentSlider(this);
        m_adaptivenessSpinBox = new TypedDoubleSpinBox(this);
        m_adaptivenessSpinBox->setRange(0.0, 1.0);
        m_adaptivenessSpinBox->setSingleStep(0.1);
    }
    // This one option creates the noise level controls and the smoothing box together.
    if (options.test(NoiseSuppression))
    {
        m_noiseSlider = percentSlider(this);
        m_noiseSlider->setSingleStep(25);
        m_noiseSpinBox = new TypedSpinBox(this);
        m_noiseSpinBox->setRange(0, 100);
        m_noiseSpinBox->setSingleStep(25);
        m_smoothingBox = new QCheckBox(QStringLiteral("&Smoothing"), this);
    }
    if (options.test(Contiguous))
        m_contiguousBox = new QCheckBox(QStringLiteral("Con&tiguous"), this);
    if (options.test(ViewsFollowBrush))
        m_viewsFollowBox = new QCheckBox(QStringLiteral("Views &Follow Brush"), this);
    if (options.test(Brush2D))
        m_brush2DBox = new QCheckBox(QStringLiteral("2&D Brush"), this);
}

void BrushSettingsWidget::buildLayout()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    struct SliderRow
    {
        char const* label;
        QWidget* slider;
        QWidget* spinBox;
    };
    // A slider and its spin box are created under the same option, so testing the slider is enough
    // for both.
    SliderRow const rows[] = {{"Size", m_sizeSlider, m_sizeSpinBox},
                              {"Adaptiveness", m_adaptivenessSlider, m_adaptivenessSpinBox},
                              {"Image Noise Suppression", m_noiseSlider, m_noiseSpinBox}};
    QGridLayout* grid = nullptr;
    int gridRow = 0;
    for (SliderRow const& row : rows)
    {
        if (!row.slider)
            continue;
        // The grid is made with the first row that exists; without any slider the layout gets
        // none. `gridRow` counts added rows only, so missing options leave no gaps.
        if (!grid)
        {
            grid = new QGridLayout;
            layout->addLayout(grid);
        }
        grid->addWidget(new QLabel(QString::fromLatin1(row.label), this), gridRow, 0);
        grid->addWidget(row.slider, gridRow, 1);
        grid->addWidget(row.spinBox, gridRow, 2);
        ++gridRow;
    }
    addCheckBoxRow(layout, m_smoothingBox, m_contiguousBox);
    addCheckBoxRow(layout, m_brush2DBox, m_viewsFollowBox);
}

void BrushSettingsWidget::connectControls()
{
    if (m_sizeSlider)
    {
        // The position is a percentage of the radius range: with bounds of 1 and 21 mm, position
        // 50 gives 1 + 0.5 * 20 = 11 mm, and the spin box then shows 22 mm.
        connect(m_sizeSlider, &QSlider::valueChanged, this, [this](int position) {
            m_settings.radius = static_cast<float>(m_minRadius + position / 100.0 * (m_maxRadius - m_minRadius));
            emitChanged();
        });
        connect(m_sizeSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double diameter) {
            m_settings.radius = static_cast<float>(diameter * 0.5);
            emitChanged();
        });
    }
    if (m_adaptivenessSlider)
    {
        connect(m_adaptivenessSlider, &QSlider::valueChanged, this, [this](int position) {
            m_settings.adaptiveness = static_cast<float>(position / 100.0);
            emitChanged();
        });
        connect(m_adaptivenessSpinBox, qOverload<double>(&QDoubleSpinBox::valueChanged), this, [this](double value) {
            m_settings.adaptiveness = static_cast<float>(value);
            emitChanged();
        });
    }
    if (m_noiseSlider)
    {
        // The slider and the spin box use the same 0 to 100 scale, so one handler serves both
        // without conversion.
        auto const setLevel = [this](int level) {
            m_settings.imageFilterLevel = level;
            emitChanged();
        };
        connect(m_noiseSlider, &QSlider::valueChanged, this, setLevel);
        connect(m_noiseSpinBox, qOverload<int>(&QSpinBox::valueChanged), this, setLevel);
    }
    // Ties a box to a boolean field through a pointer to member. `only2D` is passed on with the
    // signal, so listeners can tell a switch of the 2D mode from other changes.
    auto const bindCheckBox = [this](QCheckBox* box, bool BrushSettings::*field, bool only2D) {
        if (!box)
            return;
        // The field pointer and the flag are captured by value, because the handler outlives this
        // call.
        connect(box, &QCheckBox::stateChanged, this, [this, field, only2D](int state) {
            // A partially checked box counts as unchecked.
            m_settings.*field = state == Qt::Checked;
            emitChanged(only2D);
        });
    };
    bindCheckBox(m_smoothingBox, &BrushSettings::filter, false);
    bindCheckBox(m_contiguousBox, &BrushSettings::sampleOnPath, false);
    bindCheckBox(m_viewsFollowBox, &BrushSettings::linkViews, false);
    bindCheckBox(m_brush2DBox, &BrushSettings::only2D, true);
}

// Callers write the field first, so listeners, this widget among them, already see the new value
// when the signal arrives.
void BrushSettingsWidget::emitChanged(bool only2DChanged)
{
    m_settings.changed.emitSignal(only2DChanged);
}

int BrushSettingsWidget::sizeSliderPosition() const
{
    double const span = m_maxRadius - m_minRadius;
    // Equal bounds would divide by zero. The negated comparison also catches a range that is not a
    // number.
    if (!(span > 0.0))
        return 0;
    // Bounds of 1 and 21 mm with a radius of 8.3 mm give 36.5, cut to position 36. A radius
    // outside the bounds gives a position outside 0 to 100, which the slider itself limits.
    return static_cast<int>(std::trunc((m_settings.radius - m_minRadius) / span * 100.0));
}

// Writes to the controls and not to the settings, so it can run from the `changed` signal without
// causing another one. A control may limit what it shows to its own range, while the setting keeps
// its value.
void BrushSettingsWidget::updateValues()
{
    setSilently(m_sizeSlider, sizeSliderPosition());
    setSilently(m_sizeSpinBox, 2.0 * m_settings.radius);
    setSilently(m_adaptivenessSlider, static_cast<int>(std::trunc(m_settings.adaptiveness * 100.0)));
    setSilently(m_adaptivenessSpinBox, static_cast<double>(m_settings.adaptiveness));
    setSilently(m_noiseSlider, m_settings.imageFilterLevel);
    setSilently(m_noiseSpinBox, m_settings.imageFilterLevel);
    setCheckedSilently(m_smoothingBox, m_settings.filter);
    setCheckedSilently(m_contiguousBox, m_settings.sampleOnPath);
    setCheckedSilently(m_viewsFollowBox, m_settings.linkViews);
    setCheckedSilently(m_brush2DBox, m_settings.only2D);
}

void BrushSettingsWidget::adaptToImage(Image const& image)
{
    // The bounds come first, since the spin box range and the slider position below are computed
    // from them.
    std::tie(m_minRadius, m_maxRadius) = ViewUtils::minMaxRadius(image);
    // Following the brush across views and painting in one slice are offered for several slices
    // only. Hiding a box leaves its setting as it was.
    bool const volume = image.slices() > 1;
    if (m_viewsFollowBox)
        m_viewsFollowBox->setVisible(volume);
    if (m_brush2DBox)
        m_brush2DBox->setVisible(volume);
    if (m_sizeSpinBox)
    {
        // Narrowing the range can make the spin box change its value, and its handler would then
        // overwrite the shared radius. The range has to precede the value: a diameter of 60 mm set
        // under an old maximum of 42 mm would be cut to 42.
        QSignalBlocker blocker(m_sizeSpinBox);
        m_sizeSpinBox->setRange(2.0 * m_minRadius, 2.0 * m_maxRadius);
        m_sizeSpinBox->setValue(2.0 * m_settings.radius);
    }
    setSilently(m_sizeSlider, sizeSliderPosition());
}

// These texts repeat by hand what `wheelEvent` and `keyPressEvent` react to and have to be changed
// together with them.
void BrushSettingsWidget::setTooltipsForShortcuts()
{
    setToolTipIfPresent(m_sizeSlider, QStringLiteral("Ctrl + Wheel"));
    setToolTipIfPresent(m_sizeSpinBox, QStringLiteral("Ctrl + Wheel"));
    setToolTipIfPresent(m_adaptivenessSlider, QStringLiteral("Alt + Wheel"));
    setToolTipIfPresent(m_adaptivenessSpinBox, QStringLiteral("Alt + Wheel"));
    setToolTipIfPresent(m_viewsFollowBox, QStringLiteral("Press F"));
    setToolTipIfPresent(m_smoothingBox, QStringLiteral("Press S"));
    setToolTipIfPresent(m_contiguousBox, QStringLiteral("Press T"));
    setToolTipIfPresent(m_brush2DBox, QStringLiteral("Press D"));
}

void BrushSettingsWidget::wheelEvent(QWheelEvent* event)
{
    Qt::KeyboardModifiers const modifiers = event->modifiers();
    // Only the sign of the delta counts. Qt delivers the wheel under Alt as a horizontal one.
    auto const direction = [](int delta) { return delta > 0 ? 1.0 : -1.0; };
    // The modifiers must match exactly, so Ctrl and Alt together fall through to `ignore`, as does
    // a modifier whose control was not built. Qt can then offer the event to the parent widget.
    if (modifiers == Qt::AltModifier && m_adaptivenessSpinBox)
    {
        event->accept();
        int const delta = event->angleDelta().x();
        // Without this test a zero delta would count as a step down, because `direction` returns
        // -1 for anything not positive.
        if (delta == 0)
            return;
        // A step takes 0.5 to 0.53, while 0.98 would reach 1.01 and is held at 1.
        m_settings.adaptiveness = static_cast<float>(std::clamp(m_settings.adaptiveness + direction(delta) * wheelStep, 0.0, 1.0));
        emitChanged();
    }
    else if (modifiers == Qt::ControlModifier && m_sizeSpinBox)
    {
        event->accept();
        int const delta = event->angleDelta().y();
        if (delta == 0)
            return;
        // With bounds of 1 and 21 mm a step is 0.03 * 20 = 0.6 mm of radius, so the displayed
        // diameter moves by 1.2 mm.
        double const radius = m_settings.radius + direction(delta) * wheelStep * (m_maxRadius - m_minRadius);
        // Nested limits stay defined even when the minimum exceeds the maximum, where `std::clamp`
        // would not; the minimum wins then.
        m_settings.radius = static_cast<float>(std::max(std::min(radius, m_maxRadius), m_minRadius));
        emitChanged();
    }
    else
    {
        event->ignore();
    }
}

void BrushSettingsWidget::keyPressEvent(QKeyEvent* event)
{
    event->accept();
    int const key = event->key();
    // The key is compared before the toggle is called, so a press reaches at most one box. A
    // shortcut whose box was not built counts as unhandled and is ignored below, which lets the
    // parent widget receive it.
    bool const handled = (key == Qt::Key_D && toggleIfPresent(m_brush2DBox, *event)) ||
                         (key == Qt::Key_T && toggleIfPresent(m_contiguousBox, *event)) ||
                         (key == Qt::Key_S && toggleIfPresent(m_smoothingBox, *event)) ||
                         (key == Qt::Key_F && toggleIfPresent(m_viewsFollowBox, *event));
    if (!handled)
        event->ignore();
}

}    // namespace Ombrelix
