#include "widgets/BrushSettingsWidget.h"

#include "sdk/image/MemImage.h"
#include "tests/widgets/gui/Rendering.h"
#include "widgets/BrushSettings.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QSlider>
#include <QSpinBox>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Ombrelix;

namespace {

constexpr int brushOptions = 63;
constexpr int eraseOptions = 33;

std::unique_ptr<MemImage> image(Eigen::Vector3i const& dimensions, double spacing)
{
    ImageDescriptor descriptor(PixelType::UByte, dimensions);
    descriptor.setSpacing(Eigen::Vector3d::Constant(spacing), true);
    return MemImage::create(descriptor);
}

/// A 2D image whose radius range is 1 to 21 mm.
std::unique_ptr<MemImage> radiusOneToTwentyOne()
{
    return image({21, 21, 1}, 2.0);
}

/// Wheel events as Qt delivers them: under Alt the wheel turns into a horizontal one.
bool sendWheel(BrushSettingsWidget& widget, Qt::KeyboardModifiers modifiers, int steps)
{
    QPoint const delta = modifiers == Qt::AltModifier ? QPoint(120 * steps, 0) : QPoint(0, 120 * steps);
    QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), delta, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    event.setAccepted(false);
    widget.wheelEvent(&event);
    return event.isAccepted();
}

bool sendKey(BrushSettingsWidget& widget, int key, bool autoRepeat = false)
{
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    event.setAccepted(false);
    widget.keyPressEvent(&event);
    return event.isAccepted();
}

/// Records every emission of the settings' change signal.
struct ChangeLog
{
    explicit ChangeLog(BrushSettings& settings)
    {
        connection = settings.changed.connect([this](bool only2D) { emitted.push_back(only2D); });
    }
    ~ChangeLog() { connection->disconnect(); }
    std::vector<bool> emitted;
    std::shared_ptr<SignalConnection> connection;
};

}    // namespace

TEST(BrushSettingsWidget, BuildsOnlyTheControlsOfItsOptions)
{
    BrushSettings settings;
    BrushSettingsWidget erase(settings, eraseOptions);
    EXPECT_TRUE(erase.sizeSlider() && erase.sizeSpinBox() && erase.brush2DBox());
    EXPECT_FALSE(erase.adaptivenessSlider() || erase.noiseSuppressionSlider() || erase.smoothingBox() || erase.contiguousBox() ||
                 erase.viewsFollowBrushBox());
    EXPECT_EQ(erase.sizeSpinBox()->maximum(), 200.0);
    EXPECT_EQ(erase.sizeSpinBox()->toolTip(), "Ctrl + Wheel");
    EXPECT_EQ(erase.brush2DBox()->toolTip(), "Press D");

    BrushSettingsWidget brush(settings, brushOptions);
    EXPECT_EQ(brush.noiseSuppressionSpinBox()->singleStep(), 25);
    EXPECT_TRUE(brush.noiseSuppressionSpinBox()->toolTip().isEmpty());
    EXPECT_EQ(brush.adaptivenessSpinBox()->toolTip(), "Alt + Wheel");
    EXPECT_EQ(brush.adaptivenessSlider()->value(), 50);
    EXPECT_TRUE(brush.smoothingBox()->isChecked());
    EXPECT_TRUE(brush.contiguousBox()->isChecked());
    EXPECT_TRUE(brush.viewsFollowBrushBox()->isChecked());
    EXPECT_FALSE(brush.brush2DBox()->isChecked());

    auto const volume = image({40, 40, 40}, 1.0);
    brush.adaptToImage(*volume);
    brush.resize(brush.sizeHint());
    TestSupport::saveRendering(brush, "brush_settings");
}

