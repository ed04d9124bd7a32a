// Moving through a volume on the annotation screen with the mouse and the keys, as a user does: the planes stop at
// the first and the last slice, the right button drags and only its click opens the view's menu, Ctrl+click places
// the cursor, and no drag outlives the buttons that started it (a context menu or the focus going elsewhere takes
// their release).
#include "model/DataSet.h"
#include "sdk/image/DisplayOptions.h"
#include "sdk/view/QtDisplayWidget.h"
#include "sdk/view/RadiologyDisplay.h"
#include "sdk/view/RadiologyViewOverlays.h"
#include "tests/annotation/gui/ScreenFixture.h"
#include "tests/support/SystemInput.h"
#include "tests/widgets/gui/Rendering.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace Ombrelix {
namespace {

using TestSupport::MenuWatcher;
using TestSupport::placePointer;
using TestSupport::systemMouse;
using TestSupport::waitUntil;

void settleNavigation()
{
    for (int round = 0; round < 5; ++round)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

/// The annotation screen, shown, with a volume of 24 axial slices.
class ViewNavigation : public ::testing::Test
{
protected:
    explicit ViewNavigation(Eigen::Vector3i const& size = {16, 12, 24}) : m_screen(size, 1)
    {
        // On a display the window's mapping, exposure and the pointer's entering come later, as real events: events sent
        // before would meet a window that is not there yet, and the real ones would cut into what the test sends.
        TestSupport::showAndWaitUntilExposed(*m_screen.view);
        m_screen.load();
        settleNavigation();
    }

    QWidget* display() const { return m_screen.view->displayWidget(); }
    GUI::RadiologyDisplay& views() const { return m_screen.view->display(); }
    ImageView2D& axial() const { return views().sliceView(0); }
    Slice axialSlice() const { return axial().sliceView().glSlice().slice(); }
    std::string axialCounter() const { return axial().overlay(RadiologyViewOverlays::SlicePosition)->text(); }
    DisplayOptions2d& window2D() const { return *m_screen.view->currentDataSet()->image->components().get<DisplayOptions2d>(); }

    /// A point of a view in the display widget's coordinates, (0.5, 0.5) being its middle.
    QPointF at(GUI::View& view, double x, double y) const
    {
        double const ratio = display()->devicePixelRatioF();
        views().layout(QSize(int(display()->width() * ratio), int(display()->height() * ratio)));
        Eigen::Vector4i const rect = view.glView().viewport();
        return QPointF((rect[0] + x * rect[2]) / ratio, (rect[1] + y * rect[3]) / ratio);
    }
    /// The same point in the coordinates of the screen's window.
    QPoint inWindow(QPointF const& point) const { return display()->mapTo(display()->window(), point.toPoint()); }
    QWindow* window() const { return display()->window()->windowHandle(); }

    /// A right-button drag through the window system from `from` (window coordinates) by `offset`, in six moves.
    void systemRightDrag(QPoint const& from, QPoint const& offset) const
    {
        placePointer(window(), from);
        systemMouse(window(), QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
        for (int step = 1; step <= 6; ++step)
            systemMouse(window(), QEvent::MouseMove, from + offset * step / 6, Qt::NoButton, Qt::RightButton);
        systemMouse(window(), QEvent::MouseButtonRelease, from + offset, Qt::RightButton, Qt::NoButton);
    }
    void systemClick(QPoint const& at, Qt::MouseButton button, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        placePointer(window(), at);
        systemMouse(window(), QEvent::MouseButtonPress, at, button, button, modifiers);
        systemMouse(window(), QEvent::MouseButtonRelease, at, button, Qt::NoButton, modifiers);
    }

    void wheel(QPointF const& position, int steps, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        for (int step = 0; step < std::abs(steps); ++step)
        {
            QWheelEvent event(position, QPointF(display()->mapToGlobal(position.toPoint())), QPoint(), QPoint(0, steps > 0 ? 120 : -120), Qt::NoButton,
                              modifiers, Qt::NoScrollPhase, false);
            QApplication::sendEvent(display(), &event);
        }
    }
    void mouse(QEvent::Type type, QPointF const& position, Qt::MouseButton button, Qt::MouseButtons held) const
    {
        QMouseEvent event(type, position, display()->mapToGlobal(position.toPoint()), button, held, Qt::NoModifier);
        QApplication::sendEvent(display(), &event);
    }
    /// Keys step the view under the pointer. On a display the pointer is the X server's, which other test programs
    /// sharing it may move: it is put back over the axial view first.
    void keys(int key, int times) const
    {
        placePointer(window(), inWindow(at(axial(), 0.5, 0.5)));
        for (int i = 0; i < times; ++i)
        {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(display(), &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
            QApplication::sendEvent(display(), &release);
        }
    }
    /// Drags with the right button (which scrolls slices) from the middle of the axial view by `pixels` downwards.
    void rightDrag(double pixels) const
    {
        QPointF const from = at(axial(), 0.5, 0.5);
        mouse(QEvent::MouseButtonPress, from, Qt::RightButton, Qt::RightButton);
        for (int step = 1; step <= 20; ++step)
            mouse(QEvent::MouseMove, from + QPointF(0, pixels * step / 20.0), Qt::NoButton, Qt::RightButton);
        mouse(QEvent::MouseButtonRelease, from + QPointF(0, pixels), Qt::RightButton, Qt::NoButton);
    }

    TestSupport::ScreenFixture m_screen;
};

TEST_F(ViewNavigation, WheelKeysDragsAndCentringStopAtTheFirstAndLastSlice)
{
    std::set<std::string> const ends{"Slice 1/24", "Slice 24/24"};
    QPointF const middle = at(axial(), 0.5, 0.5);
    placePointer(window(), inWindow(middle));
    settleNavigation();
    ASSERT_EQ(views().viewAt({middle.x() * display()->devicePixelRatioF(), middle.y() * display()->devicePixelRatioF()}), &axial());

    struct Way
    {
        char const* name;
        std::function<void(int direction)> move;
    };
    Way const ways[] = {
        {"wheel", [&](int direction) { wheel(middle, 40 * direction); }},
        {"keys", [&](int direction) { keys(direction > 0 ? Qt::Key_Up : Qt::Key_Down, 40); }},
        {"right drag", [&](int direction) { rightDrag(400.0 * direction); }},
    };
    for (Way const& way : ways)
    {
        way.move(1);
        std::string const one = axialCounter();
        Slice const stopped = axialSlice();
        way.move(1);
        EXPECT_TRUE(axialSlice().center().isApprox(stopped.center(), 1e-9)) << way.name << ": moved past " << one;
        way.move(-1);
        std::string const other = axialCounter();
        EXPECT_EQ((std::set<std::string>{one, other}), ends) << way.name;
    }

    // A double-click above the volume in a zoomed-out coronal view centres the axial plane on its last slice.
    ImageView2D& coronal = views().sliceView(1);
    QPointF const top = at(coronal, 0.5, 0.03);
    wheel(at(coronal, 0.5, 0.5), -6, Qt::ControlModifier);
    ASSERT_LT(coronal.sliceView().zoom(), 0.6);
    mouse(QEvent::MouseButtonPress, top, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, top, Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseButtonDblClick, top, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, top, Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(ends.count(axialCounter()), 1u) << axialCounter();
    SharedImage const& frame = *m_screen.view->currentDataSet()->image->get(-1);
    double const index = frame.worldToPixel(axialSlice().center()).z();
    EXPECT_TRUE(std::abs(index) < 1e-6 || std::abs(index - 23.0) < 1e-6) << index;
}

TEST_F(ViewNavigation, ARightDragStepsSlicesAndOnlyARightClickOpensTheMenu)
{
    QPoint const middle = inWindow(at(axial(), 0.5, 0.5));
    MenuWatcher menus;
    Slice const before = axialSlice();
    systemRightDrag(middle, QPoint(0, 60));
    EXPECT_TRUE(menus.opened.empty()) << "a right drag opened " << menus.opened.front().join(", ").toStdString();
    EXPECT_FALSE(axialSlice().center().isApprox(before.center(), 1e-9)) << "the right drag stepped no slice";

    // A click with a jitter below the drag distance opens the menu when the button is let go; the mouse moving on
    // afterwards scrolls nothing.
    Slice const dragged = axialSlice();
    placePointer(window(), middle);
    systemMouse(window(), QEvent::MouseButtonPress, middle, Qt::RightButton, Qt::RightButton);
    systemMouse(window(), QEvent::MouseMove, middle + QPoint(1, 1), Qt::NoButton, Qt::RightButton);
    EXPECT_TRUE(menus.opened.empty()) << "the menu opened at the press";
    systemMouse(window(), QEvent::MouseButtonRelease, middle + QPoint(1, 1), Qt::RightButton, Qt::NoButton);
    // The watcher sees the menu at its next round, which a busy machine may hold back.
    waitUntil([&menus] { return !menus.opened.empty(); });
    ASSERT_EQ(menus.opened.size(), 1u);
    EXPECT_TRUE(menus.opened[0].contains("Reset")) << menus.opened[0].join(", ").toStdString();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    for (int step = 1; step <= 5; ++step)
        systemMouse(window(), QEvent::MouseMove, middle + QPoint(0, 15 * step), Qt::NoButton, Qt::NoButton);
    EXPECT_TRUE(axialSlice().center().isApprox(dragged.center(), 1e-9)) << "the slice moved with a released button";
}

TEST_F(ViewNavigation, ControlClickPlacesTheCursorAndMovesTheOtherViewsThere)
{
    SharedImage const& frame = *m_screen.view->currentDataSet()->image->get(-1);
    double const ratio = display()->devicePixelRatioF();
    for (int clicked : {0, 2, 1})
    {
        ImageView2D& view = views().sliceView(clicked);
        QPoint const point = at(view, 0.45, 0.55).toPoint();
        Eigen::Vector3d const world = view.sliceView().worldAt(Eigen::Vector2d(point.x(), point.y()) * ratio);
        Eigen::Vector3d const voxel = frame.worldToPixel(world);
        ASSERT_TRUE((voxel.array() >= 0.0).all() && (voxel.array() <= Eigen::Array3d(15, 11, 23)).all()) << "outside: " << voxel.transpose();
        systemClick(inWindow(point), Qt::LeftButton, Qt::ControlModifier);
        for (int other = 0; other < 3; ++other)
            EXPECT_LT(std::abs(views().sliceView(other).sliceView().glSlice().slice().distance(world)), 1e-6)
                << "view " << other << " after a Ctrl+click in view " << clicked;
    }
}

/// The annotation screen, shown, with a single 2D image.
class FlatViewNavigation : public ViewNavigation
{
protected:
    FlatViewNavigation() : ViewNavigation({64, 48, 1}) {}
};

TEST_F(FlatViewNavigation, ARightDragZoomsAndOpensNoMenu)
{
    ImageView2D& image = views().imageView2D();
    MenuWatcher menus;
    double const zoom = image.sliceView().zoom();
    systemRightDrag(inWindow(at(image, 0.5, 0.5)), QPoint(0, -60));
    EXPECT_TRUE(menus.opened.empty());
    EXPECT_GT(image.sliceView().zoom(), zoom * 1.3) << "dragging up zooms in";
}

TEST_F(ViewNavigation, AFocusLostDuringADragEndsIt)
{
    QWindow* const window = display()->window()->windowHandle();
    QPoint const press = inWindow(at(axial(), 0.5, 0.5));
    // The pointer of the window system agrees with the events (Qt sends moves of its own to where it is).
    placePointer(window, press);
    QApplication::setActiveWindow(display()->window());
    display()->setFocus();
    settleNavigation();
    ASSERT_TRUE(display()->hasFocus());
    systemMouse(window, QEvent::MouseMove, press, Qt::NoButton, Qt::NoButton);
    systemMouse(window, QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    systemMouse(window, QEvent::MouseMove, press + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);

    // Another window takes the focus, and the button is let go over it.
    QLineEdit elsewhere;
    elsewhere.move(display()->window()->geometry().bottomRight() + QPoint(20, 20));
    elsewhere.show();
    QApplication::setActiveWindow(&elsewhere);
    elsewhere.setFocus();
    settleNavigation();
    EXPECT_FALSE(display()->hasFocus());
    double const dragged = window2D().window();
    systemMouse(elsewhere.windowHandle(), QEvent::MouseButtonRelease, QPoint(5, 5), Qt::LeftButton, Qt::NoButton);
    elsewhere.hide();

    systemMouse(window, QEvent::MouseMove, press + QPoint(90, 40), Qt::NoButton, Qt::NoButton);
    systemMouse(window, QEvent::MouseMove, press + QPoint(120, 60), Qt::NoButton, Qt::NoButton);
    EXPECT_DOUBLE_EQ(window2D().window(), dragged) << "window and level followed a mouse without a button";
}

}    // namespace
}    // namespace Ombrelix
