#include "annotation/ScreenShortcuts.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Ombrelix {
namespace {

/// Records what the shortcuts did.
struct FakeScreen : ScreenShortcuts::Screen
{
    bool hasDataSet() const override { return dataSet; }
    void applyWindowLevelPreset(int index) override { log.push_back("preset " + std::to_string(index)); }
    void toggleMaximizedView(int index) override { log.push_back("maximise " + std::to_string(index)); }
    int currentFrame() const override { return frame; }
    int frameCount() const override { return frames; }
    void setCurrentFrame(int value) override
    {
        frame = value;
        log.push_back("frame " + std::to_string(value));
    }
    int pageStep() const override { return step; }
    void stepGallery(bool left) override { log.push_back(left ? "gallery left" : "gallery right"); }
    void resetViews() override { log.push_back("reset"); }
    void centerSliceViews() override { log.push_back("centre"); }
    void toggleLabelDisplay() override { log.push_back("labels"); }
    void startWindowToSelection() override { log.push_back("window to selection"); }
    double relatedBlend() const override { return blend; }
    void setRelatedBlend(double value) override { blend = value; }
    bool forwardToPanel(QEvent*) override
    {
        log.push_back("panel");
        return panelUses;
    }
    void redraw() override { log.push_back("redraw"); }

    bool dataSet = true;
    int frame = 5;
    int frames = 10;
    int step = 20;
    double blend = 0.5;
    bool panelUses = false;
    std::vector<std::string> log;
};

/// A key press as X11 delivers it: digits carry their native scan code (10 for 1 ... 18 for 9).
QKeyEvent keyPress(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false)
{
    quint32 const scanCode = key >= Qt::Key_1 && key <= Qt::Key_9 ? quint32(key - Qt::Key_1 + 10) : 0;
    return QKeyEvent(QEvent::KeyPress, key, modifiers, scanCode, 0, 0, QString(), autoRepeat);
}

using Log = std::vector<std::string>;

TEST(ScreenShortcuts, KeysAsTheScreenHandlesThem)
{
    struct Case
    {
        char const* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        bool dataSet;
        bool used;
        Log log;
    };
    Case const cases[] = {
        {"Alt+1 applies preset 0 and reaches the panel", Qt::Key_1, Qt::AltModifier, false, true, false, {"preset 0", "redraw", "panel"}},
        {"Alt+9 is preset 8", Qt::Key_9, Qt::AltModifier, false, true, false, {"preset 8", "redraw", "panel"}},
        {"Alt+Shift+1 is no preset", Qt::Key_1, Qt::AltModifier | Qt::ShiftModifier, false, true, false, {"panel"}},
        {"Alt+1 without dataset only reaches the panel", Qt::Key_1, Qt::AltModifier, false, false, false, {"panel"}},
        {"held Alt+1 does not repeat the preset", Qt::Key_1, Qt::AltModifier, true, true, false, {"panel"}},
        {"Ctrl+2 maximises the second view and reaches the panel", Qt::Key_2, Qt::ControlModifier, false, true, false, {"maximise 1", "panel"}},
        {"Page Up moves forward, clamped to the last frame", Qt::Key_PageUp, Qt::NoModifier, false, true, true, {"frame 9", "redraw"}},
        {"Page Down moves back, clamped to the first frame", Qt::Key_PageDown, Qt::NoModifier, false, true, true, {"frame 0", "redraw"}},
        {"held Page Down keeps stepping", Qt::Key_PageDown, Qt::NoModifier, true, true, true, {"frame 0", "redraw"}},
        {"Page Up without dataset is used up", Qt::Key_PageUp, Qt::NoModifier, false, false, true, {}},
        {"Left steps the gallery, never the panel", Qt::Key_Left, Qt::NoModifier, false, true, true, {"gallery left"}},
        {"Right steps the gallery", Qt::Key_Right, Qt::NoModifier, true, false, true, {"gallery right"}},
        {"R resets", Qt::Key_R, Qt::NoModifier, false, true, true, {"reset"}},
        {"Shift+R resets too", Qt::Key_R, Qt::ShiftModifier, false, true, true, {"reset"}},
        {"Ctrl+R resets too", Qt::Key_R, Qt::ControlModifier, false, true, true, {"reset"}},
        {"held R does not repeat the reset", Qt::Key_R, Qt::NoModifier, true, true, false, {"panel"}},
        {"C centres the slice views", Qt::Key_C, Qt::NoModifier, false, true, true, {"centre", "redraw"}},
        {"L toggles the 2D labels", Qt::Key_L, Qt::NoModifier, false, true, true, {"labels", "redraw"}},
        {"W starts window to selection", Qt::Key_W, Qt::NoModifier, false, true, true, {"window to selection"}},
        {"W without dataset goes to the panel", Qt::Key_W, Qt::NoModifier, false, false, false, {"panel"}},
        {"other keys go to the panel", Qt::Key_X, Qt::NoModifier, false, true, false, {"panel"}},
    };
    for (Case const& c : cases)
    {
        FakeScreen screen;
        screen.dataSet = c.dataSet;
        ScreenShortcuts shortcuts(screen);
        QKeyEvent event = keyPress(c.key, c.modifiers, c.autoRepeat);
        EXPECT_EQ(shortcuts.inputEvent(&event), c.used) << c.what;
        EXPECT_EQ(screen.log, c.log) << c.what;
    }
}

TEST(ScreenShortcuts, PageUpAtTheLastFrameChangesNothingAndDoesNotRedraw)
{
    FakeScreen screen;
    screen.frame = 9;
    ScreenShortcuts shortcuts(screen);
    QKeyEvent event = keyPress(Qt::Key_PageUp);
    EXPECT_TRUE(shortcuts.inputEvent(&event));
    EXPECT_TRUE(screen.log.empty());
}

TEST(ScreenShortcuts, PanelResultIsPassedOn)
{
    FakeScreen screen;
    screen.panelUses = true;
    ScreenShortcuts shortcuts(screen);
    QKeyEvent key = keyPress(Qt::Key_F4);
    EXPECT_TRUE(shortcuts.inputEvent(&key));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_R, Qt::NoModifier);
    EXPECT_TRUE(shortcuts.inputEvent(&release)) << "releases are never the screen's";
    EXPECT_EQ(screen.log, (Log{"panel", "panel"}));
}