TEST(BrushSettingsWidget, ControlWheelMovesTheRadiusByThreePercentWithinTheRange)
{
    BrushSettings settings;
    BrushSettingsWidget widget(settings, brushOptions);
    widget.adaptToImage(*radiusOneToTwentyOne());
    ASSERT_DOUBLE_EQ(widget.minRadius(), 1.0);
    ASSERT_DOUBLE_EQ(widget.maxRadius(), 21.0);
    ChangeLog log(settings);

    struct Case
    {
        float from;
        int steps;
        float expected;
    };
    for (Case const& c : {Case{20.9f, 1, 21.0f}, Case{1.3f, -1, 1.0f}, Case{10.0f, 3, 10.6f}, Case{10.0f, -1, 9.4f}})
    {
        settings.radius = c.from;
        EXPECT_TRUE(sendWheel(widget, Qt::ControlModifier, c.steps));
        EXPECT_FLOAT_EQ(settings.radius, c.expected) << c.from << " by " << c.steps;
    }
    EXPECT_EQ(log.emitted, std::vector<bool>(4, false));
    EXPECT_EQ(widget.sizeSpinBox()->value(), 18.8) << "the spin box follows the record";

    settings.radius = 5.0f;
    EXPECT_TRUE(sendWheel(widget, Qt::ControlModifier, 0));
    EXPECT_EQ(settings.radius, 5.0f);
    EXPECT_EQ(log.emitted.size(), 4u) << "a zero delta changes nothing";
}

TEST(BrushSettingsWidget, AltWheelMovesTheAdaptivenessAndOtherModifiersPass)
{
    BrushSettings settings;
    BrushSettingsWidget brush(settings, brushOptions);
    struct Case
    {
        float from;
        int steps;
        float expected;
    };
    for (Case const& c : {Case{0.5f, 1, 0.53f}, Case{0.5f, -2, 0.47f}, Case{0.99f, 1, 1.0f}, Case{0.01f, -1, 0.0f}})
    {
        settings.adaptiveness = c.from;
        EXPECT_TRUE(sendWheel(brush, Qt::AltModifier, c.steps));
        EXPECT_FLOAT_EQ(settings.adaptiveness, c.expected) << c.from << " by " << c.steps;
    }
    EXPECT_EQ(brush.adaptivenessSlider()->value(), 0);

    settings.radius = 5.0f;
    for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
                                            Qt::KeyboardModifiers(Qt::ControlModifier | Qt::AltModifier)})
    {
        EXPECT_FALSE(sendWheel(brush, modifiers, 1)) << int(modifiers);
        EXPECT_EQ(settings.radius, 5.0f);
    }

    BrushSettingsWidget erase(settings, eraseOptions);
    EXPECT_FALSE(sendWheel(erase, Qt::AltModifier, 1)) << "no adaptiveness control";
    BrushSettingsWidget noSize(settings, BrushSettingsWidget::BrushAdaptiveness);
    EXPECT_FALSE(sendWheel(noSize, Qt::ControlModifier, 1)) << "no size control";
}

TEST(BrushSettingsWidget, KeysToggleTheirCheckBoxesOnce)
{
    BrushSettings settings;
    BrushSettingsWidget erase(settings, eraseOptions);
    ChangeLog log(settings);
    EXPECT_FALSE(sendKey(erase, Qt::Key_T)) << "no contiguous box";
    EXPECT_TRUE(sendKey(erase, Qt::Key_D));
    EXPECT_TRUE(settings.only2D);
    EXPECT_EQ(log.emitted, std::vector<bool>{true});

    BrushSettingsWidget brush(settings, brushOptions);
    EXPECT_TRUE(sendKey(brush, Qt::Key_S));
    EXPECT_TRUE(sendKey(brush, Qt::Key_S, true));
    EXPECT_TRUE(sendKey(brush, Qt::Key_S, true));
    EXPECT_FALSE(settings.filter) << "held S toggles once";
    EXPECT_TRUE(sendKey(brush, Qt::Key_T));
    EXPECT_FALSE(settings.sampleOnPath);
    EXPECT_TRUE(sendKey(brush, Qt::Key_F));
    EXPECT_FALSE(settings.linkViews);
    EXPECT_FALSE(sendKey(brush, Qt::Key_X));
    EXPECT_EQ(log.emitted, (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(erase.brush2DBox()->isChecked()) << "both widgets follow the shared record";
}

TEST(BrushSettingsWidget, ControlsWriteTheRecordAndFollowEachOther)
{
    BrushSettings settings;
    BrushSettingsWidget widget(settings, brushOptions);
    widget.adaptToImage(*radiusOneToTwentyOne());
    ChangeLog log(settings);

    widget.sizeSpinBox()->setValue(5.0);
    EXPECT_FLOAT_EQ(settings.radius, 2.5f);
    EXPECT_EQ(widget.sizeSlider()->value(), 7);
    widget.sizeSlider()->setValue(50);
    EXPECT_FLOAT_EQ(settings.radius, 11.0f);
    EXPECT_EQ(widget.sizeSpinBox()->value(), 22.0);

    widget.adaptivenessSpinBox()->setValue(0.2);
    EXPECT_FLOAT_EQ(settings.adaptiveness, 0.2f);
    EXPECT_EQ(widget.adaptivenessSlider()->value(), 20);
    widget.noiseSuppressionSlider()->setValue(75);
    EXPECT_EQ(settings.imageFilterLevel, 75);
    EXPECT_EQ(widget.noiseSuppressionSpinBox()->value(), 75);
    widget.brush2DBox()->setCheckState(Qt::PartiallyChecked);
    EXPECT_FALSE(settings.only2D) << "partially checked counts as unchecked";
    EXPECT_EQ(log.emitted, (std::vector<bool>{false, false, false, false, true}));

    settings.radius = 6.0f;
    settings.changed.emitSignal(false);
    EXPECT_EQ(widget.sizeSpinBox()->value(), 12.0) << "changes made elsewhere show";
}

TEST(BrushSettingsWidget, AdaptsToTheImageWithoutChangingTheRadius)
{
    BrushSettings settings;
    settings.radius = 3.0f;
    BrushSettingsWidget widget(settings, brushOptions);
    widget.show();

    widget.adaptToImage(*image({64, 64, 1}, 1.0));
    EXPECT_FALSE(widget.viewsFollowBrushBox()->isVisible());
    EXPECT_FALSE(widget.brush2DBox()->isVisible());
    EXPECT_TRUE(widget.contiguousBox()->isVisible());
    widget.adaptToImage(*image({64, 64, 64}, 1.0));
    EXPECT_TRUE(widget.viewsFollowBrushBox()->isVisible());
    EXPECT_TRUE(widget.brush2DBox()->isVisible());
    EXPECT_DOUBLE_EQ(widget.sizeSpinBox()->minimum(), 1.0);
    EXPECT_DOUBLE_EQ(widget.sizeSpinBox()->maximum(), 64.0);
    EXPECT_EQ(widget.sizeSpinBox()->value(), 6.0);
    EXPECT_EQ(settings.radius, 3.0f);

    // A single row of pixels has an empty radius range: the slider rests at 0 instead of dividing by zero.
    widget.adaptToImage(*image({100, 1, 1}, 1.0));
    EXPECT_EQ(widget.minRadius(), widget.maxRadius());
    EXPECT_EQ(widget.sizeSlider()->value(), 0);
    settings.changed.emitSignal(false);
    EXPECT_EQ(widget.sizeSlider()->value(), 0);
}

TEST(BrushSettingsWidget, StopsFollowingTheRecordWhenDestroyed)
{
    BrushSettings settings;
    {
        BrushSettingsWidget widget(settings, brushOptions);
    }
    settings.radius = 4.0f;
    settings.changed.emitSignal(true);
    EXPECT_EQ(settings.changed.disconnect(static_cast<SignalReceiver const*>(nullptr)), 0u) << "the widget left no connection behind";
}