QMouseEvent mouse(QEvent::Type type, double x, Qt::MouseButton button, Qt::KeyboardModifiers modifiers)
{
    return QMouseEvent(type, QPointF(x, 50), QPointF(x, 50), button, button == Qt::NoButton ? Qt::NoButton : Qt::MouseButtons(button), modifiers);
}

TEST(ScreenShortcuts, AltDragBlendsTheRelatedImage)
{
    FakeScreen screen;
    ScreenShortcuts shortcuts(screen);
    QMouseEvent press = mouse(QEvent::MouseButtonPress, 100, Qt::LeftButton, Qt::AltModifier);
    EXPECT_FALSE(shortcuts.inputEvent(&press)) << "presses go to the tools";
    QMouseEvent move = mouse(QEvent::MouseMove, 200, Qt::LeftButton, Qt::AltModifier);
    EXPECT_TRUE(shortcuts.inputEvent(&move)) << "the tools do not see an Alt-drag";
    EXPECT_DOUBLE_EQ(screen.blend, 0.75);
    QMouseEvent far = mouse(QEvent::MouseMove, -1000, Qt::LeftButton, Qt::AltModifier);
    shortcuts.inputEvent(&far);
    EXPECT_DOUBLE_EQ(screen.blend, 0.0) << "clamped";
    QMouseEvent release = mouse(QEvent::MouseButtonRelease, -1000, Qt::LeftButton, Qt::AltModifier);
    shortcuts.inputEvent(&release);
    EXPECT_FALSE(shortcuts.dragging());
    QMouseEvent hover = mouse(QEvent::MouseMove, 500, Qt::NoButton, Qt::AltModifier);
    EXPECT_FALSE(shortcuts.inputEvent(&hover)) << "no button: an ordinary move";
    EXPECT_DOUBLE_EQ(screen.blend, 0.0);
}

TEST(ScreenShortcuts, AltPressedDuringADragCountsFromThePress)
{
    FakeScreen screen;
    ScreenShortcuts shortcuts(screen);
    QMouseEvent press = mouse(QEvent::MouseButtonPress, 100, Qt::RightButton, Qt::NoModifier);
    shortcuts.inputEvent(&press);
    QMouseEvent plain = mouse(QEvent::MouseMove, 140, Qt::RightButton, Qt::NoModifier);
    EXPECT_FALSE(shortcuts.inputEvent(&plain));
    EXPECT_DOUBLE_EQ(screen.blend, 0.5);
    QMouseEvent withAlt = mouse(QEvent::MouseMove, 180, Qt::RightButton, Qt::AltModifier);
    EXPECT_TRUE(shortcuts.inputEvent(&withAlt));
    EXPECT_DOUBLE_EQ(screen.blend, 0.5 + 80 * ScreenShortcuts::blendPerPixel);
}

}    // namespace
}    // namespace Ombrelix
